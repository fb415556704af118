// The pointwise 95 % band of a fitted curve y = f(x; A) drawn by the
// figures: by the delta method, the variance of f at x is
//   var f(x) = sum over I, J of g(I) * C(I, J) * g(J),
// with g(I) = df/dA(I) at x (the central differences of the fit) and C the
// covariance of the parameters as the final statistics formed it,
// C = 2*RDF*S * CINV (S/DOF times the inverse normal matrix; 0 in the row
// and column of a fixed parameter). The band is f(x) +- t * sqrt(var),
// with t the 97.5 % quantile of Student's t for DOF degrees of freedom.
// The prediction band adds the variance of a new observation at x:
// SF**2 times the effective y variance VY + (df/dx)**2 * VX of the
// observation nearest in x (exactly the weighting's variance where the
// standard deviations are constant), scaled by SF**2 as the parameters'
// covariance is.
#pragma once

#include <vector>

#include "fitrun/fit_hook.h"
#include "results/figure_options.h"
#include "view/fit_view.h"

namespace drelk::results {

// The 97.5 % quantile of Student's t with dof degrees of freedom (dof > 0).
double t_quantile_975(double dof);

class CurveBand {
 public:
  // The band of the fit of `r`, of the kind asked for. available() is
  // false when the fit did not end with its result (a failed or stopped
  // fit, one out of iterations), for a straight-line-only fit (no
  // covariance), without degrees of freedom, or when the kind is None.
  CurveBand(const FitReport& r, BandKind kind);
  bool available() const { return available_; }
  BandKind kind() const { return kind_; }
  double t() const { return t_; }
  // The half width t * sqrt(var) at x (the observations' x as fitted);
  // NaN where the model gives no value.
  double half_width(CurveEvaluator& f, double x);

 private:
  const FitReport& r_;
  BandKind kind_;
  bool available_ = false;
  double t_ = 0.0;
  int np_ = 0;
  std::vector<double> cov_;  // C(I, J) at (I - 1) * np + J - 1
  std::vector<double> g_;    // the slopes at the current x
  std::vector<double> order_x_;  // observations sorted by x, for the nearest
  std::vector<int> order_i_;
};

}  // namespace drelk::results

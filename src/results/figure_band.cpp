/*
 * Prepares, once per fit, what the band around a fitted curve needs, then gives its half width at
 * one x at a time. The constructor scales the inverse normal matrix into a covariance, takes the t
 * quantile and, for a prediction band, sorts the observations by x. half_width() joins these with
 * the model's slopes at x, and returns NaN unless the constructor got as far as setting
 * available_.
 */
#include "results/figure_band.h"

#include <algorithm>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <numeric>

namespace drelk::results {

double t_quantile_975(double dof) {
  const boost::math::students_t_distribution<double> dist(dof);
  // An upper tail of 0.025 leaves 95 % between -t and t; 10 degrees of freedom give about 2.228.
  return boost::math::quantile(boost::math::complement(dist, 0.025));
}

CurveBand::CurveBand(const FitReport& r, BandKind kind) : r_(r), kind_(kind) {
  const Problem& P = r.P;
  const ParameterView pv = parameters(r);
  // Only a fit that ended with its result has a band: not one that ran
  // out of iterations (whose statistics are those of where it stopped).
  const bool result = r.end == FitEnd::Converged || r.end == FitEnd::ReweightingLimit;
  if (kind == BandKind::None || !result || !pv.have_deviations || !(P.DOF > 0.0) ||
      !std::isfinite(r.E.F2COV))
    return;
  np_ = pv.np;
  cov_.assign(static_cast<std::size_t>(np_ * np_), 0.0);
  for (int I = 1; I <= np_; ++I)
    for (int J = 1; J <= np_; ++J) {
      const bool fixed = pv.fixed[static_cast<std::size_t>(I - 1)] ||
                         pv.fixed[static_cast<std::size_t>(J - 1)];
      cov_[static_cast<std::size_t>((I - 1) * np_ + J - 1)] =
          fixed ? 0.0 : r.E.CINV(I, J) * r.E.F2COV;
    }
  t_ = t_quantile_975(P.DOF);
  if (kind == BandKind::Prediction) {
    const int n = P.N;
    order_i_.resize(static_cast<std::size_t>(n));
    std::iota(order_i_.begin(), order_i_.end(), 1);
    std::sort(order_i_.begin(), order_i_.end(), [&](int a, int b) { return P.XD(a) < P.XD(b); });
    for (int I : order_i_) order_x_.push_back(P.XD(I));
  }
  available_ = std::isfinite(t_) &&
               std::all_of(cov_.begin(), cov_.end(), [](double c) { return std::isfinite(c); });
}

double CurveBand::half_width(CurveEvaluator& f, double x) {
  if (!available_) return std::numeric_limits<double>::quiet_NaN();
  // The size check keeps the np_ by np_ loops below within g_.
  if (!f.parameter_slopes(x, g_) || static_cast<int>(g_.size()) != np_)
    return std::numeric_limits<double>::quiet_NaN();
  double var = 0.0;
  for (int I = 0; I < np_; ++I)
    for (int J = 0; J < np_; ++J)
      var += g_[static_cast<std::size_t>(I)] * cov_[static_cast<std::size_t>(I * np_ + J)] *
             g_[static_cast<std::size_t>(J)];
  if (kind_ == BandKind::Prediction && !order_x_.empty()) {
    const Problem& P = r_.P;
    // The observation nearest in x.
    const auto at = std::lower_bound(order_x_.begin(), order_x_.end(), x);
    std::size_t k = static_cast<std::size_t>(at - order_x_.begin());
    // Steps back when x lies past the last observation or nearer to the left one; a tie keeps the
    // right. With 1, 2, 4 and x = 2.5, k goes from 2 to 1.
    if (k == order_x_.size() || (k > 0 && x - order_x_[k - 1] < order_x_[k] - x)) --k;
    const int I = order_i_[k];
    // df/dx at x by a central difference of the fit's relative step.
    const double h = x == 0.0 ? P.FAC : std::fabs(x) * P.FAC;
    const double slope = (f(x + h) - f(x - h)) / (2.0 * h);
    const double vnew = P.VY(I) + (std::isfinite(slope) ? slope * slope * P.VX(I) : 0.0);
    var += P.SF * P.SF * vnew;
  }
  // The comparison also fails for a NaN variance.
  return var >= 0.0 ? t_ * std::sqrt(var) : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace drelk::results

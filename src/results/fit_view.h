// What both result writers read from a finished fit, in one place: the
// status name, the model's name and formula, and the observations with
// their adjusted points and residuals as the fit left them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "post/fit_hook.h"

namespace drelk::results {

// The status key of the JSON line ("converged", "not_converged", ...).
const char* status_name(FitEnd end);

// True when the engine results (parameters with standard deviations,
// the report) belong to this fit.
bool has_engine_results(FitEnd end);
// True when the residual statistics of Problem (S, SF, the residual
// arrays) were computed for this fit.
bool has_residual_statistics(FitEnd end);

// "polynomial", "sum of exponentials exp(-A*x)", ..., the user's
// expression for slots 7 to 10.
std::string model_name(const Problem& P);
// A short formula of the model, e.g. "y = A1 + A2*x".
std::string model_formula(const Problem& P);

// True when the working y data are the logarithms of the data as read
// (the NF = 6 transformation is in force).
bool y_transformed(const Problem& P);

// One entry per observation I = 1..N. The fitted quantities are present
// only when the fit produced them (have_fit).
struct ObservationView {
  int n = 0;
  bool have_fit = false;
  std::vector<double> x, y, sigma_x, sigma_y;          // as fitted
  std::vector<double> x_adjusted, y_calc, rx, ry;      // have_fit only
  std::vector<double> fnx, fny, composite;             // have_fit only
};

// After an iterative fit: x = XD, y = YD (the fitted y, ln y after the
// transformation), the standard deviations in use, and the residual
// arrays of the statistics. After a straight-line-only fit: the data the
// straight lines use (XD, YIN) with the adjusted points and residuals of
// the PW line in closed form. After a failed fit: the data only.
ObservationView observations(const FitReport& r);

// The parameters as the fit reports them.
struct ParameterView {
  int np = 0;
  bool have_deviations = false;
  std::vector<double> value, sd, rsd;
  std::vector<bool> fixed;
};
ParameterView parameters(const FitReport& r);

// The fitted curve y = f(x) at the parameters the fit left, evaluated on a
// private copy of the state with a console that reads and shows nothing,
// so that a guard met outside the data (an exponent out of range, a model
// without a value) gives a gap (NaN) instead of acting on the session.
class CurveEvaluator {
 public:
  explicit CurveEvaluator(const FitReport& r);
  ~CurveEvaluator();
  CurveEvaluator(const CurveEvaluator&) = delete;
  CurveEvaluator& operator=(const CurveEvaluator&) = delete;
  double operator()(double x);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk::results

// What both result writers read from a finished fit, in one place: the
// status name, the model's name and formula, and the observations with
// their adjusted points and residuals as the fit left them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "fitrun/fit_hook.h"

namespace drelk::results {

// The library's status of a dialogue fit's end.
Status status_of(FitEnd end);
// The status key of the JSON line ("converged", "not_converged", ...):
// drelk::status_name of status_of(end).
const char* status_name(FitEnd end);

// True when the engine results (parameters with standard deviations,
// the report) belong to this fit.
bool has_engine_results(FitEnd end);
// True when the residual statistics of Problem (S, SF, the residual
// arrays) were computed for this fit.
bool has_residual_statistics(FitEnd end);

// The title of the data without the blanks that pad it to 78 characters.
std::string trimmed_title(const Problem& P);

// "polynomial", "sum of exponentials exp(-A*x)", ..., the user's
// expression for slots 7 to 10.
std::string model_name(const Problem& P);
// A short formula of the model, e.g. "y = A1 + A2*x".
std::string model_formula(const Problem& P);

// The names of parameters 1..NP: those the user model of the slot gives
// them, else A1..ANP.
std::vector<std::string> parameter_names(const Problem& P);

// True when the working y data are the logarithms of the data as read
// (the NF = 6 transformation is in force).
bool y_transformed(const Problem& P);

// One observation of a fit as the writers show it. The fitted quantities
// are there only when the fit produced them.
struct Observation {
  double x = 0, y = 0, sigma_x = 0, sigma_y = 0;  // as fitted
  double x_adjusted = 0, y_calc = 0, rx = 0, ry = 0, fnx = 0, fny = 0, composite = 0;
};

// The observations of a fit read one at a time straight from the state,
// without a copy of its arrays (a large --max-observations holds millions).
// After an iterative fit: x = XD, y = YD (the fitted y, ln y after the
// transformation), the standard deviations in use, and the residual
// arrays of the statistics. After a straight-line-only fit: the data the
// straight lines use (XD, YIN) with the adjusted points and residuals of
// the PW line in closed form. After a failed fit: the data only.
class Observations {
 public:
  explicit Observations(const FitReport& r);
  int n() const { return n_; }
  bool have_fit() const { return have_fit_; }
  // Observation I = 1..n().
  Observation operator()(int I) const;

 private:
  // The fit read; its count of observations; whether it has fitted
  // quantities, and whether they are those of the PW line in closed form.
  const FitReport& r_;
  int n_ = 0;
  bool have_fit_ = false, pw_line_ = false;
};

// All observations of a fit as arrays, one entry per observation
// I = 1..N (see Observations).
struct ObservationView {
  int n = 0;
  bool have_fit = false;
  std::vector<double> x, y, sigma_x, sigma_y;          // as fitted
  std::vector<double> x_adjusted, y_calc, rx, ry;      // have_fit only
  std::vector<double> fnx, fny, composite;             // have_fit only
};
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
  // The slopes df/dA(k), k = 1..NP, at x by the central differences the
  // fit uses (DERPAR) into dfda[k - 1]; 0 for a fixed parameter. False
  // (and dfda unchanged) where a guard of the model ends an evaluation.
  bool parameter_slopes(double x, std::vector<double>& dfda);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk::results

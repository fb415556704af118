// The Python door's request: what a call of drelk.fit states, in the
// module's own words (keywords, not flags), and the library request it
// makes. Nothing here knows pybind11: the bindings (module.cpp) fill a
// Keywords from Python objects and call prepare().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "fitcli/command.h"
#include "fitcli/fit_command.h"

namespace drelk::python {

// A request that cannot be made; the message names the keyword (raised
// as ValueError).
class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The keywords of drelk.fit, as the Python side has checked their types
// and ranges.
struct Keywords {
  // The observations (sx, sy or wx, wy may be empty) and the names the
  // summary gives their columns (a DataFrame's column names).
  std::vector<double> x, y, sx, sy, wx, wy;
  std::string x_name = "x", y_name = "y", sx_name = "sx", sy_name = "sy", wx_name = "wx",
              wy_name = "wy";
  std::string model = "line";
  // start=: by name (a dict) or, with start_names empty, the values of
  // the model's parameters in order (a list). start_given false: none.
  bool start_given = false;
  std::vector<std::string> start_names;
  std::vector<double> start_values;
  std::vector<std::string> fix;
  std::string weights;  // "" when weights= is not given
  std::string title;
  bool ln_y = false, damping = false, no_deming = false, accurate = false, trust_region = false;
  bool classic = false;  // method="classic": the dialogue's default method
  int solution = 2;  // 1 "lines", 2 "iterative", 3 "both"
  std::optional<int> max_deming, max_general;
  std::optional<double> eps_deming, eps_general, g, fac, eps_derivative, eps_s;
  int starts = 1;
  std::uint64_t seed = 0;
  int threads = 1;

  // Limits on parameters by name (the general engine fits them).
  std::vector<Bound> bounds;
  // A model given as code (a Python function) in place of `model`: the
  // general engine fits it. `names` are its parameters (start= by name or
  // in this order), `custom_name` what the summary calls it; m x variables
  // and q responses. With m >= 2 the x data are in x_columns (sx_columns),
  // with q >= 2 the y data in y_columns (sy_columns); x, y, sx, sy stay
  // empty then.
  std::shared_ptr<solver::ModelFunction> custom;
  std::string custom_name;
  std::vector<std::string> names;
  int m = 1, q = 1;
  std::vector<std::vector<double>> x_columns, y_columns, sx_columns, sy_columns;
  // The general engine's other fields, as FitRequest states them (per
  // observation covariances of x and y, exact x, initial adjustments of
  // x, an implicit model g(x, y; b) = 0).
  std::vector<std::vector<double>> cov_x, cov_y;
  std::vector<std::uint8_t> fixed_x;
  std::vector<double> delta0;
  bool implicit = false;
};

// A request ready to fit, with what its summary says about it. The data
// live in `request` alone (the keywords' arrays are moved there).
struct Prepared {
  Keywords keywords;  // the keywords, without the data arrays
  FitRequest request;
  fitcli::FitCommand command;  // the same settings as the summary writer reads them
  fitcli::ModelSpec model;
  fitcli::SummaryContext context;
};

// The request the keywords state: the same FitRequest that `drelk fit` makes
// for the same data, model, weighting and settings. Throws RequestError.
std::shared_ptr<const Prepared> prepare(Keywords keywords);

// What one fit gives the Python Result beyond drelk::FitResult.
struct Outcome {
  FitResult result;
  // The covariance before its scaling by S/DOF (NP x NP, 0 for a fixed
  // parameter); empty when the fit has no covariance.
  std::vector<std::vector<double>> cov_unscaled;
};

// The fit of a prepared request (never throws for a request).
Outcome run(const Prepared& p);

// The summary of `drelk fit` for this fit.
std::string summary(const Prepared& p, const FitResult& r);

// The full results report (`drelk fit --report`) of the fit, with "\n"
// line ends; empty when the fit has none (a failed or stopped fit).
std::string report(const Prepared& p);

// The model at the points x and, when band is "confidence" or
// "prediction", its standard error there by the delta method, as the
// figures form their bands (see results/figure_band.h). The fit is made
// again (the same digits) to evaluate its model. Throws RequestError when
// the fit has no model values or no such band. A custom model is
// evaluated directly, its derivatives by the parameters by central
// differences (bands for one x and one y).
struct Prediction {
  std::vector<double> y, se;
};
Prediction predict(const Prepared& p, const FitResult& result, const std::vector<double>& x,
                   const std::string& band);

// The whole of a Result as bytes (for pickle and ==): the request's
// keywords and data, the outcome; a custom model is not in them (the
// caller pickles its function and gives it back to read_state as
// `custom`). read_state throws RequestError for bytes it cannot read.
std::string write_state(const Prepared& p, const Outcome& o);
void read_state(const std::string& bytes, std::shared_ptr<solver::ModelFunction> custom,
                std::shared_ptr<const Prepared>& p, Outcome& o);

}  // namespace drelk::python

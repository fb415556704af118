// The general engine's problems on the command line of `drelk fit`:
// several x columns (--x a,b: the model names them X1, X2), several
// responses (--y u,v with --model 'f1; f2'), a standard deviation column
// per x and y column, x-y error correlations (--rxy), exact x values
// (--fix-x), bounds on the parameters (--bounds) and implicit models
// g(X, Y) = 0 (--implicit). The request is drelk::FitRequest's general
// fields, built here from the command and the data table; every fault is
// a UsageError naming its flag.
#pragma once

#include <string>
#include <vector>

#include "drelk/fit.h"
#include "fitcli/command.h"
#include "fitcli/data_table.h"

namespace drelk::fitcli {

// The model of a general problem: one expression per response (or
// constraint), its parameters in the order of their first appearance.
struct GeneralModel {
  std::string text;                // as given to --model or --implicit
  bool implicit = false;
  std::vector<std::string> exprs;  // the expressions, separated by ';'
  std::vector<std::string> names;  // the parameters
  const char* flag() const { return implicit ? "--implicit" : "--model"; }
};

// Whether a request uses any field of the general engine (several x or
// y columns, covariances, rxy, fixed_x, delta0, bounds, an implicit model
// or several expressions).
bool is_general(const FitRequest& q);

// The parameter names of the expressions: every name that is not a
// variable (X, X1, X2, ..., Y, Y1, ...), not a function (followed by '(')
// and not one of muparser's constants (_pi, _e), in order of appearance.
std::vector<std::string> general_parameters(const std::vector<std::string>& exprs);

// The model of --model or --implicit, split at ';'. Throws UsageError (a
// built-in model name, an empty expression, no parameter).
GeneralModel parse_general_model(const FitCommand& c);

// --start, --fix and --bounds against the model's parameters: every
// parameter needs a start value; fixed and bounded names must be
// parameters. Throws UsageError.
void check_general_parameters(const FitCommand& c, const GeneralModel& m);

// The request for the data: the general fields for the columns chosen,
// the model, the starts, the fixed names, the bounds and the method's
// settings. Throws UsageError naming the flag (a column the table lacks,
// as many --sx columns as --x columns, a --fix-x value that is not 0 or 1,
// a weighting the general engine does not take, ...).
FitRequest build_general_request(const FitCommand& c, const GeneralModel& m, const DataTable& t);

// A fault drelk::check found in a request of this door, in the words of
// its flags: "rxy[3]: |r| >= 1" becomes "--rxy, the observation on line 5
// of data.txt: |r| >= 1". `t` may be null (no file lines to name).
std::string flag_words(const std::string& fault, const FitCommand& c, const GeneralModel& m,
                       const DataTable* t);

}  // namespace drelk::fitcli

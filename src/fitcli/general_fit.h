// `drelk fit` for a problem of the general engine (is_general): the
// request built from the flags and the data (general_request.h), checked
// by drelk::check, fitted by drelk::fit, its summary on standard output
// and its JSON line (general_json.h) where --json asks.
#pragma once

#include <cstdio>
#include <string>

#include "drelk/fit.h"
#include "fitcli/command.h"
#include "fitcli/fit_command.h"
#include "fitcli/general_request.h"

namespace drelk::fitcli {

// What the summary says of the data beyond the result.
struct GeneralContext {
  std::string data_file;
  int observations = 0;
  std::vector<std::string> x_labels, y_labels, sx_labels, sy_labels;
  std::string rxy_label, fix_x_label;
  std::vector<std::string> cov_x_labels, cov_y_labels;  // --cov-x, --cov-y
  bool weights_columns = false;  // --wx, --wy
  long exact_x = 0;              // observations with an exact x (--fix-x)
};

// The readable summary of a general fit: the data, the model (with its
// form: several responses, implicit with X and Y both adjusted), the
// errors, the bounds, every parameter (marking those on a bound), S, DOF,
// SF, the correlations, the warnings, the engine's end and the status.
std::string general_summary_text(const FitCommand& c, const GeneralModel& m,
                                 const GeneralContext& ctx, const FitRequest& q,
                                 const FitResult& r);

// The whole command for a general problem (after parse_fit_command);
// returns the exit status, with the meanings of run_fit_command's.
// `figures` reads the figure flags (see figure_info).
int run_general_fit(const FitCommand& c, std::FILE* out, std::FILE* err,
                    const std::string& version, const FigureFlagParser& figures);

}  // namespace drelk::fitcli

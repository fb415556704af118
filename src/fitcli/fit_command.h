// `drelk fit DATAFILE ...`: the whole fit stated on one command line,
// made by the library call, with a readable summary on standard output
// and the result files the flags ask for. None of the dialogue's four
// files is written.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "fitcli/command.h"

namespace drelk::fitcli {

// Exit statuses of drelk fit beyond the program's own 0 to 4 (which keep
// their meaning: 1 an input error in the data file, 2 a usage error, 3 an
// output file that cannot be written or is refused, 4 a stop raised by
// the model or the data in the fit).
constexpr int EXIT_FIT_WARNINGS = 6;  // the fit has results, with warnings of its checks
constexpr int EXIT_FIT_FAILED = 7;    // no convergence, or a singular system

// The exit status of a finished fit: 0 converged (or the straight lines)
// without a warning, EXIT_FIT_WARNINGS, EXIT_FIT_FAILED, 4 for a stop.
int fit_status(const FitResult& r);

// What the summary says about the request beyond the result.
struct SummaryContext {
  std::string data_file;
  int observations = 0;
  std::string x_label, y_label;  // the chosen columns in words
  std::string sigma_labels;      // "sconc and srate" for --weights data
  bool weights_columns = false;  // the columns hold weights, not standard deviations
};

// The readable summary: model, weighting in words, method, every
// parameter with its standard deviation and relative standard deviation,
// S, DOF, SF, the correlation matrix, every warning and the status. Fits
// in 80 columns for up to 6 parameters with names of up to 11 characters.
std::string summary_text(const FitCommand& c, const ModelSpec& m, const SummaryContext& ctx,
                         const FitResult& r);

// The whole command: arguments after "fit", standard output and error.
// `version` is the program's version for the JSON lines. Returns the
// exit status.
int run_fit_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                    const std::string& version);

}  // namespace drelk::fitcli

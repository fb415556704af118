// `drelk fit DATAFILE ...`: the whole fit stated on one command line,
// made by the library call, with a readable summary on standard output
// and the result files the flags ask for. None of the dialogue's four
// files is written.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "util/exit_codes.h"
#include "fitcli/command.h"
#include "fitcli/data_table.h"
#include "results/json_writer.h"

namespace drelk {
struct Problem;
struct EngineState;
struct LineResults;
}  // namespace drelk

namespace drelk::fitcli {

// The exit statuses of drelk fit (util/exit_codes.h): the program's own 0
// to 4 keep their meaning (1 an input error in the data file, 2 a usage
// error, 3 an output file that cannot be written or is refused, 4 a stop
// raised by the model or the data in the fit); 6 EXIT_FIT_WARNINGS, 7
// EXIT_FIT_FAILED.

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
  // The data are weighted by standard deviations they state (columns or
  // constant ones): S has a chi-square law, and the summary gives
  // chi-square per degree of freedom with its p-value.
  bool sigma_weighted = false;
  std::string scaling;  // which standard deviations SF scales, in words
  // The observations (1..N) whose standard deviation of x, of y, is 0 in
  // the data: the fit holds that coordinate exact.
  std::vector<int> exact_x, exact_y;
};

// The observations (1..N) of zero standard deviations in sigma, in order.
std::vector<int> zero_sigmas(const std::vector<double>& sigma);

// Appends `text` after `label` (padded to the indent), broken at blanks
// so that no line is longer than the summary's 79 columns; continuation
// lines are indented, a word longer than a line is cut.
void wrapped(std::string& out, const std::string& label, const std::string& text,
             std::size_t indent = 11);

// The correlation matrix of a summary: rows by number and name (a name
// longer than 11 characters cut to 10 and '~'), columns by number, the
// lower triangle; an entry of a parameter that `shown` refuses (fixed,
// on its bound) is "-".
void correlation_matrix(std::string& o, const FitResult& r,
                        const std::function<bool(std::size_t)>& shown);

// ctx.sigma_weighted and ctx.scaling for the weighting `wk` of data that
// carry standard deviation or weight columns (`columns`) or not; the
// columns' names are ctx.sigma_labels.
void describe_weighting(WeightsKind wk, bool columns, SummaryContext& ctx);

// The readable summary: model, weighting in words, method, every
// parameter with its standard deviation and relative standard deviation,
// S, DOF, SF (with chi-square per DOF and its p-value for sigma-weighted
// data, and which standard deviations SF scales), the correlation matrix, every warning and the status. Fits
// in 80 columns for up to 6 parameters with names of up to 11 characters.
std::string summary_text(const FitCommand& c, const ModelSpec& m, const SummaryContext& ctx,
                         const FitResult& r);

// The figure flags of the command (FitCommand::figure_flags), read by the
// program's own parser of them, the one the dialogue's command line uses,
// into the writers' RunInfo; `plot_file` is the --plot file (empty when
// none is given). Returns the usage error, or an empty text.
using FigureFlagParser = std::function<std::string(
    const std::vector<std::string>& flags, const std::string& plot_file, results::RunInfo& info)>;

// The figure's part of the writers' RunInfo: the axis labels named after
// the header's columns (ln NAME for --ln-y), then the figure flags read by
// `figures`; a point at or below 0 in a column that --log-x or --log-y
// puts on a logarithmic axis is refused (the data as read; a y of the ln
// transformation is checked when the figure is drawn). Returns the usage
// error, or an empty text.
std::string figure_info(const FitCommand& c, const DataTable& t, const FigureFlagParser& figures,
                        results::RunInfo& info);

// The options of a figure for a paper (the part of figure_info that
// every figure of drelk fit shares, the general engine's too): the title
// (of the data, or --title), --legend, --stats and --digits (each needs
// --plot), then the figure flags read by `figures`. Returns the usage
// error, or an empty text.
std::string paper_figure_options(const FitCommand& c, const DataTable& t,
                                 const FigureFlagParser& figures, results::RunInfo& info);

// The results report of --report: the dialogue's results file block
// (menu 5 answer 7) of the fit, written whole or not at all. A regular
// file (or a new one) gets the report through a temporary file beside it
// that takes its name once complete, so that a failed write keeps the
// old report; a symbolic link in its place is refused, and so is a FIFO
// or a device, and the data file. `statistics`: the reduced chi-square,
// its p-value and what SF scales follow the report (a fit with residual
// statistics). Throws FileError naming `path`.
void write_report(Problem& P, EngineState& E, LineResults& L, const std::string& path,
                  const std::string& data_file, bool statistics);

// The whole command: arguments after "fit", standard output and error.
// `version` is the program's version for the JSON lines; `figures` reads
// the figure flags (without it they are a usage error). Returns the exit
// status.
int run_fit_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                    const std::string& version, const FigureFlagParser& figures = {});

}  // namespace drelk::fitcli

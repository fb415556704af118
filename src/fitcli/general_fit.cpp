/*
 * Carries one fit of the general engine from the parsed command to an exit status and words the
 * summary of its result. The run passes through gates in a fixed order: flags and model, names of
 * the output files, data table, figure options, request. A failure at a gate returns at once,
 * before the fit is made or a result is written. After the fit, the JSON line, the figure and the
 * summary are made from the same request and result, and a failed write is only noted, so that the
 * other outputs still appear. The summary is pure formatting: it reads the labels gathered during
 * the run and computes nothing of the fit.
 */
#include "fitcli/general_fit.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "fitcli/data_table.h"
#include "fitcli/fit_command.h"
#include "parallel/thread_pool.h"
#include "records/io.h"
#include "results/figure_options.h"
#include "results/general_figure.h"
#include "results/general_json.h"
#include "results/json_writer.h"
#include "results/writers.h"

namespace drelk::fitcli {

namespace {

// The buffer holds 64 bytes and snprintf cuts what is longer, so f must be a short format that
// takes exactly one double.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
// Fifteen significant digits give a number back as the user typed it: 0.1 prints as 0.1, where
// seventeen digits would show 0.10000000000000001.
std::string given(double v) { return fmt("%.15g", v); }

// The separator goes in only once s holds text, so {"a", "b"} gives "a, b", an empty list gives an
// empty string, and an empty first element leaves no separator behind.
std::string join(const std::vector<std::string>& v, const char* sep = ", ") {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

// Text wider than w comes back whole: a long number pushes its row to the right and loses no
// digits.
std::string pad_left(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}
std::string pad_right(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

// "X1 = a, X2 = b" or "X = a"
std::string named_columns(char letter, const std::vector<std::string>& labels) {
  if (labels.size() == 1) return std::string(1, letter) + " = " + labels[0];
  std::vector<std::string> v;
  for (std::size_t k = 0; k < labels.size(); ++k)
    v.push_back(std::string(1, letter) + std::to_string(k + 1) + " = " + labels[k]);
  return join(v);
}

// An infinite limit means no limit on that side. With lower 0 and upper infinite, a parameter k
// reads "k >= 0".
std::string bound_words(const Bound& b) {
  const bool lo = std::isfinite(b.lower), hi = std::isfinite(b.upper);
  if (lo && hi) return given(b.lower) + " <= " + b.name + " <= " + given(b.upper);
  if (lo) return b.name + " >= " + given(b.lower);
  if (hi) return b.name + " <= " + given(b.upper);
  return b.name + " unbounded";
}

// A converged fit reads, for example, "converged (12 iterations, 1 warning)". The next two
// statuses get fixed advice in place of the result's message; the remaining ones show the status
// text, followed by the message if there is one.
std::string status_words(const FitResult& r) {
  if (r.status == Status::converged) {
    std::string s = "converged (" + std::to_string(r.iterations) + " iteration" +
                    (r.iterations == 1 ? "" : "s");
    if (!r.warnings.empty())
      s += ", " + std::to_string(r.warnings.size()) + " warning" +
           (r.warnings.size() == 1 ? "" : "s");
    return s + ")";
  }
  if (r.status == Status::not_converged)
    return "not_converged (no convergence within the limit of iterations; give better starts)";
  if (r.status == Status::singular)
    return "singular (a parameter the data do not determine; fix one or change the model)";
  return r.status_text() + (r.message.empty() ? std::string() : ": " + r.message);
}

// The text is an argument of %s and not the format itself, so a percent sign in a file name is not
// read as a conversion.
void error_line(std::FILE* err, const std::string& text) {
  std::fprintf(err, "drelk fit: %s\n", printable(text).c_str());
  std::fflush(err);
}

// Returns the status so that a caller can report and leave in one statement.
int usage(std::FILE* err, const std::string& text) {
  error_line(err, text);
  std::fputs("Try 'drelk fit --help' for the flags.\n", err);
  return EXIT_USAGE;
}

}  // namespace

// The labels in ctx must belong to the model m, as an explicit model takes one y label for each
// expression by index. Of the request q only the bounds are read. An unfinished fit still gets its
// last values, warnings and status, but no standard deviations, S or correlations.
std::string general_summary_text(const FitCommand& c, const GeneralModel& m,
                                 const GeneralContext& ctx, const FitRequest& q,
                                 const FitResult& r) {
  std::string o;
  wrapped(o, "data", ctx.data_file + ": " + std::to_string(ctx.observations) + " observation" +
                         (ctx.observations == 1 ? "" : "s") + ", " +
                         named_columns('X', ctx.x_labels) + "; y = " + join(ctx.y_labels));
  // An implicit model has no response on the left of its equations, so each is shown as "0 = ..."
  // and the y columns are named on a line of their own.
  if (m.implicit) {
    for (std::size_t k = 0; k < m.exprs.size(); ++k)
      wrapped(o, k == 0 ? "model" : "", "0 = " + m.exprs[k]);
    wrapped(o, "", "implicit: " + named_columns('Y', ctx.y_labels) +
                       "; x and y both adjusted to the curve g = 0");
  } else {
    for (std::size_t k = 0; k < m.exprs.size(); ++k)
      wrapped(o, k == 0 ? "model" : "", ctx.y_labels[k] + " = " + m.exprs[k]);
    if (m.exprs.size() > 1)
      wrapped(o, "", std::to_string(m.exprs.size()) + " responses, one expression each");
  }
  std::string errors;
  // The sources of the errors are tried in order: covariances, columns, constants, unit
  // deviations. Covariances on one side are enough to take this branch, and each side is then
  // worded by itself: covariances for x can stand beside standard deviations for y.
  if (!ctx.cov_x_labels.empty() || !ctx.cov_y_labels.empty()) {
    const auto side = [&](const char* which, const std::vector<std::string>& cov,
                          const std::vector<std::string>& sd) {
      return std::string(which) + ": " +
             (cov.empty() ? "standard deviations " + join(sd)
                          : "covariances " + join(cov) + " (row by row)");
    };
    errors = side("x", ctx.cov_x_labels, ctx.sx_labels) + "; " +
             side("y", ctx.cov_y_labels, ctx.sy_labels);
  } else if (!ctx.sx_labels.empty())
    errors = std::string(ctx.weights_columns ? "the weights" : "the standard deviations") +
             " of the data (x: " + join(ctx.sx_labels) + "; y: " + join(ctx.sy_labels) + ")";
  else if (c.weights.kind == WeightsKind::Constant)
    errors = "constant standard deviations sigma(x) = " + given(c.weights.sx) +
             ", sigma(y) = " + given(c.weights.sy);
  else
    errors = "none: unit standard deviations of x and y";
  if (!ctx.rxy_label.empty()) errors += "; x-y error correlations " + ctx.rxy_label;
  if (!ctx.fix_x_label.empty())
    errors += "; x exact where " + ctx.fix_x_label + " is 1 (" + std::to_string(ctx.exact_x) +
              " observation" + (ctx.exact_x == 1 ? "" : "s") + ")";
  wrapped(o, "errors", errors);
  if (!q.bounds.empty()) {
    std::vector<std::string> b;
    for (const Bound& x : q.bounds) b.push_back(bound_words(x));
    wrapped(o, "bounds", join(b));
  }
  wrapped(o, "method", "the general engine: trust region on S, every observation's adjustment "
                       "solved to convergence" +
                           std::string(r.method == MethodRun::engine
                                           ? ""
                                           : " (" + std::string(r.method_text()) + ")"));
  o += "\n";

  const std::size_t np = r.params.size();
  // A fit stopped at the reweighting limit counts as finished here: its standard deviations, S and
  // correlations are shown, and the status line tells that it did not converge.
  const bool finished = r.status == Status::converged || r.status == Status::reweighting_limit;
  // The size test guards the indexing of r.sd in the loop below; without a full set, no standard
  // deviation is printed.
  const bool have_sd = finished && r.sd.size() == np && np > 0;
  // The flag vectors may be empty or shorter than the parameters; a missing entry counts as false.
  const auto flag = [](const std::vector<bool>& v, std::size_t k) { return k < v.size() && v[k]; };
  bool any_on_bound = false;
  if (np > 0) {
    o += finished ? "parameter             value   standard deviation   relative SD\n"
                  : "parameter  last value (the fit did not finish: no standard deviations)\n";
    for (std::size_t k = 0; k < np; ++k) {
      const std::string name = k < r.names.size() ? r.names[k] : "b" + std::to_string(k + 1);
      std::string line;
      // Eleven characters are the most that leave a blank before the value in a field of 12. A
      // longer name gets its own line, and 12 blanks keep the value in its column.
      if (name.size() > 11) {
        o += name + "\n";
        line = std::string(12, ' ');
      } else {
        line = pad_right(name, 12);
      }
      // The width of 16 just fits a negative value with a two-digit exponent, such as
      // -1.234567890E+00.
      line += pad_left(fmt("%.9E", r.params[k]), 16);
      // Fixed is tested before the bounds, so a fixed parameter that sits on its bound reads
      // "fixed" and does not call for the note below the table.
      if (flag(r.fixed, k)) {
        line += "   fixed";
      } else if (flag(r.at_lower, k) || flag(r.at_upper, k)) {
        line += std::string("   on its ") + (flag(r.at_lower, k) ? "lower" : "upper") + " bound";
        any_on_bound = true;
      } else if (have_sd) {
        line += pad_left(fmt("%.5E", r.sd[k]), 21);
        if (k < r.rsd.size()) line += pad_left(fmt("%.5E", r.rsd[k]), 14);
      }
      o += line + "\n";
    }
    // The note explains the standard deviations of the other parameters, so it is left out when
    // none are shown.
    if (any_on_bound && have_sd)
      wrapped(o, "", "A parameter on its bound has no standard deviation; those of the others "
                     "are for the free parameters, with it held there.");
    o += "\n";
  }
  if (finished) {
    o += "S = " + fmt("%.7E", r.s) + "\n";
    // A whole DOF prints without decimals, 12 as "12", and a fractional one as "12.5". The limit
    // of 1e15 keeps the %.0f text short; larger, infinite or NaN values go through given().
    const std::string dof =
        r.dof == std::floor(r.dof) && std::fabs(r.dof) < 1e15 ? fmt("%.0f", r.dof) : given(r.dof);
    o += "DOF = " + dof + "   SF = " + fmt("%.5E", r.sf) + "\n\n";
  }
  if (finished && r.correlation.size() == np && np > 0) {
    // A parameter without a standard deviation (fixed, on its bound) has
    // no correlations.
    correlation_matrix(o, r, [&](std::size_t k) {
      return !flag(r.fixed, k) && !flag(r.at_lower, k) && !flag(r.at_upper, k);
    });
  }
  if (!r.branch_jumps.empty()) {
    std::vector<std::string> idx;
    // The result counts observations from 0 and the summary from 1, so index 0 is shown as
    // observation 1.
    for (std::size_t i : r.branch_jumps) idx.push_back(std::to_string(i + 1));
    wrapped(o, "branches", "the adjustment of observation" +
                               std::string(idx.size() == 1 ? " " : "s ") + join(idx) +
                               " ended on another branch of the model than the one nearest "
                               "its data");
  }
  if (r.warnings.empty()) {
    o += "warnings   none\n";
  } else {
    for (const FitWarning& w : r.warnings) {
      wrapped(o, "warning", "(" + w.check + ") " + w.message);
      if (!w.advice.empty()) wrapped(o, "", w.advice);
    }
  }
  if (!r.end_reason.empty()) wrapped(o, "end", r.end_reason);
  wrapped(o, "status", status_words(r));
  return o;
}

int run_general_fit(const FitCommand& c, std::FILE* out, std::FILE* err,
                    const std::string& version, const FigureFlagParser& figures) {
  GeneralModel m;
  try {
    // The figure flags these figures take: --plot-size, --font-scale,
    // --legend, --stats, --digits, and --xlabel (one x variable) and
    // --ylabel (one response); the others draw what a fit of several
    // columns has no single place for.
    for (const std::string& flag : c.figure_flags) {
      // Cuts "--xlabel=Time" to "--xlabel". A flag without '=' stays whole, because substr then
      // gets npos as its length.
      const std::string name = flag.substr(0, flag.find('='));
      const bool several_x = c.x.find(',') != std::string::npos;
      const bool several_y = c.y.find(',') != std::string::npos;
      if (name == "--xlabel" && several_x)
        throw UsageError("--xlabel: a fit of several x variables names its axes after the "
                         "columns of --x");
      if (name == "--ylabel" && several_y)
        throw UsageError("--ylabel: a fit of several responses names its panels after the "
                         "columns of --y");
      if (name != "--plot-size" && name != "--font-scale" && name != "--xlabel" &&
          name != "--ylabel")
        throw UsageError(name +
                         ": the figure of a fit of the general engine takes --title, --xlabel, "
                         "--ylabel, --plot-size, --font-scale, --legend, --stats and --digits");
    }
    if (!c.report_file.empty())
      throw UsageError("--report: the results report is the dialogue's; a fit of the general "
                       "engine gives its summary and --json");
    if (c.ln_y) throw UsageError("--ln-y: write the model for ln(y) in the expression instead");
    // Both calls need only the command line, so a mistake in the model is reported before the data
    // file is read.
    m = parse_general_model(c);
    check_general_parameters(c, m);
  } catch (const UsageError& e) {
    return usage(err, e.what());
  }
  for (const auto& [flag, file] : {std::pair<const char*, std::string>{"--json", c.json_file},
                                   {"--plot", c.plot_file}}) {
    // An empty name means that the flag was not given, and "-" stands for standard output with
    // --json; neither can be compared with the data file.
    if (file.empty() || file == "-") continue;
    if (results::same_file(file, c.data_file)) {
      error_line(err, std::string("output file error: ") + flag + " '" + file +
                          "' is the data file; a result never overwrites its data");
      return EXIT_FILE_ERROR;
    }
  }
  // The JSON line and the figure are written one after the other, so one shared file could not
  // hold both results intact.
  if (!c.json_file.empty() && !c.plot_file.empty() && results::same_file(c.json_file, c.plot_file)) {
    error_line(err, "output file error: --json and --plot name one file '" + c.plot_file + "'");
    return EXIT_FILE_ERROR;
  }

  DataTable t;
  try {
    t = read_data_table(c.data_file);
  } catch (const DataError& e) {
    error_line(err, std::string("input error: ") + e.what());
    return EXIT_INPUT_ERROR;
  } catch (const DataFileError& e) {
    error_line(err, std::string("input error: ") + e.what());
    return EXIT_INPUT_ERROR;
  }
  // The figure's options, read and checked before the fit.
  results::RunInfo figure;
  if (const std::string why = paper_figure_options(c, t, figures, figure); !why.empty())
    return usage(err, why);
  FitRequest q;
  GeneralContext ctx;
  try {
    q = build_general_request(c, m, t);
    ctx.data_file = c.data_file;
    ctx.observations = t.rows();
    // Splits a column list at its commas, trims blanks and tabs, and looks each item up in the
    // table, so that the summary shows the table's own column names. An empty list would still
    // yield one empty item, which is why optional flags are tested before the call.
    const auto labels = [&](const std::string& spec) {
      std::vector<std::string> v;
      std::size_t k = 0;
      for (;;) {
        const std::size_t e = spec.find(',', k);
        std::string s = spec.substr(k, e == std::string::npos ? e : e - k);
        const std::size_t a = s.find_first_not_of(" \t");
        // An item of blanks alone is left as it is: substr would throw if it started at npos.
        s = a == std::string::npos ? s : s.substr(a, s.find_last_not_of(" \t") - a + 1);
        v.push_back(t.column_name(t.column_of(s)));
        if (e == std::string::npos) return v;
        k = e + 1;
      }
    };
    ctx.x_labels = labels(c.x);
    ctx.y_labels = labels(c.y);
    // The order of these branches matches the order in which the summary words the errors; keep
    // the two in step.
    if (!c.cov_x.empty() || !c.cov_y.empty()) {
      if (!c.cov_x.empty()) ctx.cov_x_labels = labels(c.cov_x);
      if (!c.cov_y.empty()) ctx.cov_y_labels = labels(c.cov_y);
      if (!c.sx.empty()) ctx.sx_labels = labels(c.sx);
      if (!c.sy.empty()) ctx.sy_labels = labels(c.sy);
    } else if (!c.sx.empty()) {
      ctx.sx_labels = labels(c.sx);
      ctx.sy_labels = labels(c.sy);
    } else if (!c.wx.empty()) {
      // Weight columns share the label fields of the standard deviations; only weights_columns
      // makes the summary call them weights.
      ctx.sx_labels = labels(c.wx);
      ctx.sy_labels = labels(c.wy);
      ctx.weights_columns = true;
    }
    if (!c.rxy.empty()) ctx.rxy_label = join(labels(c.rxy));
    if (!c.fix_x.empty()) {
      ctx.fix_x_label = join(labels(c.fix_x));
      const std::size_t n = static_cast<std::size_t>(t.rows());
      // The flags lie observation by observation, per of them for each. With 10 observations and
      // 20 flags, per is 2 and the third observation (i = 2) reads entries 4 and 5. Zero rows
      // would otherwise divide by zero.
      const std::size_t per = n == 0 ? 1 : q.fixed_x.size() / n;
      for (std::size_t i = 0; i < n; ++i) {
        bool any = false;
        for (std::size_t k = 0; k < per; ++k) any = any || q.fixed_x[i * per + k] != 0;
        // An observation counts once, however many of its x values are exact, since the summary
        // states a number of observations.
        ctx.exact_x += any ? 1 : 0;
      }
    }
  } catch (const UsageError& e) {
    return usage(err, e.what());
  }
  // Zero or less means that no number of threads was chosen. It is settled before check(), so that
  // the request checked is the one fitted.
  if (q.method.threads <= 0) q.method.threads = ThreadPool::hardware_threads();
  if (const std::string why = check(q); !why.empty())
    return usage(err, flag_words(why, c, m, &t));

  std::unique_ptr<results::JsonWriter> json;
  results::RunInfo info;
  info.version = version;
  info.accurate = c.accurate;
  info.trust_region = c.trust_region;
  info.shortest_numbers = true;
  info.observations = c.observations;
  FitResult r;
  try {
    r = fit(q);
  } catch (const std::exception& e) {
    error_line(err, std::string("internal error: ") + e.what());
    return EXIT_INPUT_ERROR;
  }
  // The fit itself can still refuse the request. Its message takes the same way as one from
  // check(), and no output has been written yet.
  if (r.status == Status::invalid) return usage(err, flag_words(r.message, c, m, &t));

  // Write errors gather here and are reported after every output has been tried.
  std::vector<std::string> file_errors;
  if (!c.json_file.empty()) {
    const std::string line = results::general_fit_json(q, r, info);
    try {
      if (c.json_file == "-") {
        const std::string l = line + "\n";
        // A short write need not set errno, so it is cleared first and EIO stands in if it is
        // still 0; an older error would otherwise be named as the cause. The flush is tested too,
        // because buffered output may fail only there.
        errno = 0;
        if (std::fwrite(l.data(), 1, l.size(), out) != l.size() || std::fflush(out) != 0)
          throw FileError(std::string("cannot write the JSON line to standard output: ") +
                          std::strerror(errno != 0 ? errno : EIO));
      } else {
        results::JsonWriter w(c.json_file, info);
        w.write_text(line);
      }
    } catch (const FileError& e) {
      file_errors.emplace_back(e.what());
    }
  }
  bool figure_refused = false;
  if (!c.plot_file.empty()) {
    results::GeneralFigureText text;
    text.x_labels = ctx.x_labels;
    text.y_labels = ctx.y_labels;
    // The title of the data (the comment of its first line) or the one
    // given; an empty --title: none.
    text.title = figure.title ? *figure.title : std::string();
    text.figure = figure.figure;
    // One label replaces the whole list. The flag checks above refuse --xlabel with several x
    // variables and --ylabel with several responses, so no column's label is lost.
    if (!figure.xlabel.empty()) text.x_labels = {figure.xlabel};
    if (!figure.ylabel.empty()) text.y_labels = {figure.ylabel};
    try {
      results::draw_general_figure(q, r, c.plot_file, text);
    } catch (const FileError& e) {
      file_errors.emplace_back(e.what());
    } catch (const results::FigureUsageError& e) {
      // A refused figure is reported at once but does not end the command: the fit is good, and
      // its summary still follows.
      error_line(err, e.what());
      figure_refused = true;
    }
  }
  // With the JSON line on standard output the summary is withheld, so that a program reading it
  // finds nothing but JSON.
  if (!c.quiet && c.json_file != "-") {
    const std::string s = general_summary_text(c, m, ctx, q, r);
    errno = 0;
    if (std::fwrite(s.data(), 1, s.size(), out) != s.size() || std::fflush(out) != 0)
      file_errors.emplace_back(std::string("cannot write the summary to standard output: ") +
                               std::strerror(errno != 0 ? errno : EIO));
  }
  // The exit status is chosen by rank: a failed write comes before a refused figure, and both come
  // before the status of the fit. A fit with warnings whose JSON file cannot be written thus
  // returns EXIT_FILE_ERROR.
  if (!file_errors.empty()) {
    for (const std::string& e : file_errors) error_line(err, "output file error: " + e);
    return EXIT_FILE_ERROR;
  }
  if (figure_refused) return EXIT_USAGE;
  return fit_status(r);
}

}  // namespace drelk::fitcli

#include "fitcli/fit_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "api/fit_session.h"
#include "fitcli/data_table.h"
#include "fitcli/general_fit.h"
#include "parallel/thread_pool.h"
#include "post/post.h"
#include "records/io.h"
#include "results/atomic_file.h"
#include "results/figure_options.h"
#include "results/figure_writer.h"
#include "results/fit_statistics.h"
#include "results/json_writer.h"
#include "results/writers.h"
#include "util/names.h"
#include "view/fit_view.h"

namespace drelk::fitcli {

namespace {

constexpr std::size_t WIDTH = 79;  // the longest line of the summary

// The format must take exactly one double. Text beyond 63 characters is cut by snprintf, which the
// E formats used here never reach.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}
// A number the user gave, as short as it reads back exactly.
std::string given(double v) { return fmt("%.15g", v); }

std::string weighting_words(const FitCommand& c, const SummaryContext& ctx) {
  const WeightsSpec& w = c.weights;
  switch (w.kind) {
    case WeightsKind::Data:
    case WeightsKind::Unset:
      // The labels and the weights flag come from run_fit_command, which takes them from the
      // column pair the command named.
      return std::string(ctx.weights_columns ? "the weights" : "the standard deviations") +
             " of the data (" + ctx.sigma_labels + ")";
    case WeightsKind::None:
      return "none: unit standard deviations of x and y";
    case WeightsKind::Constant:
      return "constant standard deviations sigma(x) = " + given(w.sx) +
             ", sigma(y) = " + given(w.sy);
    case WeightsKind::Ratio:
      return "a constant ratio sigma(y)/sigma(x) = " + given(w.ratio);
    case WeightsKind::General:
      return "general, re-weighted during the fit: UX = " + given(w.ux) + ", UY = " +
             given(w.uy) + ", PX = " + given(w.px) + ", PY = " + given(w.py) + ", XIX = " +
             given(w.xix) + ", XIY = " + given(w.xiy);
  }
  return {};
}

// "x of observation 3 and y of observations 5, 7 held exact (zero standard
// deviations)".
std::string exact_words(const SummaryContext& ctx) {
  const auto list = [](const char* axis, const std::vector<int>& v) {
    std::string s = std::string(axis) + " of observation" + (v.size() == 1 ? " " : "s ");
    for (std::size_t k = 0; k < v.size(); ++k) s += (k == 0 ? "" : ", ") + std::to_string(v[k]);
    return s;
  };
  std::string s;
  if (!ctx.exact_x.empty()) s = list("x", ctx.exact_x);
  if (!ctx.exact_y.empty()) s += (s.empty() ? "" : " and ") + list("y", ctx.exact_y);
  return s + " held exact (a zero standard deviation)";
}

bool runs_trust_region(const FitCommand& c) {
  return (c.trust_region || !c.classic) && c.weights.kind != WeightsKind::General;
}

std::string method_words(const FitCommand& c) {
  std::string s;
  if (c.solution == 1) return "the PW and GM straight lines only";
  if (c.solution == 3) s = "the PW and GM straight lines, then from the PW line ";
  s += c.no_deming ? "the general method (no Deming steps)" : "Deming steps, then the general method";
  if (c.damping && !c.no_deming) s += "; Levenberg-Marquardt damping of the Deming steps";
  // Which general method runs: the trust-region method unless asked for
  // the classic one, or under the general weighting, which re-weights
  // with the classic method only.
  if (!runs_trust_region(c))
    s += c.weights.kind == WeightsKind::General && !c.classic
             ? "; the classic steps (the general weighting re-weights with them)"
             : "; the classic steps (--method classic)";
  else
    s += "; trust-region steps";
  if (c.accurate) s += "; the extrapolated gradient (--accurate)";
  if (c.starts > 1)
    s += "; " + std::to_string(c.starts) + " starts" +
         (c.seed != 0 ? " (seed " + std::to_string(c.seed) + ")" : "");
  return s;
}

std::string settings_words(const FitCommand& c) {
  std::string s;
  // Each setting is listed if it was given at all, so an explicit 0 still appears. With none given
  // the result is empty and summary_text drops the whole line.
  const auto add = [&](const std::string& t) { s += (s.empty() ? "" : ", ") + t; };
  if (c.max_deming) add("MAXD = " + std::to_string(*c.max_deming));
  if (c.max_general) add("MAXG = " + std::to_string(*c.max_general));
  if (c.eps_deming) add("EPS = " + given(*c.eps_deming));
  if (c.eps_general) add("EPS1 = " + given(*c.eps_general));
  if (c.g) add("G = " + given(*c.g));
  if (c.fac) add("FAC = " + given(*c.fac));
  if (c.eps_derivative) add("EPS2 = " + given(*c.eps_derivative));
  if (c.eps_s) add("EPS3 = " + given(*c.eps_s));
  return s;
}

// The status name of the JSON lines, then what it means for this fit.
std::string status_words(const FitResult& r) {
  const std::string why = r.message.empty() ? std::string() : ": " + r.message;
  if (r.status == Status::converged) {
    std::string s = "converged (" + std::to_string(r.iterations) + " general iteration" +
                    (r.iterations == 1 ? "" : "s");
    if (!r.warnings.empty())
      s += ", " + std::to_string(r.warnings.size()) + " warning" +
           (r.warnings.size() == 1 ? "" : "s");
    return s + ")";
  }
  bool finite = true;
  for (double v : r.params) finite = finite && std::isfinite(v);
  if (r.status == Status::not_converged && !finite)
    return "not_converged (a parameter or S is not a finite number; give other starts or "
           "another --fac)";
  if (r.status == Status::not_converged)
    return "not_converged (no convergence within the limit of general iterations; raise "
           "--max-general or give better starts)";
  if (r.status == Status::singular && r.message.rfind("observation ", 0) == 0)
    return "singular (" + r.message + ")";
  if (r.status == Status::singular)
    return "singular (a singular system ended the fit: a parameter the data do not determine; "
           "fix one or change the model)";
  if (r.status == Status::reweighting_limit)
    return "reweighting_limit (converged, but the re-weighting passes ran out)";
  if (r.status == Status::straight_line_only) return "straight_line_only (the PW and GM lines)";
  return r.status_text() + why;
}

// The checks' advice names the dialogue's menu answers; on the command
// line the same settings are flags.
std::string command_line_advice(const FitWarning& w) {
  Check c;
  if (!check_of_key(w.check, c)) return w.advice;
  return check_advice_for(c, SettingNames{"--max-general", "--fac"});
}

// Text wider than the column is returned whole: a long number shifts the rest of its line but
// never loses digits.
std::string pad_left(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : std::string(w - s.size(), ' ') + s;
}
std::string pad_right(const std::string& s, std::size_t w) {
  return s.size() >= w ? s : s + std::string(w - s.size(), ' ');
}

}  // namespace

// Appends `text` after `label` (padded to the indent), broken at blanks
// so that no line is longer than WIDTH; continuation lines are indented.
void wrapped(std::string& out, const std::string& label, const std::string& text,
             std::size_t indent) {
  std::string line = label;
  if (line.size() < indent) line.resize(indent, ' ');
  else line += ' ';
  std::size_t k = 0;
  bool first_word = true;
  while (k < text.size()) {
    std::size_t e = text.find(' ', k);
    if (e == std::string::npos) e = text.size();
    std::string word = text.substr(k, e - k);
    k = e + 1;
    if (word.empty()) continue;
    // A word longer than a line (an expression without blanks) is cut.
    while (word.size() > WIDTH - indent) {
      if (!first_word) {
        out += line + "\n";
        line = std::string(indent, ' ');
      }
      line += word.substr(0, WIDTH - indent);
      word.erase(0, WIDTH - indent);
      first_word = false;
    }
    if (word.empty()) continue;
    if (!first_word && line.size() + 1 + word.size() > WIDTH) {
      out += line + "\n";
      line = std::string(indent, ' ') + word;
    } else {
      if (!first_word) line += ' ';
      line += word;
    }
    first_word = false;
  }
  out += line + "\n";
}


int fit_status(const FitResult& r) {
  if (r.status == Status::converged || r.status == Status::straight_line_only)
    return r.warnings.empty() ? EXIT_ORDERLY : EXIT_FIT_WARNINGS;
  if (r.status == Status::reweighting_limit) return EXIT_FIT_WARNINGS;
  if (r.status == Status::stopped) return EXIT_FIT_STOP;
  if (r.status == Status::invalid) return EXIT_USAGE;
  return EXIT_FIT_FAILED;
}

std::vector<int> zero_sigmas(const std::vector<double>& sigma) {
  std::vector<int> v;
  for (std::size_t k = 0; k < sigma.size(); ++k)
    if (sigma[k] == 0.0) v.push_back(static_cast<int>(k + 1));
  return v;
}

void describe_weighting(WeightsKind wk, bool columns, SummaryContext& ctx) {
  ctx.sigma_weighted = wk == WeightsKind::Constant ||
                       ((wk == WeightsKind::Data || wk == WeightsKind::Unset) && columns);
  const std::string given_sds =
      wk == WeightsKind::Constant ? "the constant standard deviations given"
      : wk == WeightsKind::Ratio  ? "the data's, which only their ratio states"
      : wk == WeightsKind::General
          ? "the data's, which the general weighting states"
      : columns ? std::string("the data's (") + ctx.sigma_labels + "), as given"
                : "the unit standard deviations of data without their own";
  ctx.scaling = "scaled by SF: the standard deviations of the parameters (and of the "
                "straight lines); not scaled: " + given_sds;
}

void correlation_matrix(std::string& o, const FitResult& r,
                        const std::function<bool(std::size_t)>& shown) {
  const std::size_t np = r.correlation.size();
  o += "correlation matrix\n";
  std::string head(15, ' ');
  for (std::size_t k = 0; k < np; ++k) head += pad_left(std::to_string(k + 1), 9);
  o += head + "\n";
  for (std::size_t i = 0; i < np; ++i) {
    std::string n = i < r.names.size() ? r.names[i] : "";
    if (n.size() > 11) n = n.substr(0, 10) + "~";
    std::string line = pad_left(std::to_string(i + 1), 2) + " " + pad_right(n, 12);
    for (std::size_t j = 0; j <= i && j < r.correlation[i].size(); ++j)
      line += pad_left(shown(i) && shown(j) ? fmt("%.4f", r.correlation[i][j]) : "-", 9);
    o += line + "\n";
  }
  o += "\n";
}

std::string summary_text(const FitCommand& c, const ModelSpec& m, const SummaryContext& ctx,
                         const FitResult& r) {
  std::string o;
  wrapped(o, "data", ctx.data_file + ": " + std::to_string(ctx.observations) + " observation" +
                         (ctx.observations == 1 ? "" : "s") + ", x = " + ctx.x_label +
                         ", y = " + ctx.y_label);
  std::string model = m.formula;
  if (c.ln_y) model = "ln(y) = " + model.substr(4) + " (the model fitted to ln y)";
  wrapped(o, "model", model);
  wrapped(o, "weighting", weighting_words(c, ctx));
  if (!ctx.exact_x.empty() || !ctx.exact_y.empty()) wrapped(o, "exact", exact_words(ctx));
  wrapped(o, "method", method_words(c));
  const std::string settings = settings_words(c);
  if (!settings.empty()) wrapped(o, "settings", settings);
  o += "\n";

  const std::size_t np = r.params.size();
  // Standard deviations, S, SF and the correlations mean something only
  // for a fit that reached its final statistics.
  const bool finished = r.status == Status::converged || r.status == Status::reweighting_limit ||
                        r.status == Status::straight_line_only;
  const bool have_sd = finished && r.sd.size() == np && np > 0;
  const bool have_s = r.status == Status::converged || r.status == Status::reweighting_limit;
  // The straight lines alone are shown as the lines below.
  if (np > 0 && r.status != Status::straight_line_only) {
    o += finished ? "parameter             value   standard deviation   relative SD\n"
                  : "parameter  last value (the fit did not finish: no standard deviations)\n";
    for (std::size_t k = 0; k < np; ++k) {
      const std::string name = k < r.names.size() ? r.names[k] : default_parameter_name(static_cast<int>(k) + 1);
      std::string line;
      if (name.size() > 11) {
        o += name + "\n";
        line = std::string(12, ' ');
      } else {
        line = pad_right(name, 12);
      }
      line += pad_left(fmt("%.9E", r.params[k]), 16);
      const bool fixed = k < r.fixed.size() && r.fixed[k];
      if (fixed) {
        line += "   fixed";
      } else if (have_sd) {
        line += pad_left(fmt("%.5E", r.sd[k]), 21);
        if (k < r.rsd.size()) line += pad_left(fmt("%.5E", r.rsd[k]), 14);
      }
      o += line + "\n";
    }
    o += "\n";
  }
  for (std::size_t k = 0; k < r.lines.size(); ++k) {
    const StraightLine& l = r.lines[k];
    o += std::string(k == 0 ? "PW line" : "GM line") + " (lambda = " + fmt("%.4E", l.lambda) +
         ")\n";
    o += "  intercept " + pad_left(fmt("%.9E", l.intercept), 16) +
         pad_left(fmt("%.5E", l.sd_intercept), 21) + pad_left(fmt("%.5E", l.rsd_intercept), 14) +
         "\n";
    o += "  slope     " + pad_left(fmt("%.9E", l.slope), 16) +
         pad_left(fmt("%.5E", l.sd_slope), 21) + pad_left(fmt("%.5E", l.rsd_slope), 14) + "\n";
  }
  if (!r.lines.empty()) o += "\n";
  if (have_s) {
    o += "S = " + fmt("%.7E", r.s) + "   (S(X) = " + fmt("%.7E", r.s_x) + ", S(Y) = " +
         fmt("%.7E", r.s_y) + ")\n";
    const std::string dof =
        r.dof == std::floor(r.dof) && std::fabs(r.dof) < 1e15 ? fmt("%.0f", r.dof) : given(r.dof);
    o += "DOF = " + dof + "   SF = " + fmt("%.5E", r.sf) + "\n";
    // S judged by the chi-square law where the data state their own
    // standard deviations, and what SF scales.
    const results::ChiSquare chi = results::chi_square(r.s, r.dof);
    if (chi.available && ctx.sigma_weighted)
      o += "chi2/DOF = " + fmt("%.5E", chi.per_dof) + " (reduced chi-square, MSWD)   p = " +
           fmt("%.4g", chi.p_value) + "\n";
    if (!ctx.scaling.empty()) wrapped(o, "SDs", ctx.scaling);
    o += "\n";
  }
  if (have_s && r.correlation.size() == np && np > 0)
    correlation_matrix(o, r, [](std::size_t) { return true; });
  if (r.minima.size() > 1) {
    o += "distinct minima of the starts\n";
    for (const Minimum& mn : r.minima)
      o += "  S = " + fmt("%.7E", mn.s) + "   reached by " + std::to_string(mn.starts) +
           " start" + (mn.starts == 1 ? "" : "s") + "\n";
    o += "\n";
  }
  if (!r.minima.empty() && !r.user_start_lowest) {
    wrapped(o, "start", "the fit from your start ended at S = " + fmt("%.7E", r.user_start_s) +
                            ", above the lowest minimum found (S = " +
                            fmt("%.7E", r.minima[0].s) +
                            "), which is the fit shown; take its parameters as your start");
    o += "\n";
  }
  if (r.warnings.empty()) {
    o += "warnings   none\n";
  } else {
    for (const FitWarning& w : r.warnings) {
      wrapped(o, "warning", "(" + w.check + ") " + w.message);
      if (!w.advice.empty()) wrapped(o, "", command_line_advice(w));
    }
  }
  wrapped(o, "status", status_words(r));
  // Names from the data file's header, its own name, a model or a title
  // may hold control characters: shown as '?', as every text from outside
  // the program is, so that no escape sequence reaches the terminal. The
  // line breaks of the summary stay.
  std::string shown;
  shown.reserve(o.size());
  for (std::size_t k = 0; k < o.size();) {
    std::size_t e = o.find('\n', k);
    if (e == std::string::npos) e = o.size();
    shown += printable(std::string_view(o).substr(k, e - k));
    if (e < o.size()) shown += '\n';
    k = e + 1;
  }
  return shown;
}

namespace {

// The JSON lines and the figure of the fit, as the dialogue's writers
// make them; --json - puts the line on standard output. A file that fails
// is noted and the fit goes on, so that its summary is still shown.
class Writers : public FitObserver {
 public:
  // Either writer may throw FileError while it is built; run_fit_command catches it and ends
  // before the fit starts. With "-" no JsonWriter exists and fit_ended prints the line itself.
  Writers(const FitCommand& c, const results::RunInfo& info, std::FILE* out)
      : c_(c), info_(info), out_(out) {
    if (!c.json_file.empty() && c.json_file != "-")
      json_ = std::make_unique<results::JsonWriter>(c.json_file, info);
    if (!c.plot_file.empty()) figure_ = std::make_unique<results::FigureWriter>(c.plot_file, info);
  }
  void fit_ended(const FitReport& r) override {
    // Set before any writing, because the report callback reads both and needs them even when a
    // result file fails.
    end = r.end;
    ended = true;
    try {
      if (json_) json_->write(r);
      if (c_.json_file == "-") {
        std::string line = results::fit_json(r, info_) + "\n";
        // Cleared so that a failure which sets no errno is reported as EIO and not with a stale
        // code. The flush belongs to the test because a full disk or closed pipe may show only
        // when the buffer is written.
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
          throw FileError(std::string("cannot write the JSON line to standard output: ") +
                          std::strerror(errno != 0 ? errno : EIO));
      }
    } catch (const FileError& e) {
      errors.emplace_back(e.what());
    }
    // A separate try block, so that a failed JSON line does not keep the figure from being drawn.
    try {
      if (figure_) figure_->write(r);
    } catch (const FileError& e) {
      errors.emplace_back(e.what());
    } catch (const results::FigureUsageError& e) {
      // Kept apart from the file errors because it leads to the usage status.
      usage_errors.emplace_back(e.what());
    }
  }
  std::vector<std::string> errors;
  std::vector<std::string> usage_errors;  // a figure option the fit's values cannot honour
  // How the fit ended, once it has.
  bool ended = false;
  FitEnd end = FitEnd::Stopped;

 private:
  // A reference, so the command must outlive this object; info_ is a copy, and later changes to
  // the caller's RunInfo do not reach it.
  const FitCommand& c_;
  results::RunInfo info_;
  std::FILE* out_;
  std::unique_ptr<results::JsonWriter> json_;
  std::unique_ptr<results::FigureWriter> figure_;
};

void error_line(std::FILE* err, const std::string& text) {
  std::fprintf(err, "drelk fit: %s\n", printable(text).c_str());
  std::fflush(err);
}

// The reason at the end of a FileError's message ("...: File too large").
std::string reason_of(const FileError& e) {
  const std::string m = e.what();
  const std::size_t k = m.rfind(": ");
  return k == std::string::npos ? m : m.substr(k + 2);
}

}  // namespace

void write_report(Problem& P, EngineState& E, LineResults& L, const std::string& path,
                  const std::string& data_file, bool statistics) {
  struct stat st {};
  const bool there = ::lstat(path.c_str(), &st) == 0;
  if (there && S_ISLNK(st.st_mode))
    throw FileError(path + ": refused: it is a symbolic link; a result file is never written "
                           "through a link");
  if (there && !S_ISREG(st.st_mode)) {
    // A FIFO or a device is refused by the file of the report itself.
    Io report(nullptr, nullptr, "");
    report.set_file_path(Unit::DRKOUTF, path);
    report.protect_input(data_file, "the data file '" + data_file + "'");
    results_file_block(P, report, L, E.VERDICT);
    if (statistics) results::write_report_statistics(P, report, Unit::DRKOUTF);
    report.close_all();
    return;
  }
  // The report of menu 5 answer 7, record for record, into a temporary
  // file beside it that takes its name once it is whole: a write that
  // fails part-way (a full disk, a file-size limit) leaves the old report
  // as it was, or no file.
  std::unique_ptr<results::AtomicFile> whole;
  try {
    whole = std::make_unique<results::AtomicFile>(path);
  } catch (const FileError& e) {
    throw FileError("cannot create " + path + ": " + reason_of(e));
  }
  ::close(whole->fd());  // the report's Io opens it by its name
  try {
    Io report(nullptr, nullptr, "");
    report.set_file_path(Unit::DRKOUTF, whole->temporary());
    results_file_block(P, report, L, E.VERDICT);
    // The statistics a reader of sigma-weighted data expects, and which
    // standard deviations SF scales.
    if (statistics) results::write_report_statistics(P, report, Unit::DRKOUTF);
    report.close_all();
  } catch (const FileError& e) {
    throw FileError("cannot write " + path + ": " + reason_of(e) +
                    (there ? " (the report there is kept as it was)" : " (no report is made)"));
  }
  if (results::same_file(path, data_file))
    throw FileError(path + " is the data file '" + data_file +
                    "'; an output file never overwrites an input of the run");
  whole->commit();
}

std::string figure_info(const FitCommand& c, const DataTable& t, const FigureFlagParser& figures,
                        results::RunInfo& info) {
  // The axes of the figure are named after the columns of the header.
  if (!t.names.empty()) {
    info.xlabel = t.column_name(t.column_of(c.x));
    info.ylabel = (c.ln_y ? "ln " : "") + t.column_name(t.column_of(c.y));
  }
  std::string why = paper_figure_options(c, t, figures, info);
  // A point the logarithmic axes cannot show is refused before the fit.
  try {
    if (why.empty() && c.log_x)
      check_positive(t, t.column_of(c.x), "--log-x: a logarithmic x axis");
    if (why.empty() && c.log_y && !c.ln_y)
      check_positive(t, t.column_of(c.y), "--log-y: a logarithmic y axis");
  } catch (const DataError& e) {
    why = e.what();
  }
  return why;
}

std::string paper_figure_options(const FitCommand& c, const DataTable& t,
                                 const FigureFlagParser& figures, results::RunInfo& info) {
  // A figure for a paper: the title of the data or the one given (an
  // empty --title: none), the legend as --legend, --stats and --digits
  // ask (by default the parameters with their standard deviations,
  // rounded by them).
  info.title = c.have_title ? c.title : t.title;
  info.figure.stats = c.stats == "none"   ? results::LegendStats::None
                      : c.stats == "full" ? results::LegendStats::Full
                                          : results::LegendStats::Short;
  info.figure.digits = c.digits == "full" ? results::LegendDigits::Full : results::LegendDigits::BySD;
  info.figure.legend = c.legend == "inside"  ? results::LegendPlace::Inside
                       : c.legend == "below" ? results::LegendPlace::Below
                       : c.legend == "none"  ? results::LegendPlace::None
                                             : results::LegendPlace::Auto;
  for (const auto& [flag, value] : {std::pair<const char*, const std::string&>{"--legend", c.legend},
                                    {"--stats", c.stats},
                                    {"--digits", c.digits}})
    if (!value.empty() && c.plot_file.empty())
      return std::string(flag) + " changes the figures of --plot; give --plot FILE too";
  if (c.figure_flags.empty()) return {};
  const results::FigureOptions paper = info.figure;
  std::string why = figures ? figures(c.figure_flags, c.plot_file, info)
                            : c.figure_flags.front() + ": no figure options in this program";
  info.figure.legend = paper.legend;
  info.figure.stats = paper.stats;
  info.figure.digits = paper.digits;
  return why;
}

namespace {

// An exit status that ends the command, or nullopt: go on.
using Ended = std::optional<int>;

Ended usage_error(std::FILE* err, const std::string& what) {
  error_line(err, what);
  std::fputs("Try 'drelk fit --help' for the flags.\n", err);
  return EXIT_USAGE;
}

// What one drelk fit has, step by step.
struct FitRun {
  std::FILE* out;
  std::FILE* err;
  FitCommand c;
  ModelSpec m;
  DataTable t;
  FitRequest q;
  SummaryContext ctx;
  results::RunInfo info;
};

// The flags: --help answered, the general engine's problems handed on,
// the model read and its parameters checked.
Ended read_flags(FitRun& f, const std::vector<std::string>& args, const std::string& version,
                 const FigureFlagParser& figures) {
  try {
    f.c = parse_fit_command(args);
    if (f.c.help) {
      errno = 0;
      const std::size_t n = std::strlen(FIT_USAGE_TEXT);
      if (std::fwrite(FIT_USAGE_TEXT, 1, n, f.out) != n || std::fflush(f.out) != 0) {
        error_line(f.err, std::string("cannot write the help text: ") +
                              std::strerror(errno != 0 ? errno : EIO));
        return EXIT_FILE_ERROR;
      }
      return EXIT_ORDERLY;
    }
    // Several columns, correlations, exact x, bounds or an implicit
    // model: the general engine's problem.
    if (is_general(f.c)) return run_general_fit(f.c, f.out, f.err, version, figures);
    f.m = parse_model(f.c.model_text);
    check_parameters(f.c, f.m);
  } catch (const UsageError& e) {
    return usage_error(f.err, e.what());
  }
  return std::nullopt;
}

// The result files: none of them one of the others or the data file.
Ended check_result_files(const FitRun& f) {
  const FitCommand& c = f.c;
  struct Named {
    const char* flag;
    std::string path;
  };
  const Named files[] = {{"--json", c.json_file == "-" ? std::string() : c.json_file},
                         {"--plot", c.plot_file},
                         {"--report", c.report_file}};
  for (std::size_t i = 0; i < 3; ++i) {
    if (files[i].path.empty()) continue;
    // The lock file of a folder that a dialogue may hold, and a figure's
    // name that is an extension alone, are refused as the dialogue
    // refuses them.
    std::string why = results::lock_file_refusal(files[i].path, files[i].flag, ".");
    if (why.empty() && i == 1) why = results::figure_name_refusal(files[i].path);
    if (!why.empty()) {
      error_line(f.err, "output file error: " + why);
      return EXIT_FILE_ERROR;
    }
    if (results::same_file(files[i].path, c.data_file)) {
      error_line(f.err, std::string("output file error: ") + files[i].flag + " '" +
                            files[i].path + "' is the data file; a result never overwrites its data");
      return EXIT_FILE_ERROR;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (!files[j].path.empty() && results::same_file(files[i].path, files[j].path)) {
        error_line(f.err, std::string("output file error: ") + files[j].flag + " and " +
                              files[i].flag + " name one file '" + files[i].path + "'");
        return EXIT_FILE_ERROR;
      }
    }
  }
  return std::nullopt;
}

// The data table of the data file.
Ended read_table(FitRun& f) {
  try {
    f.t = read_data_table(f.c.data_file);
  } catch (const DataError& e) {
    error_line(f.err, std::string("input error: ") + e.what());
    return EXIT_INPUT_ERROR;
  } catch (const DataFileError& e) {
    error_line(f.err, std::string("input error: ") + e.what());
    return EXIT_INPUT_ERROR;
  }
  return std::nullopt;
}

// The library's request from the flags and the table, and what the
// summary says of its data.
Ended make_request(FitRun& f) {
  const FitCommand& c = f.c;
  const DataTable& t = f.t;
  SummaryContext& ctx = f.ctx;
  try {
    f.q = build_request(c, f.m, t);
    ctx.data_file = c.data_file;
    ctx.observations = t.rows();
    ctx.exact_x = zero_sigmas(f.q.sx);
    ctx.exact_y = zero_sigmas(f.q.sy);
    ctx.x_label = t.column_name(t.column_of(c.x));
    ctx.y_label = t.column_name(t.column_of(c.y));
    if (!c.sx.empty())
      ctx.sigma_labels = t.column_name(t.column_of(c.sx)) + " and " + t.column_name(t.column_of(c.sy));
    if (!c.wx.empty()) {
      ctx.sigma_labels = t.column_name(t.column_of(c.wx)) + " and " + t.column_name(t.column_of(c.wy));
      ctx.weights_columns = true;
    }
    describe_weighting(c.weights.kind, !c.sx.empty() || !c.wx.empty(), ctx);
  } catch (const UsageError& e) {
    return usage_error(f.err, e.what());
  } catch (const DataError& e) {
    error_line(f.err, std::string("input error: ") + e.what());
    return EXIT_INPUT_ERROR;
  }
  if (c.ln_y) {
    try {
      check_positive(t, t.column_of(c.y), "--ln-y fits ln(y), which needs every y > 0");
    } catch (const DataError& e) {
      error_line(f.err, std::string("input error: ") + e.what());
      return EXIT_INPUT_ERROR;
    }
  }
  if (f.q.method.threads <= 0) f.q.method.threads = ThreadPool::hardware_threads();
  return std::nullopt;
}

// What the writers of the JSON line and the figures are told of the run.
Ended describe_run(FitRun& f, const std::string& version, const FigureFlagParser& figures) {
  results::RunInfo& info = f.info;
  info.version = version;
  info.accurate = f.c.accurate;
  info.trust_region = runs_trust_region(f.c);
  // What a writer mends (a JSON file that ended in a cut line) is told.
  std::FILE* err = f.err;
  info.warn = [err](const std::string& text) { error_line(err, "warning: " + text); };
  info.chi_square_keys = true;
  info.shortest_numbers = true;  // the line of drelk fit, not the dialogue's
  info.observations = f.c.observations;
  const std::string why = figure_info(f.c, f.t, figures, info);
  if (!why.empty()) return usage_error(f.err, why);
  return std::nullopt;
}

// The fit through the library, with the writers of the JSON line, the
// figures and the report attached; the errors of the files kept.
struct Fitted {
  FitResult r;
  std::vector<std::string> file_errors;
  bool report_written = false;
};

Ended fit_with_writers(FitRun& f, Writers& writers, Fitted& out) {
  const FitCommand& c = f.c;
  api::FitCallbacks cb;
  cb.observer = &writers;
  if (!c.report_file.empty()) {
    cb.after_fit = [&](Problem& P, Io&, EngineState& E, LineResults& L) {
      // Only a fit after which the dialogue shows menu 5 has the report.
      if (!writers.ended || !(results::has_residual_statistics(writers.end) ||
                              writers.end == FitEnd::StraightLineOnly))
        return;
      try {
        write_report(P, E, L, c.report_file, c.data_file,
                     results::has_residual_statistics(writers.end));
        out.report_written = true;
      } catch (const FileError& e) {
        out.file_errors.emplace_back(std::string("--report: ") + e.what());
      }
    };
  }
  try {
    out.r = api::fit(f.q, cb);
  } catch (const FileError& e) {
    out.file_errors.emplace_back(e.what());
  } catch (const std::exception& e) {
    error_line(f.err, std::string("internal error: ") + e.what());
    return EXIT_INPUT_ERROR;
  }
  for (const std::string& e : writers.errors) out.file_errors.push_back(e);
  // A process limit left the fit fewer workers than asked, as the dialogue tells.
  const int asked = f.q.method.threads;
  if (out.r.threads > 0 && out.r.threads < asked)
    error_line(f.err, "warning: the system started only " + std::to_string(out.r.threads) +
                          " of the " + std::to_string(asked) + " threads asked for; the fits run on " +
                          std::to_string(out.r.threads) + " (with the same results)");
  return std::nullopt;
}

// The summary on standard output, the errors on standard error, and the
// exit status of the fit.
int report(const FitRun& f, const Writers& writers, Fitted& fitted) {
  const FitCommand& c = f.c;
  const FitResult& r = fitted.r;
  std::vector<std::string>& file_errors = fitted.file_errors;
  if (r.status == Status::invalid) {
    error_line(f.err, "the fit cannot be made: " + r.message);
    return EXIT_USAGE;
  }
  // A stop is named on standard error whatever standard output shows (the
  // summary, nothing with --quiet, or the JSON line of --json -).
  if (r.status == Status::stopped)
    error_line(f.err, r.message.rfind("internal error", 0) == 0
                          ? r.message
                          : "stop at a fault of the model or the data: " +
                                (r.message.empty() ? std::string("no reason given") : r.message));
  if (!c.quiet && c.json_file != "-") {
    const std::string s = summary_text(c, f.m, f.ctx, r);
    errno = 0;
    if (std::fwrite(s.data(), 1, s.size(), f.out) != s.size() || std::fflush(f.out) != 0)
      file_errors.emplace_back(std::string("cannot write the summary to standard output: ") +
                               std::strerror(errno != 0 ? errno : EIO));
  }
  if (!c.report_file.empty() && !fitted.report_written && file_errors.empty())
    error_line(f.err, "--report " + c.report_file + ": not written, the fit has no results (" +
                          r.status_text() + std::string(")"));
  if (!file_errors.empty()) {
    for (const std::string& e : file_errors) error_line(f.err, "output file error: " + e);
    return EXIT_FILE_ERROR;
  }
  if (!writers.usage_errors.empty()) {
    for (const std::string& e : writers.usage_errors) error_line(f.err, e);
    return EXIT_USAGE;
  }
  return fit_status(r);
}

}  // namespace

int run_fit_command(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                    const std::string& version, const FigureFlagParser& figures) {
  FitRun f;
  f.out = out;
  f.err = err;
  if (const Ended e = read_flags(f, args, version, figures)) return *e;
  if (const Ended e = check_result_files(f)) return *e;
  if (const Ended e = read_table(f)) return *e;
  if (const Ended e = make_request(f)) return *e;
  if (const Ended e = describe_run(f, version, figures)) return *e;
  std::unique_ptr<Writers> writers;
  try {
    writers = std::make_unique<Writers>(f.c, f.info, out);
  } catch (const FileError& e) {
    error_line(err, std::string("output file error: ") + e.what());
    return EXIT_FILE_ERROR;
  }
  Fitted fitted;
  if (const Ended e = fit_with_writers(f, *writers, fitted)) return *e;
  return report(f, *writers, fitted);
}

}  // namespace drelk::fitcli

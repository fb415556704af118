/*
 * Turns the words of the command line into one Options record and holds the help text. The
 * arguments are walked once from left to right: switches set a flag, value options are split at
 * '=' or take the next argument, and small parsers check the numbers before they are stored. A bad
 * argument ends the walk at once with its message in the error field, which callers test before
 * they use the rest. Rules that join two options are checked after the walk, so the options may
 * come in any order. The figure flags of the fit command go through the same parser, with the plot
 * file put in front.
 */
#include "driver/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace drelk {

// Written by run_session to the output stream for --help and to the error stream after a usage
// error. It goes out as plain text and not as a printf format, so the '%' of "95 %" stands single.
// The ranges and defaults are typed out here, so a changed limit has to be changed in this text
// too.
const char* const USAGE_TEXT =
    "usage: drelk [OPTIONS] [DATAFILE]\n"
    "       drelk -h | --help | -V | --version\n"
    "       drelk fit DATAFILE --x COL --y COL --model MODEL ...  (one fit on the\n"
    "                 command line, without the menus: drelk fit --help)\n"
    "       drelk batch [REQUESTS.jsonl|-] [--threads N]  (many fits, JSON Lines\n"
    "                 in and out: drelk batch --help)\n"
    "\n"
    "Fits y = f(x; A1..A10) to data with uncertainty in both x and y through\n"
    "numbered console menus.\n"
    "\n"
    "  DATAFILE              the data file: a title line, then the observations\n"
    "                        in one of four column layouts chosen at menu 0;\n"
    "                        when it is missing the program asks for it\n"
    "  --models FILE         user-defined models for function slots 7 to 10, one\n"
    "                        line each: slot number and an expression in X and\n"
    "                        A1..A10 (also --models=FILE)\n"
    "  --accurate            the general method takes the gradient of S by\n"
    "                        extrapolated central differences in every iteration:\n"
    "                        the parameters to the last digits the data allow, for\n"
    "                        2 more sums of squares per free parameter and step\n"
    "  --trust-region        the general method with a trust region: converges\n"
    "                        from poor starts where the default method jumps\n"
    "                        away, stops on a model without a value or wanders;\n"
    "                        the Deming steps are shortened until S falls\n"
    "  --json FILE           append one JSON object per fit to FILE (JSON Lines)\n"
    "  --plot FILE           draw a figure of every fit; the extension (.svg, .png\n"
    "                        or .pdf) chooses the format; later fits of the run\n"
    "                        write FILE-2, FILE-3, ... before the extension\n"
    "  --xlabel TEXT, --ylabel TEXT\n"
    "                        the axis labels of the figures (default x and y)\n"
    "  --title TEXT          the title of the figures (default: the data file's\n"
    "                        title; an empty TEXT draws none)\n"
    "  --log-x, --log-y      logarithmic x or y axis (every plotted value must be\n"
    "                        above 0, else a usage error naming the point)\n"
    "  --x-range LO,HI       the plotted x range; the curve is drawn over all of it\n"
    "                        (default: the data with a small margin)\n"
    "  --band KIND           the shaded 95 % band of the curve: confidence (the\n"
    "                        default), prediction (of a new observation) or none\n"
    "  --residuals KIND      the bottom panel: standardised (the default: the\n"
    "                        signed weighted distances, whose squares add up to S,\n"
    "                        with lines at +-2) or composite (DI of the tables)\n"
    "  --plot-size W,H       the page in inches, 1 to 50 each (default 13.33,10:\n"
    "                        960 x 720); with it a PNG has 300 pixels an inch\n"
    "  --font-scale F        every text of the figures F times its size (0.25 to 4)\n"
    "                        (the options from --xlabel to here need --plot)\n"
    "  --echo                show every console line read right after its prompt,\n"
    "                        so that a run with answers from a file reads like a\n"
    "                        session at a terminal\n"
    "  --output-dir DIR      write the four output files into the existing folder\n"
    "                        DIR instead of the current folder\n"
    "  --threads N           worker threads for the fits (default: every processor\n"
    "                        the program may run on; 1 runs every loop on the\n"
    "                        calling thread); the results do not depend on it\n"
    "  --max-observations N  the capacity of every data layout (1 to 10000000;\n"
    "                        default 151 for layouts 1 and 2, 100 for 3 and 4)\n"
    "  --starts K            fit from your start and from K - 1 more starts around\n"
    "                        it (each free parameter times a factor between 1/10\n"
    "                        and 10, its sign flipped in a quarter of them), on the\n"
    "                        workers of --threads; the fit of lowest S is reported,\n"
    "                        then the distinct minima found, with a warning when\n"
    "                        your start ended above the lowest (1 to 10000;\n"
    "                        default 1: your start alone)\n"
    "  --seed N              the seed of the further starts of --starts (1 to\n"
    "                        4294967295; default 1): the same seed, the same\n"
    "                        starts and results\n"
    "  -h, --help            show this text and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "Every value option also takes its value after '=' (--json=fits.jsonl).\n"
    "A console line whose first non-blank character is '#' is a comment and is\n"
    "skipped wherever an answer is read.\n"
    "\n"
    "Output files, written in the current folder (or the --output-dir):\n"
    "  DRKOUTC  the log of menu answers      DRKOUTF  the results of fits\n"
    "  DRKOUTT  residual tables              DRKOUTR  residual plots\n"
    "They are never written through a symbolic link and never over the data or\n"
    "models file; one run at a time uses a folder (its lock file: .drelk.lock).\n"
    "\n"
    "Pause: a blank line continues. At a terminal any other line is run as a\n"
    "command (sh -c) and the program goes on; when the console input is a file\n"
    "or a pipe, a line that is not blank ends the run with status 1 and is\n"
    "never run.\n"
    "\n"
    "Data file: after menu 0 one line on standard error names what was read\n"
    "(read 15 observations from cal.dat, layout 2: x, sigma(x), y, sigma(y)).\n"
    "A value missing on a line is an input error; more columns than the layout\n"
    "reads, and a first line of numbers only (taken as the title), are warned\n"
    "of. At a terminal an answer that is not a number, a menu 0 answer other\n"
    "than 1 to 4 and a typed file name that cannot be opened are asked again.\n"
    "\n"
    "Exit status:\n"
    "  0  the stop you chose (menu 3 answer 6, menu 5 answer 8)\n"
    "  1  input error: data file, models file or console input (also a line\n"
    "     that is not blank at a pause when the console is not a terminal, or\n"
    "     not enough memory for the arrays of --max-observations)\n"
    "  2  usage error on the command line (also a point at or below 0 on a\n"
    "     logarithmic axis of --log-x or --log-y)\n"
    "  3  an output file or the console cannot be written, or an output file or\n"
    "     folder is refused (a link, an input file, a folder in use)\n"
    "  4  a stop raised by the fit: PARAMETER OUT OF RANGE, ERROR IN DERXE,\n"
    "     BAD Y DATA FOR LN TRANSFORMATION\n";

namespace {

// A whole decimal integer within [lo, hi], or false.
bool parse_count(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // Eighteen digits give at most 999999999999999999, which is below the 64-bit limit of
  // 9223372036854775807, so the conversion cannot overflow. Leading zeros count towards the
  // length.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    // strtoll alone would also take leading blanks and a sign; with digits only, "+5", " 5" and
    // "-5" are all refused.
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // On a refusal out keeps its old value; both ends of the range are allowed.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// A finite decimal number (strtod's syntax, nothing after it), or false.
bool parse_real(const std::string& text, double& out) {
  if (text.empty() || text.size() > 64) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The tests cover different failures: errno a value out of range such as 1e999, end at the start
  // a text with no number in it, a character left at end something like "2.5cm", and isfinite the
  // words "inf" and "nan", which strtod reads without an error.
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Two numbers written "A,B".
bool parse_pair(const std::string& text, double& a, double& b) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  // The split is at the first comma, so "0,10" gives 0 and 10, while "1,2,3" fails because "2,3"
  // is not a whole number text for parse_real. When only the second half fails, a is already
  // written; the callers therefore read into locals and copy them after the checks.
  return parse_real(text.substr(0, comma), a) && parse_real(text.substr(comma + 1), b);
}

// The value of one figure option into o; false with o.error set when it
// is not one the option takes.
bool figure_option(const std::string& name, const std::string& value, Options& o) {
  // Needs a name for which is_figure_option is true: the last branch takes whatever is left as
  // --font-scale without testing the name.
  results::FigureOptions& f = o.figure;
  if (name == "--xlabel") {
    o.xlabel = value;
  } else if (name == "--ylabel") {
    o.ylabel = value;
  } else if (name == "--title") {
    // Kept apart from the text so that an empty title differs from no title: run_session replaces
    // the title in its run information only when this is set.
    o.have_title = true;
    o.title = value;
  } else if (name == "--residuals") {
    if (value == "standardised" || value == "standardized") {
      f.residuals = results::ResidualPanel::Standardised;
    } else if (value == "composite") {
      f.residuals = results::ResidualPanel::Composite;
    } else {
      o.error = "--residuals needs standardised or composite, not '" + value + "'";
      return false;
    }
  } else if (name == "--band") {
    if (value == "none") {
      f.band = results::BandKind::None;
    } else if (value == "confidence") {
      f.band = results::BandKind::Confidence;
    } else if (value == "prediction") {
      f.band = results::BandKind::Prediction;
    } else {
      o.error = "--band needs none, confidence or prediction, not '" + value + "'";
      return false;
    }
  } else if (name == "--x-range") {
    double lo = 0, hi = 0;
    // Equal ends are refused as well, since "3,3" spans nothing. The range is stored only after
    // both tests, so a refused value leaves the figure options as they were.
    if (!parse_pair(value, lo, hi) || !(lo < hi)) {
      o.error = "--x-range needs two numbers LO,HI with LO below HI, not '" + value + "'";
      return false;
    }
    f.have_x_range = true;
    f.x_lo = lo;
    f.x_hi = hi;
  } else if (name == "--plot-size") {
    double w = 0, h = 0;
    // The bounds belong to the range: "1,50" is accepted, "0.5,10" is not.
    if (!parse_pair(value, w, h) || !(w >= 1.0 && w <= 50.0) || !(h >= 1.0 && h <= 50.0)) {
      o.error = "--plot-size needs a width and a height in inches W,H, each from 1 to 50, not '" +
                value + "'";
      return false;
    }
    f.width_in = w;
    f.height_in = h;
  } else {  // --font-scale
    double s = 0;
    if (!parse_real(value, s) || !(s >= 0.25 && s <= 4.0)) {
      o.error = "--font-scale needs a number from 0.25 to 4, not '" + value + "'";
      return false;
    }
    f.font_scale = s;
  }
  return true;
}

// Lists the figure options that take a value; --log-x and --log-y take none and are read before
// this is asked. A name added here also needs its own branch in figure_option, or its value would
// be read as a font scale.
bool is_figure_option(const std::string& name) {
  return name == "--xlabel" || name == "--ylabel" || name == "--title" || name == "--residuals" ||
         name == "--band" || name == "--x-range" || name == "--plot-size" ||
         name == "--font-scale";
}

bool has_plot_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a folder name: in "out.d/fig" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) {
    // Capitals are lowered by hand for A to Z, independent of the locale, so "fig.PNG" passes as
    // png.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "svg" || ext == "png" || ext == "pdf";
}

}  // namespace

// Returns at the first bad argument with error set and the fields read so far filled in. An option
// given twice keeps its last value, as each one simply overwrites the field.
Options parse_options(const std::vector<std::string>& args) {
  Options o;
  bool have_data = false;
  std::string figure_flag;  // the last option that changes the figures only
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "-h" || a == "--help") {
      // The walk goes on after a help or version request, so a bad option later on the line is
      // still reported; run_session looks at the error before it looks at these flags.
      o.help = true;
      continue;
    }
    if (a == "-V" || a == "--version") {
      o.version = true;
      continue;
    }
    if (a == "--accurate") {
      o.accurate = true;
      continue;
    }
    if (a == "--trust-region") {
      o.trust_region = true;
      continue;
    }
    if (a == "--echo") {
      o.echo = true;
      continue;
    }
    // Only the bare words match. "--log-x=1" falls through to the value options below and is
    // refused there as unknown.
    if (a == "--log-x" || a == "--log-y") {
      (a == "--log-x" ? o.figure.log_x : o.figure.log_y) = true;
      figure_flag = a;
      continue;
    }
    if (a.rfind("--", 0) == 0) {
      // A value option: --name VALUE or --name=VALUE.
      std::string name = a;
      std::string value;
      bool have_value = false;
      // Only the first '=' splits, so "--title=a=b" gives the title "a=b". With nothing after the
      // sign the value is empty but counts as given, and the next argument is not taken.
      const std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        value = a.substr(eq + 1);
        have_value = true;
      }
      // Tested before a value is taken, so a misspelt option is named as unknown even when it is
      // the last argument.
      const bool known = name == "--models" || name == "--json" || name == "--plot" ||
                         name == "--output-dir" || name == "--threads" ||
                         name == "--max-observations" || name == "--starts" ||
                         name == "--seed" || is_figure_option(name);
      if (!known) {
        o.error = "unknown option '" + a + "'";
        return o;
      }
      if (!have_value) {
        if (k + 1 >= args.size()) {
          o.error = name + (name == "--threads" || name == "--max-observations" ||
                                    name == "--starts" || name == "--seed"
                                ? " needs a number"
                                : name == "--output-dir" ? " needs a folder name"
                                : is_figure_option(name) ? " needs a value"
                                                         : " needs a file name");
          return o;
        }
        // The next argument is taken whatever it looks like, which lets "--x-range -1,5" work; it
        // also means "--title --echo" sets the title to "--echo" and leaves echo off. Stepping k
        // keeps the value from being read again as an argument.
        value = args[++k];
      }
      if (is_figure_option(name)) {
        if (!figure_option(name, value, o)) return o;
        figure_flag = name;
      } else if (name == "--models") {
        o.models_file = value;
      } else if (name == "--json") {
        o.json_file = value;
      } else if (name == "--plot") {
        // An empty name has no extension and is refused here, so --plot is not among the
        // empty-name checks further down.
        if (!has_plot_extension(value)) {
          o.error = "--plot needs a file name ending in .svg, .png or .pdf, not '" + value + "'";
          return o;
        }
        o.plot_file = value;
      } else if (name == "--output-dir") {
        o.output_dir = value;
      } else if (name == "--threads") {
        std::int64_t n = 0;
        // The count starts at 1, which leaves 0 free to mean "not given": run_session then takes
        // the number of hardware threads. The limit is also spelled out in the message, so both
        // change together.
        if (!parse_count(value, 1, MAX_THREADS_LIMIT, n)) {
          o.error = "--threads needs a whole number from 1 to 1024, not '" + value + "'";
          return o;
        }
        o.threads = static_cast<int>(n);
      } else if (name == "--starts") {
        std::int64_t n = 0;
        if (!parse_count(value, 1, MAX_STARTS_LIMIT, n)) {
          o.error = "--starts needs a whole number from 1 to 10000, not '" + value + "'";
          return o;
        }
        o.starts = static_cast<int>(n);
      } else if (name == "--seed") {
        std::int64_t n = 0;
        if (!parse_count(value, 1, MAX_SEED_LIMIT, n)) {
          o.error = "--seed needs a whole number from 1 to 4294967295, not '" + value + "'";
          return o;
        }
        // The value is at least 1 here, so the change to an unsigned type cannot wrap.
        o.seed = static_cast<std::uint64_t>(n);
      } else {
        // --max-observations is the one known name left at this point; a new value option needs
        // its own branch above.
        std::int64_t n = 0;
        if (!parse_count(value, 1, MAX_OBSERVATIONS_LIMIT, n)) {
          o.error = "--max-observations needs a whole number from 1 to 10000000, not '" + value +
                    "'";
          return o;
        }
        o.max_observations = n;
      }
      // An empty name would leave the option out without a word.
      if (value.empty() && (name == "--models" || name == "--json")) {
        o.error = name + " needs a file name";
        return o;
      }
      // Reached by "--output-dir=" or an empty argument. An empty folder means the session's own
      // folder to output_folder, so without this the files would go there unannounced.
      if (value.empty() && name == "--output-dir") {
        o.error = "--output-dir needs a folder name";
        return o;
      }
      continue;
    }
    // A flag and not a test for an empty name, so an empty first argument still counts as the data
    // file and a second one does not replace it.
    if (!have_data) {
      o.data_file = a;
      have_data = true;
    }
    // Further plain arguments are ignored, as the program only ever used
    // the first one.
  }
  // Checked after the walk because --plot may follow the flags it serves. With several figure
  // flags the message names the last one. A request for help or the version is let through, since
  // no figure is drawn then.
  if (!figure_flag.empty() && o.plot_file.empty() && !o.help && !o.version)
    o.error = figure_flag + " changes the figures of --plot; give --plot FILE too";
  // Testing LO is enough, as HI is already known to lie above it: "0,5" is refused and "0.1,5"
  // passes. An error from the check before is kept.
  if (o.error.empty() && o.figure.log_x && o.figure.have_x_range && !(o.figure.x_lo > 0.0))
    o.error = "--x-range on a logarithmic x axis (--log-x) needs LO above 0";
  return o;
}

// Handed by run_session to the fit command, so that both read figure flags by the same rules.
// Returns the parser's message, or an empty string on success; info is changed only on success.
std::string read_figure_flags(const std::vector<std::string>& flags, const std::string& plot_file,
                              results::RunInfo& info) {
  std::vector<std::string> a;
  // The plot file goes in as an ordinary option, which checks its extension and satisfies the rule
  // that figure flags need --plot. With no plot file that rule refuses the figure flags.
  if (!plot_file.empty()) a = {"--plot", plot_file};
  a.insert(a.end(), flags.begin(), flags.end());
  const Options o = parse_options(a);
  if (!o.error.empty()) return o.error;
  // The whole set of figure options is replaced, so flags not given fall back to their defaults,
  // whereas an empty label leaves the one already in info. A title read here is not passed on.
  info.figure = o.figure;
  if (!o.xlabel.empty()) info.xlabel = o.xlabel;
  if (!o.ylabel.empty()) info.ylabel = o.ylabel;
  return {};
}

}  // namespace drelk

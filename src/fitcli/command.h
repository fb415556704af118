// The command line of `drelk fit`, parsed into one FitCommand, and the
// library request it states once the data file is read. Every fault of
// the command line is a UsageError whose message starts with the flag it
// concerns.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "drelk/fit.h"
#include "fitcli/data_table.h"

namespace drelk::fitcli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The model as --model names it, with the names of its parameters.
struct ModelSpec {
  std::string text;                // as given to --model
  int function = 0;                // built-in function number; 0 for an expression
  int np = 0;
  std::vector<std::string> names;  // A1..ANP, or the expression's own names
  // Built-in parameters that do not enter the curve the name states (the
  // rational function's A1, its numerator constant A2 and the numerator
  // coefficients beyond degree P): held fixed at 0, no start value.
  std::vector<bool> held;
  std::string formula;             // "y = A1 + A2*X", the expression as given
};

// Parses a --model argument: an expression in X, or line, poly:K, exp:K,
// expdecay:K, rational:P/Q, power.
ModelSpec parse_model(const std::string& text);

// The parameter names of an expression in X, in the order of their first
// appearance: every name (letters, digits, '_', starting with a letter)
// that is not X and not followed by '(' (a function). Numbers, and
// names starting with '_' (muparser's constants _pi, _e), are passed over.
std::vector<std::string> expression_parameters(const std::string& expr);
// Adds to `names` the parameters of `expr` not yet there, in the order they
// first appear: every name that is neither a function (a name before '('),
// nor one starting with '_', nor a variable (is_variable), nor part of a
// number (the e of 1e-3).
void add_expression_parameters(const std::string& expr, bool (*is_variable)(const std::string&),
                               std::vector<std::string>& names);

// --weights as given: drelk::WeightingKind, or Unset when the flag is not
// given (each door then takes its own default).
enum class WeightsKind { Unset, Data, None, Constant, Ratio, General };

struct WeightsSpec {
  WeightsKind kind = WeightsKind::Unset;
  std::string text;  // as given to --weights
  double sx = 0, sy = 0, ratio = 0;
  double ux = 0, uy = 0, px = 0, py = 0, xix = 0, xiy = 0;
};
WeightsSpec parse_weights(const std::string& text);

struct FitCommand {
  bool help = false;
  std::string data_file;
  // Column choices as given (a number or a header name); empty: not given.
  std::string x, y, sx, sy, wx, wy;
  std::string model_text;
  bool ln_y = false;
  std::vector<std::pair<std::string, double>> start;  // --start, in order
  std::vector<std::string> fix;                       // --fix, in order
  WeightsSpec weights;
  // Menu 4: 2 Deming and general (default), 1 the straight lines only,
  // 3 both.
  int solution = 2;
  std::optional<int> max_deming, max_general;
  std::optional<double> eps_deming, eps_general, g, fac, eps_derivative, eps_s;
  bool damping = false, no_deming = false;
  bool accurate = false, trust_region = false;
  // --method classic: the dialogue's default general method in place of
  // the trust-region method (--method trust-region, the default).
  bool classic = false;
  int starts = 1;
  std::uint64_t seed = 0;
  int threads = 0;  // 0: every hardware thread, as the dialogue
  std::string json_file, plot_file, report_file, title;
  bool have_title = false;  // --title was given (an empty one draws no title)
  // The legend of a figure for a paper, as given (empty: not given):
  // --legend auto|inside|below|none, --stats none|short|full,
  // --digits sd|full.
  std::string legend, stats, digits;
  bool quiet = false;
  // --observations all|none: none leaves the per-observation array out of
  // the --json line.
  bool observations = true;
  // The flags that change the figure of --plot only (--xlabel, --ylabel,
  // --log-x, --log-y, --residuals, --band, --x-range, --plot-size,
  // --font-scale), kept as given ("--band=none", "--log-x") for the
  // program's own parser of them; log_x, log_y as they ask.
  std::vector<std::string> figure_flags;
  bool log_x = false, log_y = false;
  // The general engine's flags, as given (empty: not given): --rxy COL,
  // --fix-x COL, --bounds 'NAME=LO:HI,...' (parsed into `bounds`),
  // --implicit 'EXPR; ...' in place of --model. x, y, sx and sy above may
  // name several columns, separated by commas.
  std::string rxy, fix_x, bounds_text, implicit_text;
  // --cov-x, --cov-y: the covariance matrix of each observation's x (m x m)
  // or y (q x q) errors, m*m (q*q) columns row by row, in place of --sx
  // (--sy).
  std::string cov_x, cov_y;
  std::vector<Bound> bounds;
};

// Parses a --bounds argument: NAME=LO:HI items separated by commas,
// either side empty for no bound ("Km=0:10,Vmax=0:"). Throws UsageError.
std::vector<Bound> parse_bounds(const std::string& text);

// Whether the command states a problem of the general engine: several x
// or y columns, several expressions (--model 'f1; f2'), --cov-x, --cov-y,
// --rxy, --fix-x, --bounds or --implicit.
bool is_general(const FitCommand& c);

// Parses the arguments after "fit". Throws UsageError.
FitCommand parse_fit_command(const std::vector<std::string>& args);

// The pieces of parse_fit_command, for a door that states the options by
// name without a command line (drelk batch's keys):
// whether `name` ("--max-general") is an option that takes a value;
bool is_value_option(const std::string& name);
// reads the value of that option into c, as the command line does
// (throws UsageError naming the option);
void set_fit_option(FitCommand& c, const std::string& name, const std::string& value);
// the checks of the whole command once every option is set (the columns
// and the weighting that go together, a model given, ...); sets the
// weighting of per-point columns. Throws UsageError.
void check_fit_command(FitCommand& c);

// The method flags of the command (the limits and tolerances, the
// damping, --no-deming, --accurate, --trust-region, --starts, --seed,
// --threads) into the request's method; the solution and the algorithm
// are the caller's.
void method_flags(const FitCommand& c, Method& md);

// The request the command states for the data: columns chosen, model,
// starts, fixed names, weighting and method. Throws UsageError for a
// choice the data or the model do not allow (the message names the flag).
FitRequest build_request(const FitCommand& c, const ModelSpec& m, const DataTable& t);

// The model, its start and fixed parameters, the weighting and the method
// settings of `c` (what build_request fills besides the data), into `q`.
void fill_request_settings(const FitCommand& c, const ModelSpec& m, FitRequest& q);

// Checks --start and --fix against the model's parameters (before the
// data are read). Throws UsageError.
void check_parameters(const FitCommand& c, const ModelSpec& m);

// The --help text of drelk fit.
extern const char* const FIT_USAGE_TEXT;

}  // namespace drelk::fitcli

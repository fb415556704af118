// drelk as a library: one call, one fit.
//
//   drelk::FitRequest q;
//   q.x = {...}; q.y = {...}; q.sx = {...}; q.sy = {...};
//   q.model = drelk::Model::expression("Vmax*X/(Km+X)", {"Vmax", "Km"});
//   q.start = {2.0, 1.0};
//   drelk::FitResult r = drelk::fit(q);
//   if (r.status == drelk::Status::converged) use(r.value("Km"), r.sd_of("Km"));
//
// A request states the whole fit: what the dialogue's menus 1A, 2, 3 and 4
// state, plus the command-line options that bear on a fit. The result
// holds the numbers of the dialogue's results report for the same fit,
// digit for digit. fit() prints nothing, writes no file, keeps no state
// between calls and may be called from many threads at once on different
// requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "drelk/solver.h"

namespace drelk {

// The model y = f(x; parameters).
struct Model {
  // Built-in function number of the dialogue's menu 2: 1 polynomial
  // (A1 + A2*x + ...), 2 and 3 the two sums of exponentials, 4 rational,
  // 5 power law. 0 when `expr` is the model.
  int function = 1;
  // An expression in X with parameters named in `names` (letters, digits
  // and '_', starting with a letter; not X, not a muparser function or
  // constant, none twice, "Ak" only as the name of parameter k), parsed
  // and evaluated with muparser as the models file's models are. Empty
  // for a built-in function.
  std::string expr;
  // The parameter names, one per parameter; their count is NP (1 to 10).
  // For a built-in function they are A1..ANP (Model::builtin fills them;
  // other names are refused), and NP = 3 at most for the power law.
  std::vector<std::string> names;
  // Fit ln(y) instead of y (the dialogue's logarithmic transform, NF = 6).
  bool ln_y = false;

  // The general engine's models. `exprs`: one expression per response (two
  // or more responses, or an implicit model), in X (or X1..Xm for several x
  // variables) and, for an implicit model, Y (or Y1..Yq); `expr` stays
  // empty then. `implicit`: the expressions are g(x, y; b) = 0, x and y
  // both adjusted. `custom`: a model given as code (a Python function, a
  // C++ class) in place of any expression, with `names` its parameters.
  std::vector<std::string> exprs;
  bool implicit = false;
  std::shared_ptr<solver::ModelFunction> custom;

  static Model builtin(int function, int np);
  static Model expression(std::string expr, std::vector<std::string> names);
};

// How the observations are weighted (the dialogue's menu 3 answers).
enum class WeightingKind {
  Data,      // the standard deviations (or weights) the request carries (answer 2)
  None,      // unit standard deviations on both axes, as a file of x and y alone reads
  Constant,  // constant sigma(x) = sigma_x, sigma(y) = sigma_y (answer 3)
  Ratio,     // constant ratio sigma(y)/sigma(x) (answer 4)
  General,   // the general weighting with re-weighting (answer 5)
};

struct Weighting {
  WeightingKind kind = WeightingKind::Data;
  double sigma_x = 0, sigma_y = 0;  // Constant
  // Ratio: with the request's sx, sy (or weights) leave ratio 0: their
  // ratio must be the same at every point (within 0.001, as menu 3 answer
  // 4 checks). Without them, ratio > 0 stands for a data file of
  // sigma(x) = 1 and sigma(y) = ratio at every point.
  double ratio = 0;
  // General: VX = (|x|**(2*XIX) + UX**2) * PX**2 (PX**2 + UX**2 when XIX = 0),
  // the same for y with the model value; the constants as typed at menu 3
  // answer 5 (1.0E-35 is added to px and py there too).
  double ux = 0, uy = 0, px = 0, py = 0, xix = 0, xiy = 0;
};

// The smallest convergence factor G a fit takes. G scales every step of
// the general method, while its convergence test asks that no parameter
// change by more than EPS1 of its value in one step: a step G times the
// Newton step meets that test once the Newton step is within EPS1/G of
// the parameter, so a tiny G ends the fit "converged" near its start
// (G = 1E-9: at the starting values). From 0.001 on the test still means
// a Newton step within 1E-5 of each parameter (EPS1 = 1E-8), and the
// iteration limits it gives (10/G, 36/G) stay within MAX_ITERATIONS.
constexpr double MIN_G = 1.0E-3;
// The largest limit of Deming or general iterations (maxd, maxg).
constexpr int MAX_ITERATIONS = 100000;

// The method settings of menus 1A, 1B and 4 and the fit options of the
// command line, each with the dialogue's default.
struct Method {
  // Menu 4: 1 the PW and GM straight lines only, 2 Deming and the general
  // method, 3 both. Menu 4 follows only the Constant and Ratio
  // weightings; for the others solution must be 2. The lines are computed
  // for a straight line (function 1, NP = 2, nothing fixed); under a
  // Constant weighting solutions 1 and 3 take nothing but a straight line.
  int solution = 2;
  // Menu 1A. maxd and maxg, when not given, follow G as menu 1A derives
  // them (10/G and 36/G, truncated); given, each is from 0 to
  // MAX_ITERATIONS. g is at least MIN_G, fac is positive, the tolerances
  // eps .. eps3 are not negative, and every real is finite; a request
  // outside these is "invalid", its message naming the field.
  std::optional<int> maxd, maxg;
  double eps = 1.0E-6, eps1 = 1.0E-8, g = 1.0, fac = 1.0E-4, eps2 = 1.0E-9, eps3 = 1.0E-10;
  bool damping = false;      // ILM = 1: Levenberg-Marquardt damping of the Deming steps
  bool skip_deming = false;  // INODEM = 1: no Deming steps (menu 1B answer 3)
  // FitResult::messages: true fills it with the method's console text
  // (what the dialogue's console shows of this fit). False, the default,
  // leaves it empty and renders no text at all (15 % of the instructions
  // of a 20-point straight line); every other field of the result is the
  // same either way. The general engine has no console text: its
  // messages stay empty.
  bool messages = false;
  // What the method writes to `messages` besides its report (menu 1B),
  // with messages = true: the input of the fit and the parameters at
  // every general iteration (answer 1), the Deming steps (answer 2;
  // skip_deming overrides it, as answer 3 after answer 2 does), every
  // iteration (answer 4).
  bool print_input = false, print_deming = false, print_iterations = false;
  bool accurate = false;     // --accurate
  // The general method (--method): the trust-region method, which
  // converges from poor starts (the default of the library and of every
  // door but the dialogue), or the dialogue's default method, digit for
  // digit (Algorithm::Classic, --method classic). Under the general
  // weighting, whose re-weighting belongs to the classic method, the
  // classic method runs whatever this says.
  enum class Algorithm { TrustRegion, Classic };
  Algorithm algorithm = Algorithm::TrustRegion;
  // --trust-region: the trust-region method whatever algorithm says
  // (under the general weighting the classic method with the dialogue's
  // note that the option does not apply, as the option does there).
  bool trust_region = false;
  // --starts K (1 to 10000): the fit from the start and from K - 1 more
  // starts spread around it, reporting the fit of lowest S (the distinct
  // minima in FitResult::minima). --seed N (1 to 4294967295) of those
  // starts; 0 is the program's default seed, 1.
  int starts = 1;
  std::uint64_t seed = 0;
  // Workers of this one fit, a thread pool made for it (1: the serial
  // loops); the digits are the same for any count.
  int threads = 1;
};

// Limits on a parameter by name (either side may be infinite: none).
struct Bound {
  std::string name;
  double lower = -std::numeric_limits<double>::infinity();
  double upper = std::numeric_limits<double>::infinity();
};

struct FitRequest {
  // The observations: x and y, and as the data allow either the standard
  // deviations sx, sy (empty: none) or the weights wx, wy (empty: none).
  // They are read as the data file layouts read them: a standard
  // deviation s is used as s + 1.0E-36 (layout 2), a weight w as the
  // standard deviation 1/sqrt(w + 1.0E-36) (layout 4), and without either
  // every standard deviation is 1 (layout 1).
  std::vector<double> x, y, sx, sy, wx, wy;
  std::string title;      // the data's title, as the reports print it (cut to 78 characters)
  std::string data_file;  // the data file's name for the JSON line (empty: none)
  Model model;
  // One starting value per parameter, used as menu 2 answer 4 stores it
  // (value + 1.0E-25). Empty for a built-in function: the dialogue's
  // start-up values A1 = 0.1, A2 = 1, A3.. = 1.0E-10 (an expression model
  // must give its own).
  std::vector<double> start;
  std::vector<std::string> fixed;  // names of the parameters held fixed
  Weighting weighting;
  Method method;

  // The general problem, fitted by the general engine. Each is empty for
  // a problem of one x and one y with independent errors and no bounds.
  // Several x variables (m >= 2: column k holds X(k+1) of every
  // observation; `x` stays empty) and several responses (q >= 2; `y`
  // stays empty), with standard deviations per column.
  std::vector<std::vector<double>> x_columns, y_columns, sx_columns, sy_columns;
  // Per observation, the covariance of its x errors (m x m) and of its y
  // errors (q x q), row by row, in place of standard deviations.
  std::vector<std::vector<double>> cov_x, cov_y;
  // Per observation, the correlation of its x and y errors (m = q = 1).
  std::vector<double> rxy;
  // x values held exact: n values (every x of that observation) or n*m
  // (observation by observation), nonzero = exact.
  std::vector<std::uint8_t> fixed_x;
  // Initial adjustments of x, n*m values observation by observation.
  std::vector<double> delta0;
  std::vector<Bound> bounds;
};

// One failed check of a finished fit.
struct FitWarning {
  std::string check;    // "curvature", "adjustment", "step", "accuracy", ...
  std::string message;  // what failed, with its numbers
  std::string advice;   // what to do
};

// A distinct minimum found by --starts (lowest S first): the lowest S of
// the starts that ended within a relative 1E-6 of it.
struct Minimum {
  double s = 0;
  int starts = 0;               // number of starts that reached it
  std::vector<double> params;   // its parameters (of the start with that S)
};

// A closed-form straight line y = intercept + slope*x (menu 4 answers 1
// and 3): PW for the variance ratio lambda, then GM, the PW line for the
// ratio SVV/SUU (not computed under the ratio weighting).
struct StraightLine {
  double intercept = 0, slope = 0;
  double sd_intercept = 0, sd_slope = 0, rsd_intercept = 0, rsd_slope = 0;
  double lambda = 0, sum_of_squares = 0;
};

// How a fit ended. Its words (status_name) are the "status" of the JSON
// lines, of Python's Result.status and of drelk fit's summary.
enum class Status {
  converged,          // the method converged; the report and statistics are there
  not_converged,      // no convergence within the iteration limit (or no progress)
  singular,           // a singular system ended the method
  reweighting_limit,  // converged, but the general weighting's re-weighting passes ran out
  stopped,            // a guard ended the fit (a model without a value, an internal fault)
  straight_line_only, // menu 4 answer 1: only the PW and GM straight lines were computed
  invalid,            // the request cannot be fitted (FitResult::message says why)
};

// The one place the status words are spelled.
constexpr const char* status_name(Status s) {
  switch (s) {
    case Status::converged: return "converged";
    case Status::not_converged: return "not_converged";
    case Status::singular: return "singular";
    case Status::reweighting_limit: return "reweighting_limit";
    case Status::stopped: return "stopped";
    case Status::straight_line_only: return "straight_line_only";
    case Status::invalid: return "invalid";
  }
  return "invalid";
}

// The status of its words (status_name's inverse); nullopt for other words.
constexpr std::optional<Status> status_from_name(std::string_view words) {
  for (Status s : {Status::converged, Status::not_converged, Status::singular,
                   Status::reweighting_limit, Status::stopped, Status::straight_line_only,
                   Status::invalid})
    if (words == status_name(s)) return s;
  return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& o, Status s) { return o << status_name(s); }

// The method that ran a fit.
enum class MethodRun {
  deming_general,  // the dialogue's default: Deming steps, then the general method
  trust_region,    // the trust-region method (--trust-region, the new doors' default)
  straight_lines,  // menu 4's PW and GM lines alone
  engine,          // the general engine (drelk/solver.h)
};

// The one place the method words are spelled (FitResult::method_text,
// Python's Result.method, the JSON of the general engine).
constexpr const char* method_name(MethodRun m) {
  switch (m) {
    case MethodRun::deming_general: return "deming-general";
    case MethodRun::trust_region: return "trust-region";
    case MethodRun::straight_lines: return "straight-lines";
    case MethodRun::engine: return "engine";
  }
  return "deming-general";
}

constexpr std::optional<MethodRun> method_from_name(std::string_view words) {
  for (MethodRun m : {MethodRun::deming_general, MethodRun::trust_region,
                      MethodRun::straight_lines, MethodRun::engine})
    if (words == method_name(m)) return m;
  return std::nullopt;
}

inline std::ostream& operator<<(std::ostream& o, MethodRun m) { return o << method_name(m); }

struct FitResult {
  // How the fit ended; status_text() gives its words ("converged", ...).
  Status status = Status::invalid;
  // Why a fit is not converged: the iteration limit, the method's own last
  // words for "singular" and "stopped" (e.g. "ERROR IN DERXE"), what is
  // wrong with an "invalid" request. Empty for "converged" and
  // "straight_line_only".
  std::string message;

  std::vector<std::string> names;
  std::vector<double> params, sd, rsd;
  std::vector<bool> fixed;
  // NP x NP, row by row; empty when the fit has no statistics.
  std::vector<std::vector<double>> covariance, correlation;
  double s = 0, s_x = 0, s_y = 0;  // S and its x and y parts
  double dof = 0, sf = 0;
  int iterations = 0;

  // Per observation, as fitted: adjusted abscissae, model values there and
  // the residuals (empty when the fit has none).
  std::vector<double> x_adjusted, y_calc, rx, ry, weighted_rx, weighted_ry, composite;

  std::vector<FitWarning> warnings;

  // What the general engine gives (a request that uses any general field,
  // drelk::solver); empty or zero for the dialogue's methods.
  // The method that ran; method_text() gives its words: "deming-general"
  // (the dialogue's default), "trust-region" (--trust-region),
  // "straight-lines" (menu 4's lines alone), "engine" (the general engine).
  MethodRun method = MethodRun::deming_general;
  // The end of the method in words, for every method: the general
  // engine's own ("converged: the scaled step is below 1e-12", "the
  // iteration limit 200 was reached", ...); for the dialogue's methods
  // `message`, or the status when there is none.
  std::string end_reason;
  int m = 1, q = 1;    // x variables and responses per observation
  bool implicit = false;
  // NP x NP, row by row: the covariance before its scaling by S/DOF.
  std::vector<std::vector<double>> covariance_unscaled;
  // Per observation, observation by observation: the adjusted x (n*m),
  // the adjusted y or model values (n*q), delta = adjusted x - x (n*m)
  // and epsilon = adjusted y - y (n*q).
  std::vector<double> adjusted_x, adjusted_y, delta, epsilon;
  // Per parameter: whether it ended on its lower or upper bound (its SD
  // is then 0 and the others are those of the free parameters).
  std::vector<bool> at_lower, at_upper;
  // Observations (from 0) whose adjustment ended on another branch of the
  // model than the one nearest their data.
  std::vector<std::size_t> branch_jumps;

  std::vector<StraightLine> lines;  // solutions 1 and 3 with a straight line: PW (, GM)
  std::vector<Minimum> minima;  // --starts only
  // --starts only: the S at which the fit from the request's own start
  // ended (NaN before a search), and whether the reported fit is that one
  // (false: the user's start ended higher, or reached no minimum).
  double user_start_s = std::numeric_limits<double>::quiet_NaN();
  bool user_start_lowest = true;
  // The method's own console text for this fit (step records, the
  // convergence line, its warnings, the results report), with LF line
  // ends; empty unless the request asks for it (Method::messages).
  std::string messages;
  // The workers of this fit: Method::threads, or fewer when the system
  // would not start that many threads once the fit had work for them (a
  // process limit), at least 1 (the calling thread); the digits are the
  // same. 0 for an "invalid" request.
  int threads = 0;

  bool ok() const { return status == Status::converged && warnings.empty(); }
  const char* status_text() const { return status_name(status); }
  const char* method_text() const { return method_name(method); }
  // The value, standard deviation, relative standard deviation of a
  // parameter by name; throws std::out_of_range for an unknown name.
  double value(const std::string& name) const;
  double sd_of(const std::string& name) const;
  double rsd_of(const std::string& name) const;
};

// The first fault of a request of the general engine (one that uses any
// general field, Model::exprs, an implicit or a custom model), or an
// empty string when it can be fitted as far as its fields show: the
// faulty field by name and what is wrong ("cov_y[3]: not positive
// definite", "rxy[4]: |r| must be below 1", "bounds: Km has lower 2
// above upper 1"). A pure function: every door calls it before anything
// else, and fit() gives "invalid" with this message for a faulty
// request. A request of the dialogue's methods gives "" here; fit()
// checks it as the dialogue's input would be checked. (An expression
// that does not parse, or an implicit model without Y, is found when the
// model is made: fit() gives "invalid" with the expression model's
// words.)
std::string check(const FitRequest& request);

// Never throws for a request: a request that cannot be fitted gives the
// status "invalid", an internal fault "stopped" with its message.
FitResult fit(const FitRequest& request);

}  // namespace drelk

/*
 * Turns the command line of drelk fit into a fit request, and throws UsageError for settings that
 * are malformed or do not go together. parse_fit_command() walks the arguments, set_fit_option()
 * stores each option that has a value in the FitCommand, and check_fit_command() tests the
 * combinations and settles the weighting. parse_model() turns the model text into a ModelSpec,
 * against which check_parameters() tests the names in --fix and --start. build_request() then
 * joins command, model and data table. Both checks belong before it, because
 * fill_request_settings() passes over a start name it does not find.
 */
#include "fitcli/command.h"
#include "util/names.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace drelk::fitcli {

namespace {

// Also sets the highest degree of poly:K (9, for 10 coefficients) and the most terms of exp:K and
// expdecay:K (5, at two parameters each).
constexpr int MAX_PARAMETERS = 10;

// Plain ASCII ranges, so that what counts as a name does not vary with the locale as isalpha()
// can.
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A finite decimal number filling the whole text.
bool parse_real(const std::string& s, double& v) {
  // strtod also reads hexadecimal numbers, "inf" and "nan". Each of them contains one of these
  // letters and no decimal number does, so the letters are enough to keep them out.
  if (s.empty() || s.find_first_of("xXnNiI") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // Text left over, as in "1.5abc", fails the first test, and "1e999", which strtod turns into
  // infinity, fails the second. v has been written by then, so callers may use it only when the
  // result is true.
  return end == s.c_str() + s.size() && std::isfinite(v);
}

// A whole number in [lo, hi].
bool parse_int(const std::string& s, long long lo, long long hi, long long& v) {
  // 19 digits reach at most 9999999999999999999, which fits in 64 unsigned bits, so the conversion
  // cannot overflow.
  if (s.empty() || s.size() > 19) return false;
  // Digits only: strtoull would accept a sign and wrap "-1" round to a huge value.
  for (char c : s)
    if (!is_digit(c)) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long u = std::strtoull(s.c_str(), &end, 10);
  // hi is tested first, so that u fits a signed number when it is compared with lo. hi must not be
  // negative, as its cast to unsigned would make it huge.
  if (errno != 0 || *end != '\0' || u > static_cast<unsigned long long>(hi) ||
      static_cast<long long>(u) < lo)
    return false;
  v = static_cast<long long>(u);
  return true;
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The callers count on this to reject a doubled or trailing comma.
std::vector<std::string> split_list(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t k = 0;
  for (;;) {
    const std::size_t e = s.find(sep, k);
    out.push_back(s.substr(k, e == std::string::npos ? std::string::npos : e - k));
    if (e == std::string::npos) return out;
    k = e + 1;
  }
}

std::string join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

// The built-in models by name: function number and NP.
ModelSpec builtin(const std::string& text, int function, int np) {
  ModelSpec m;
  m.text = text;
  m.function = function;
  m.np = np;
  // Parameters are numbered from 1 in names, but from 0 as indices into names and held: A3 is at
  // index 2.
  for (int k = 1; k <= np; ++k) {
    std::string name = "A";  // built apart: g++ 12 -O2 warns falsely (-Wrestrict) on "A" + string
    name += std::to_string(k);
    m.names.push_back(std::move(name));
  }
  m.held.assign(static_cast<std::size_t>(np), false);
  return m;
}

// K of "name:K" within [lo, hi], or a usage error showing the form.
int model_count(const std::string& text, const std::string& arg, int lo, int hi,
                const char* what) {
  long long k = 0;
  if (!parse_int(arg, lo, hi, k))
    throw UsageError("--model " + text + ": " + what + " must be a whole number from " +
                     std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<int>(k);
}

}  // namespace

// Collects the parameter names of an expression by scanning it, without parsing it: a name counts
// unless a '(' follows it, it begins with '_', or is_variable accepts it. Names are appended in
// the order they first appear, and those already in the list are not added again, so that one list
// can gather several expressions. With X as the variable, "a*exp(-b*X) + a" gives a and b.
void add_expression_parameters(const std::string& e, bool (*is_variable)(const std::string&),
                               std::vector<std::string>& names) {
  std::size_t k = 0;
  const std::size_t n = e.size();
  while (k < n) {
    const char c = e[k];
    if (is_digit(c) || (c == '.' && k + 1 < n && is_digit(e[k + 1]))) {
      // A number, with its exponent: the 'e' of 1e-3 is not a name.
      while (k < n && (is_digit(e[k]) || e[k] == '.')) ++k;
      // The exponent is taken only when a digit follows the 'e', after an optional sign. In "2e-b"
      // none does, so k stays on the 'e', which is then read as a name.
      if (k < n && (e[k] == 'e' || e[k] == 'E')) {
        std::size_t j = k + 1;
        if (j < n && (e[j] == '+' || e[j] == '-')) ++j;
        if (j < n && is_digit(e[j])) {
          k = j;
          while (k < n && is_digit(e[k])) ++k;
        }
      }
      continue;
    }
    if (is_letter(c) || c == '_') {
      const std::size_t start = k;
      while (k < n && (is_letter(e[k]) || is_digit(e[k]) || e[k] == '_')) ++k;
      const std::string name = e.substr(start, k - start);
      // Blanks between a name and its '(' are allowed, so "exp (b)" is still a function call.
      std::size_t j = k;
      while (j < n && (e[j] == ' ' || e[j] == '\t')) ++j;
      const bool function = j < n && e[j] == '(';
      // The test on '_' keeps muparser's constants _pi and _e out of the parameters.
      if (!function && c != '_' && !is_variable(name)) {
        bool seen = false;
        for (const std::string& s : names) seen = seen || s == name;
        if (!seen) names.push_back(name);
      }
      continue;
    }
    // Operators, brackets, blanks and all other characters only separate names. A faulty
    // expression passes through here without complaint.
    ++k;
  }
}

// Only the upper-case X is the variable. A lower-case x is collected as a parameter, and
// parse_model() relies on finding it in the list to refuse it.
std::vector<std::string> expression_parameters(const std::string& e) {
  std::vector<std::string> names;
  add_expression_parameters(
      e, [](const std::string& name) { return name == "X"; }, names);
  return names;
}

// Reads the model text as a built-in model when the part before the first ':' is one of the known
// words, and as an expression in X otherwise. A ':' alone does not make a built-in: "X > c ? a :
// b" has an unknown head and goes on to the expression part. The built-ins get a function number
// above 0, which the later steps use to tell the two kinds apart.
ModelSpec parse_model(const std::string& text) {
  const std::size_t colon = text.find(':');
  const std::string head = text.substr(0, colon);
  const std::string arg = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  const bool has_arg = colon != std::string::npos;
  // An empty part counts as well: "line:" is refused just as "line:2" is.
  const auto no_arg = [&]() {
    if (has_arg) throw UsageError("--model " + text + ": '" + head + "' takes no ':' part");
  };
  if (head == "line") {
    no_arg();
    // The same function number and parameter count as poly:1, so check_parameters() treats the two
    // alike when it decides on --solution lines.
    ModelSpec m = builtin(text, 1, 2);
    m.formula = "y = A1 + A2*X";
    return m;
  }
  if (head == "power") {
    no_arg();
    ModelSpec m = builtin(text, 5, 3);
    m.formula = "y = A1 + A2*X^A3";
    return m;
  }
  if (head == "poly" && has_arg) {
    // A polynomial of degree K has K + 1 coefficients. poly:2 has three and the formula y = A1 +
    // A2*X + A3*X^2.
    const int k = model_count(text, arg, 0, MAX_PARAMETERS - 1, "the degree K of poly:K");
    ModelSpec m = builtin(text, 1, k + 1);
    m.formula = "y = A1";
    for (int j = 1; j <= k; ++j)
      m.formula += " + A" + std::to_string(j + 1) + "*X" + (j > 1 ? "^" + std::to_string(j) : "");
    return m;
  }
  if ((head == "exp" || head == "expdecay") && has_arg) {
    // Each term takes two parameters, an amplitude and a constant in the exponent: term j has
    // numbers 2j - 1 and 2j, so the second term uses 3 and 4. exp multiplies X by the constant,
    // expdecay divides X by it.
    const int k = model_count(text, arg, 1, MAX_PARAMETERS / 2,
                              head == "exp" ? "the number of terms K of exp:K"
                                            : "the number of terms K of expdecay:K");
    ModelSpec m = builtin(text, head == "exp" ? 2 : 3, 2 * k);
    m.formula = "y =";
    for (int j = 1; j <= k; ++j) {
      const std::string a = default_parameter_name(2 * j - 1), b = default_parameter_name(2 * j);
      m.formula += std::string(j > 1 ? " +" : "") + " " + a +
                   (head == "exp" ? "*exp(-" + b + "*X)" : "*exp(-X/" + b + ")");
    }
    return m;
  }
  if (head == "rational" && has_arg) {
    // Without this test "rational:2" would go on to the degree checks, and the message would not
    // show the P/Q form.
    const std::size_t slash = arg.find('/');
    if (slash == std::string::npos)
      throw UsageError("--model " + text + ": the form is rational:P/Q (P = 0 to 3, Q = 0 to 4)");
    const int p = model_count(text, arg.substr(0, slash), 0, 3, "the numerator degree P");
    const int q = model_count(text, arg.substr(slash + 1), 0, 4, "the denominator degree Q");
    // (1 + A2 + A3*X + A4*X^2 + A5*X^3) / (A6 + A7*X + ... + ANP*X^(NP-6)):
    // A1 does not enter, A2 is held at 0 so that the numerator's constant
    // term 1 fixes the scale of the fraction, and A(P+3)..A5 are held at 0
    // for a numerator of degree P.
    ModelSpec m = builtin(text, 4, 6 + q);
    // For rational:1/2 there are 8 parameters. A1, A2, A4 and A5 are held, A3, A6, A7 and A8 are
    // free, and the formula is y = (1 + A3*X)/(A6 + A7*X + A8*X^2). With P = 3 the loop below
    // holds nothing more.
    m.held[0] = true;
    m.held[1] = true;
    for (int j = p + 3; j <= 5; ++j) m.held[static_cast<std::size_t>(j - 1)] = true;
    std::string num = "1", den = "A6";
    for (int j = 1; j <= p; ++j)
      num += " + A" + std::to_string(j + 2) + "*X" + (j > 1 ? "^" + std::to_string(j) : "");
    for (int j = 1; j <= q; ++j)
      den += " + A" + std::to_string(j + 6) + "*X" + (j > 1 ? "^" + std::to_string(j) : "");
    m.formula = "y = (" + num + ")/(" + den + ")";
    return m;
  }
  // Reached only without a ':' part, because with one the branches above have returned or thrown.
  // The bare word would otherwise be fitted as an expression with a single parameter of that name.
  if (head == "poly" || head == "exp" || head == "expdecay" || head == "rational")
    throw UsageError("--model " + text + ": the form is " +
                     (head == "rational" ? std::string("rational:P/Q") : head + ":K"));
  // An expression in X.
  if (text.find_first_not_of(" \t") == std::string::npos)
    throw UsageError("--model needs a model: an expression in X or one of line, poly:K, exp:K, "
                     "expdecay:K, rational:P/Q, power");
  ModelSpec m;
  m.text = text;
  // 0 marks an expression: check_parameters() then asks for a start value for each parameter, and
  // fill_request_settings() builds the model from the text and names instead of a function number.
  m.function = 0;
  m.names = expression_parameters(text);
  m.np = static_cast<int>(m.names.size());
  m.held.assign(m.names.size(), false);
  m.formula = "y = " + text;
  // An expression such as "2*X" leaves nothing to adjust.
  if (m.np == 0)
    throw UsageError("--model '" + text + "': the expression has no parameter to fit");
  // The message spells the limit out as 10, so a change of MAX_PARAMETERS has to be carried into
  // it.
  if (m.np > MAX_PARAMETERS)
    throw UsageError("--model '" + text + "': " + std::to_string(m.np) +
                     " parameters (" + join(m.names) + "); a model has at most 10");
  for (const std::string& s : m.names) {
    if (s == "x")
      throw UsageError("--model '" + text +
                       "': the abscissa is X (upper case); 'x' would be a parameter");
  }
  return m;
}

// Splits the text at the first ':' into a keyword and a list of numbers. The numbers are read
// before the keyword is looked at, so a malformed number is reported first, even when the keyword
// is unknown too. "constant:0.1,0.2" gives sx = 0.1 and sy = 0.2.
WeightsSpec parse_weights(const std::string& text) {
  WeightsSpec w;
  w.text = text;
  const std::size_t colon = text.find(':');
  const std::string head = text.substr(0, colon);
  const std::vector<std::string> vals =
      colon == std::string::npos ? std::vector<std::string>{} : split_list(text.substr(colon + 1), ',');
  std::vector<double> v;
  for (const std::string& s : vals) {
    double d = 0;
    if (!parse_real(s, d))
      throw UsageError("--weights " + text + ": '" + s + "' is not a finite number");
    v.push_back(d);
  }
  // Has to run before a branch reads v[0] and onwards: it is what guarantees that v has that many
  // entries.
  const auto want = [&](std::size_t count, const char* form) {
    if (v.size() != count || (count == 0 && colon != std::string::npos))
      throw UsageError("--weights " + text + ": the form is " + form);
  };
  if (head == "data") {
    want(0, "data");
    w.kind = WeightsKind::Data;
  } else if (head == "none") {
    want(0, "none");
    w.kind = WeightsKind::None;
  } else if (head == "constant") {
    want(2, "constant:SX,SY");
    if (!(v[0] > 0) || !(v[1] > 0))
      throw UsageError("--weights " + text + ": the standard deviations SX and SY must be positive");
    w.kind = WeightsKind::Constant;
    w.sx = v[0];
    w.sy = v[1];
  } else if (head == "ratio") {
    want(1, "ratio:R");
    if (!(v[0] > 0)) throw UsageError("--weights " + text + ": the ratio R must be positive");
    w.kind = WeightsKind::Ratio;
    w.ratio = v[0];
  } else if (head == "general") {
    want(6, "general:UX,UY,PX,PY,XIX,XIY");
    // Zero is allowed for the additive terms but not for PX and PY. XIX and XIY may be any finite
    // number, also a negative one.
    if (v[0] < 0 || v[1] < 0)
      throw UsageError("--weights " + text + ": the additive terms UX and UY must not be negative");
    if (!(v[2] > 0) || !(v[3] > 0))
      throw UsageError("--weights " + text + ": the constants PX and PY must be positive");
    w.kind = WeightsKind::General;
    w.ux = v[0];
    w.uy = v[1];
    w.px = v[2];
    w.py = v[3];
    w.xix = v[4];
    w.xiy = v[5];
  } else {
    throw UsageError("--weights " + text +
                     ": the weighting is data, none, constant:SX,SY, ratio:R or "
                     "general:UX,UY,PX,PY,XIX,XIY");
  }
  return w;
}

// Reads items such as "A1=0:5,A2=:3" into one Bound each. An empty side leaves the default of
// Bound in place, so A2 gets only an upper bound here. The names are not compared with the model's
// parameters at this point.
std::vector<Bound> parse_bounds(const std::string& text) {
  std::vector<Bound> out;
  const std::string form = "--bounds needs NAME=LO:HI,... (either side may be empty)";
  if (text.empty()) throw UsageError(form);
  for (const std::string& item : split_list(text, ',')) {
    const std::size_t eq = item.find('=');
    // The ':' is looked for after the '='. Without a '=' the result is npos as well, and the item
    // is refused below; this is also how an empty item from a trailing comma ends.
    const std::size_t colon = eq == std::string::npos ? eq : item.find(':', eq);
    if (eq == std::string::npos || eq == 0 || colon == std::string::npos)
      throw UsageError(form + ", not '" + item + "'");
    Bound b;
    b.name = item.substr(0, eq);
    const std::string lo = item.substr(eq + 1, colon - eq - 1), hi = item.substr(colon + 1);
    double v = 0;
    if (!lo.empty()) {
      if (!parse_real(lo, v))
        throw UsageError("--bounds " + b.name + ": the lower bound '" + lo +
                         "' is not a finite number");
      b.lower = v;
    }
    if (!hi.empty()) {
      if (!parse_real(hi, v))
        throw UsageError("--bounds " + b.name + ": the upper bound '" + hi +
                         "' is not a finite number");
      b.upper = v;
    }
    // Equal bounds pass: only a lower bound strictly above the upper one is refused.
    if (b.lower > b.upper)
      throw UsageError("--bounds " + b.name + ": the lower bound " + lo +
                       " is above the upper bound " + hi);
    for (const Bound& o : out)
      if (o.name == b.name) throw UsageError("--bounds gives " + b.name + " twice");
    out.push_back(std::move(b));
  }
  return out;
}

// True when the command uses something that build_request() does not carry into its request:
// several columns in one of --x, --y, --sx, --sy, or --rxy, --fix-x, --bounds, --implicit,
// --cov-x, --cov-y, or a model text with a ';'. The raw texts are tested, so the answer does not
// depend on the model having been parsed.
bool is_general(const FitCommand& c) {
  const auto several = [](const std::string& s) { return s.find(',') != std::string::npos; };
  return several(c.x) || several(c.y) || several(c.sx) || several(c.sy) || !c.rxy.empty() ||
         !c.fix_x.empty() || !c.bounds_text.empty() || !c.implicit_text.empty() ||
         !c.cov_x.empty() || !c.cov_y.empty() ||
         c.model_text.find(';') != std::string::npos;
}

// This list and the branches of set_fit_option() have to agree. A name missing here is an unknown
// option to parse_fit_command(); a name listed here without a branch of its own would end in the
// last one and be stored as the title.
bool is_value_option(const std::string& name) {
  static const char* const value_options[] = {
      "--x", "--y", "--sx", "--sy", "--wx", "--wy", "--model", "--start", "--fix", "--weights",
      "--solution", "--max-deming", "--max-general", "--eps-deming", "--eps-general", "--g",
      "--fac", "--eps-derivative", "--eps-s", "--method", "--starts", "--seed", "--threads", "--json",
      "--plot", "--report", "--title", "--xlabel", "--ylabel", "--residuals", "--band",
      "--x-range", "--plot-size", "--font-scale", "--legend", "--stats", "--digits", "--rxy",
      "--fix-x", "--bounds", "--implicit", "--cov-x", "--cov-y", "--observations"};
  for (const char* o : value_options)
    if (name == o) return true;
  return false;
}

// Stores one option that has a value in the command. The name must already have passed
// is_value_option(). Only the value itself is tested here; whatever depends on other options waits
// for check_fit_command() or check_parameters(), because options may come in any order.
void set_fit_option(FitCommand& c, const std::string& name, const std::string& value) {
  // The argument is a switch, not a limit: real(1) asks for a number above 0, real(0) also accepts
  // 0.
  const auto real = [&](double lo_excl_zero) {
    double v = 0;
    if (!parse_real(value, v)) throw UsageError(name + " needs a finite number, not '" + value + "'");
    if (lo_excl_zero > 0 ? !(v > 0) : v < 0)
      throw UsageError(name + " needs a " + (lo_excl_zero > 0 ? "positive" : "non-negative") +
                       " number, not '" + value + "'");
    return v;
  };
  const auto whole = [&](long long lo, long long hi) {
    long long v = 0;
    if (!parse_int(value, lo, hi, v))
      throw UsageError(name + " needs a whole number from " + std::to_string(lo) + " to " +
                       std::to_string(hi) + ", not '" + value + "'");
    return v;
  };
  if (name == "--xlabel" || name == "--ylabel" || name == "--residuals" || name == "--band" ||
      name == "--x-range" || name == "--plot-size" || name == "--font-scale") {
    // Kept as one text, name=value, also when the value came as a separate argument. The values
    // are not examined here.
    c.figure_flags.push_back(name + "=" + value);
  } else if (name == "--x" || name == "--y" || name == "--sx" || name == "--sy" || name == "--wx" ||
      name == "--wy") {
    if (value.empty()) throw UsageError(name + " needs a column (a number or a header name)");
    // A reference to the field chosen by the name, so that one assignment serves all six columns.
    std::string& col = name == "--x"    ? c.x
                       : name == "--y"  ? c.y
                       : name == "--sx" ? c.sx
                       : name == "--sy" ? c.sy
                       : name == "--wx" ? c.wx
                                        : c.wy;
    col = value;
  } else if (name == "--model") {
    c.model_text = value;
  } else if (name == "--rxy" || name == "--fix-x" || name == "--cov-x" || name == "--cov-y") {
    if (value.empty()) throw UsageError(name + " needs a column (a number or a header name)");
    (name == "--rxy" ? c.rxy : name == "--fix-x" ? c.fix_x : name == "--cov-x" ? c.cov_x : c.cov_y) =
        value;
  } else if (name == "--bounds") {
    // The text is kept beside the parsed bounds because is_general() tests it.
    c.bounds_text = value;
    c.bounds = parse_bounds(value);
  } else if (name == "--implicit") {
    // A value of blanks and semicolons alone holds no expression.
    if (value.find_first_not_of(" \t;") == std::string::npos)
      throw UsageError("--implicit needs the model g(X, Y) = 0 as an expression in X and Y");
    c.implicit_text = value;
  } else if (name == "--start") {
    // The names cannot be compared with the model yet, since --model may follow later on the line;
    // check_parameters() does that. In "A1=0.1,A2=1" each item is split at its first '=' into a
    // name and a value.
    for (const std::string& item : split_list(value, ',')) {
      const std::size_t e = item.find('=');
      double v = 0;
      if (e == std::string::npos || e == 0 || !parse_real(item.substr(e + 1), v))
        throw UsageError("--start needs NAME=VALUE,... with finite values, not '" + item + "'");
      const std::string n = item.substr(0, e);
      for (const auto& s : c.start)
        if (s.first == n) throw UsageError("--start gives " + n + " twice");
      c.start.emplace_back(n, v);
    }
  } else if (name == "--fix") {
    for (const std::string& n : split_list(value, ',')) {
      // An empty value also ends here, because split_list() turns it into one empty name.
      if (n.empty()) throw UsageError("--fix needs NAME,... without an empty name");
      for (const std::string& s : c.fix)
        if (s == n) throw UsageError("--fix names " + n + " twice");
      c.fix.push_back(n);
    }
  } else if (name == "--weights") {
    c.weights = parse_weights(value);
  } else if (name == "--solution") {
    // 1 and 3 both ask for the straight lines, and check_parameters() applies their conditions to
    // these two values.
    if (value == "iterative") c.solution = 2;
    else if (value == "lines") c.solution = 1;
    else if (value == "both") c.solution = 3;
    else throw UsageError("--solution is iterative, lines or both, not '" + value + "'");
  } else if (name == "--max-deming") {
    c.max_deming = static_cast<int>(whole(0, MAX_ITERATIONS));
  } else if (name == "--max-general") {
    c.max_general = static_cast<int>(whole(0, MAX_ITERATIONS));
  } else if (name == "--eps-deming") {
    c.eps_deming = real(0);
  } else if (name == "--eps-general") {
    c.eps_general = real(0);
  } else if (name == "--g") {
    // Two tests with two messages: real(1) refuses 0 and negative numbers, and the lower limit
    // MIN_G is tested after it.
    c.g = real(1);
    if (*c.g < MIN_G)
      throw UsageError("--g needs a convergence factor of at least 0.001 (smaller steps pass the "
                       "convergence test before the fit is near its minimum), not '" +
                       value + "'");
  } else if (name == "--fac") {
    c.fac = real(1);
  } else if (name == "--eps-derivative") {
    c.eps_derivative = real(0);
  } else if (name == "--eps-s") {
    c.eps_s = real(0);
  } else if (name == "--method") {
    if (value == "trust-region") c.classic = false;
    else if (value == "classic") c.classic = true;
    else throw UsageError("--method is trust-region or classic, not '" + value + "'");
  } else if (name == "--starts") {
    c.starts = static_cast<int>(whole(1, 10000));
  } else if (name == "--seed") {
    // The upper limit is the largest 32-bit unsigned number; 0 is not accepted as a seed.
    c.seed = static_cast<std::uint64_t>(whole(1, 4294967295LL));
  } else if (name == "--threads") {
    c.threads = static_cast<int>(whole(1, 1024));
  } else if (name == "--json" || name == "--plot" || name == "--report") {
    if (value.empty()) throw UsageError(name + " needs a file name");
    if (name == "--plot") {
      // A dot before the last '/' belongs to a directory: "out.d/plot" has no ending and is
      // refused, while "out/fig.SVG" is accepted, as the ending is compared in lower case.
      const std::size_t slash = value.find_last_of('/'), dot = value.find_last_of('.');
      std::string ext = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                            ? std::string()
                            : value.substr(dot + 1);
      for (char& ch : ext) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
      if (ext != "svg" && ext != "png" && ext != "pdf")
        throw UsageError("--plot needs a file name ending in .svg, .png or .pdf, not '" + value + "'");
    }
    // "-" is refused here for the report. --plot has refused it already for want of an ending, and
    // --json lets it through.
    if (name == "--report" && value == "-")
      throw UsageError("--report needs a file name (the report is written with CR LF line ends)");
    (name == "--json" ? c.json_file : name == "--plot" ? c.plot_file : c.report_file) = value;
  } else if (name == "--observations") {
    if (value != "all" && value != "none")
      throw UsageError("--observations is all or none, not '" + value + "'");
    c.observations = value == "all";
  } else if (name == "--legend" || name == "--stats" || name == "--digits") {
    // Each of the three options has its own set of words: "full" suits --stats and --digits but
    // not --legend, and "none" suits --legend and --stats but not --digits.
    const bool ok = name == "--legend" ? value == "auto" || value == "inside" ||
                                             value == "below" || value == "none"
                    : name == "--stats" ? value == "none" || value == "short" || value == "full"
                                        : value == "sd" || value == "full";
    if (!ok)
      throw UsageError(name + " needs " +
                       (name == "--legend"  ? "auto, inside, below or none"
                        : name == "--stats" ? "none, short or full"
                                            : "sd or full") +
                       ", not '" + value + "'");
    (name == "--legend" ? c.legend : name == "--stats" ? c.stats : c.digits) = value;
  } else {  // --title
    // have_title records that the option was given, which an empty title alone would not show.
    c.title = value;
    c.have_title = true;
  }
}

// Walks the arguments once. Options may stand before or after the data file, each at most once,
// and a value may follow as "--name=value" or as the next argument. The combinations are checked
// when the whole line has been read, so the command returned is consistent in itself; its names
// have not yet been compared with the model or the data.
FitCommand parse_fit_command(const std::vector<std::string>& args) {
  FitCommand c;
  bool have_data = false;
  std::vector<std::string> seen;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    // Help returns at once, without the checks at the end, so no data file is needed. A fault
    // earlier on the line is still thrown first.
    if (a == "-h" || a == "--help") {
      c.help = true;
      return c;
    }
    // A lone "-" is taken as the data file, not as an option.
    if (a.size() < 2 || a[0] != '-' || a == "-") {
      if (have_data)
        throw UsageError("a second data file '" + a + "' (the data file is '" + c.data_file +
                         "'); drelk fit fits one file");
      c.data_file = a;
      have_data = true;
      continue;
    }
    std::string name = a, value;
    bool have_value = false;
    // Split at the first '=' only: "--start=A1=0.1" gives the name --start and the value "A1=0.1".
    const std::size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      have_value = true;
    }
    // Compares names without their values, so "--g=0.5" followed by "--g 0.7" counts as given
    // twice.
    for (const std::string& s : seen)
      if (s == name) throw UsageError(name + " is given twice");
    seen.push_back(name);
    // The switches.
    bool* flag = name == "--ln-y"           ? &c.ln_y
                 : name == "--damping"      ? &c.damping
                 : name == "--no-deming"    ? &c.no_deming
                 : name == "--accurate"     ? &c.accurate
                 : name == "--trust-region" ? &c.trust_region
                 : name == "--quiet"        ? &c.quiet
                                            : nullptr;
    // These two set a field and are also passed on with the figure options, so they cannot go
    // through the flag table.
    if (name == "--log-x" || name == "--log-y") {
      if (have_value) throw UsageError(name + " takes no value");
      (name == "--log-x" ? c.log_x : c.log_y) = true;
      c.figure_flags.push_back(name);
      continue;
    }
    if (flag != nullptr) {
      if (have_value) throw UsageError(name + " takes no value");
      *flag = true;
      continue;
    }
    if (!is_value_option(name)) throw UsageError("unknown option '" + a + "'");
    // have_value, not an empty value, decides: "--title=" gives an empty title and leaves the next
    // argument alone.
    if (!have_value) {
      if (k + 1 >= args.size()) throw UsageError(name + " needs a value");
      // The next argument is taken whatever it looks like, so a value may begin with '-'; "--title
      // -h" sets a title and does not ask for help.
      value = args[++k];
    }
    set_fit_option(c, name, value);
  }
  if (!have_data) throw UsageError("drelk fit needs a data file");
  check_fit_command(c);
  return c;
}

// Checks the options against each other and stops at the first conflict. It also changes the
// command: a weighting left unset becomes Data when error or weight columns are given, so after a
// normal return the kind is never Unset. Code that fills a FitCommand by other means needs this
// call before fill_request_settings(), which would take Unset for Data without a word.
void check_fit_command(FitCommand& c) {
  if (!c.observations && c.json_file.empty())
    throw UsageError("--observations none concerns the --json line: give --json FILE too");
  if (c.classic && c.trust_region)
    throw UsageError("--method classic with --trust-region: they name different general methods");
  if (c.x.empty()) throw UsageError("--x is missing: the column of the abscissae");
  if (c.y.empty()) throw UsageError("--y is missing: the column of the ordinates");
  if (!c.implicit_text.empty() && !c.model_text.empty())
    throw UsageError("--implicit with --model: an implicit model g(X, Y) = 0 takes the place "
                     "of --model; give one of them");
  if (c.model_text.empty() && c.implicit_text.empty())
    throw UsageError("--model is missing: an expression in X, or line, poly:K, exp:K, "
                     "expdecay:K, rational:P/Q, power");
  // The columns of standard deviations or weights come in pairs; a
  // covariance of x or y takes the place of its standard deviations.
  if (!c.cov_x.empty() || !c.cov_y.empty()) {
    const bool x_errors = !c.sx.empty() || !c.cov_x.empty();
    const bool y_errors = !c.sy.empty() || !c.cov_y.empty();
    if (!c.sx.empty() && !c.cov_x.empty())
      throw UsageError("--sx with --cov-x: give the standard deviations or the covariances of x");
    if (!c.sy.empty() && !c.cov_y.empty())
      throw UsageError("--sy with --cov-y: give the standard deviations or the covariances of y");
    // When only x has errors, the covariance that led into this block must be --cov-x, and
    // likewise --cov-y for y, so the message names an option that was really given.
    if (!x_errors || !y_errors)
      throw UsageError(std::string(x_errors ? "--cov-x" : "--cov-y") + " without " +
                       (x_errors ? "--sy or --cov-y" : "--sx or --cov-x") +
                       ": give the errors of both x and y");
    if (!c.wx.empty() || !c.wy.empty())
      throw UsageError("--wx, --wy with --cov-x or --cov-y: give standard deviations or "
                       "covariances");
    // Data is accepted as well as no --weights at all, since both mean that the weighting comes
    // from the columns.
    if (c.weights.kind != WeightsKind::Unset && c.weights.kind != WeightsKind::Data)
      throw UsageError("--weights " + c.weights.text + " with --cov-x or --cov-y: the "
                       "covariances are the weighting; leave --weights out, or use --weights data");
    c.weights.kind = WeightsKind::Data;
    return;
  }
  // Comparing the two empty() results finds exactly the case where one column of the pair is
  // missing.
  if (c.sx.empty() != c.sy.empty())
    throw UsageError(std::string(c.sx.empty() ? "--sy" : "--sx") + " without " +
                     (c.sx.empty() ? "--sx" : "--sy") +
                     ": give the standard deviations of both x and y");
  if (c.wx.empty() != c.wy.empty())
    throw UsageError(std::string(c.wx.empty() ? "--wy" : "--wx") + " without " +
                     (c.wx.empty() ? "--wx" : "--wy") + ": give the weights of both x and y");
  const bool sigmas = !c.sx.empty(), weights = !c.wx.empty();
  if (sigmas && weights)
    throw UsageError("--wx, --wy with --sx, --sy: give either standard deviations or weights");
  if (sigmas || weights) {
    // Order matters: the unset kind is filled in first, so that the test below refuses only a
    // weighting the user asked for.
    if (c.weights.kind == WeightsKind::Unset) c.weights.kind = WeightsKind::Data;
    if (c.weights.kind != WeightsKind::Data)
      throw UsageError("--weights " + c.weights.text + " with " +
                       (sigmas ? "--sx, --sy" : "--wx, --wy") +
                       ": this weighting does not use the per-point " +
                       (sigmas ? "standard deviations" : "weights") +
                       "; leave the columns out, or use --weights data");
  } else {
    // With no columns the weighting has to be stated: nothing is assumed, and Data would have
    // nothing to read.
    if (c.weights.kind == WeightsKind::Unset)
      throw UsageError("--weights is missing: without --sx/--sy (or --wx/--wy) state the "
                       "weighting: none, constant:SX,SY, ratio:R or general:UX,UY,PX,PY,XIX,XIY");
    if (c.weights.kind == WeightsKind::Data)
      throw UsageError("--weights data needs the columns --sx and --sy (or --wx and --wy)");
  }
}

// Tests --fix, --start and --solution against the model. It must run before
// fill_request_settings(), where a start name that matches no parameter would simply be dropped
// and a missing start value would stay at 0.
void check_parameters(const FitCommand& c, const ModelSpec& m) {
  const auto index = [&](const std::string& n) {
    for (int k = 0; k < m.np; ++k)
      if (m.names[static_cast<std::size_t>(k)] == n) return k;
    return -1;
  };
  const std::string names = join(m.names);
  for (const std::string& n : c.fix) {
    const int k = index(n);
    if (k < 0)
      throw UsageError("--fix " + n + ": not a parameter of the model (its parameters are " +
                       names + ")");
    // Refusing this also keeps a name from entering the request's list of fixed parameters twice,
    // once as held and once from --fix.
    if (m.held[static_cast<std::size_t>(k)])
      throw UsageError("--fix " + n + ": " + m.text + " holds it fixed at 0 already");
  }
  // A parameter is fixed when the model holds it or --fix names it; at least one has to be left to
  // adjust.
  int free_count = 0;
  for (int k = 0; k < m.np; ++k) {
    bool fixed = m.held[static_cast<std::size_t>(k)];
    for (const std::string& n : c.fix) fixed = fixed || n == m.names[static_cast<std::size_t>(k)];
    if (!fixed) ++free_count;
  }
  if (free_count == 0) throw UsageError("--fix: every parameter of the model would be fixed");
  for (const auto& s : c.start) {
    const int k = index(s.first);
    if (k < 0)
      throw UsageError("--start " + s.first + ": not a parameter of the model (its parameters are " +
                       names + ")");
    if (m.held[static_cast<std::size_t>(k)])
      throw UsageError("--start " + s.first + ": " + m.text +
                       " holds it fixed at 0; it takes no start value");
  }
  // A built-in model without --start begins, as in the dialogue, at
  // A1 = 0.1, A2 = 1, A3.. = 1.0E-10; the rational function's held
  // parameters need the 0 of its form, so it takes its starts.
  const bool dialogue_starts = c.start.empty() && m.function != 0 && m.function != 4;
  std::vector<std::string> missing;
  // With dialogue starts the loop does not run and nothing is missing. Otherwise start values are
  // all or nothing: "--model line --start A1=0.5" is refused because A2 has none. Parameters in
  // --fix need one too, and only those the model holds are exempt.
  for (int k = 0; k < m.np && !dialogue_starts; ++k) {
    if (m.held[static_cast<std::size_t>(k)]) continue;
    bool given = false;
    for (const auto& s : c.start) given = given || s.first == m.names[static_cast<std::size_t>(k)];
    if (!given) missing.push_back(m.names[static_cast<std::size_t>(k)]);
  }
  if (!missing.empty())
    throw UsageError("--start has no value for " + join(missing) + " (every parameter of " +
                     (m.function == 0 ? std::string("the model") : m.text) +
                     " needs one; fixed ones are held at it)");
  // Only the built-ins with dialogue starts get this far without --start; expressions and
  // rational:P/Q have been refused above for missing values.
  if (dialogue_starts && !c.fix.empty())
    throw UsageError("--fix without --start: give the values the fixed parameters are held at");
  // Function 1 with two parameters is the straight line, written as line or as poly:1. A weighting
  // of kind None does not pass, nor does one from data columns.
  if ((c.solution == 1 || c.solution == 3) &&
      (m.function != 1 || m.np != 2 || !c.fix.empty() || c.ln_y ||
       (c.weights.kind != WeightsKind::Constant && c.weights.kind != WeightsKind::Ratio)))
    throw UsageError(std::string("--solution ") + (c.solution == 1 ? "lines" : "both") +
                     ": the PW and GM straight lines need --model line without --fix or --ln-y, "
                     "and --weights constant:SX,SY or ratio:R");
}

// The model, its start and fixed parameters, the weighting and the method
// settings of the command, into the request (every door that reads
// drelk fit's settings fills them so).
void fill_request_settings(const FitCommand& c, const ModelSpec& m, FitRequest& q) {
  // Appends to q.fixed and leaves q.start alone in one case, so q should arrive with both empty,
  // as a fresh FitRequest from build_request().
  q.model = m.function == 0 ? Model::expression(m.text, m.names) : Model::builtin(m.function, m.np);
  q.model.ln_y = c.ln_y;
  // Left empty, q.start means that the built-in's own starts apply. Otherwise it gets one value
  // per parameter, and the zeros stay for the held ones: with rational:1/2 that is A1, A2, A4 and
  // A5 out of 8.
  if (!c.start.empty() || m.function == 0 || m.function == 4)
    q.start.assign(static_cast<std::size_t>(m.np), 0.0);
  for (const auto& s : c.start) {
    for (int k = 0; k < m.np; ++k)
      if (m.names[static_cast<std::size_t>(k)] == s.first) q.start[static_cast<std::size_t>(k)] = s.second;
  }
  // Held parameters come first, then those of --fix: rational:1/2 with --fix A3 gives A1, A2, A4,
  // A5, A3.
  for (int k = 0; k < m.np; ++k)
    if (m.held[static_cast<std::size_t>(k)]) q.fixed.push_back(m.names[static_cast<std::size_t>(k)]);
  for (const std::string& n : c.fix) q.fixed.push_back(n);
  const WeightsSpec& w = c.weights;
  // Only the fields belonging to the chosen kind are copied; the others keep the defaults of the
  // request.
  switch (w.kind) {
    case WeightsKind::Data:
    case WeightsKind::Unset:
      q.weighting.kind = WeightingKind::Data;
      break;
    case WeightsKind::None:
      q.weighting.kind = WeightingKind::None;
      break;
    case WeightsKind::Constant:
      q.weighting.kind = WeightingKind::Constant;
      q.weighting.sigma_x = w.sx;
      q.weighting.sigma_y = w.sy;
      break;
    case WeightsKind::Ratio:
      q.weighting.kind = WeightingKind::Ratio;
      q.weighting.ratio = w.ratio;
      break;
    case WeightsKind::General:
      q.weighting.kind = WeightingKind::General;
      q.weighting.ux = w.ux;
      q.weighting.uy = w.uy;
      q.weighting.px = w.px;
      q.weighting.py = w.py;
      q.weighting.xix = w.xix;
      q.weighting.xiy = w.xiy;
      break;
  }
  Method& md = q.method;
  md.solution = c.solution;
  method_flags(c, md);
  // --method alone decides the algorithm. --trust-region travels separately, as a flag set in
  // method_flags(), and check_fit_command() has refused it together with classic.
  md.algorithm = c.classic ? Method::Algorithm::Classic : Method::Algorithm::TrustRegion;
}

// Copies the numeric settings and switches, but neither the solution nor the algorithm, which
// fill_request_settings() sets itself. The tolerances and factors are optional: one that was not
// given leaves the value already in md, while the other fields are overwritten each time.
void method_flags(const FitCommand& c, Method& md) {
  md.maxd = c.max_deming;
  md.maxg = c.max_general;
  if (c.eps_deming) md.eps = *c.eps_deming;
  if (c.eps_general) md.eps1 = *c.eps_general;
  if (c.g) md.g = *c.g;
  if (c.fac) md.fac = *c.fac;
  if (c.eps_derivative) md.eps2 = *c.eps_derivative;
  if (c.eps_s) md.eps3 = *c.eps_s;
  md.damping = c.damping;
  md.skip_deming = c.no_deming;
  md.accurate = c.accurate;
  md.trust_region = c.trust_region;
  md.starts = c.starts;
  md.seed = c.seed;
  md.threads = c.threads;
}

// Takes the columns from the table and everything else from the command and the model. The columns
// come first, so an unknown column is reported before any settings are filled in.
FitRequest build_request(const FitCommand& c, const ModelSpec& m, const DataTable& t) {
  FitRequest q;
  // Finds a column by number or header name. The table's invalid_argument becomes a UsageError
  // that names the option, so the user sees which column was wrong; other exceptions pass through
  // unchanged.
  const auto column = [&](const std::string& spec, const char* flag) -> const std::vector<double>& {
    try {
      return t.values[static_cast<std::size_t>(t.column_of(spec))];
    } catch (const std::invalid_argument& e) {
      throw UsageError(std::string(flag) + " " + spec + ": " + e.what());
    }
  };
  q.x = column(c.x, "--x");
  q.y = column(c.y, "--y");
  // A negative standard deviation or weight is a fault of the data (a
  // sigma would be used squared); a zero one keeps its meaning.
  const auto not_negative = [&](const std::string& spec, const char* what) {
    check_not_negative(t, t.column_of(spec), what);
  };
  // Testing sx alone is enough where no covariance is given, since check_fit_command() lets the
  // two columns through only as a pair. column() runs before not_negative(), which looks the
  // column up again without naming the option.
  if (!c.sx.empty()) {
    q.sx = column(c.sx, "--sx");
    q.sy = column(c.sy, "--sy");
    not_negative(c.sx, "a standard deviation is zero (an exact x) or positive");
    not_negative(c.sy, "a standard deviation is zero (an exact y) or positive");
  }
  if (!c.wx.empty()) {
    q.wx = column(c.wx, "--wx");
    q.wy = column(c.wy, "--wy");
    not_negative(c.wx, "a weight is zero (x free) or positive");
    not_negative(c.wy, "a weight is zero (y free) or positive");
  }
  // An empty title, also one given as "--title=", falls back to the file name.
  q.title = c.title.empty() ? t.file : c.title;
  q.data_file = t.file;
  fill_request_settings(c, m, q);
  return q;
}

}  // namespace drelk::fitcli

// The library fit beyond the dialogue's digits (same_digits_test.cpp):
// named parameters, requests that cannot be fitted, guards that end one
// fit, and many fits on many threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drelk/fit.h"

namespace drelk {
namespace {

// Michaelis-Menten rates with uncertainty in both variables: exact rates
// v = 2.5*S/(0.8 + S) moved by a fixed pattern of a fraction of a sigma.
FitRequest michaelis() {
  FitRequest q;
  q.title = "Michaelis-Menten, synthetic";
  const double S[] = {0.1, 0.2, 0.4, 0.6, 0.9, 1.3, 1.9, 2.8, 4.0, 6.0};
  const double u[] = {0.3, -0.5, 0.8, -0.2, -0.7, 0.4, 0.1, -0.9, 0.6, -0.3};
  for (int i = 0; i < 10; ++i) {
    const double x = S[i];
    const double sx = 0.02 * x + 0.005;
    const double sy = 0.03;
    q.x.push_back(x + 0.5 * u[(i + 3) % 10] * sx);
    q.y.push_back(2.5 * x / (0.8 + x) + u[i] * sy);
    q.sx.push_back(sx);
    q.sy.push_back(sy);
  }
  q.model = Model::expression("Vmax*X/(Km+X)", {"Vmax", "Km"});
  q.start = {2.0, 1.0};
  // The console text too, which the comparisons below take in.
  q.method.messages = true;
  return q;
}

// Two doubles are the same number, bit for bit (NaN included).
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  // The lengths come first because the loop indexes b by the length of a. The elements then go
  // through the bitwise overload, for which 0.0 and -0.0 differ.
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (!same(a[k], b[k])) return false;
  return true;
}

// Everything a result holds, compared exactly.
std::string difference(const FitResult& a, const FitResult& b) {
  if (a.status != b.status) return std::string("status ") + a.status_text() + " / " + b.status_text();
  if (a.message != b.message) return "message";
  if (a.names != b.names) return "names";
  if (!same(a.params, b.params)) return "params";
  if (!same(a.sd, b.sd) || !same(a.rsd, b.rsd)) return "deviations";
  if (a.covariance.size() != b.covariance.size()) return "covariance";
  for (std::size_t i = 0; i < a.covariance.size(); ++i)
    if (!same(a.covariance[i], b.covariance[i]) || !same(a.correlation[i], b.correlation[i]))
      return "matrices";
  if (!same(a.s, b.s) || !same(a.s_x, b.s_x) || !same(a.s_y, b.s_y) || !same(a.sf, b.sf) ||
      !same(a.dof, b.dof) || a.iterations != b.iterations)
    return "statistics";
  if (!same(a.x_adjusted, b.x_adjusted) || !same(a.y_calc, b.y_calc) || !same(a.rx, b.rx) ||
      !same(a.ry, b.ry) || !same(a.composite, b.composite))
    return "observations";
  if (a.warnings.size() != b.warnings.size()) return "warnings";
  if (a.messages != b.messages) return "messages";
  return {};
}

// The words of every status and method are those the JSON lines, Python
// and the summaries have always printed; each reads back as itself.
TEST(Words, StatusAndMethodWordsAreFixedAndReadBack) {
  const std::pair<Status, const char*> statuses[] = {
      {Status::converged, "converged"},
      {Status::not_converged, "not_converged"},
      {Status::singular, "singular"},
      {Status::reweighting_limit, "reweighting_limit"},
      {Status::stopped, "stopped"},
      {Status::straight_line_only, "straight_line_only"},
      {Status::invalid, "invalid"},
  };
  for (const auto& [s, words] : statuses) {
    EXPECT_STREQ(status_name(s), words);
    EXPECT_EQ(status_from_name(words), s) << words;
  }
  EXPECT_EQ(status_from_name("Converged"), std::nullopt);
  const std::pair<MethodRun, const char*> methods[] = {
      {MethodRun::deming_general, "deming-general"},
      {MethodRun::trust_region, "trust-region"},
      {MethodRun::straight_lines, "straight-lines"},
      {MethodRun::engine, "engine"},
  };
  for (const auto& [m, words] : methods) {
    EXPECT_STREQ(method_name(m), words);
    EXPECT_EQ(method_from_name(words), m) << words;
  }
  EXPECT_EQ(method_from_name(""), std::nullopt);
}

TEST(NamedParameters, TheNamesAreTheParametersInOrder) {
  const FitRequest named = michaelis();
  FitRequest plain = named;
  plain.model = Model::expression("A1*X/(A2+X)", {"A1", "A2"});
  const FitResult a = fit(named);
  const FitResult b = fit(plain);
  ASSERT_EQ(a.status, drelk::Status::converged) << a.message;
  EXPECT_EQ(a.names, (std::vector<std::string>{"Vmax", "Km"}));
  EXPECT_EQ(b.names, (std::vector<std::string>{"A1", "A2"}));
  // Same numbers, same report: the names never reach the fit.
  FitResult renamed = b;
  renamed.names = a.names;
  EXPECT_EQ(difference(a, renamed), "");
  // The data were made with Vmax = 2.5, Km = 0.8.
  EXPECT_NEAR(a.value("Vmax"), 2.5, 3 * a.sd_of("Vmax"));
  EXPECT_NEAR(a.value("Km"), 0.8, 3 * a.sd_of("Km"));
  EXPECT_EQ(a.rsd_of("Km"), a.rsd[1]);
  EXPECT_EQ(a.sd_of("Km"), a.sd[1]);
  EXPECT_THROW((void)a.value("A1"), std::out_of_range);
  // S from the residuals of the adjusted points, and its parts from the
  // last step of the method: the same sum to rounding.
  EXPECT_NEAR(a.s, a.s_x + a.s_y, 1e-9 * a.s);
  EXPECT_EQ(a.dof, 8.0);
  EXPECT_EQ(a.x_adjusted.size(), 10u);
  ASSERT_EQ(a.correlation.size(), 2u);
  EXPECT_EQ(a.correlation[0][1], a.correlation[1][0]);
  EXPECT_NEAR(a.correlation[0][1], a.covariance[0][1] / (a.sd[0] * a.sd[1]), 1e-12);
  EXPECT_NE(a.messages.find("CONVERGENCE ACHIEVED"), std::string::npos);
  EXPECT_EQ(a.messages.find('\r'), std::string::npos);
}

TEST(NamedParameters, AFixedParameterByNameKeepsItsStart) {
  FitRequest q = michaelis();
  q.fixed = {"Km"};
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_EQ(r.fixed, (std::vector<bool>{false, true}));
  EXPECT_EQ(r.value("Km"), 1.0 + 1.0E-25);
  EXPECT_EQ(r.sd_of("Km"), 0.0);
  EXPECT_EQ(r.covariance[1][1], 0.0);
  EXPECT_EQ(r.dof, 9.0);
}

// The weights of a request are read as layout 4 reads them, the standard
// deviations as layout 2: w = 1/s**2 gives the same fit to rounding.
TEST(Observations, WeightsAreInverseVariances) {
  const FitRequest q = michaelis();
  FitRequest w = q;
  w.sx.clear();
  w.sy.clear();
  for (std::size_t i = 0; i < q.x.size(); ++i) {
    w.wx.push_back(1.0 / (q.sx[i] * q.sx[i]));
    w.wy.push_back(1.0 / (q.sy[i] * q.sy[i]));
  }
  const FitResult a = fit(q);
  const FitResult b = fit(w);
  ASSERT_EQ(b.status, drelk::Status::converged) << b.message;
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(a.params[k], b.params[k], 1e-12 * std::abs(a.params[k]));
  EXPECT_NEAR(a.s, b.s, 1e-10 * a.s);
}

// A constant sigma weighting of an exact straight line: S = 0, and the
// line's own numbers.
TEST(Weightings, ExactLineUnderEveryWeighting) {
  FitRequest q;
  for (int i = 0; i < 8; ++i) {
    q.x.push_back(i);
    q.y.push_back(1.5 + 0.25 * i);
  }
  q.model = Model::builtin(1, 2);
  q.start = {1, 1};
  Weighting none;
  none.kind = WeightingKind::None;
  Weighting constant;
  constant.kind = WeightingKind::Constant;
  constant.sigma_x = 0.1;
  constant.sigma_y = 0.2;
  Weighting ratio;
  ratio.kind = WeightingKind::Ratio;
  ratio.ratio = 2.0;
  Weighting general;
  general.kind = WeightingKind::General;
  general.px = 0.1;
  general.py = 0.2;
  for (const Weighting& w : {none, constant, ratio, general}) {
    q.weighting = w;
    const FitResult r = fit(q);
    ASSERT_EQ(r.status, drelk::Status::converged) << static_cast<int>(w.kind) << ": " << r.message;
    // To the method's convergence limit EPS1 = 1.0E-8 on |DA/A|.
    EXPECT_NEAR(r.params[0], 1.5, 1e-7);
    EXPECT_NEAR(r.params[1], 0.25, 1e-7);
    EXPECT_LT(r.s, 1e-12);
  }
  // The straight lines alone: PW and GM, the PW line as the parameters.
  q.weighting = constant;
  q.method.solution = 1;
  const FitResult lines = fit(q);
  ASSERT_EQ(lines.status, drelk::Status::straight_line_only);
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_NEAR(lines.lines[0].intercept, 1.5, 1e-12);
  EXPECT_NEAR(lines.lines[0].slope, 0.25, 1e-12);
  EXPECT_NEAR(lines.lines[0].lambda, 4.0, 1e-15);  // (SIGY/SIGX)**2
  EXPECT_EQ(lines.params, (std::vector<double>{lines.lines[0].intercept, lines.lines[0].slope}));
  EXPECT_TRUE(lines.warnings.empty());
}

// A request that cannot be fitted: status "invalid", a message that says
// why, and never an exception.
TEST(Requests, UnfittableRequestsAreInvalid) {
  struct Case {
    const char* what;
    std::function<void(FitRequest&)> change;
    const char* message;  // a part of the message
  };
  const Case cases[] = {
      {"no data", [](FitRequest& q) { q.x.clear(); q.y.clear(); q.sx.clear(); q.sy.clear(); },
       "no observations"},
      {"y short", [](FitRequest& q) { q.y.pop_back(); }, "x has 10 values but y has 9"},
      {"sx alone", [](FitRequest& q) { q.sy.clear(); }, "sx and sy must both hold"},
      {"sigmas and weights", [](FitRequest& q) { q.wx = q.sx; q.wy = q.sy; },
       "either standard deviations (sx, sy) or weights"},
      {"negative weight",
       [](FitRequest& q) { q.wx = q.sx; q.wy = q.sy; q.sx.clear(); q.sy.clear(); q.wy[3] = -1; },
       "weight of observation 4 is negative"},
      {"NaN", [](FitRequest& q) { q.x[2] = std::nan(""); }, "x and y must be finite"},
      {"infinite sigma", [](FitRequest& q) { q.sy[2] = INFINITY; }, "sx and sy must be finite"},
      {"data weighting without sigmas", [](FitRequest& q) { q.sx.clear(); q.sy.clear(); },
       "the data weighting needs sx and sy"},
      {"none with sigmas", [](FitRequest& q) { q.weighting.kind = WeightingKind::None; },
       "the weighting none takes no sx"},
      {"no start", [](FitRequest& q) { q.start.clear(); }, "needs a starting value for each of Vmax, Km"},
      {"short start", [](FitRequest& q) { q.start = {2.0}; }, "start has 1 values for 2 parameters"},
      {"infinite start", [](FitRequest& q) { q.start[1] = INFINITY; }, "starting values must be finite"},
      {"unknown fixed", [](FitRequest& q) { q.fixed = {"K"}; },
       "fixed parameter \"K\" is not a parameter of the model (Vmax, Km)"},
      {"fixed twice", [](FitRequest& q) { q.fixed = {"Km", "Km"}; }, "\"Km\" is given twice"},
      {"no names", [](FitRequest& q) { q.model.names.clear(); }, "a model has 1 to 10 parameters, not 0"},
      {"bad expression", [](FitRequest& q) { q.model.expr = "Vmax*X/(Km+Y)"; },
       "model \"Vmax*X/(Km+Y)\", column 12: unknown name \"Y\""},
      {"bad name", [](FitRequest& q) { q.model = Model::expression("a*X", {"a b"}); q.start = {1}; },
       "parameter name \"a b\" holds ' '"},
      {"no expression", [](FitRequest& q) { q.model.expr.clear(); }, "the model has no expression"},
      {"built-in renamed", [](FitRequest& q) { q.model = Model::builtin(1, 2); q.model.names[1] = "b"; },
       "a built-in function names its parameters A1..A2"},
      {"function 6", [](FitRequest& q) { q.model = Model::builtin(6, 2); }, "built-in function 6 is not one of"},
      {"power law NP 4", [](FitRequest& q) { q.model = Model::builtin(5, 4); q.start = {1, 1, 1, 1}; },
       "at most NP = 3"},
      {"eleven parameters", [](FitRequest& q) { q.model = Model::builtin(1, 11); q.start.clear(); },
       "1 to 10 parameters, not 11"},
      {"too few observations",
       [](FitRequest& q) { q.model = Model::builtin(1, 10); q.start.clear(); q.x.resize(9); q.y.resize(9); q.sx.resize(9); q.sy.resize(9); },
       "9 observations are fewer than the 10 free parameters"},
      {"ln of y <= 0", [](FitRequest& q) { q.y[4] = 0.0; q.model.ln_y = true; }, "ln(y) needs every y > 0"},
      {"fac 0", [](FitRequest& q) { q.method.fac = 0.0; }, "fac = 0 gives no derivative step"},
      // The limits of the command line's flags for the same settings.
      {"fac negative", [](FitRequest& q) { q.method.fac = -1e-4; }, "fac must be positive, not -0.0001"},
      {"g negative", [](FitRequest& q) { q.method.g = -1.0; },
       "g must be at least 0.001 (the convergence factor G: smaller steps pass the convergence "
       "test before the fit is near its minimum), not -1"},
      {"g 0", [](FitRequest& q) { q.method.g = 0.0; }, "g must be at least 0.001"},
      {"g tiny", [](FitRequest& q) { q.method.g = 1e-9; }, "g must be at least 0.001"},
      {"maxg negative", [](FitRequest& q) { q.method.maxg = -1; },
       "maxg must be a whole number from 0 to 100000, not -1"},
      {"maxd too large", [](FitRequest& q) { q.method.maxd = 100001; },
       "maxd must be a whole number from 0 to 100000, not 100001"},
      {"eps1 negative", [](FitRequest& q) { q.method.eps1 = -1e-8; }, "eps1 must not be negative, not -1e-08"},
      {"eps3 negative", [](FitRequest& q) { q.method.eps3 = -1; }, "eps3 must not be negative"},
      {"every parameter fixed", [](FitRequest& q) { q.fixed = {"Km", "Vmax"}; },
       "fixed: every parameter of the model would be fixed (Vmax, Km); at least one must be fitted"},
      {"infinite eps", [](FitRequest& q) { q.method.eps3 = INFINITY; }, "must be finite"},
      {"solution 4", [](FitRequest& q) { q.method.solution = 4; }, "solution must be 1"},
      {"lines with data sigmas", [](FitRequest& q) { q.method.solution = 3; },
       "solution 3 (the straight lines) takes the constant or the ratio weighting"},
      {"lines for a quadratic",
       [](FitRequest& q) {
         q.model = Model::builtin(1, 3);
         q.start.clear();
         q.weighting.kind = WeightingKind::Constant;
         q.weighting.sigma_x = q.weighting.sigma_y = 1;
         q.method.solution = 1;
       },
       "fit a polynomial of NP = 2, not 3"},
      {"ratio not constant", [](FitRequest& q) { q.weighting.kind = WeightingKind::Ratio; },
       "the ratio sigma(y)/sigma(x) is not the same for every observation"},
      {"ratio and sigmas", [](FitRequest& q) { q.weighting.kind = WeightingKind::Ratio; q.weighting.ratio = 2; },
       "either a ratio or the data's sx and sy"},
      {"ratio without one",
       [](FitRequest& q) { q.weighting.kind = WeightingKind::Ratio; q.sx.clear(); q.sy.clear(); },
       "needs a ratio > 0"},
      {"general without variance",
       [](FitRequest& q) {
         q.weighting.kind = WeightingKind::General;
         q.weighting.px = 1;
         q.weighting.xix = -1;
         q.x[0] = 0.0;
       },
       "no finite positive variance for observation 1"},
      {"threads 0", [](FitRequest& q) { q.method.threads = 0; }, "threads must be at least 1"},
      {"no starts", [](FitRequest& q) { q.method.starts = 0; }, "starts must be a whole number from 1 to 10000"},
      {"too many starts", [](FitRequest& q) { q.method.starts = 10001; }, "not 10001"},
      {"seed too large", [](FitRequest& q) { q.method.seed = 4294967296u; }, "seed must be from 1 to 4294967295"},
  };
  for (const Case& c : cases) {
    FitRequest q = michaelis();
    c.change(q);
    FitResult r;
    EXPECT_NO_THROW(r = fit(q)) << c.what;
    EXPECT_EQ(r.status, drelk::Status::invalid) << c.what;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.what << ": " << r.message;
    EXPECT_TRUE(r.params.empty()) << c.what;
    EXPECT_TRUE(r.messages.empty()) << c.what;
  }
}

// The edges of those limits are fits: the floor of G still reaches the
// minimum that G = 1 reaches (to the 1E-5 of a Newton step its
// convergence test then means), and no general iteration at all is a fit
// that did not converge.
TEST(Requests, EdgesOfTheMethodLimitsAreFitted) {
  const FitResult full = fit(michaelis());
  ASSERT_EQ(full.status, drelk::Status::converged) << full.message;
  FitRequest q = michaelis();
  q.method.g = MIN_G;
  const FitResult slow = fit(q);
  ASSERT_EQ(slow.status, drelk::Status::converged) << slow.message;
  // The parameters within 1E-5 of their values (a margin of 10 on it), a
  // tenth of a percent of their standard deviations here, and S with them.
  EXPECT_NEAR(slow.s, full.s, 1e-5 * full.s);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(slow.params[k], full.params[k], 1e-4 * std::fabs(full.params[k]));
    EXPECT_NEAR(slow.params[k], full.params[k], 3e-3 * full.sd[k]);
  }
  q = michaelis();
  q.method.maxg = 0;
  q.method.eps = q.method.eps1 = q.method.eps2 = q.method.eps3 = 0.0;
  EXPECT_EQ(fit(q).status, drelk::Status::not_converged);
}

// A guard that stops the dialogue ends only this fit; the next one is not
// touched by it.
TEST(Requests, GuardsStopOnlyTheirFit) {
  struct Case {
    const char* what;
    std::function<void(FitRequest&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"model without a value",
       [](FitRequest& q) { q.model.expr = "Vmax*X/(Km+X) + sqrt(X - 0.5)"; },
       "MODEL OF FUNCTION SLOT 7 IS NOT FINITE AT X ="},
      {"model without a value in the weighting",
       [](FitRequest& q) {
         q.model.expr = "Vmax*X/(Km+X) + sqrt(X - 0.5)";
         q.weighting.kind = WeightingKind::General;
         q.weighting.px = q.weighting.py = 0.1;
         q.weighting.xiy = 1;
         q.sx.clear();
         q.sy.clear();
       },
       "MODEL OF FUNCTION SLOT 7 IS NOT FINITE AT X = 9.930000E-02"},
      {"exponent out of range",
       [](FitRequest& q) { q.model = Model::builtin(2, 2); q.start = {70, 500}; },
       "PARAMETER OUT OF RANGE"},
      {"DERXE",
       [](FitRequest& q) {
         for (double& x : q.x) x = 0.0;
         q.model = Model::builtin(1, 2);
         q.start.clear();
       },
       "ERROR IN DERXE"},
  };
  const FitResult good = fit(michaelis());
  for (const Case& c : cases) {
    FitRequest q = michaelis();
    // The classic method's guards (the trust-region method steps back from
    // a model without a value; see TrustRegionDefault below).
    q.method.algorithm = Method::Algorithm::Classic;
    c.change(q);
    FitResult r;
    EXPECT_NO_THROW(r = fit(q)) << c.what;
    EXPECT_EQ(r.status, drelk::Status::stopped) << c.what << ": " << r.message;
    EXPECT_NE(r.message.find(c.message), std::string::npos) << c.what << ": " << r.message;
    EXPECT_EQ(difference(fit(michaelis()), good), "") << "after " << c.what;
  }
}

// The console text's last line with text before the stop line, its runs
// of blanks collapsed: what the records say ended the fit.
std::string last_console_words(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t begin = text.rfind('\n', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    std::string line = text.substr(begin, end - begin);
    const std::size_t a = line.find_first_not_of(" \t\f\r");
    const std::size_t b = line.find_last_not_of(" \t\f\r");
    if (a != std::string::npos) {
      line = line.substr(a, b - a + 1);
      if (line != "Stop - Program terminated.") {
        std::string out;
        for (char c : line)
          if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
        return out;
      }
    }
    if (begin == 0) break;
    end = begin - 1;
  }
  return {};
}

// The message of a singular or stopped fit says what the console's last
// record says; where the method writes what failed and its advice in two
// records (the trust-region method), the message holds both: "WHAT;
// ADVICE".
bool ends_in_last_record(const FitResult& r) {
  const std::string last = last_console_words(r.messages);
  if (r.message == last) return true;
  const std::string tail = "; " + last;
  return !last.empty() && r.message.size() > tail.size() &&
         r.message.compare(r.message.size() - tail.size(), tail.size(), tail) == 0;
}

// The message of a fit that ended on a singular system or a guard is kept
// where the end was decided; it says what the console's last record says,
// word for word, for every such end.
TEST(Requests, TheMessageOfAnEndIsTheLastRecord) {
  struct Case {
    const char* what;
    std::function<void(FitRequest&)> change;
    Status status;
    const char* message;
  };
  const auto classic = [](FitRequest& q) { q.method.algorithm = Method::Algorithm::Classic; };
  const Case cases[] = {
      {"model without a value",
       [&](FitRequest& q) {
         classic(q);
         q.model.expr = "Vmax*X/(Km+X) + sqrt(X - 0.5)";
       },
       Status::stopped, "MODEL OF FUNCTION SLOT 7 IS NOT FINITE AT X ="},
      {"model without a value in the weighting",
       [&](FitRequest& q) {
         classic(q);
         q.model.expr = "Vmax*X/(Km+X) + sqrt(X - 0.5)";
         q.weighting.kind = WeightingKind::General;
         q.weighting.px = q.weighting.py = 0.1;
         q.weighting.xiy = 1;
         q.sx.clear();
         q.sy.clear();
       },
       Status::stopped, "MODEL OF FUNCTION SLOT 7 IS NOT FINITE AT X = 9.930000E-02"},
      {"exponent out of range",
       [&](FitRequest& q) {
         classic(q);
         q.model = Model::builtin(2, 2);
         q.start = {70, 500};
       },
       Status::stopped, "PARAMETER OUT OF RANGE; RESTA RT PROGRAM WITH BETTER CHOICE"},
      {"DERXE",
       [&](FitRequest& q) {
         classic(q);
         for (double& x : q.x) x = 0.0;
         q.model = Model::builtin(1, 2);
         q.start.clear();
       },
       Status::stopped, "ERROR IN DERXE"},
      {"singular, two parameters",
       [&](FitRequest& q) {
         classic(q);
         q.model = Model::expression("a*b*X", {"a", "b"});
         q.start = {1, 2};
       },
       Status::singular, "SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES"},
      {"singular under the trust-region method",
       [](FitRequest& q) {
         q.model = Model::expression("a*b+c*X", {"a", "b", "c"});
         q.start = {1, 2, 1};
       },
       Status::singular,
       "THE JACOBIAN OF THE EFFECTIVE RESIDUALS IS SINGULAR; A PARAMETER THE DATA DO NOT "
       "DETERMINE: FIX ONE OR CHANGE THE MODEL"},
  };
  for (const Case& c : cases) {
    FitRequest q = michaelis();
    c.change(q);
    const FitResult r = fit(q);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.message;
    EXPECT_FALSE(r.message.empty()) << c.what;
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.what << ": " << r.message;
    EXPECT_TRUE(ends_in_last_record(r)) << c.what;
  }
}

// Requests at the edges of the numbers (values from 0 to 1e300, zero and
// huge weights, G = 0, a negative MAXG, every weighting with every model
// and solution): each call ends with a status the JSON lines know and a
// message wherever the fit did not converge, never with an exception.
TEST(Requests, ExtremeValuesEndInAStatus) {
  const double mags[] = {0, 1e-300, 1e-30, 1e-8, 1, 1e8, 1e30, 1e300};
  std::uint64_t seed = 1;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  auto u = [&] { return static_cast<double>(next() % 2000001) / 1000000.0 - 1.0; };
  const std::vector<std::string> known = {"converged", "not_converged", "singular",
                                          "reweighting_limit", "stopped",
                                          "straight_line_only", "invalid"};
  for (int t = 0; t < 400; ++t) {
    FitRequest q;
    q.method.messages = true;  // the console's last record, below
    const int n = 1 + t % 7;
    const double mx = mags[next() % 8], my = mags[next() % 8], ms = mags[next() % 8];
    for (int i = 0; i < n; ++i) {
      q.x.push_back(mx * u());
      q.y.push_back(my * u());
      if (t % 3 == 0) {
        q.sx.push_back(ms * u());
        q.sy.push_back(ms * u());
      } else if (t % 3 == 1) {
        q.wx.push_back(ms * std::abs(u()));
        q.wy.push_back(ms * std::abs(u()));
      }
    }
    const int k = static_cast<int>(next() % 7);
    if (k < 5) {
      q.model = Model::builtin(k + 1, 1 + static_cast<int>(next() % 3));
    } else {
      q.model = Model::expression(k == 5 ? "a*exp(b*X)" : "a/(X-b) + log(X)", {"a", "b"});
      q.start = {u() * mags[next() % 8], u()};
    }
    q.model.ln_y = next() % 5 == 0;
    q.weighting.kind = static_cast<WeightingKind>(next() % 5);
    q.weighting.sigma_x = ms;
    q.weighting.sigma_y = 2 * ms;
    q.weighting.ratio = ms;
    q.weighting.ux = u();
    q.weighting.uy = u();
    q.weighting.px = ms;
    q.weighting.py = my;
    q.weighting.xix = u();
    q.weighting.xiy = u();
    q.method.solution = 1 + static_cast<int>(next() % 3);
    if (next() % 4 == 0) q.method.g = 0.0;
    if (next() % 3 == 0) q.method.maxg = -1;
    FitResult r;
    ASSERT_NO_THROW(r = fit(q)) << t;
    EXPECT_NE(std::find(known.begin(), known.end(), r.status_text()), known.end()) << t << r.status;
    if (r.status != drelk::Status::converged && r.status != drelk::Status::straight_line_only) {
      EXPECT_FALSE(r.message.empty()) << t << " " << r.status;
    }
    // A singular system or a guard says what the console's last record
    // says (a point of zero standard deviations says why instead).
    if ((r.status == Status::singular || r.status == Status::stopped) &&
        r.message.rfind("observation ", 0) != 0) {
      EXPECT_TRUE(ends_in_last_record(r)) << t;
    }
    EXPECT_EQ(r.message.rfind("internal error", 0), std::string::npos) << t << r.message;
  }
}

// The fits of a thread pool inside one fit give the serial digits.
TEST(Threads, WorkersOfOneFitGiveTheSerialDigits) {
  FitRequest q;
  for (int i = 0; i < 3000; ++i) {
    const double x = 0.01 * i;
    q.x.push_back(x);
    q.y.push_back(1.0 + 2.0 * std::exp(-0.3 * x) + 0.01 * std::sin(7.0 * i));
  }
  q.weighting.kind = WeightingKind::Constant;
  q.weighting.sigma_x = 0.01;
  q.weighting.sigma_y = 0.02;
  q.method.messages = true;
  for (const Model& m : {Model::expression("c + a*exp(-k*X)", {"c", "a", "k"}), Model::builtin(1, 3)}) {
    q.model = m;
    q.start = {1.2, 1.8, 0.25};
    const FitResult serial = fit(q);
    ASSERT_EQ(serial.status, drelk::Status::converged) << serial.message;
    q.method.threads = 4;
    EXPECT_EQ(difference(fit(q), serial), "");
    q.method.threads = 1;
  }
}

// 1,000 fits of many kinds on 8 threads at once, each with its own
// request: every result is the serial one, digit for digit.
TEST(Threads, ManyFitsAtOnceGiveTheSerialResults) {
  std::vector<FitRequest> requests;
  for (int k = 0; k < 1000; ++k) {
    FitRequest q = michaelis();
    const double scale = 1.0 + 0.001 * (k % 97);
    for (double& y : q.y) y *= scale;
    switch (k % 5) {
      case 0:
        q.method.trust_region = k % 10 == 0;
        break;
      case 1:
        q.model = Model::builtin(1, 2);
        q.start.clear();
        q.weighting.kind = WeightingKind::Constant;
        q.weighting.sigma_x = 0.05;
        q.weighting.sigma_y = 0.1;
        q.method.solution = 3;
        break;
      case 2:
        q.weighting.kind = WeightingKind::General;
        q.weighting.uy = 0.02;
        q.weighting.px = 0.01;
        q.weighting.py = 0.02;
        q.weighting.xiy = 1;
        q.sx.clear();
        q.sy.clear();
        break;
      case 3:
        q.model = Model::builtin(2, 2);
        q.start = {2.0, 0.5 + 0.01 * k};
        q.method.accurate = true;
        break;
      case 4:
        // A guard: a stopped fit among the others.
        q.model.expr = "Vmax*X/(Km+X) + sqrt(X - 0.5)";
        break;
    }
    requests.push_back(std::move(q));
  }
  std::vector<FitResult> serial;
  for (const FitRequest& q : requests) serial.push_back(fit(q));
  std::vector<FitResult> parallel(requests.size());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = static_cast<std::size_t>(t); k < requests.size(); k += 8)
        parallel[k] = fit(requests[k]);
    });
  }
  for (std::thread& t : threads) t.join();
  int converged = 0, stopped = 0;
  for (std::size_t k = 0; k < requests.size(); ++k) {
    ASSERT_EQ(difference(parallel[k], serial[k]), "") << "fit " << k;
    converged += serial[k].status == drelk::Status::converged;
    stopped += serial[k].status == drelk::Status::stopped;
  }
  // Every fifth request meets the guard (and a few of the exponentials
  // stop too): finished and stopped fits run side by side.
  EXPECT_GE(stopped, 200);
  EXPECT_GE(converged, 600);
}

}  // namespace
}  // namespace drelk

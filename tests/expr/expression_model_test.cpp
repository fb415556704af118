// The general engine's expression models: values with muparser's own
// bits, derivatives against closed forms and against central differences
// for every function and operator, the layout of several variables,
// responses and implicit models, evaluation on many threads, no
// allocation, and the faults of a model with their words.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "expr/expression_model.h"
#include "support/count_allocations.h"
#include "usermodels/model_parser.h"

namespace drelk::expr {
namespace {

// A failed build is recorded through EXPECT_TRUE, which does not stop the test, so a null pointer
// can come back. A test that goes on to call the model therefore has its own ASSERT_TRUE(m), which
// ends it before the pointer is used.
std::unique_ptr<solver::ModelFunction> make(const ExpressionSource& s) {
  std::string error;
  auto m = make_expression_model(s, error);
  EXPECT_TRUE(m) << error;
  return m;
}

// muparser's own value of `e` at X = x, a = a, b = b.
double muparser_value(const std::string& e, double x, double a, double b) {
  // A fresh parser for each call, so no state passes from one evaluation to the next. DefineVar
  // binds addresses, not values: X, A and B must live until Eval has read them. All three are
  // defined whether or not `e` uses them.
  ModelParser p;
  double X = x, A = a, B = b;
  p.DefineVar("X", &X);
  p.DefineVar("a", &A);
  p.DefineVar("b", &B);
  p.SetExpr(e);
  return p.Eval();
}

// A central difference of f at t with Richardson's extrapolation (two
// steps): error O(h^4).
double central(const std::function<double(double)>& f, double t) {
  // The step grows with |t| but never falls below 1e-3. That floor matters at t = 0, where a
  // purely relative step would be zero and D would divide by zero; many cases have b = 0.
  const double h = 1e-3 * std::max(1.0, std::abs(t));
  const auto D = [&](double s) { return (f(t + s) - f(t - s)) / (2 * s); };
  // D(s) is the derivative plus a term c*s^2, and the weights 4 and -1 cancel that term. For f =
  // t^3 at t = 1, D(h) = 3 + h^2 and D(h/2) = 3 + h^2/4, so (4*D(h/2) - D(h))/3 = (12 - 3)/3 = 3.
  return (4 * D(h / 2) - D(h)) / 3;
}

// One expression, the point at which it is evaluated, and its expected derivatives there. The
// closed forms take their arguments in the order (x, a, b), the same as the fields. An expression
// without b still has a value for it, and its db must then be zero.
struct Case {
  const char* expr;
  double x, a, b;
  // The closed forms of d/dX, d/da, d/db.
  std::function<double(double, double, double)> dx, da, db;
};

using F = std::function<double(double, double, double)>;
// For a derivative that vanishes at the case's point, either because the variable does not occur
// or because the active branch does not contain it.
const F ZERO = [](double, double, double) { return 0.0; };

// Every function and operator of the user models, each at a point of
// its domain; piecewise ones on both sides.
const std::vector<Case>& cases() {
  // Built on the first call and kept for later ones. A point must lie farther from a kink or jump
  // than the step of central(), about 1e-3 to 2e-3 here, or the difference mixes two branches. The
  // piecewise forms hold for one branch only: at X = 0.5, a = 1.2, b = 0.7 the minimum is X and
  // the maximum is a, so min + 2*max has derivatives 1, 2 and 0.
  static const std::vector<Case> c = {
      {"a*X + b", 1.7, 2.5, -0.3, [](double, double a, double) { return a; },
       [](double x, double, double) { return x; }, [](double, double, double) { return 1.0; }},
      {"a - X - b", 1.7, 2.5, 0.3, [](double, double, double) { return -1.0; },
       [](double, double, double) { return 1.0; }, [](double, double, double) { return -1.0; }},
      {"a*X/(b+X)", 0.8, 2.0, 1.5,
       [](double x, double a, double b) { return a * b / ((b + x) * (b + x)); },
       [](double x, double, double b) { return x / (b + x); },
       [](double x, double a, double b) { return -a * x / ((b + x) * (b + x)); }},
      {"-a*X + (+b)", 0.8, 2.0, 1.5, [](double, double a, double) { return -a; },
       [](double x, double, double) { return -x; }, [](double, double, double) { return 1.0; }},
      {"X^2 + a*X^3 + b*X^4", 1.3, 0.7, -0.2,
       [](double x, double a, double b) { return 2 * x + 3 * a * x * x + 4 * b * x * x * x; },
       [](double x, double, double) { return x * x * x; },
       [](double x, double, double) { return x * x * x * x; }},
      {"(a + X)^2.5", 0.6, 1.1, 0,
       [](double x, double a, double) { return 2.5 * std::pow(a + x, 1.5); },
       [](double x, double a, double) { return 2.5 * std::pow(a + x, 1.5); }, ZERO},
      {"X^a", 1.9, 1.3, 0, [](double x, double a, double) { return a * std::pow(x, a - 1); },
       [](double x, double a, double) { return std::pow(x, a) * std::log(x); }, ZERO},
      {"a^X", 0.7, 2.3, 0, [](double x, double a, double) { return std::pow(a, x) * std::log(a); },
       [](double x, double a, double) { return x * std::pow(a, x - 1); }, ZERO},
      {"_e^(a*X) + _pi*b", 0.4, 0.9, 2.0,
       [](double x, double a, double) { return a * std::pow(2.718281828459, a * x); },
       [](double x, double a, double) { return x * std::pow(2.718281828459, a * x); },
       [](double, double, double) { return 3.141592653589; }},
      {"sin(a*X)", 0.9, 1.2, 0, [](double x, double a, double) { return a * std::cos(a * x); },
       [](double x, double a, double) { return x * std::cos(a * x); }, ZERO},
      {"cos(a*X)", 0.9, 1.2, 0, [](double x, double a, double) { return -a * std::sin(a * x); },
       [](double x, double a, double) { return -x * std::sin(a * x); }, ZERO},
      {"tan(a*X)", 0.5, 1.2, 0,
       [](double x, double a, double) { return a / (std::cos(a * x) * std::cos(a * x)); },
       [](double x, double a, double) { return x / (std::cos(a * x) * std::cos(a * x)); }, ZERO},
      {"asin(X/a)", 0.5, 1.2, 0,
       [](double x, double a, double) { return 1 / (a * std::sqrt(1 - x * x / (a * a))); },
       [](double x, double a, double) { return -x / (a * a * std::sqrt(1 - x * x / (a * a))); },
       ZERO},
      {"acos(X/a)", 0.5, 1.2, 0,
       [](double x, double a, double) { return -1 / (a * std::sqrt(1 - x * x / (a * a))); },
       [](double x, double a, double) { return x / (a * a * std::sqrt(1 - x * x / (a * a))); },
       ZERO},
      {"atan(a*X)", 0.5, 1.2, 0, [](double x, double a, double) { return a / (1 + a * a * x * x); },
       [](double x, double a, double) { return x / (1 + a * a * x * x); }, ZERO},
      {"atan2(X, a)", 0.5, -1.2, 0,
       [](double x, double a, double) { return a / (x * x + a * a); },
       [](double x, double a, double) { return -x / (x * x + a * a); }, ZERO},
      {"sinh(a*X)", 0.5, 1.2, 0, [](double x, double a, double) { return a * std::cosh(a * x); },
       [](double x, double a, double) { return x * std::cosh(a * x); }, ZERO},
      {"cosh(a*X)", 0.5, 1.2, 0, [](double x, double a, double) { return a * std::sinh(a * x); },
       [](double x, double a, double) { return x * std::sinh(a * x); }, ZERO},
      {"tanh(a*X)", 0.5, 1.2, 0,
       [](double x, double a, double) { return a / (std::cosh(a * x) * std::cosh(a * x)); },
       [](double x, double a, double) { return x / (std::cosh(a * x) * std::cosh(a * x)); },
       ZERO},
      {"asinh(a*X)", -0.5, 1.2, 0,
       [](double x, double a, double) { return a / std::sqrt(a * a * x * x + 1); },
       [](double x, double a, double) { return x / std::sqrt(a * a * x * x + 1); }, ZERO},
      {"acosh(a*X)", 1.5, 1.2, 0,
       [](double x, double a, double) { return a / std::sqrt(a * a * x * x - 1); },
       [](double x, double a, double) { return x / std::sqrt(a * a * x * x - 1); }, ZERO},
      {"atanh(a*X)", 0.5, 1.2, 0,
       [](double x, double a, double) { return a / (1 - a * a * x * x); },
       [](double x, double a, double) { return x / (1 - a * a * x * x); }, ZERO},
      {"log(a*X) + ln(b*X)", 0.5, 1.2, 3.0,
       [](double x, double, double) { return 2 / x; },
       [](double, double a, double) { return 1 / a; }, [](double, double, double b) { return 1 / b; }},
      {"log2(a*X)", 0.5, 1.2, 0, [](double x, double, double) { return 1 / (x * std::log(2.0)); },
       [](double, double a, double) { return 1 / (a * std::log(2.0)); }, ZERO},
      {"log10(a*X)", 0.5, 1.2, 0,
       [](double x, double, double) { return 1 / (x * std::log(10.0)); },
       [](double, double a, double) { return 1 / (a * std::log(10.0)); }, ZERO},
      {"exp(-a*X)", 0.5, 1.2, 0, [](double x, double a, double) { return -a * std::exp(-a * x); },
       [](double x, double a, double) { return -x * std::exp(-a * x); }, ZERO},
      {"sqrt(a*X)", 0.5, 1.2, 0,
       [](double x, double a, double) { return a / (2 * std::sqrt(a * x)); },
       [](double x, double a, double) { return x / (2 * std::sqrt(a * x)); }, ZERO},
      {"abs(X - a)", 0.5, 1.2, 0, [](double, double, double) { return -1.0; },
       [](double, double, double) { return 1.0; }, ZERO},
      {"abs(X - a)", 1.5, 1.2, 0, [](double, double, double) { return 1.0; },
       [](double, double, double) { return -1.0; }, ZERO},
      {"sign(X - a)*X + rint(a)*X", 0.5, 1.2, 0, [](double, double, double) { return 0.0; },
       ZERO, ZERO},
      {"sum(X, a, 2*b) + avg(X, a, 2*b)", 0.5, 1.2, 0.7,
       [](double, double, double) { return 1 + 1.0 / 3; },
       [](double, double, double) { return 1 + 1.0 / 3; },
       [](double, double, double) { return 2 + 2.0 / 3; }},
      {"min(X, a, b) + 2*max(X, a, b)", 0.5, 1.2, 0.7, [](double, double, double) { return 1.0; },
       [](double, double, double) { return 2.0; }, ZERO},
      {"X > a ? X^2 : a*X", 1.5, 1.2, 0, [](double x, double, double) { return 2 * x; }, ZERO,
       ZERO},
      {"X > a ? X^2 : a*X", 0.5, 1.2, 0, [](double, double a, double) { return a; },
       [](double x, double, double) { return x; }, ZERO},
      {"(X < a)*X + (X <= a)*a + (X >= a)*b + (X == a) + (X != a)*X", 0.5, 1.2, 3.0,
       [](double, double, double) { return 2.0; }, [](double, double, double) { return 1.0; },
       ZERO},
      {"(X > 1 && a > 1)*X + (X > 1 || a > 1)*a*X", 0.5, 1.2, 0,
       [](double, double a, double) { return a; }, [](double x, double, double) { return x; },
       ZERO},
  };
  return c;
}

// Each derivative is checked twice, against the hand-written closed form and against a difference
// of muparser's values. An error in the table and an error in the model's differentiation
// therefore show up as different patterns of failure.
TEST(ExpressionModel, EveryFunctionAndOperatorAgainstClosedFormsAndDifferences) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.expr);
    ExpressionSource s;
    s.exprs = {c.expr};
    s.names = {"a", "b"};
    auto m = make(s);
    ASSERT_TRUE(m);
    // Parameters go in the order of s.names, so b[0] is a and b[1] is b. The columns of jb follow
    // the same order.
    const double b[2] = {c.a, c.b};
    const double u[1] = {c.x};
    double f = 0, jb[2] = {0, 0}, ju[1] = {0};
    ASSERT_TRUE(m->values(b, u, 1, &f));
    ASSERT_TRUE(m->jacobians(b, u, 1, jb, ju));
    // The value has muparser's bits.
    EXPECT_EQ(f, muparser_value(c.expr, c.x, c.a, c.b));
    const double want[3] = {c.dx(c.x, c.a, c.b), c.da(c.x, c.a, c.b), c.db(c.x, c.a, c.b)};
    // Rearranged to the order X, a, b of `want`, `along` and `at`: the derivative by the variable
    // comes from ju, the two by the parameters from jb.
    const double got[3] = {ju[0], jb[0], jb[1]};
    // Each function moves one argument and holds the other two at the case's point. They call
    // muparser and not the model under test, so the differences are an independent check.
    const std::function<double(double)> along[3] = {
        [&](double t) { return muparser_value(c.expr, t, c.a, c.b); },
        [&](double t) { return muparser_value(c.expr, c.x, t, c.b); },
        [&](double t) { return muparser_value(c.expr, c.x, c.a, t); }};
    const double at[3] = {c.x, c.a, c.b};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k == 0 ? "d/dX" : k == 1 ? "d/da" : "d/db");
      // Relative to the expected value, with an absolute floor of 1e-13 when that is below 1. This
      // is tight enough to tell constants apart: for _pi*b the limit is about 3.1e-13, while
      // 3.141592653589 differs from pi by about 7.9e-13, so the digits written in the table
      // matter.
      EXPECT_NEAR(got[k], want[k], 1e-13 * std::max(1.0, std::abs(want[k])));
      // Much looser than the closed-form check, because subtracting nearly equal values and
      // dividing by a small step loses digits.
      EXPECT_NEAR(got[k], central(along[k], at[k]), 1e-8 * std::max(1.0, std::abs(want[k])));
    }
    // Asked apart, the same numbers.
    double jb1[2], ju1[1];
    // A null pointer leaves out that Jacobian. The comparisons below are exact, so leaving one out
    // must not change even the rounding of the other.
    ASSERT_TRUE(m->jacobians(b, u, 1, jb1, nullptr));
    ASSERT_TRUE(m->jacobians(b, u, 1, nullptr, ju1));
    EXPECT_EQ(jb1[0], jb[0]);
    EXPECT_EQ(jb1[1], jb[1]);
    EXPECT_EQ(ju1[0], ju[0]);
  }
}

// Two x variables, two responses: the layout of u, out, jb and ju, on
// more observations than a block of lanes holds, each the same as the
// observation evaluated alone.
TEST(ExpressionModel, SeveralVariablesAndResponsesLaidOutByObservation) {
  // With m variables, q responses and p parameters, observation i has its inputs at u[i*m], its
  // values at out[i*q], and one row per response in each Jacobian: p entries wide in jb, m entries
  // wide in ju. Here m = 2, q = 2 and p = 3.
  ExpressionSource s;
  s.m = 2;
  s.q = 2;
  s.exprs = {"c0 + c1*X1 + c2*X2^2", "c1*exp(-c2*X1*X2)"};
  s.names = {"c0", "c1", "c2"};
  auto m = make(s);
  ASSERT_TRUE(m);
  const double b[3] = {0.5, 1.5, 0.25};
  // 37 is prime, so a block of any width from 2 to 36 leaves a partly filled last block, which the
  // comparison with single evaluations then covers as well.
  constexpr std::size_t n = 37;
  std::vector<double> u(n * 2), out(n * 2), jb(n * 2 * 3), ju(n * 2 * 2);
  for (std::size_t i = 0; i < n; ++i) {
    u[i * 2] = 0.1 * static_cast<double>(i);
    // X2 falls from 1.0 to -0.08 and changes sign near the end, while X1 rises from 0 to 3.6, so
    // both signs of the exponent occur.
    u[i * 2 + 1] = 1.0 - 0.03 * static_cast<double>(i);
  }
  ASSERT_TRUE(m->values(b, u.data(), n, out.data()));
  ASSERT_TRUE(m->jacobians(b, u.data(), n, jb.data(), ju.data()));
  for (std::size_t i = 0; i < n; ++i) {
    const double x1 = u[i * 2], x2 = u[i * 2 + 1];
    const double e = std::exp(-b[2] * x1 * x2);
    EXPECT_NEAR(out[i * 2], b[0] + b[1] * x1 + b[2] * x2 * x2, 1e-15);
    EXPECT_NEAR(out[i * 2 + 1], b[1] * e, 1e-15);
    // Rows are responses, columns are c0, c1, c2. The second response does not contain c0, so its
    // first entry must be written as 0 and not left out.
    const double want_b[2][3] = {{1, x1, x2 * x2}, {0, e, -b[1] * x1 * x2 * e}};
    const double want_u[2][2] = {{b[1], 2 * b[2] * x2},
                                 {-b[1] * b[2] * x2 * e, -b[1] * b[2] * x1 * e}};
    for (std::size_t r = 0; r < 2; ++r) {
      // For i = 2, r = 1, j = 2 the index is (2*2 + 1)*3 + 2 = 17: five full rows of three
      // parameters, then the third column.
      for (std::size_t j = 0; j < 3; ++j)
        EXPECT_NEAR(jb[(i * 2 + r) * 3 + j], want_b[r][j], 1e-15) << i << " " << r << " " << j;
      // The same row number as in jb, but rows of two: for i = 2, r = 1, k = 1 the index is 5*2 +
      // 1 = 11.
      for (std::size_t k = 0; k < 2; ++k)
        EXPECT_NEAR(ju[(i * 2 + r) * 2 + k], want_u[r][k], 1e-15) << i << " " << r << " " << k;
    }
    // Buffers for a single observation: 2 values, 2*3 parameter derivatives and 2*2 variable
    // derivatives. These sizes are also the strides 2, 6 and 4 used below to find the observation
    // in the large arrays.
    double one[2], one_jb[6], one_ju[4];
    ASSERT_TRUE(m->values(b, &u[i * 2], 1, one));
    ASSERT_TRUE(m->jacobians(b, &u[i * 2], 1, one_jb, one_ju));
    // Exact equality, not a tolerance: an observation's result must not depend on its place in the
    // batch or on its neighbours.
    for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(one[k], out[i * 2 + k]);
    for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(one_jb[k], jb[i * 6 + k]);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(one_ju[k], ju[i * 4 + k]);
  }
}

// An implicit ellipse g(X, Y) = 0: the inputs are X then Y.
TEST(ExpressionModel, ImplicitModelsTakeXThenY) {
  ExpressionSource s;
  s.implicit = true;
  s.exprs = {"(X - x0)^2/a^2 + (Y - y0)^2/b^2 - 1"};
  s.names = {"x0", "y0", "a", "b"};
  auto m = make(s);
  ASSERT_TRUE(m);
  // The centre is (1, -2) and the half-axes are 3 and 0.5. The point need not lie on the curve: dx
  // = 1.5 and dy = 0.25 give g = 0.25 + 0.25 - 1 = -0.5.
  const double p[4] = {1.0, -2.0, 3.0, 0.5};
  const double u[2] = {2.5, -1.75};
  double g, jb[4], ju[2];
  ASSERT_TRUE(m->values(p, u, 1, &g));
  ASSERT_TRUE(m->jacobians(p, u, 1, jb, ju));
  const double dx = u[0] - p[0], dy = u[1] - p[1];
  EXPECT_DOUBLE_EQ(g, dx * dx / 9 + dy * dy / 0.25 - 1);
  // The variable derivatives have one column for X and then one for Y, so Y is treated as an input
  // like X. Here they are 2*1.5/9 = 1/3 and 2*0.25/0.25 = 2.
  EXPECT_DOUBLE_EQ(ju[0], 2 * dx / 9);
  EXPECT_DOUBLE_EQ(ju[1], 2 * dy / 0.25);
  // x0 and y0 occur only in X - x0 and Y - y0, so their derivatives are those by X and Y with the
  // sign reversed.
  EXPECT_DOUBLE_EQ(jb[0], -2 * dx / 9);
  EXPECT_DOUBLE_EQ(jb[1], -2 * dy / 0.25);
  // 27 and 0.125 are the cubes of the half-axes, from differentiating 1/a^2 and 1/b^2. The values
  // are -1/6 here and -1 for b.
  EXPECT_DOUBLE_EQ(jb[2], -2 * dx * dx / 27);
  EXPECT_DOUBLE_EQ(jb[3], -2 * dy * dy / 0.125);
}

// A value or derivative without a finite value makes the call false, and
// the others are still given.
TEST(ExpressionModel, NoFiniteValueIsFalse) {
  ExpressionSource s;
  s.exprs = {"sqrt(X - a)"};
  s.names = {"a"};
  auto m = make(s);
  const double a = 1.0;
  // The bad observation, sqrt(-1), stands between two good ones, so the test also shows that
  // evaluation does not stop at it: the third result, sqrt(1), must still be written.
  const double u[3] = {5.0, 0.0, 2.0};
  double out[3];
  EXPECT_FALSE(m->values(&a, u, 3, out));
  EXPECT_EQ(out[0], 2.0);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_EQ(out[2], 1.0);
  double jb;
  const double inside = 2.0;
  EXPECT_TRUE(m->jacobians(&a, &inside, 1, &jb, nullptr));
  EXPECT_EQ(jb, -0.5);
  // At X = a the value itself is finite, sqrt(0) = 0; only the derivative is not. The Jacobian
  // call must therefore judge its own results and not just the value.
  const double u1 = 1.0;
  EXPECT_FALSE(m->jacobians(&a, &u1, 1, &jb, nullptr));  // 1/(2*sqrt(0))
}

TEST(ExpressionModel, ManyThreadsAtOnceGiveTheSerialNumbers) {
  ExpressionSource s;
  // Over the inputs, from -3 to 2.994 with c = 0.8, both branches of the conditional are taken.
  // Only parameter derivatives are asked for, which stay finite where the slope of sqrt(abs(X)) in
  // X does not.
  s.exprs = {"A*exp(-k*X) + c*sin(w*X)/(1 + X^2) + (X > c ? ln(1 + X*X) : sqrt(abs(X)))"};
  s.names = {"A", "k", "c", "w"};
  auto m = make(s);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->thread_safe());
  const double b[4] = {2.0, 0.3, 0.8, 1.7};
  constexpr std::size_t n = 1000;
  std::vector<double> u(n);
  for (std::size_t i = 0; i < n; ++i) u[i] = -3.0 + 0.006 * static_cast<double>(i);
  std::vector<double> want(n), want_jb(n * 4);
  // The reference, computed on this thread before the others start.
  m->values(b, u.data(), n, want.data());
  m->jacobians(b, u.data(), n, want_jb.data(), nullptr);
  // Each thread writes to its own pair of vectors, so the model, b and u are all that the threads
  // share, and b and u are only read. They are declared outside the inner block because the
  // threads must end before these vectors do.
  std::vector<std::vector<double>> got(4, std::vector<double>(n)),
      got_jb(4, std::vector<double>(n * 4));
  {
    // The inner block ends the life of this vector, and a jthread joins in its destructor. All
    // four threads have therefore finished before the comparisons below read their results.
    std::vector<std::jthread> t;
    for (std::size_t w = 0; w < 4; ++w)
      t.emplace_back([&, w] {
        for (int rep = 0; rep < 20; ++rep) {
          // Each thread in blocks of its own size.
          const std::size_t block = 1 + 7 * w;
          for (std::size_t i = 0; i < n; i += block) {
            // The last block is cut to what is left. The block sizes are 1, 8, 15 and 22; with 15,
            // for example, 66 blocks cover 990 observations and the last holds 10.
            const std::size_t len = std::min(block, n - i);
            m->values(b, &u[i], len, &got[w][i]);
            m->jacobians(b, &u[i], len, &got_jb[w][i * 4], nullptr);
          }
        }
      });
  }
  for (std::size_t w = 0; w < 4; ++w) {
    // Because the threads cut the data differently, exact equality also requires that the block
    // size leaves every bit of the results alone.
    EXPECT_EQ(got[w], want);
    EXPECT_EQ(got_jb[w], want_jb);
  }
}

TEST(ExpressionModel, EvaluationAllocatesNothing) {
  ExpressionSource s;
  s.m = 2;
  s.q = 2;
  s.implicit = true;
  s.exprs = {"a*X1 + b*Y1^2 - Y2", "min(X2, a)*Y2 - exp(b*Y1)"};
  s.names = {"a", "b"};
  auto m = make(s);
  ASSERT_TRUE(m);
  const double b[2] = {0.5, 0.25};
  // Four inputs per observation, X1, X2, Y1, Y2, since an implicit model takes its responses as
  // inputs too. The buffers are sized here so that their own allocation falls before the count is
  // read.
  std::vector<double> u(100 * 4, 0.5), out(100 * 2), jb(100 * 2 * 2), ju(100 * 2 * 4);
  // Read after the model is built, which may allocate, but before its first evaluation, so working
  // storage set up on first use would be counted as well.
  const long before = test::allocations();
  for (int rep = 0; rep < 10; ++rep) {
    m->values(b, u.data(), 100, out.data());
    m->jacobians(b, u.data(), 100, jb.data(), ju.data());
    // A single observation and a short batch of 3, each with one Jacobian left out, cover the
    // small and partial paths besides the full batch of 100.
    m->jacobians(b, u.data(), 1, jb.data(), nullptr);
    m->jacobians(b, u.data(), 3, nullptr, ju.data());
  }
  EXPECT_EQ(test::allocations(), before);
}

// A long expression (a sum of 3001 terms, near muparser's limit of 20000
// characters) is read and differentiated; a fault in one is quoted by its
// start.
TEST(ExpressionModel, LongExpressions) {
  std::string e = "a*X";
  for (int k = 0; k < 3000; ++k) e += " + a*X";
  ExpressionSource s;
  s.exprs = {e};
  s.names = {"a"};
  auto m = make(s);
  ASSERT_TRUE(m);
  // Each term is a*X = 6 with derivatives 3 by a and 2 by X, so every result is 3001 times that of
  // one term.
  const double a = 2.0, x = 3.0;
  double f, jb, ju;
  ASSERT_TRUE(m->values(&a, &x, 1, &f));
  ASSERT_TRUE(m->jacobians(&a, &x, 1, &jb, &ju));
  EXPECT_DOUBLE_EQ(f, 3001 * 6.0);
  EXPECT_DOUBLE_EQ(jb, 3001 * 3.0);
  EXPECT_DOUBLE_EQ(ju, 3001 * 2.0);
  // The sum has 3 + 3000*6 = 18003 characters. The three characters " + " follow, so foo begins at
  // column 18007, counted from 1 in the whole expression and not in the shortened quotation.
  s.exprs = {e + " + foo"};
  std::string error;
  EXPECT_EQ(make_expression_model(s, error), nullptr);
  EXPECT_EQ(error, "model \"a*X + a*X + a*X + a*X + a*X + a*X + a*X + a*X + a*X + a*X...\", "
                   "column 18007: unknown name \"foo\" (a model may use X, a and muparser's "
                   "built-in functions; names are case-sensitive)");
}

// A source that must be refused: m is the number of x variables, q the number of responses, and
// `error` the complete expected message.
struct Fault {
  std::vector<std::string> exprs;
  std::vector<std::string> names;
  int m, q;
  bool implicit;
  const char* error;
};

TEST(ExpressionModel, FaultsSayWhatAndWhere) {
  // Columns count from 1, and a fault at the end points one past the last character: "a*X +" has 5
  // characters and gives column 6. A single expression is quoted as the model, one of several by
  // its number. Variable names are reserved whatever m is, so a parameter X2 is refused even when
  // the only variable is X.
  const std::vector<Fault> faults = {
      {{"a*X +"}, {"a"}, 1, 1, false, "model \"a*X +\", column 6: Unexpected end of expression"},
      {{"a*X + foo"}, {"a"}, 1, 1, false,
       "model \"a*X + foo\", column 7: unknown name \"foo\" (a model may use X, a and "
       "muparser's built-in functions; names are case-sensitive)"},
      {{"a*X1 + X3"}, {"a"}, 2, 1, false,
       "model \"a*X1 + X3\", column 8: \"X3\": the model has 2 x variables, named X1 and X2"},
      {{"a*X"}, {"a"}, 3, 1, false,
       "model \"a*X\", column 3: \"X\": the model has 3 x variables, named X1 to X3"},
      {{"a*X1"}, {"a"}, 1, 1, false,
       "model \"a*X1\", column 3: \"X1\": the model has one x variable, named X"},
      {{"a*X + Y"}, {"a"}, 1, 1, false,
       "model \"a*X + Y\", column 7: \"Y\": an explicit model gives y as a function of X; only "
       "an implicit model g(X, Y) = 0 uses Y"},
      {{"X^2 + Y1^2 - a", "Y3 - X"}, {"a"}, 1, 2, true,
       "expression 2 \"Y3 - X\", column 1: \"Y3\": the model has 2 responses, named Y1 and Y2"},
      {{"X^2 - a"}, {"a"}, 1, 1, true,
       "an implicit model g(X, Y) = 0 must use Y (for y as a function of X, give the model as "
       "y = f(X) instead)"},
      {{"X^2 + Y1 - a", "Y1 - X"}, {"a"}, 1, 2, true,
       "the implicit model does not use Y2 (each response must appear in some constraint)"},
      {{"a*X", "a"}, {"a"}, 1, 1, false,
       "2 expressions for 1 response (one expression per response)"},
      {{"a*X"}, {"a"}, 1, 2, false,
       "1 expression for 2 responses (one expression per response)"},
      {{"a*X", " "}, {"a"}, 1, 2, false, "expression 2 is empty"},
      {{"X = a"}, {"a"}, 1, 1, false,
       "model \"X = a\", column 3: '=' is not allowed in a model (use == to compare)"},
      {{"a*X, a"}, {"a"}, 1, 1, false,
       "model \"a*X, a\", column 4: one expression per response, not a list separated by "
       "commas (separate the expressions with ';')"},
      {{"a*X"}, {}, 1, 1, false, "the model has no parameters (one name per parameter)"},
      {{"a*X"}, {"a", "X2"}, 1, 1, false,
       "parameter name \"X2\" is the name of a variable (X, X1, X2, ..., Y, Y1, ...)"},
      {{"a*X"}, {"a", "Y"}, 1, 1, false,
       "parameter name \"Y\" is the name of a variable (X, X1, X2, ..., Y, Y1, ...)"},
      {{"a*X"}, {"a", "sin"}, 1, 1, false,
       "parameter name \"sin\" is a function or constant of muparser"},
      {{"a*X"}, {"a", "a"}, 1, 1, false, "parameter name \"a\" is given twice"},
      {{"a*X"}, {"a", "1b"}, 1, 1, false, "parameter name \"1b\" does not begin with a letter"},
      {{"a*X"}, {"a", "b-c"}, 1, 1, false,
       "parameter name \"b-c\" holds '-' (names are letters, digits and '_')"},
      {{"a*X"}, {"a"}, 0, 1, false, "the model has 0 x variables (at least 1)"},
      {{"a*X + 1e400"}, {"a"}, 1, 1, false,
       "model \"a*X + 1e400\", column 7: the number 1e400 is out of range (a number in a "
       "model is at most about 1.8E+308)"},
  };
  for (const Fault& f : faults) {
    ExpressionSource s;
    s.exprs = f.exprs;
    s.names = f.names;
    s.m = f.m;
    s.q = f.q;
    s.implicit = f.implicit;
    std::string error;
    // Calls the factory directly, because make() would count the null result expected here as a
    // failure.
    EXPECT_EQ(make_expression_model(s, error), nullptr) << f.error;
    EXPECT_EQ(error, f.error);
  }
}

}  // namespace
}  // namespace drelk::expr

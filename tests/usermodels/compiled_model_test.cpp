// The user models' own evaluator against muparser: for every expression
// below (every instruction of muparser's programs: its folded constants,
// its products for X^2 to X^4, its c*X + d, the comparisons, the logic,
// ?: nested, every function) and a few hundred abscissae and parameter
// vectors each (ordinary, huge, tiny, signed zeros, infinities, NaN),
// the value of mu::Parser's Eval to the last bit (a NaN for a NaN).
#include "usermodels/compiled_model.h"

#include <gtest/gtest.h>
#include <muParser.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "usermodels/model_parser.h"

namespace drelk {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// A parser of either kind bound to X and A1..A10.
template <class P>
struct Bound {
  P p;
  double X = 1.0;
  std::array<double, 10> A{};
  explicit Bound(const std::string& e) {
    p.DefineVar("X", &X);
    for (int k = 0; k < 10; ++k) p.DefineVar("A" + std::to_string(k + 1), &A[k]);
    p.SetExpr(e);
    A.fill(1.0);
    (void)p.Eval();  // parsed now, as the user models parse
  }
};

// The argument vectors: the special values at X and at every parameter in
// turn, then random ones at several scales.
std::vector<std::array<double, 11>> arguments() {
  std::vector<std::array<double, 11>> v;
  const double special[] = {0.0,  -0.0, 1.0,      -1.0,     0.5,  2.0,    -2.5,
                            3.0,  1e-300, -1e300, 4.9e-324, 1e308, INF, -INF, NaN};
  for (double s : special) {
    for (int at = 0; at < 11; ++at) {
      std::array<double, 11> a;
      a.fill(0.75);
      a[static_cast<std::size_t>(at)] = s;
      v.push_back(a);
    }
  }
  std::mt19937_64 gen(20261221);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double scale : {1.0, 3.0, 1e-3, 40.0, 1e6}) {
    for (int k = 0; k < 60; ++k) {
      std::array<double, 11> a;
      for (double& x : a) x = unit(gen) * scale;
      v.push_back(a);
    }
  }
  return v;
}

TEST(CompiledModel, EveryValueIsMuParsersToTheBit) {
  std::string long_sum = "A1";
  for (int k = 1; k < 300; ++k)
    long_sum += "+" + std::to_string(k) + ".5e-3*X^" + std::to_string(k % 7);
  std::string tower = "X";
  for (int k = 0; k < 40; ++k) tower += "^X";
  const std::string cases[] = {
      // constants and folding
      "1", "-2.5", "2*3+4", "2^10", "_pi*_e", "X*2*3", "2*3*X", "X*(2*3)", "1/3*X",
      "X+1+2", "1+X+2", "-(3*4)+X", "sqrt(2)*X", "sin(1)+cos(X)",
      // a variable times a constant plus a constant, on X and on a parameter
      "2*X+1", "X*2-1", "3*A1+2", "A2*-4-1", "-X", "+X", "-A3", "X*0", "0*X", "X/2+0.5",
      "1-X*3", "2*X+3*X", "A1*2+A1*3", "-X+1",
      // powers: X^2 to X^4 as products, the others by pow
      "X^2", "X^3", "X^4", "X^5", "X^-1", "X^-2", "X^0.5", "X^0", "X^1", "A1^2", "A2^3",
      "A4^4", "(X+1)^4", "(X*A1)^2", "X^A3", "A1^X", "2^X", "X^2^3", "-X^2", "(-X)^3",
      "X^X^A1", tower,
      // operators and their order
      "A1*X/(A2+X)", "A1 + A2*X^A3", "A1*exp(-A2*X)+A3*exp(-A4*X)", "X-A1-A2", "X-(A1-A2)",
      "X/A1/A2", "X/(A1/A2)", "A1*X*X", "A1*(X*X)", "(A1+A2)*(A3-X)/(A4+1e-35)",
      "A1+A2*X+A3*X^2+A4*X^3+A5*X^4+A6*X^5+A7*X^6+A8*X^7+A9*X^8+A10*X^9", long_sum,
      "1/X", "X/0", "0/0*X", "1e308*X*10",
      // an operator whose right operand is pushed just before it
      "A1+X", "A1-X", "A1*X", "A1/X", "A1^X", "X+A1", "X-A1", "X*A1", "X/A1", "A1/A2",
      "A1^A2", "sin(X)+2", "sin(X)-2", "sin(X)*2", "sin(X)/2", "sin(X)^2", "sin(X)^2.5",
      "cos(X)-A1", "exp(X)/X", "(X+A1)*(X-A2)/(A3+X)^A4",
      // comparisons, logic and ?:
      "X<A1", "X<=A1", "X>A1", "X>=A1", "X==A1", "X!=A1", "X<1 && A1>0", "X<1 || A1>0",
      "X && A1", "X || 0", "(X>1)*A1+(X<=1)*A2", "X>1 ? A1 : A2", "X>1 ? A1*X : A2/X",
      "X<0 ? -1 : X==0 ? 0 : 1", "X>1 ? (A1<0 ? A2 : A3) : (A4>0 ? A5 : A6^2)",
      "(X>0 ? X : -X)^0.5 + 1", "A1*(X>2 ? exp(-X) : 1) + A2", "X ? 1 : 2",
      "sum(X>0 ? X : 0, A1, 2)",
      // every function
      "sin(X)", "cos(X)", "tan(X)", "asin(X)", "acos(X)", "atan(X)", "atan2(A1, X)",
      "atan2(X, A1)", "sinh(X)", "cosh(X)", "tanh(X)", "asinh(X)", "acosh(X)", "atanh(X)",
      "log2(X)", "log10(X)", "log(X)", "ln(X)", "exp(X)", "sqrt(X)", "sign(X)", "rint(X)",
      "abs(X)", "sum(X)", "sum(X, A1, A2, A3)", "avg(X, A1)", "avg(1, X, A1, 2, A2)",
      "min(X, A1, A2)", "max(X, A1, -A2)", "min(X)", "max(1, 2)", "exp(-(X-A1)^2/(2*A2^2))",
      "sqrt(A1^2 + X^2) - atan2(X, A2) * log10(abs(A3) + 1)",
  };
  const auto args = arguments();
  for (const std::string& e : cases) {
    Bound<mu::Parser> theirs(e);
    Bound<ModelParser> ours(e);
    CompiledModel c;
    ASSERT_TRUE(c.compile(ours.p, &ours.X, ours.A.data())) << e;
    ASSERT_FALSE(c.empty()) << e;
    // muparser's value at every argument vector, then ours one at a time
    // and in pairs (argument vectors k and k + 1 side by side).
    std::vector<double> want(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) {
      theirs.X = args[k][0];
      for (std::size_t j = 0; j < 10; ++j) theirs.A[j] = args[k][j + 1];
      want[k] = theirs.p.Eval();
    }
    auto check = [&](double got, std::size_t k, const char* how) {
      const auto& a = args[k];
      // A NaN is a NaN: which operand's NaN an operation passes on is the
      // compiler's choice (it may swap the operands of a product), and any
      // NaN stops a fit alike.
      if (std::isnan(want[k])) {
        EXPECT_TRUE(std::isnan(got)) << e << how << " at X = " << a[0] << ": " << got;
        return std::isnan(got);
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want[k]))
          << e << how << " at X = " << a[0] << ", A1 = " << a[1] << ", A2 = " << a[2] << ": "
          << got << " != " << want[k];
      return std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(want[k]);
    };
    for (std::size_t k = 0; k < args.size(); ++k)
      ASSERT_TRUE(check(c.eval(args[k][0], args[k].data() + 1), k, ""));
    for (std::size_t k = 0; k + 1 < args.size(); ++k) {
      const double x[2] = {args[k][0], args[k + 1][0]};
      double v[2] = {0.0, 0.0};
      c.eval_pair(x, args[k].data() + 1, args[k + 1].data() + 1, v);
      ASSERT_TRUE(check(v[0], k, " (first of a pair)"));
      ASSERT_TRUE(check(v[1], k + 1, " (second of a pair)"));
    }
  }
}

// The program reads only X and A1..A10 where the caller has them: the
// values the parser was bound to are not read (changing them changes
// nothing), and the caller's are.
TEST(CompiledModel, ReadsTheCallersValuesOnly) {
  Bound<ModelParser> b("A1*X/(A2+X) + A10");
  CompiledModel c;
  ASSERT_TRUE(c.compile(b.p, &b.X, b.A.data()));
  const std::array<double, 10> a{2.5, 0.8, 0, 0, 0, 0, 0, 0, 0, 0.25};
  b.X = 99.0;
  b.A.fill(-7.0);
  EXPECT_EQ(c.eval(1.2, a.data()), 2.5 * 1.2 / (0.8 + 1.2) + 0.25);
  EXPECT_EQ(c.eval(0.0, a.data()), 0.25);
}

// A program that reads some other value is left to muparser: the model
// stays empty.
TEST(CompiledModel, RefusesAProgramReadingAnotherValue) {
  ModelParser p;
  double X = 1.0, Y = 2.0;
  std::array<double, 10> A{};
  p.DefineVar("X", &X);
  p.DefineVar("Y", &Y);
  p.DefineVar("A1", &A[0]);
  for (const char* e : {"Y", "X*Y", "2*Y+1", "Y^2", "A1 > 0 ? X : Y"}) {
    p.SetExpr(e);
    (void)p.Eval();
    CompiledModel c;
    EXPECT_FALSE(c.compile(p, &X, A.data())) << e;
    EXPECT_TRUE(c.empty()) << e;
  }
  // The same parser on a program of X and A1 only is taken.
  p.SetExpr("A1 > 0 ? X : -X");
  (void)p.Eval();
  CompiledModel c;
  EXPECT_TRUE(c.compile(p, &X, A.data()));
}

}  // namespace
}  // namespace drelk

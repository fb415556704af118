// The parser of the user models against mu::Parser itself: the same
// functions and constants, and for every expression the same value to the
// last bit or the same fault at the same place.
#include "usermodels/model_parser.h"

#include <gtest/gtest.h>
#include <muParser.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace drelk {
namespace {

// Equal sizes and a lookup of each of muparser's names together make the two function tables
// match: a name we lack fails the lookup, an extra one of ours the size.
TEST(ModelParser, HasTheFunctionsAndConstantsOfMuParser) {
  const mu::Parser theirs;
  const ModelParser ours;
  ASSERT_EQ(ours.GetFunDef().size(), theirs.GetFunDef().size());
  for (const auto& [name, callback] : theirs.GetFunDef()) {
    const auto it = ours.GetFunDef().find(name);
    // ASSERT, because the lines below dereference `it`, which must not be the end iterator.
    ASSERT_NE(it, ours.GetFunDef().end()) << name;
    EXPECT_EQ(it->second.GetArgc(), callback.GetArgc()) << name;
    EXPECT_EQ(it->second.GetAddr(), callback.GetAddr()) << name;  // the same function
  }
  // Compares the two maps whole, so a constant's name and its value must both agree.
  EXPECT_EQ(ours.GetConst(), theirs.GetConst());
}

// The outcome of one expression: its value, or the fault's code, position
// and token.
struct Outcome {
  bool ok = false;
  double value = 0.0;
  int results = 0;
  int code = 0, pos = 0;
  std::string token;
};

// One template runs the same steps on either parser, so a difference in outcome comes from the
// parser alone. muparser parses at the first Eval, which is why Eval stands inside the try block
// too.
template <class P>
Outcome evaluate(const std::string& expr) {
  P p;
  double X = 1.7;
  std::array<double, 3> A{0.25, -3.0, 2.0};
  Outcome o;
  try {
    p.DefineVar("X", &X);
    p.DefineVar("A1", &A[0]);
    p.DefineVar("A2", &A[1]);
    p.DefineVar("A3", &A[2]);
    p.SetExpr(expr);
    o.value = p.Eval();
    // Read after Eval, which does the parsing: "A1*X, A2" has 2 results there, and Eval returns
    // the last, -3.
    o.results = p.GetNumResults();
    o.ok = true;
  } catch (const mu::ParserError& e) {
    o.code = e.GetCode();
    o.pos = e.GetPos();
    o.token = e.GetToken();
  }
  return o;
}

TEST(ModelParser, EveryExpressionMeansWhatItMeansToMuParser) {
  // A1 and 299 terms: k = 1 adds +1.5e-3*X^1, k = 7 adds +7.5e-3*X^0.
  std::string long_sum = "A1";
  for (int k = 1; k < 300; ++k) long_sum += "+" + std::to_string(k) + ".5e-3*X^" + std::to_string(k % 7);
  const std::string cases[] = {
      // numbers in every form muparser's stream reads, and some it does not
      "1", "0", "007", ".5", "5.", "1e5", "1E-5", "1.5e+3", "2.5E308", "1e-400", "4.9e-324",
      "1e400", "-1e400*X", "2E", "2Ex", "2e+", "1.5.3", ".", "0x10", "1 2", "12abc", "1e5e3",
      "-5", "+5", "- 5", "-.5e-1", "3*-2", "2^-1",
      // operators, functions, constants, names
      "2^3^2", "-2^2", "-X^2", "X^A3^A1", "A1*X/(A2+X)", "sin(X)^2+cos(X)^2",
      "atan2(A1, X)", "sum(1, 2, 3)", "avg(X, A1)", "min(X, 2, -1)", "max(1)", "_pi*_e",
      "X>1 ? A1 : A2", "X<=1 || A1!=0", "X==1.7 && A3>=2", "ln(X)-log(X)", "log10(1000)",
      "log2(8)", "rint(2.5)", "sign(-X)", "abs(A2)", "sqrt(-1)", "exp(710)", "tanh(X)",
      "asinh(X)+acosh(X)+atanh(0.5)", "A1*X, A2", "3 % 2", "x", "A11", "sin", "sin(X",
      "(X))", "X +", "", "#", "A1*X # c", "1/0", long_sum,
  };
  for (const std::string& e : cases) {
    const Outcome a = evaluate<mu::Parser>(e);
    const Outcome b = evaluate<ModelParser>(e);
    // Stops here when just one parser accepts, as the fields compared below mean something only if
    // both took the same path.
    ASSERT_EQ(b.ok, a.ok) << e << ": muparser code " << a.code;
    if (a.ok) {
      EXPECT_EQ(b.results, a.results) << e;
      if (std::isnan(a.value)) {
        EXPECT_TRUE(std::isnan(b.value)) << e;
      } else {
        // Compares bytes, since == would take -0.0 for 0.0.
        EXPECT_EQ(std::memcmp(&a.value, &b.value, sizeof a.value), 0)
            << e << ": " << b.value << " != " << a.value;
      }
    } else {
      EXPECT_EQ(b.code, a.code) << e;
      EXPECT_EQ(b.pos, a.pos) << e;
      EXPECT_EQ(b.token, a.token) << e;
    }
  }
}

TEST(ModelParser, ReadsANumberAndItsLength) {
  struct Case {
    const char* text;
    int length;  // 0: no number
    double value;
  };
  // Underflow is a number and overflow is not: 1e-400 reads as 0.0 over 6 characters, 1e400 is
  // refused. An exponent without digits refuses the whole text (2E), while 0x1A ends after its 0.
  const Case cases[] = {
      {"12*X", 2, 12.0},       {"1.5e3)", 5, 1500.0}, {".25+", 3, 0.25},
      {"5.", 2, 5.0},          {"-2^2", 2, -2.0},     {"1e-400", 6, 0.0},
      {"4.9e-324", 8, 4.9e-324}, {"1e400", 0, 0.0},   {"2E", 0, 0.0},
      {"2e+x", 0, 0.0},        {"X1", 0, 0.0},        {".e5", 0, 0.0},
      {"+", 0, 0.0},           {"0x1A", 1, 0.0},      {"7,8", 1, 7.0},
  };
  for (const Case& c : cases) {
    // Starts away from 0 to show that the length is added to the position: "12*X" must end at 5.
    // No case has the value -1, so a v still at -1.0 was not written.
    int pos = 3;
    double v = -1.0;
    const int got = ModelParser::read_number(c.text, &pos, &v);
    EXPECT_EQ(got, c.length > 0 ? 1 : 0) << c.text;
    EXPECT_EQ(pos, 3 + c.length) << c.text;
    if (c.length > 0) {
      EXPECT_EQ(v, c.value) << c.text;
    } else {
      EXPECT_EQ(v, -1.0) << c.text;
    }
  }
}

}  // namespace
}  // namespace drelk

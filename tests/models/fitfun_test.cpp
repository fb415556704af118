/*
 * Checks FITFUN, which picks a model by NF and evaluates it at P.XF with the parameters P.A. The
 * tests build a Problem with with_model, call FITFUN on a Capture console and compare both the
 * value and the console text, because a wrong choice can end in a message, a pause, a stop or an
 * exception. The predicate model_defined_at is held to the same exponent limits as the guard in
 * FITFUN, so the two have to change together.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/capture.h"
#include "models/models.h"

namespace drelk {
namespace {

using testing::Capture;
using testing::count_of;
using testing::on_console;

// A may list more values than NP; the surplus ones show that the model does not read them.
struct ModelCase {
  const char* what;
  int NF, NP;
  std::vector<double> A;
  double X;
  double expected;
};

// Moves the 0-based list into the 1-based P.A. Parameters that are not listed keep the value a new
// Problem gives them.
Problem with_model(int NF, int NP, const std::vector<double>& A, double X) {
  Problem P;
  P.NF = NF;
  P.NP = NP;
  for (std::size_t k = 0; k < A.size(); ++k) P.A(static_cast<int>(k) + 1) = A[k];
  P.XF = X;
  return P;
}

TEST(Fitfun, ModelValues) {
  // Ten coefficients of 1 at x = 2 sum to 2**10 - 1 = 1023. The full rational case has the
  // numerator 1 + 1 + 2*2 + 0*4 + 1*8 = 14, where the leading 1 is a constant and A1 is absent,
  // and the denominator 3 + 1*2 + 2*4 = 13, which starts at A6. With NP = 3 the denominator falls
  // back on A3, giving (1 + 1 + 2) / 2 = 2.
  const std::vector<ModelCase> cases = {
      {"constant", 1, 1, {7, 5, 5}, 3.0, 7.0},
      {"quadratic", 1, 3, {1, 2, 3}, 2.0, 1 + 2 * 2 + 3 * 4},
      {"NF 0 is the polynomial", 0, 3, {1, 2, 3}, 2.0, 17.0},
      {"NF 11 is the polynomial", 11, 3, {1, 2, 3}, 2.0, 17.0},
      {"negative NF is the polynomial", -4, 3, {1, 2, 3}, 2.0, 17.0},
      {"NF 6 is the polynomial", 6, 3, {1, 2, 3}, 2.0, 17.0},
      {"degree 9", 1, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2.0, 1023.0},
      {"no coefficient", 1, 0, {4, 4}, 2.0, 0.0},
      {"one exponential, odd NP ignores A3", 2, 3, {2, 0.5, 99}, 2.0, 2 * std::exp(-1.0)},
      {"two exponentials", 2, 4, {2, 0.5, 3, 0.25}, 4.0, 2 * std::exp(-2.0) + 3 * std::exp(-1.0)},
      {"exponent exactly 200", 2, 2, {1.5, 100}, 2.0, 1.5 * std::exp(-200.0)},
      {"exponent exactly -200", 2, 2, {1.5, -100}, 2.0, 1.5 * std::exp(200.0)},
      {"NP 1 has no pair", 2, 1, {5}, 2.0, 0.0},
      {"time constant", 3, 2, {2, 4}, 8.0, 2 * std::exp(-2.0)},
      {"rational, A1 never enters", 4, 6, {123, 0, 0, 0, 0, 2}, 7.0, 0.5},
      {"rational, full", 4, 8, {9, 1, 2, 0, 1, 3, 1, 2}, 2.0, 14.0 / 13.0},
      {"rational, NP 3 shares A3", 4, 3, {0, 1, 2, 0, 0}, 1.0, 2.0},
      {"power law", 5, 3, {1, 2, 0.5}, 4.0, 5.0},
      {"power law, negative exponent", 5, 3, {0, 3, -2}, 2.0, 0.75},
  };
  for (const auto& c : cases) {
    Capture cap;
    Problem P = with_model(c.NF, c.NP, c.A, c.X);
    // FITFUN gets the Problem by reference; the copy shows that an evaluation leaves the abscissa
    // and the parameters alone.
    const Problem before = P;
    const double y = FITFUN(P, cap.io());
    EXPECT_DOUBLE_EQ(y, c.expected) << c.what;
    EXPECT_EQ(P.XF, before.XF) << c.what;
    EXPECT_EQ(P.A, before.A) << c.what;
    EXPECT_EQ(cap.console(), "") << c.what;
  }
}

TEST(Fitfun, RationalWithoutCoefficientsDividesByTheTinyConstant) {
  Capture cap;
  // The numerator is 1 + A2 = 2, and with no denominator coefficient only the tiny constant is
  // left to divide by.
  Problem P = with_model(4, 0, {0, 1, 0, 0, 0}, 3.0);
  EXPECT_DOUBLE_EQ(FITFUN(P, cap.io()), 2.0 / 1.0E-35);
}

// The exponent guard: the argument, the range message with its blank
// tail record, and the orderly stop.
std::string guard_stop_text(int K, double T) {
  // The argument record is laid out by render_free, so its number format is not repeated here; the
  // collected records then go through on_console with the message.
  struct Collect : RecordSink {
    std::vector<std::string> recs;
    void record(std::string_view r) override { recs.emplace_back(r); }
  } free_rec;
  const Value vals[] = {Value(K), Value(T)};
  render_free(vals, free_rec);
  std::vector<std::string> recs = free_rec.recs;
  // The run of 23 blanks inside the word is part of the expected record, since the whole text is
  // compared.
  recs.push_back("     PARAMETER OUT OF RANGE; RESTA" + std::string(23, ' ') +
                 "RT PROGRAM WITH BETTER CHOICE");
  recs.push_back("");
  return on_console(recs) + "\r\nStop - Program terminated.\r\n";
}

// K is the 1-based index of the offending rate or time constant, which the message prints: 2 for
// the first pair, 4 for the second.
struct GuardCase {
  const char* what;
  int NF, NP;
  std::vector<double> A;
  double X;
  int K;
};

TEST(Fitfun, ExponentGuardStops) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The limits are exclusive: 100.25 * 2 = 200.5 stops. A zero time constant gives infinity at x =
  // 3 but 0/0, a NaN, at x = 0. A plain test for "above 200" is false for a NaN, so the guard has
  // to refuse it as well.
  const std::vector<GuardCase> cases = {
      {"just above 200", 2, 2, {1, 100.25}, 2.0, 2},
      {"below -200", 2, 2, {1, -150}, 2.0, 2},
      {"second pair", 2, 4, {1, 0.1, 1, 300}, 1.0, 4},
      {"NaN rate", 2, 2, {1, nan}, 1.0, 2},
      {"time constant", 3, 2, {1, 0.01}, 3.0, 2},
      {"zero time constant", 3, 2, {1, 0}, 3.0, 2},
      {"zero time constant at zero", 3, 2, {1, 0}, 0.0, 2},
  };
  for (const auto& c : cases) {
    Capture cap;
    Problem P = with_model(c.NF, c.NP, c.A, c.X);
    // Rates multiply x, time constants divide it; T must be formed as the model forms it for the
    // printed digits to agree.
    const double T = (c.NF == 2) ? P.A(c.K) * c.X : c.X / P.A(c.K);
    // The predicate the checks use to stay clear of the stop.
    EXPECT_FALSE(model_defined_at(P, c.X)) << c.what;
    EXPECT_THROW(FITFUN(P, cap.io()), StopProgram) << c.what;
    EXPECT_EQ(cap.console(), guard_stop_text(c.K, T)) << c.what;
  }
}

TEST(Fitfun, ModelDefinedInsideTheExponentRange) {
  // Exactly 200 and -200 are inside; every other model is defined anywhere.
  EXPECT_TRUE(model_defined_at(with_model(2, 2, {1, 100}, 0.0), 2.0));
  // The second argument is the abscissa tested, not the XF of 0 stored in the Problem. Here the
  // second pair reaches -100 * 2 = -200, the lower limit itself.
  EXPECT_TRUE(model_defined_at(with_model(2, 4, {1, 0.1, 1, -100}, 0.0), 2.0));
  EXPECT_TRUE(model_defined_at(with_model(3, 2, {1, 0.01}, 0.0), 2.0));
  // The polynomial overflows here and still counts as defined: the predicate is about the exponent
  // guard, not about a finite value.
  EXPECT_TRUE(model_defined_at(with_model(1, 3, {1, 1e300, 1e300}, 0.0), 1e300));
  EXPECT_TRUE(model_defined_at(with_model(5, 3, {1, 1, 1}, 0.0), -1.0));
}

TEST(Fitfun, ExponentGuardShowsTheArgument) {
  Capture cap;
  Problem P = with_model(2, 2, {1, 100.25}, 2.0);
  EXPECT_THROW(FITFUN(P, cap.io()), StopProgram);
  const std::string text = cap.console();
  // Looks for literal text, as a check that does not depend on render_free, which guard_stop_text
  // uses for its own expectation.
  EXPECT_NE(text.find("          2"), std::string::npos) << text;
  EXPECT_NE(text.find("200.5"), std::string::npos) << text;
}

TEST(Fitfun, PolynomialAboveTenParametersPausesAndUsesTen) {
  // Two empty lines, one to answer the pause of each call.
  Capture cap("\n\n");
  Problem P = with_model(1, 11, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 2.0);
  EXPECT_EQ(FITFUN(P, cap.io()), 1023.0);
  // NF = 0 also means the polynomial, so it must meet the same limit on NP.
  P.NF = 0;
  EXPECT_EQ(FITFUN(P, cap.io()), 1023.0);
  EXPECT_EQ(count_of(cap.console(), "NP MUST BE < 11"), 2);
}

TEST(Fitfun, PowerLawAboveThreeParametersPausesEveryTime) {
  Capture cap("\n\n");
  // The fourth value 77 must not enter: 1 + 2 * 4**0.5 = 5, and at x = 9 the result is 1 + 2 * 3 =
  // 7.
  Problem P = with_model(5, 4, {1, 2, 0.5, 77}, 4.0);
  EXPECT_EQ(FITFUN(P, cap.io()), 5.0);
  P.XF = 9.0;
  EXPECT_EQ(FITFUN(P, cap.io()), 7.0);
  EXPECT_EQ(count_of(cap.console(), "NP MUST BE < 4"), 2);
}

TEST(Fitfun, EmptySlotsSayBadFunctionChoiceAtEveryCall) {
  for (int NF : {7, 8, 9, 10}) {
    Capture cap;
    Problem P = with_model(NF, 2, {1, 2}, 3.0);
    // Called twice because the message belongs to every evaluation, and the value 0 lets the
    // caller go on.
    EXPECT_EQ(FITFUN(P, cap.io()), 0.0);
    EXPECT_EQ(FITFUN(P, cap.io()), 0.0);
    EXPECT_EQ(cap.console(), on_console({" BAD FUNCTION CHOICE", " BAD FUNCTION CHOICE"})) << NF;
  }
}

// A user model for slot 7 (A1 + A2*x), none for slot 8, and a slot 9 that
// gives a NaN.
bool user_models(const void*, int slot, double x, const double* a, double* value) {
  // The array a is 0-based, so a[0] is A1. Returning true says that *value was set, even to a NaN;
  // false says that the slot has no model.
  if (slot == 7) {
    *value = a[0] + a[1] * x;
    return true;
  }
  if (slot == 9) {
    *value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

TEST(Fitfun, UserModels) {
  Capture cap;
  Problem P = with_model(7, 2, {1, 2}, 3.0);
  P.USERM.eval = user_models;
  EXPECT_EQ(FITFUN(P, cap.io()), 7.0);
  EXPECT_EQ(cap.console(), "");

  // An evaluator that declines a slot is treated like having no evaluator: the message and the
  // value 0.
  P.NF = 8;
  EXPECT_EQ(FITFUN(P, cap.io()), 0.0);
  EXPECT_EQ(cap.console(), on_console({" BAD FUNCTION CHOICE"}));

  P.NF = 9;
  // Caught by hand rather than with EXPECT_THROW, since the slot and the abscissa carried by the
  // exception are checked too.
  try {
    FITFUN(P, cap.io());
    ADD_FAILURE() << "no ModelValueError";
  } catch (const ModelValueError& e) {
    EXPECT_EQ(e.slot, 9);
    EXPECT_EQ(e.x, 3.0);
  }
}

}  // namespace
}  // namespace drelk

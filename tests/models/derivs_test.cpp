/*
 * Checks the two derivative routines, DERXE for the slope in x and DERPAR for the slopes in the
 * parameters, which difference the fitting function on both sides of a point. The tests fill a
 * Problem by hand, pass it with a Capture console and compare the slopes with derivatives worked
 * out on paper. They also read the cells the routines share through the Problem, since XF and the
 * parameters are moved for the evaluations and must come back unchanged. Where the single
 * evaluations matter, a Recorder takes the place of the model.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "models/capture.h"
#include "models/models.h"
#include "models/recorder.h"

namespace drelk {
namespace {

using testing::Capture;
using testing::on_console;
using testing::Recorder;

// The polynomial 1 + 2x + 3x**2 at abscissa XF. N and XA are left to the caller.
Problem quadratic(double XF) {
  Problem P;
  P.NF = 1;
  P.NP = 3;
  P.A(1) = 1;
  P.A(2) = 2;
  P.A(3) = 3;
  P.FAC = 1.0E-4;
  P.XF = XF;
  return P;
}

// The same polynomial written out independently of FITFUN; its coefficients must stay in step with
// those in quadratic().
double quad(double X) { return 1.0 + X * (2.0 + X * 3.0); }

TEST(Derxe, CentralDifferenceOfAPolynomial) {
  Capture cap;
  Problem P = quadratic(2.0);
  P.N = 1;
  P.XA(1) = 2.0;
  double DYDX = 0;
  DERXE(P, cap.io(), P.XA, DYDX, 1);
  // A central difference has no truncation error on a quadratic, so the tolerance only has to
  // cover rounding. The slope is 2 + 6x = 14 at x = 2.
  EXPECT_NEAR(DYDX, 2 + 2 * 3 * 2, 1.0E-9);
  // The step is FAC times the size of the abscissa: 1.0E-4 * 2 = 2.0E-4. FM and FP keep the model
  // values one step below and one step above.
  EXPECT_EQ(P.HX, 2.0E-4);
  EXPECT_DOUBLE_EQ(P.FM, quad(2.0 - 2.0E-4));
  EXPECT_DOUBLE_EQ(P.FP, quad(2.0 + 2.0E-4));
  EXPECT_EQ(P.XF, 2.0);
  EXPECT_EQ(cap.console(), "");
}

TEST(Derxe, NegativeAbscissaTakesAPositiveStep) {
  Capture cap;
  Problem P = quadratic(-3.0);
  P.N = 1;
  double DYDX = 0;
  DERXE(P, cap.io(), P.XA, DYDX, 1);
  EXPECT_NEAR(DYDX, 2 + 6 * -3.0, 1.0E-9);
  // XA is not filled here, so the scale 3 comes from XF. Its sign is dropped; a negative step
  // would put FM above the point and FP below it.
  EXPECT_EQ(P.HX, 3.0 * 1.0E-4);
  EXPECT_EQ(P.XF, -3.0);
}

struct ZeroCase {
  const char* what;
  std::vector<double> XARR;
  int I;
  double step;  // expected HX
};

// The next non-zero abscissa after the zero one gives the scale; with
// none after it, the nearest one before it.
TEST(Derxe, ZeroAbscissaBorrowsTheNextNonZeroOneOrElseThePreviousOne) {
  // In {7, -6, 0, 0} with I = 4 nothing follows, so the search goes back over the zero at 3 and
  // stops at -6: the step is 6.0E-4, not 7.0E-4 from the first entry.
  const std::vector<ZeroCase> cases = {
      {"next but one", {0, 0, 5}, 1, 5.0 * 1.0E-4},
      {"negative neighbour", {0, -8, 5}, 1, 8.0 * 1.0E-4},
      {"earlier ones are ignored", {9, 0, 0, 2}, 2, 2.0 * 1.0E-4},
      {"last: the one before", {4, 0}, 2, 4.0 * 1.0E-4},
      {"zeros after it: the one before", {3, 0, 0}, 2, 3.0 * 1.0E-4},
      {"last: the nearest before", {7, -6, 0, 0}, 4, 6.0 * 1.0E-4},
      {"last: the nearest non-zero before", {7, 0, 0}, 3, 7.0 * 1.0E-4},
  };
  for (const auto& c : cases) {
    Capture cap;
    Problem P = quadratic(0.0);
    P.N = static_cast<int>(c.XARR.size());
    for (int J = 1; J <= P.N; ++J) P.XA(J) = c.XARR[static_cast<std::size_t>(J - 1)];
    double DYDX = 0;
    DERXE(P, cap.io(), P.XA, DYDX, c.I);
    EXPECT_DOUBLE_EQ(P.HX, c.step) << c.what;
    // The slope at 0 is A2 = 2 whichever neighbour lends the scale, so only HX and FM can reveal a
    // wrong choice.
    EXPECT_NEAR(DYDX, 2.0, 1.0E-9) << c.what;
    EXPECT_DOUBLE_EQ(P.FM, quad(-c.step)) << c.what;
    EXPECT_EQ(P.XF, 0.0) << c.what;
  }
}

TEST(Derxe, ZeroAbscissaStopsOnlyWhenEveryAbscissaIsZero) {
  const std::vector<std::vector<double>> arrays = {{0, 0}, {0, 0, 0}, {0}};
  const std::string expected =
      on_console({"", "          ERROR IN DERXE"}) + "\r\nStop - Program terminated.\r\n";
  for (const auto& xs : arrays) {
    Capture cap;
    Problem P = quadratic(0.0);
    P.N = static_cast<int>(xs.size());
    for (int J = 1; J <= P.N; ++J) P.XA(J) = xs[static_cast<std::size_t>(J - 1)];
    double DYDX = 0;
    // With three zeros the middle one is taken, so that the search fails in both directions;
    // otherwise there is nothing after the point.
    const int I = (P.N == 3) ? 2 : P.N;  // the last one, or one within
    EXPECT_THROW(DERXE(P, cap.io(), P.XA, DYDX, I), StopProgram);
    EXPECT_EQ(cap.console(), expected);
  }
}

TEST(Derxe, ZeroFacGivesAZeroSlope) {
  Capture cap;
  Problem P = quadratic(2.0);
  P.N = 1;
  P.FAC = 0.0;
  // Starts at 99 so that a slope left unwritten is noticed. A zero step would make the quotient
  // 0/0, yet the result must be exactly 0 and not a NaN.
  double DYDX = 99;
  DERXE(P, cap.io(), P.XA, DYDX, 1);
  EXPECT_EQ(DYDX, 0.0);
  EXPECT_EQ(P.HX, 0.0);
}

// DERPAR: the steps it takes, seen from inside the model.
TEST(Derpar, StepsAreRelativeExceptAtZero) {
  struct StepCase {
    double A2;
    double up;  // the step of the second (K = 2) evaluation
  };
  // A zero parameter takes FAC itself as its step. Other steps keep the parameter's sign, unlike
  // those of DERXE: -3 gives -3.0E-4, so its first evaluation lies above A2.
  for (const StepCase c : {StepCase{0.0, 1.0E-4}, StepCase{-3.0, -3.0 * 1.0E-4},
                           StepCase{2.5, 2.5 * 1.0E-4}}) {
    Capture cap;
    Recorder rec;
    Problem P;
    rec.attach(P);
    P.NP = 2;
    P.FAC = 1.0E-4;
    P.A(1) = 1.0;
    P.A(2) = c.A2;
    P.XF = 3.0;
    ParArray DFDA;
    DERPAR(P, cap.io(), DFDA);
    // Two evaluations for each of the two parameters: calls 0 and 1 move A1, calls 2 and 3 move
    // A2.
    ASSERT_EQ(rec.calls, 4);
    EXPECT_NEAR(rec.par(2, 2) - c.A2, -c.up, 1.0E-15) << c.A2;  // K = 1 first
    EXPECT_NEAR(rec.par(3, 2) - c.A2, c.up, 1.0E-15) << c.A2;
    // A1 must be back at its own value before A2 is moved, or the differences would mix.
    EXPECT_EQ(rec.par(2, 1), 1.0);
    EXPECT_NEAR(DFDA(1), 1.0, 1.0E-9);
    EXPECT_NEAR(DFDA(2), 3.0, 1.0E-9) << c.A2;  // the linear model's slope in A2
    EXPECT_EQ(P.A(2), c.A2);
  }
}

TEST(Derpar, FixedParameterIsSkippedAndKeepsItsEntry) {
  Capture cap;
  Recorder rec;
  Problem P;
  rec.attach(P);
  P.NP = 3;
  P.NOUT = 1;
  P.IOUT(1) = 2;
  P.FAC = 1.0E-4;
  P.A(1) = 0.5;
  P.A(2) = 2.0;
  P.A(3) = -1.5;
  P.XF = 2.0;
  ParArray DFDA;
  // The marker 99 shows which entries DERPAR writes.
  DFDA.fill(99.0);
  DERPAR(P, cap.io(), DFDA);
  // Only the two free parameters cost evaluations; the fixed one is neither moved nor evaluated
  // for.
  EXPECT_EQ(rec.calls, 4);
  EXPECT_NEAR(DFDA(1), 1.0, 1.0E-9);
  EXPECT_EQ(DFDA(2), 99.0);
  EXPECT_NEAR(DFDA(3), 4.0, 1.0E-8);  // d/dA3 of A3*x**2 at x = 2
  EXPECT_EQ(DFDA(4), 99.0);           // beyond NP nothing is written
  for (int C = 0; C < 4; ++C) EXPECT_EQ(rec.par(C, 2), 2.0);
}

TEST(Derpar, RestoresParametersAndAbscissaBitForBit) {
  Capture cap;
  Problem P;
  P.NF = 2;
  P.NP = 6;
  P.FAC = 1.0E-4;
  // Most of these values have no exact binary form, so adding a step and subtracting it again
  // could change the last bit. The exact comparisons below demand that the saved value is put
  // back. A(7) lies beyond NP and must survive too.
  const double vals[] = {0.1, 1.0 / 3.0, -2.7, 0.0123456789, 1.0E-10, 7.0 / 9.0};
  for (int K = 1; K <= 6; ++K) P.A(K) = vals[K - 1];
  P.A(7) = 0.3;
  P.XF = 1.0 / 7.0;
  const Problem before = P;
  ParArray DFDA;
  DERPAR(P, cap.io(), DFDA);
  EXPECT_EQ(P.A, before.A);
  EXPECT_EQ(P.XF, before.XF);
  // d/dA1 of A1*exp(-A2*x) is exp(-A2*x).
  EXPECT_NEAR(DFDA(1), std::exp(-vals[1] / 7.0), 1.0E-9);
  double DYDX = 0;
  P.N = 1;
  DERXE(P, cap.io(), P.XA, DYDX, 1);
  EXPECT_EQ(P.A, before.A);
  EXPECT_EQ(P.XF, before.XF);
}

TEST(Derpar, ZeroFacGivesZeroDerivatives) {
  Capture cap;
  Problem P = quadratic(2.0);
  P.FAC = 0.0;
  ParArray DFDA;
  DFDA.fill(5.0);
  DERPAR(P, cap.io(), DFDA);
  EXPECT_EQ(DFDA(1), 0.0);
  EXPECT_EQ(DFDA(2), 0.0);
  EXPECT_EQ(DFDA(3), 0.0);
}

}  // namespace
}  // namespace drelk

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "models/capture.h"
#include "models/models.h"
#include "models/recorder.h"

namespace drelk {
namespace {

using testing::Capture;
using testing::Recorder;

// y = A1 + A2*x through the polynomial, unit weights.
Problem line_problem() {
  Problem P;
  P.NF = 1;
  P.NP = 2;
  P.A(1) = 0.0;
  P.A(2) = 1.0;
  P.FAC = 1.0E-4;
  return P;
}

// y = x**2 through the polynomial.
Problem square_problem() {
  Problem P;
  P.NF = 1;
  P.NP = 3;
  P.A(3) = 1.0;
  P.FAC = 1.0E-4;
  return P;
}

void set_obs(Problem& P, int I, double x, double y, double wx, double wy) {
  P.XA(I) = x;
  P.XD(I) = x;
  P.YD(I) = y;
  P.WX(I) = wx;
  P.WY(I) = wy;
}

TEST(Sscalc, OneNewtonStepOnAStraightLine) {
  Capture cap;
  Problem P = line_problem();
  P.N = 1;
  set_obs(P, 1, 1.0, 3.0, 1.0, 1.0);
  SSCALC(P, cap.io(), P.WX, P.WY);
  // B = 1, C2 = 0, R = 2: DELTA = (0 + 2)/(1 + 1) = 1.
  EXPECT_NEAR(P.XN(1), 2.0, 1.0E-9);
  EXPECT_NEAR(P.RX(1), -1.0, 1.0E-9);
  EXPECT_NEAR(P.RY(1), 1.0, 1.0E-9);
  EXPECT_NEAR(P.SSX, 1.0, 1.0E-9);
  EXPECT_NEAR(P.SSY, 1.0, 1.0E-9);
  EXPECT_EQ(P.XF, P.XN(1));
  EXPECT_EQ(P.XA(1), 1.0);  // adopting XN is the caller's business
  EXPECT_EQ(cap.console(), "");
}

TEST(Sscalc, CurvatureEntersTheDenominator) {
  // f = x**2 at x = 1, y = 1.5: B = 2, C2 = 2, R = 0.5,
  // DELTA = (0 + 0.5*2)/(1 + (4 - 0.5*2)) = 0.25, a step downhill.
  Capture cap;
  Problem P = square_problem();
  P.N = 1;
  set_obs(P, 1, 1.0, 1.5, 1.0, 1.0);
  SSCALC(P, cap.io(), P.WX, P.WY);
  EXPECT_NEAR(P.XN(1), 1.25, 1.0E-8);
  EXPECT_NEAR(P.RX(1), -0.25, 1.0E-8);
  EXPECT_NEAR(P.RY(1), 1.5 - 1.5625, 1.0E-8);
}

// f = 10 for x > 0, else 0: every step to the right lands on the upper
// branch, however small.
bool step_model(const void*, int, double x, const double*, double* value) {
  *value = x > 0.0 ? 10.0 : 0.0;
  return true;
}

struct GuardCase {
  const char* what;
  bool step;        // the step model instead of f = x**2
  double x, y;      // the observation, also the current abscissa
  double DELTA;     // the move of the abscissa
  int evals;        // model evaluations at this observation
};

TEST(Sscalc, TheAdjustmentNeverGoesUphill) {
  const GuardCase cases[] = {
      // Distance (1 - X)**2 + (3 - X**2)**2 = 4 at X = 1. The full step
      // DELTA = (2*2)/(1 + 4 - 2*2) = 4 lands at 500, half of it at 40,
      // a quarter at 2 < 4: two halvings.
      {"uphill step halved", false, 1.0, 3.0, 1.0, 6},
      // B = 0.2, C2 = 2, R = 2.99: 1 + 0.04 - 5.98 < 0, the full step would
      // head for the maximum at X = 0; the Gauss-Newton denominator 1.04
      // gives 0.598/1.04, downhill (8.9401 to 6.80).
      {"non-positive denominator", false, 0.1, 3.0, 0.598 / 1.04, 4},
      // y = 0.5 between the branches at x = 0: every move to the right is
      // uphill (90.25 > 0.25); after 60 halvings the abscissa stays. Two
      // evaluations for the slope (its step is taken from the next
      // abscissa), F0, F1 and the 60 halvings.
      {"always uphill", true, 0.0, 0.5, 0.0, 64},
  };
  for (const auto& c : cases) {
    Capture cap;
    Problem P = square_problem();
    P.N = 2;
    set_obs(P, 1, c.x, c.y, 1.0, 1.0);
    set_obs(P, 2, 1.0, 1.0, 1.0, 1.0);
    if (c.step) {
      P.NF = 7;
      P.USERM.eval = &step_model;
    }
    P.EVAL_LIMIT = 1000;  // counts the evaluations
    const Adjustment ADJ = ADJUST(P, cap.io(), 1, 1.0, 1.0);
    EXPECT_NEAR(ADJ.DELTA, c.DELTA, 1.0E-6) << c.what;
    const double X = c.x + ADJ.DELTA;
    EXPECT_NEAR(ADJ.F1, c.step ? (X > 0.0 ? 10.0 : 0.0) : X * X, 1.0E-12) << c.what;
    EXPECT_EQ(P.EVALS, c.evals) << c.what;
    EXPECT_EQ(cap.console(), "") << c.what;
    // SSCALC takes the same step.
    SSCALC(P, cap.io(), P.WX, P.WY);
    EXPECT_EQ(P.XN(1), c.x + ADJ.DELTA) << c.what;
    EXPECT_EQ(P.RY(1), c.y - ADJ.F1) << c.what;
  }
}

TEST(Sscalc, WellPosedPointsTakeThePlainNewtonStep) {
  // Points scattered a few sigma around a polynomial, an exponential and a
  // power law, from their own abscissae and from abscissae half-way
  // adjusted: neither safeguard acts, and the step is the plain Newton
  // step (WX*(x - X) + WY*R*B) / (WX + WY*(B**2 - R*C2)) to the last bit.
  struct Model {
    int NF, NP;
    double A[3];
    double x0, x1;
  };
  const Model models[] = {{1, 3, {1.0, 0.5, 0.2}, -3.0, 3.0},
                          {2, 2, {10.0, 0.7, 0.0}, 0.1, 5.0},
                          {5, 3, {0.5, 2.0, 0.6}, 0.5, 50.0}};
  std::uint64_t seed = 7;
  auto uniform = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / 9007199254740992.0;
  };
  Capture cap;
  for (const Model& m : models) {
    for (int k = 0; k < 200; ++k) {
      Problem P;
      P.NF = m.NF;
      P.NP = m.NP;
      for (int j = 1; j <= m.NP; ++j) P.A(j) = m.A[j - 1];
      P.FAC = 1.0E-4;
      P.N = 1;
      const double xt = m.x0 + (m.x1 - m.x0) * uniform();
      P.XF = xt;
      const double yt = FITFUN(P, cap.io());
      const double sx = 0.01 * (std::fabs(xt) + 1.0), sy = 0.02 * (std::fabs(yt) + 0.1);
      const double x = xt + 3.0 * sx * (2.0 * uniform() - 1.0);
      const double y = yt + 3.0 * sy * (2.0 * uniform() - 1.0);
      const double wx = 1.0 / (sx * sx), wy = 1.0 / (sy * sy);
      set_obs(P, 1, x, y, wx, wy);
      if (k % 2 == 1) P.XA(1) = 0.5 * (x + xt);
      // The plain step from the same differences.
      P.XF = P.XA(1);
      double B = 0.0;
      DERXE(P, cap.io(), P.XA, B, 1);
      const double F0 = FITFUN(P, cap.io());
      const double C2 = 2.0 * (P.HX * B + P.FM - F0) / (P.HX * P.HX);
      const double R = y - F0;
      const double plain = (wx * (x - P.XA(1)) + wy * R * B) / (wx + wy * (B * B - R * C2));
      const Adjustment ADJ = ADJUST(P, cap.io(), 1, wx, wy);
      ASSERT_EQ(ADJ.DELTA, plain) << m.NF << " " << k;
    }
  }
  EXPECT_EQ(cap.console(), "");
}

TEST(Sscalc, SumsOverObservationsWithTheirWeights) {
  Capture cap;
  Problem P = line_problem();
  P.N = 2;
  set_obs(P, 1, 1.0, 3.0, 1.0, 1.0);
  set_obs(P, 2, 2.0, 1.0, 3.0, 1.0);
  SSCALC(P, cap.io(), P.WX, P.WY);
  // Second point: R = -1, DELTA = (0 - 1)/(3 + 1) = -0.25.
  EXPECT_NEAR(P.XN(2), 1.75, 1.0E-9);
  EXPECT_NEAR(P.RX(2), 0.25, 1.0E-9);
  EXPECT_NEAR(P.RY(2), -0.75, 1.0E-9);
  EXPECT_NEAR(P.SSX, 1.0 + 3.0 * 0.0625, 1.0E-9);
  EXPECT_NEAR(P.SSY, 1.0 + 0.5625, 1.0E-9);
  EXPECT_EQ(P.XF, P.XN(2));
}

TEST(Sscalc, ExactYPutsTheWholeMisfitInX) {
  Capture cap;
  Problem P = line_problem();
  P.N = 2;
  set_obs(P, 1, 1.0, 3.0, 1.0, 1.0);
  set_obs(P, 2, 2.0, 5.0, 0.5, 0.5E+20);  // WY/WX = 1.0E+20
  SSCALC(P, cap.io(), P.WX, P.WY);
  EXPECT_EQ(P.RY(2), 0.0);
  EXPECT_NEAR(P.SSY, 1.0, 1.0E-9);  // the first point only
  EXPECT_NEAR(P.RX(2), -3.0, 1.0E-6);
  EXPECT_NEAR(P.SSX, 1.0 + 0.5 * 9.0, 1.0E-5);
}

TEST(Sscalc, WithoutADenominatorTheAbscissaStays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // WX + WY*(B**2 - R*C2) = 1 - 1*(1 - 0) = 0, the Gauss-Newton
  // WX + WY*B**2 as well; and a NaN weight.
  for (const double wy : {-1.0, nan}) {
    Capture cap;
    Problem P = line_problem();
    P.FAC = 0.0001220703125;  // 2**-13: B = 1 and C2 = 0 exactly at x = 1
    P.N = 1;
    set_obs(P, 1, 1.0, 3.0, 1.0, wy);
    P.XD(1) = 1.5;
    SSCALC(P, cap.io(), P.WX, P.WY);
    EXPECT_EQ(P.XN(1), 1.0) << wy;
    EXPECT_EQ(P.RX(1), 0.5) << wy;
  }
}

TEST(Ssstep, AtZeroMultipliersItIsSscalc) {
  Capture cap;
  Problem P = line_problem();
  P.N = 2;
  set_obs(P, 1, 1.0, 3.0, 1.0, 1.0);
  set_obs(P, 2, 2.0, 1.0, 3.0, 1.0);
  P.IP1 = 1;
  P.IP2 = 2;
  P.DA1 = 0.25;
  P.DA2 = 0.5;
  const ParArray A0 = P.A;
  SSCALC(P, cap.io(), P.WX, P.WY);
  const double SSX = P.SSX, SSY = P.SSY;
  SSSTEP(P, cap.io(), 0, 0);
  EXPECT_EQ(P.SSX, SSX);
  EXPECT_EQ(P.SSY, SSY);
  EXPECT_EQ(P.SXP, SSX);
  EXPECT_EQ(P.A, A0);
}

struct StepCase {
  const char* what;
  int IP1, IP2, M1, M2;
  int NOUT, IOUT1;
  double seenA1, seenA2;  // parameters seen by the model
};

TEST(Ssstep, MovesTheChosenParameters) {
  // A = (1, 2), DA1 = 0.5, DA2 = 0.25.
  const StepCase cases[] = {
      {"both on A2", 2, 2, 1, 1, 0, 0, 1.0, 2.75},
      {"opposite steps", 1, 2, -1, 1, 0, 0, 0.5, 2.25},
      {"minus both", 1, 2, -1, -1, 0, 0, 0.5, 1.75},
      {"fixed first index", 2, 1, 1, 1, 1, 2, 1.25, 2.0},
      {"fixed second index", 1, 2, 1, 1, 1, 2, 1.5, 2.0},
      {"fixed, both on it", 2, 2, 1, 1, 1, 2, 1.0, 2.0},
  };
  for (const auto& c : cases) {
    Capture cap;
    Recorder rec;
    Problem P = line_problem();
    rec.attach(P);
    P.A(1) = 1.0;
    P.A(2) = 2.0;
    P.N = 1;
    set_obs(P, 1, 1.0, 3.0, 1.0, 1.0);
    P.IP1 = c.IP1;
    P.IP2 = c.IP2;
    P.DA1 = 0.5;
    P.DA2 = 0.25;
    P.NOUT = c.NOUT;
    P.IOUT(1) = c.IOUT1;
    SSSTEP(P, cap.io(), c.M1, c.M2);
    ASSERT_EQ(rec.calls, 4) << c.what;
    for (int C = 0; C < 4; ++C) {
      EXPECT_EQ(rec.par(C, 1), c.seenA1) << c.what;
      EXPECT_EQ(rec.par(C, 2), c.seenA2) << c.what;
    }
    EXPECT_EQ(P.A(1), 1.0) << c.what;
    EXPECT_EQ(P.A(2), 2.0) << c.what;
    EXPECT_EQ(P.SXP, P.SSX) << c.what;
  }
}

TEST(Ssstep, RestoresTheParametersBitForBit) {
  Capture cap;
  Problem P;
  P.NF = 2;
  P.NP = 4;
  P.FAC = 1.0E-4;
  P.A(1) = 1.0 / 3.0;
  P.A(2) = 0.1;
  P.A(3) = 2.0 / 7.0;
  P.A(4) = 0.0123;
  P.N = 3;
  set_obs(P, 1, 0.3, 0.5, 1.0, 2.0);
  set_obs(P, 2, 1.7, 0.4, 1.0, 2.0);
  set_obs(P, 3, 2.9, 0.3, 1.0, 2.0);
  const ParArray A0 = P.A;
  P.NOUT = 1;
  P.IOUT(1) = 3;
  for (const int m : {-1, 1}) {
    P.IP1 = 2;
    P.IP2 = 3;
    P.DA1 = 0.1 * 1.0E-4 / 3.0;
    P.DA2 = 1.0 / 9.0;
    SSSTEP(P, cap.io(), m, m);
    EXPECT_EQ(P.A, A0);
    P.IP1 = 4;
    P.IP2 = 4;
    SSSTEP(P, cap.io(), m, -m);
    EXPECT_EQ(P.A, A0);
  }
}

}  // namespace
}  // namespace drelk

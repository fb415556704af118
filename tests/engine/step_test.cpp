// The step solution on hand-made systems: the increments and their
// scaling by G, the determinant limits of the two-parameter inverse, and
// the Levenberg-Marquardt decisions of the damped Deming steps.
#include "engine_fixture.h"

namespace drelk::test {
namespace {

class StepTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    P.NP = 3;
    P.INODEM = 1;
    P.ILM = 0;
    E.HAVE_SPREV = true;
    E.SPREV = 4.0;
    E.SCUR = 5.0;
    E.SXW = 2.0;
    E.SYW = 3.0;
    P.SXYE = 5.0;
    E.SOLD = 4.0;
  }
  // Upper triangle of a well-conditioned symmetric matrix, and BVEC.
  void system3() {
    const double c[3][3] = {{4.0, 1.0, 0.5}, {0.0, 3.0, -0.25}, {0.0, 0.0, 2.0}};
    for (int i = 1; i <= 3; ++i) {
      for (int j = i; j <= 3; ++j) E.CMAT(i, j) = c[i - 1][j - 1];
      E.BVEC(i) = 1.0 * i - 2.5;
    }
  }
};

TEST_F(StepTest, IncrementsSolveTheSystemAndScaleWithG) {
  system3();
  P.G = 1.0;
  ASSERT_TRUE(STPSOL(P, io(), E));
  // CMAT mirrored; CMAT * DA = BVEC.
  for (int i = 1; i <= 3; ++i) {
    double r = 0.0;
    for (int j = 1; j <= 3; ++j) r += E.CMAT(i, j) * P.DA(j);
    EXPECT_NEAR(r, E.BVEC(i), 1e-14);
  }
  const ParArray full = P.DA;
  EXPECT_EQ(E.RELCH, 0.25);  // |5 - 4| / 4
  EXPECT_EQ(E.SPREV, 5.0);
  EXPECT_EQ(E.DSREL, 0.2);   // (5 - 4) / 5
  EXPECT_EQ(P.SXE, 2.0);
  EXPECT_EQ(P.SYE, 3.0);

  for (double G : {0.5, 0.0}) {
    system3();
    P.G = G;
    ASSERT_TRUE(STPSOL(P, io(), E));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(P.DA(i), G * full(i)) << G;
  }
  EXPECT_EQ(console(), std::vector<std::string>{""});  // IPRIT = 0: silent
}

TEST_F(StepTest, NoRelativeChangeBeforeAnyPreviousS) {
  system3();
  E.HAVE_SPREV = false;
  E.SPREV = 0.0;
  E.RELCH = 7.0;
  ASSERT_TRUE(STPSOL(P, io(), E));
  EXPECT_EQ(E.RELCH, 7.0);
  EXPECT_TRUE(E.HAVE_SPREV);
  EXPECT_EQ(E.SPREV, 5.0);
}

struct DetCase {
  double c11, c22, c12;
  bool accepted;
};

class DeterminantTest : public StepTest, public ::testing::WithParamInterface<DetCase> {};

TEST_P(DeterminantTest, LimitsOfTheTwoParameterInverse) {
  const DetCase c = GetParam();
  P.NP = 2;
  E.CMAT(1, 1) = c.c11;
  E.CMAT(2, 2) = c.c22;
  E.CMAT(1, 2) = c.c12;
  E.BVEC(1) = 1.0;
  E.BVEC(2) = 1.0;
  P.DA(1) = P.DA(2) = 9.0;
  P.IERR = 0;
  EXPECT_EQ(STPSOL(P, io(), E), c.accepted);
  EXPECT_EQ(P.IERR, c.accepted ? 0 : 1);
  const auto out = console();
  EXPECT_EQ(has_block(out, {"    SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES", ""}),
            !c.accepted);
  if (c.accepted) {
    EXPECT_EQ(E.CINV(1, 1), c.c22 / (c.c11 * c.c22 - c.c12 * c.c12));
    EXPECT_EQ(E.CINV(1, 2), E.CINV(2, 1));
  } else {
    EXPECT_EQ(P.DA(1), 9.0);  // the increments of the previous step stay
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, DeterminantTest,
                         ::testing::Values(DetCase{1.0E90, 1.0, 0.0, true},
                                           DetCase{2.0E90, 1.0, 0.0, false},
                                           DetCase{1.0E-40, 1.0, 0.0, false},
                                           DetCase{2.0E-40, 1.0, 0.0, true},
                                           DetCase{2.0, 8.0, 4.0, false},
                                           DetCase{2.0, 8.0, 3.0, true}));

TEST_F(StepTest, SingleParameterReciprocalAndZero) {
  P.NP = 1;
  E.CMAT(1, 1) = 4.0;
  E.BVEC(1) = 2.0;
  P.G = 1.0;
  ASSERT_TRUE(STPSOL(P, io(), E));
  EXPECT_EQ(E.CINV(1, 1), 0.25);
  EXPECT_EQ(P.DA(1), 0.5);
  E.CMAT(1, 1) = 0.0;
  EXPECT_FALSE(STPSOL(P, io(), E));
  EXPECT_EQ(P.IERR, 1);
  EXPECT_EQ(P.DA(1), 0.5);
}

// Damped Deming steps: the decision by ITD and the sign of DSREL.
struct DampCase {
  int ITD;
  double SOLD;  // SXYE is 5: SOLD < 5 means S grew
  double XLAM0;
  int NSLOW0;
  double XLAM;  // expected
  int IACC;
  int NSLOW;
  int ITD_after;
};

class DampingTest : public StepTest, public ::testing::WithParamInterface<DampCase> {};

TEST_P(DampingTest, Decision) {
  const DampCase c = GetParam();
  P.INODEM = 0;
  P.ILM = 1;
  P.MAXD = 10;
  P.ITD = c.ITD;
  E.SOLD = c.SOLD;
  E.XLAM = c.XLAM0;
  E.NSLOW = c.NSLOW0;
  P.NP = 2;
  // Last accepted step: parameters and matrix kept in ASAV and CSAV.
  E.ASAV(1) = 10.0;
  E.ASAV(2) = 20.0;
  E.CSAV(1, 1) = 3.0;
  E.CSAV(1, 2) = E.CSAV(2, 1) = 1.0;
  E.CSAV(2, 2) = 2.0;
  P.A(1) = 11.0;
  P.A(2) = 21.0;
  E.CMAT(1, 1) = 5.0;
  E.CMAT(1, 2) = 0.5;
  E.CMAT(2, 2) = 4.0;
  ASSERT_TRUE(STPSOL(P, io(), E));
  EXPECT_DOUBLE_EQ(E.XLAM, c.XLAM);
  EXPECT_EQ(E.IACC, c.IACC);
  EXPECT_EQ(E.NSLOW, c.NSLOW);
  EXPECT_EQ(P.ITD, c.ITD_after);
  const double d = 1.0 + E.XLAM;
  if (c.IACC == 0) {
    // Back to the last accepted parameters and matrix, damped harder.
    EXPECT_EQ(P.A(1), 10.0);
    EXPECT_EQ(P.A(2), 20.0);
    EXPECT_EQ(E.CMAT(1, 1), d * 3.0);
    EXPECT_EQ(E.CMAT(2, 2), d * 2.0);
    EXPECT_EQ(E.CMAT(2, 1), 1.0);
  } else {
    EXPECT_EQ(P.A(1), 11.0);
    EXPECT_EQ(E.CSAV(1, 1), 5.0);  // the undamped matrix is kept
    EXPECT_EQ(E.CSAV(2, 1), 0.5);
    EXPECT_EQ(E.CMAT(1, 1), d * 5.0);
    EXPECT_EQ(E.CMAT(2, 2), d * 4.0);
    EXPECT_EQ(E.CMAT(2, 1), 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DampingTest,
    ::testing::Values(DampCase{1, 4.0, 0.5, 0, 0.0, 1, 0, 1},        // first steps: no damping
                      DampCase{2, 4.0, 0.0, 0, 0.001, 1, 0, 2},      // third step starts it
                      DampCase{3, 4.0, 0.001, 2, 0.01, 0, 0, 3},     // S grew: reject
                      DampCase{3, 9.0, 0.01, 0, 0.001, 1, 0, 3},     // fell by 80%: accept
                      DampCase{4, 5.2, 0.01, 0, 0.0, 1, 1, 10},      // fell by 4%: slow, last step
                      DampCase{3, 5.5, 0.01, 0, 0.001, 1, 0, 3}));   // fell by exactly 10%: not slow

// ILM is meant to be 0 or 1: another non-zero value runs the damping
// bookkeeping (XLAM reaches 0.001 in the third step) but the diagonal is
// not damped.
TEST_F(StepTest, DiagonalIsDampedOnlyWithIlmOne) {
  for (const int ILM : {1, 2}) {
    SCOPED_TRACE(ILM);
    P.INODEM = 0;
    P.ILM = ILM;
    P.ITD = 2;
    P.NP = 2;
    E.CMAT(1, 1) = 5.0;
    E.CMAT(1, 2) = 0.5;
    E.CMAT(2, 2) = 4.0;
    ASSERT_TRUE(STPSOL(P, io(), E));
    EXPECT_EQ(E.XLAM, 0.001);
    EXPECT_EQ(E.CMAT(1, 1), ILM == 1 ? 1.001 * 5.0 : 5.0);
    EXPECT_EQ(E.CMAT(2, 2), ILM == 1 ? 1.001 * 4.0 : 4.0);
  }
}

}  // namespace
}  // namespace drelk::test

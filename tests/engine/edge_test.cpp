// The convergence rules of the engine at their edges: when the Deming
// phase may stop, how its parameter test treats large and zero
// parameters, the Deming diagonal of a fixed parameter, the early end and
// the convergence counts of the general method, its steps for a zero
// parameter, and the general-weighting variances.
#include "engine_fixture.h"

namespace drelk::test {
namespace {

class EdgeTest : public EngineTest {
 protected:
  // A noisy straight line y = a + 0.5 x on x = 0..19 with sigma x = 0.01,
  // sigma y = 0.3, and the model to fit to it.
  void line(double a, const std::vector<double>& start, const std::vector<int>& fixed = {}) {
    Noise noise(5);
    std::vector<double> x, y;
    for (int i = 0; i < 20; ++i) {
      x.push_back(i);
      y.push_back(a + 0.5 * i + 0.3 * noise.gauss());
    }
    set_data(x, y, 0.01, 0.3);
    set_model(1, start, fixed);
  }
  // The ITERATION NUMBER line under the Deming solution heading.
  std::string deming_solution_step() {
    const auto out = console();
    for (std::size_t i = 0; i + 2 < out.size(); ++i)
      if (out[i] == "         ******  DEMING SOLUTION ******") return out[i + 2];
    return "(no Deming solution block)";
  }
};

// With G = 0.5 every Deming step halves the intercept error: the
// increments go 500, 250, 125, 62.5, ... and never meet the parameter
// test within MAXD, while the Deming S (the misfit predicted from the
// previous step) hardly changes from the second step on. The S test may
// only end the phase once ITD > 2, so it ends after the step with
// ITD = 3, that step applied: A1 = 2500 - 500 - 250 - 125 - 62.5.
TEST_F(EdgeTest, DemingSTestWaitsForTheFourthStep) {
  line(1500.0, {2500.0, 0.5});
  P.G = 0.5;
  P.IDQUIET = 0;
  fit();
  EXPECT_EQ(P.ITD, 3);
  EXPECT_EQ(deming_solution_step(), "    ITERATION NUMBER   3");
  const auto out = console();
  bool shown = false;
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == "    PARAMETER VALUES") shown = out[i + 1].substr(0, 9) == "   1.5625";
  EXPECT_TRUE(shown);
}

// Points exactly on y = 10000 + 0.5 x, EPS = 1.0E-3 and the intercept
// started 5 away: the first increments are (5, 0), whose relative sizes
// 5.0E-4 and 0 pass, while their absolute sum does not. So the first
// step is applied and the second one converges.
TEST_F(EdgeTest, LargeParametersNeedAbsoluteIncrementsBelowEps) {
  std::vector<double> x, y;
  for (int i = 0; i < 20; ++i) {
    x.push_back(i);
    y.push_back(1.0E4 + 0.5 * i);
  }
  set_data(x, y, 0.01, 0.3);
  set_model(1, {1.0E4 + 5.0, 0.5});
  P.EPS = 1.0E-3;
  P.IDQUIET = 0;
  P.MAXG = 0;  // only the Deming phase matters here
  fit();
  EXPECT_EQ(P.ITD, 1);
  EXPECT_EQ(deming_solution_step(), "    ITERATION NUMBER   1");
  EXPECT_TRUE(has_block(console(), {"    PARAMETER VALUES", "   1.000000000D+04  5.000000000D-01"}));
}

// The first Deming step from A = (0, 1) on points 2**-20 times closer to
// y = x than in the per-step print test: increments of about -2.2E-8 and
// 7.5E-9, both far below EPS in absolute terms. A1 = 0 takes no part in
// the relative test (its ratio would be unbounded), so the phase ends at
// once with A unchanged.
TEST_F(EdgeTest, ZeroParameterTakesNoPartInTheRelativeTest) {
  P.FAC = 1.0 / 1024.0;
  const double r[5] = {1, -1, 2, 0, -2};
  std::vector<double> x, y;
  for (int i = 0; i < 5; ++i) {
    x.push_back(i + 1.0);
    y.push_back(i + 1.0 + std::ldexp(r[i] / 64.0, -20));
  }
  set_data(x, y, 1.0, 1.0);
  set_model(1, {0.0, 1.0});
  P.IDQUIET = 0;
  fit();
  EXPECT_EQ(P.ITD, 0);
  EXPECT_EQ(deming_solution_step(), "    ITERATION NUMBER   0");
  EXPECT_TRUE(has_block(console(), {"    PARAMETER VALUES", "   0.000000000D+00  1.000000000D+00"}));
}

// A fixed parameter's Deming row and column are zero but for its
// diagonal, which holds the effective weight of the last point only. With
// the slope fixed the determinant of the two-parameter system is
// (sum of W) * W(last): a last point of weight 1.0E-44 makes it singular,
// the same point placed first does not.
TEST_F(EdgeTest, FixedParameterDiagonalIsTheWeightOfTheLastPoint) {
  const std::vector<std::string> sing = {
      "    SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES", ""};
  for (const bool last : {true, false}) {
    SCOPED_TRACE(last);
    line(1.0, {1.2, 0.5}, {2});
    const int k = last ? P.N : 1;
    P.SIGYI(k) = 1.0E22;
    P.VY(k) = 1.0E44;
    P.WY(k) = 1.0 / P.VY(k);
    P.INODEM = 0;
    const std::size_t before = console().size();
    fit();
    const auto all = console();
    const std::vector<std::string> out(all.begin() + static_cast<long>(before) - 1, all.end());
    EXPECT_EQ(has_block(out, sing), last);
    EXPECT_EQ(P.IERR, last ? 1 : 0);
    EXPECT_EQ(P.A(2), 0.5);
  }
}

// Every parameter fixed: every sensitivity is 0, SUMR = 0, and the
// general phase ends in its first iteration without solving a step.
TEST_F(EdgeTest, AllParametersFixedEndTheGeneralPhaseAtOnce) {
  line(1.0, {1.2, 0.45}, {1, 2});
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_EQ(P.ITER, 0);
  EXPECT_EQ(P.A(1), 1.2);
  EXPECT_EQ(P.A(2), 0.45);
  EXPECT_EQ(P.ASDA(1), 0.0);
  EXPECT_EQ(P.ASDA(2), 0.0);
  EXPECT_TRUE(has_block(console(), {"          *** GENERAL METHOD SOLUTION ***",
                                    "     ** CONVERGENCE ACHIEVED IN  0 ITERATIONS **"}));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(P.SDA(i), 0.0);
    EXPECT_EQ(P.RSDA(i), 0.0);
    for (int j = 1; j <= 2; ++j) EXPECT_DOUBLE_EQ(P.CORM(i, j), i == j ? 1.0 : 0.0);
  }
}

// A general phase started at the solution of an earlier fit: its
// increments are of the order of round-off from the first iteration on,
// yet the first two iterations (ITER = 0 and 1) cannot end by
// convergence.
TEST_F(EdgeTest, ConvergenceNeedsTwoCompletedIterations) {
  line(1.0, {1.1, 0.45});
  fit();
  ASSERT_EQ(P.IERR, 0);
  P.INODEM = 1;
  P.IPRIT = 1;
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_EQ(P.ITER, 2);
  const auto out = console();
  EXPECT_EQ(count_lines(out, "    ITERATION NUMBER   2"), 1);
  EXPECT_EQ(count_lines(out, "    ITERATION NUMBER   3"), 0);
  EXPECT_TRUE(has_block(out, {"     ** CONVERGENCE ACHIEVED IN  2 ITERATIONS **"}));
}

// With the Deming phase skipped, the early-end test compares the first
// general sensitivities with those the previous fit left in ASDA. Left
// as their exact opposites (what a Deming phase would store), every
// term is 0 and the fit ends before its first step; left equal, or zero
// as in the first fit of a run, the terms are 2 or 1 and the fit goes on.
TEST_F(EdgeTest, EarlyEndComparesWithTheSensitivitiesLeftBefore) {
  line(1.0, {1.1, 0.45});
  P.INODEM = 1;
  const Problem start = P;
  // The sensitivities of the first general iteration from this start:
  // one iteration only, then the iteration limit.
  P.MAXG = 0;
  fit();
  ASSERT_EQ(P.ITER, 1);
  const ParArray first = P.ASDA;
  ASSERT_NE(first(1), 0.0);
  ASSERT_NE(first(2), 0.0);

  for (const double sign : {-1.0, 0.0, 1.0}) {
    SCOPED_TRACE(sign);
    P = start;
    for (int i = 1; i <= 2; ++i) P.ASDA(i) = sign * first(i);
    fit();
    ASSERT_EQ(P.IERR, 0);
    if (sign < 0) {
      EXPECT_EQ(P.ITER, 0);
      EXPECT_EQ(P.A, start.A);    // no step solved
      EXPECT_EQ(P.XA, start.XA);  // nor the abscissae moved on
    } else {
      EXPECT_GE(P.ITER, 2);
      EXPECT_NE(P.A, start.A);
    }
  }
}

// A parameter at exactly 0 has sensitivity 0 and no part in the early-end
// sum; the sum of the other term is 0 when the slope's sensitivity left
// in ASDA is the exact opposite of the new one (formed here from S at the
// slope moved by its step H = |A2*FAC + 1.0E-50| up and down). The fit
// then ends before its first step, and the relative standard deviation
// of the zero intercept keeps what it held.
TEST_F(EdgeTest, ZeroParameterKeepsItsRelativeStandardDeviationAtAnEarlyEnd) {
  line(1.0, {0.0, 0.45});
  P.INODEM = 1;
  P.IP1 = P.IP2 = 2;
  P.DA1 = P.DA2 = 0.0;
  SSSTEP(P, io(), 0, 0);
  const double S0 = P.SSX + P.SSY;
  const double H = std::fabs(P.A(2) * P.FAC + 1.0E-50);
  P.DA1 = H;
  SSSTEP(P, io(), 1, 0);
  const double SXP = P.SXP, SYP = P.SSY;
  SSSTEP(P, io(), -1, 0);
  const double SXM = P.SXP, SYM = P.SSY;
  const double s2 = P.A(2) * (0.5 * (SYP - SYM + SXP - SXM) / H) / S0;
  ASSERT_NE(s2, 0.0);

  const Problem start = P;
  P.ASDA(1) = 0.0;
  P.ASDA(2) = -s2;
  P.RSDA(1) = 7.0;
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_EQ(P.ITER, 0);
  EXPECT_EQ(P.A, start.A);
  EXPECT_EQ(P.RSDA(1), 7.0);
}

// The difference steps of the general method are |A*FAC + 1.0E-50|, but a
// free parameter at exactly 0 is moved by FAC times the typical size of
// the parameters (here the largest, A2 = 0.5): +-5.0E-5, where a step of
// +-1.0E-50 left S unchanged and the system singular.
struct ZeroStepModel {
  mutable int up = 0, down = 0;
  static bool eval(const void* ctx, int, double x, const double* a, double* value) {
    const auto* m = static_cast<const ZeroStepModel*>(ctx);
    const double H = std::fabs(0.5 * 1.0E-4 + 1.0E-50);
    if (a[0] == H) ++m->up;
    if (a[0] == -H) ++m->down;
    *value = a[0] + a[1] * x;
    return true;
  }
};

TEST_F(EdgeTest, ZeroParameterIsPerturbedByTheTypicalSize) {
  line(0.3, {0.0, 0.5});
  ZeroStepModel model;
  P.NF = 7;
  P.USERM.eval = &ZeroStepModel::eval;
  P.USERM.ctx = &model;
  P.INODEM = 1;
  P.MAXG = 0;  // the first general iteration only
  ASSERT_EQ(P.FAC, 1.0E-4);
  fit();
  // Each perturbed S visits every point four times: the single steps of
  // A1 and the pair (A1, A2), up and down, are 2 evaluations of S each way.
  EXPECT_EQ(model.up, 2 * 4 * P.N);
  EXPECT_EQ(model.down, 2 * 4 * P.N);
}

// General weighting: with XIX = 0 the x variance is PX2 + UX2; otherwise
// the additive UX2 is multiplied by PX2 as well. UX = 0.5, PX = 0.01 tell
// the two apart by orders of magnitude.
TEST_F(EdgeTest, GeneralWeightingXVarianceByExponent) {
  for (const double XIX : {0.0, 0.5}) {
    SCOPED_TRACE(XIX);
    line(1.0, {1.1, 0.45});
    for (int k = 1; k <= P.N; ++k) P.XA(k) = P.XD(k) = k;  // |x| > 0 everywhere
    P.INODEM = 0;
    P.IWT = 5;
    P.KRW = 0;
    P.UX = 0.5;
    P.PX = 0.01 + 1.0E-35;
    P.UY = 0.0;
    P.PY = 0.3 + 1.0E-35;
    P.XIX = XIX;
    P.XIX2 = 2.0 * XIX;
    P.XIY = 0.0;
    P.XIY2 = 0.0;
    P.UX2 = P.UX * P.UX;
    P.UY2 = 0.0;
    P.PX2 = P.PX * P.PX;
    P.PY2 = P.PY * P.PY;
    fit();
    ASSERT_EQ(P.IERR, 0);
    for (int k = 1; k <= P.N; ++k) {
      if (XIX == 0.0) {
        EXPECT_EQ(P.VX(k), P.PX2 + P.UX2) << k;
      } else {
        // The abscissae of the last pass differ from the final ones only
        // by the last, converged adjustment.
        const double expect = (std::pow(std::fabs(P.XA(k)), P.XIX2) + P.UX2 + 1.0E-20) * P.PX2;
        EXPECT_NEAR(P.VX(k), expect, 1.0E-9 * expect) << k;
      }
      EXPECT_EQ(P.WX(k), 1.0 / P.VX(k));
      EXPECT_EQ(P.SIGXI(k), std::sqrt(P.VX(k)));
      EXPECT_EQ(P.VY(k), P.PY2 + P.UY2);
    }
  }
}

// MAXD = 1 allows MAXD + 1 = 2 Deming steps: with G = 0.5 from the
// intercept 2500 they give 2500 - 500 - 250, and the limit is reached
// without a message, before the S test could act.
TEST_F(EdgeTest, DemingLimitAllowsMaxdPlusOneSteps) {
  line(1500.0, {2500.0, 0.5});
  P.G = 0.5;
  P.MAXD = 1;
  P.IDQUIET = 0;
  fit();
  EXPECT_EQ(P.ITD, 2);
  EXPECT_EQ(deming_solution_step(), "    ITERATION NUMBER   2");
  const auto out = console();
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != "    PARAMETER VALUES") continue;
    EXPECT_EQ(out[i + 1].substr(0, 9), "   1.7500");
    break;
  }
}

// Damped Deming steps on a decay curve: the phase ends through a slow
// step (NSLOW = 1 sets ITD = MAXD). With ILM = 1 the end of the phase
// resets NSLOW, so a refit takes the same steps again; with any other
// non-zero ILM the count is kept, and the next damped fit ends its
// Deming phase after its first step.
TEST_F(EdgeTest, SlowStepCountIsResetOnlyWithIlmOne) {
  Noise noise(8);
  std::vector<double> x, y;
  for (int i = 0; i < 25; ++i) {
    x.push_back(0.5 * i);
    y.push_back(5.0 * std::exp(-0.3 * 0.5 * i) + 0.05 * noise.gauss());
  }
  set_data(x, y, 0.01, 0.05);
  set_model(2, {3.0, 0.2});
  P.IPRIT = 1;
  const Problem start = P;
  auto deming_steps = [this]() {
    const std::size_t before = console().size();
    fit();
    const auto out = console();
    int n = 0;
    for (std::size_t i = before - 1; i < out.size(); ++i) {
      if (out[i].find("END OF DEMING ITERATIONS") != std::string::npos) break;
      if (out[i].find("ITERATION NUMBER") != std::string::npos) ++n;
    }
    return n;
  };
  for (const int ILM : {1, 2}) {
    SCOPED_TRACE(ILM);
    E = EngineState{};
    P = start;
    P.ILM = ILM;
    const int first = deming_steps();
    ASSERT_EQ(P.IERR, 0);
    EXPECT_GE(first, 4);          // a slow step needs ITD >= 3
    EXPECT_EQ(P.ITD, P.MAXD);     // ended by the slow step's ITD = MAXD
    EXPECT_EQ(E.NSLOW, ILM == 1 ? 0 : 1);
    P = start;
    P.ILM = 1;
    EXPECT_EQ(deming_steps(), ILM == 1 ? first : 1);
  }
}

}  // namespace
}  // namespace drelk::test

// What the engine prints under its print flags and on its failures, and
// the bookkeeping that goes with them (ITD, INODEM, IERR, fixed
// parameters, the re-weighting passes).
#include <regex>

#include "engine_fixture.h"

namespace drelk::test {
namespace {

class OutputTest : public EngineTest {
 protected:
  // Five points around y = x with residuals R = (1, -1, 2, 0, -2)/64.
  // With FAC = 1/1024 every difference quotient of the line is exact, so
  // the first Deming step from A = (0, 1) is known in closed form:
  // W = 1/2, CMAT = [2.5 7.5; 7.5 27.5], BVEC = (0, 5/128),
  // S(X) = S(Y) = sum R^2/4 = 10/16384, sensitivities (0, -64),
  // increments (-0.0234375, 0.0078125).
  void small_case(double a1 = 0.0, double a2 = 1.0) {
    P.FAC = 1.0 / 1024.0;
    const double r[5] = {1, -1, 2, 0, -2};
    std::vector<double> x, y;
    for (int i = 0; i < 5; ++i) {
      x.push_back(i + 1.0);
      y.push_back(i + 1.0 + r[i] / 64.0);
    }
    set_data(x, y, 1.0, 1.0);
    set_model(1, {a1, a2});
  }
};

TEST_F(OutputTest, PerStepPrintOfTheFirstDemingStep) {
  small_case();
  P.IPRIT = 1;
  P.IDQUIET = 0;
  fit();
  ASSERT_EQ(P.IERR, 0);
  const auto out = console();
  EXPECT_TRUE(has_block(out, {"", "     ****** DEMING STEPS ******", "", "    ITERATION NUMBER   0",
                              "", "   (A/S)*(DS/DA):   0.00E+00  -6.40E+01", "",
                              "    PARAMETER VALUES", "   0.000000000D+00  1.000000000D+00", "",
                              "    S(X) =    6.1035156D-04", "    S(Y) =    6.1035156D-04",
                              "    S(Y) + S(X) =    1.22070312500D-03", "", "    INCREMENTS",
                              "      -2.34375D-02      7.81250D-03", "",
                              "    *-*-*-*-*-*-*-*-* "}));
  // The second step starts from A - DA.
  EXPECT_TRUE(has_block(out, {"    ITERATION NUMBER   1"}));
  EXPECT_TRUE(has_block(out, {"    PARAMETER VALUES", "   2.343750000D-02  9.921875000D-01"}));
  EXPECT_TRUE(has_block(out, {"", "         ****** END OF DEMING ITERATIONS ******", ""}));
  EXPECT_TRUE(has_block(out, {"", "             GENERAL METHOD STEPS:"}));
  EXPECT_TRUE(has_block(out, {"", "          *** GENERAL METHOD SOLUTION ***"}));
  EXPECT_TRUE(contains(out, "     ** CONVERGENCE ACHIEVED IN"));
  // The Deming solution block belongs to the quiet per-step mode only.
  EXPECT_FALSE(contains(out, "DEMING SOLUTION"));
}

TEST_F(OutputTest, QuietRunPrintsOnlyTheClosingLines) {
  small_case();
  fit();
  ASSERT_EQ(P.IERR, 0);
  const auto out = console();
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], "");
  EXPECT_EQ(out[1], "          *** GENERAL METHOD SOLUTION ***");
  EXPECT_TRUE(std::regex_match(out[2], std::regex("     \\*\\* CONVERGENCE ACHIEVED IN[ 0-9]{3} "
                                                  "ITERATIONS \\*\\*")));
  EXPECT_EQ(out[3], "");
  char itr[8];
  std::snprintf(itr, sizeof itr, "%3d", P.ITER);
  EXPECT_EQ(out[2].substr(31, 3), itr);
  // The large step FAC = 1/1024 costs digits, and the accuracy check says
  // so: with equal unit weights the minimum is the orthogonal regression
  // line, intercept 0.0231628375 (closed form), while the fit stops at
  // 0.0231550903, a relative error of 3.3E-4.
  EXPECT_NEAR(P.A(1), 0.0231550903, 1.0E-9);
  EXPECT_NEAR(P.A(1) - E.VERDICT.error[0], 0.0231628375, 1.0E-9);
  EXPECT_EQ(out[4],
            "    *** WARNING: FEWER THAN FOUR SIGNIFICANT DIGITS OF THE PARAMETERS ARE RIGHT");
  EXPECT_EQ(out[5], "        ESTIMATED RELATIVE ERROR  3.35E-04 OF PARAMETER  1");
  EXPECT_EQ(out[6],
            "        TO DO: RUN WITH --accurate, OR SET A SMALLER FAC (MENU 1A #7)");
  EXPECT_EQ(out[7], "");
}

TEST_F(OutputTest, DemingSolutionBlockWithDemingPrintingOn) {
  small_case();
  P.IDQUIET = 0;
  P.MAXD = 0;  // one Deming step: the block shows A - DA and ITD = 1
  fit();
  const auto out = console();
  EXPECT_TRUE(has_block(out, {"", "", "         ******  DEMING SOLUTION ******", "",
                              "    ITERATION NUMBER   1", "",
                              "   (A/S)*(DS/DA):   0.00E+00  -6.40E+01"}));
  EXPECT_TRUE(has_block(out, {"    PARAMETER VALUES", "   2.343750000D-02  9.921875000D-01",
                              "    INCREMENTS", "      -2.34375D-02      7.81250D-03", "",
                              "    *-*-*-*-*-*-*-*-* "}));
  EXPECT_FALSE(contains(out, "STANDARD DEVIATIONS"));
  EXPECT_EQ(P.INODEM, 1);
}

TEST_F(OutputTest, SkippedDemingPhaseWritesNoDemingOutput) {
  small_case(0.125, 1.0);
  P.INODEM = 1;
  P.IPRIT = 1;
  P.IDQUIET = 0;
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_EQ(P.ITD, 0);
  const auto out = console();
  EXPECT_FALSE(contains(out, "DEMING"));
  EXPECT_TRUE(has_block(out, {"", "             GENERAL METHOD STEPS:", "",
                              "    ITERATION NUMBER   0", ""}));
}

TEST_F(OutputTest, FirstStepMeetingTheParameterTestLeavesAUnchanged) {
  // Increments of (1.21, -0.24) pass a loose EPS: the Deming phase ends
  // after its first step, unapplied, and the Deming solution shows the
  // starting values.
  small_case(1.2345678901, 0.7500001);
  P.IDQUIET = 0;
  P.EPS = 10.0;
  fit();
  EXPECT_EQ(P.ITD, 0);
  const auto out = console();
  EXPECT_TRUE(has_block(out, {"         ******  DEMING SOLUTION ******", "",
                              "    ITERATION NUMBER   0", ""}));
  EXPECT_TRUE(has_block(out, {"    PARAMETER VALUES", "   1.234567890D+00  7.500001000D-01",
                              "    INCREMENTS", "       1.21113D+00     -2.42187D-01"}));
}

TEST_F(OutputTest, IprdatPrintsTheLocalParameterValues) {
  small_case();
  P.INODEM = 1;
  P.IPRDAT = 1;
  fit();
  const auto out = console();
  EXPECT_EQ(out[0], "         IT. # =    0     S =   0.00000D+00");
  EXPECT_EQ(out[1], "LOCAL PARAMETER VALUES");
  EXPECT_EQ(out[2], "       0.0000D+00   1.0000D+00");
}

// IPRDAT acts only when it is exactly 1; then its lines come once per
// general step.
TEST_F(OutputTest, IprdatPrintsOnlyWhenOne) {
  for (const int IPRDAT : {2, 1}) {
    SCOPED_TRACE(IPRDAT);
    small_case(0.125, 1.0);
    P.INODEM = 1;
    P.IPRDAT = IPRDAT;
    const std::size_t before = console().size();
    fit();
    ASSERT_EQ(P.IERR, 0);
    const auto all = console();
    const std::vector<std::string> out(all.begin() + static_cast<long>(before) - 1, all.end());
    EXPECT_EQ(count_lines(out, "LOCAL PARAMETER VALUES"), IPRDAT == 1 ? P.ITER + 1 : 0);
    EXPECT_EQ(contains(out, "IT. # ="), IPRDAT == 1);
  }
}

// Printing at each iteration with Deming printing off: the iteration
// lines and per-step blocks stay, the two phase headings go.
TEST_F(OutputTest, QuietDemingDropsOnlyThePhaseHeadings) {
  small_case();
  P.IPRIT = 1;
  P.IDQUIET = 1;
  fit();
  ASSERT_EQ(P.IERR, 0);
  const auto out = console();
  EXPECT_FALSE(contains(out, "DEMING STEPS"));
  EXPECT_FALSE(contains(out, "GENERAL METHOD STEPS:"));
  EXPECT_FALSE(contains(out, "DEMING SOLUTION"));
  EXPECT_TRUE(has_block(out, {"    ITERATION NUMBER   0", "",
                              "   (A/S)*(DS/DA):   0.00E+00  -6.40E+01"}));
  EXPECT_TRUE(contains(out, "END OF DEMING ITERATIONS"));
}

TEST_F(OutputTest, FixedParameterHasZeroIncrementAndStatistics) {
  Noise noise(7);
  std::vector<double> x, y;
  for (int i = 0; i < 30; ++i) {
    x.push_back(i * 0.7 + 0.05 * noise.gauss());
    y.push_back(4.0 - 1.5 * i * 0.7 + 0.02 * (i * 0.7) * (i * 0.7) + 0.1 * noise.gauss());
  }
  set_data(x, y, 0.05, 0.1);
  set_model(1, {3.0, -1.5, 0.03}, {2});
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_EQ(P.A(2), -1.5);
  EXPECT_EQ(P.DA(2), 0.0);
  EXPECT_EQ(P.SDA(2), 0.0);
  EXPECT_EQ(P.RSDA(2), 0.0);
  EXPECT_DOUBLE_EQ(P.CORM(2, 2), 1.0);
  for (int j : {1, 3}) {
    EXPECT_EQ(P.CORM(2, j), 0.0);
    EXPECT_EQ(P.CORM(j, 2), 0.0);
    EXPECT_GT(P.SDA(j), 0.0);
    EXPECT_DOUBLE_EQ(P.CORM(j, j), 1.0);
  }
  EXPECT_GT(std::fabs(P.CORM(1, 3)), 0.1);
}

// ----------------------------------------------------------- failures

struct SingularCase {
  const char* name;
  int NF;
  std::vector<double> A;
  std::vector<double> x;
  std::vector<std::string> block;
};

class SingularTest : public OutputTest, public ::testing::WithParamInterface<SingularCase> {};

TEST_P(SingularTest, ReportsAndSetsIerr) {
  const SingularCase& c = GetParam();
  P.FAC = 1.0 / 1024.0;
  std::vector<double> y;
  for (double xi : c.x) y.push_back(1.0 + 0.5 * xi);
  set_data(c.x, y, 0.5, 0.5);
  set_model(c.NF, c.A);
  const ParArray A0 = P.A;
  fit();
  EXPECT_EQ(P.IERR, 1);
  EXPECT_EQ(P.A, A0);  // singular in the first step: nothing applied
  EXPECT_EQ(E.ISING, 0);
  EXPECT_TRUE(has_block(console(), c.block));
  EXPECT_EQ(P.INODEM, 0);
}

const std::vector<std::string> kSing2 = {
    "    SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES", ""};

INSTANTIATE_TEST_SUITE_P(
    Cases, SingularTest,
    ::testing::Values(
        // All points at one abscissa: the two columns are proportional.
        SingularCase{"np2_collinear", 1, {0.0, 1.0}, {2, 2, 2, 2}, kSing2},
        // A(3) does not enter A1*exp(-A2*x): an all-zero row for LINSYS.
        SingularCase{"np3_zero_row",
                     2,
                     {1.0, 0.5, 1.0},
                     {1, 2, 3, 4, 5},
                     {"Singular matrix.", "!!!** SINGULAR MATRIX - Beware  *!!!",
                      "BAD MATRIX: TRY NEW PARAMETER CHOICES", "", ""}},
        // NP = 1 with NF = 2: the model is 0 whatever A(1) is.
        SingularCase{"np1_zero", 2, {1.0}, {1, 2, 3}, kSing2}),
    [](const ::testing::TestParamInfo<SingularCase>& i) { return std::string(i.param.name); });

class NoConvergenceTest : public OutputTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoConvergenceTest, MessageAndIerrWhenMaxgIsReached) {
  const int IPRIT = GetParam();
  Noise noise(3);
  std::vector<double> x, y;
  for (int i = 0; i < 40; ++i) {
    x.push_back(0.5 * i);
    y.push_back(6.0 * std::exp(-0.4 * 0.5 * i) + 0.05 * noise.gauss());
  }
  set_data(x, y, 0.01, 0.05);
  set_model(2, {5.5, 0.45});
  P.INODEM = 1;
  P.MAXG = 1;
  P.IPRIT = IPRIT;
  fit();
  EXPECT_EQ(P.IERR, 1);
  EXPECT_EQ(P.ITER, 2);
  const auto out = console();
  EXPECT_TRUE(has_block(out, {"", "          *** GENERAL METHOD SOLUTION ***",
                              "       !!$$$**  N0 CONVERGENCE IN  2 ITERATIONS  **  $$$!!", "",
                              "    ### RESET PARAMETER AND DATA VALUES, THEN DO MENU 1A #5",
                              "    $$$       AND/OR:  GO TO MENU 1A #6, SET G<1, AND RERUN",
                              "    ### AFTER CONVERGENCE, USE NEW PARAMETER VALUES WITH G=1",
                              "    AND RUN AGAIN AS A CHECK", ""}));
  EXPECT_FALSE(contains(out, "CONVERGENCE ACHIEVED"));
  EXPECT_EQ(has_block(out, {"", "", "    ITERATION COUNT HAS REACHED MAXIMUM ALLOWED",
                            "    AUTOMATIC BRANCH TO FINAL PRINTOUT", "", ""}),
            IPRIT != 0);
}

INSTANTIATE_TEST_SUITE_P(PrintFlag, NoConvergenceTest, ::testing::Values(0, 1));

// -------------------------------------------------------- re-weighting

class ReweightTest : public OutputTest {
 protected:
  // Exponential decay with y variances growing with the model value.
  void general_weighting(double XIX, double XIY) {
    Noise noise(11);
    std::vector<double> x, y;
    for (int i = 0; i < 30; ++i) {
      x.push_back(1.0 + 0.5 * i);
      y.push_back(20.0 * std::exp(-0.15 * (1.0 + 0.5 * i)) * (1.0 + 0.02 * noise.gauss()));
    }
    set_data(x, y, 0.01, 0.1);
    set_model(2, {18.0, 0.16});
    P.IWT = 5;
    P.KRW = 0;
    P.UX = P.UY = 0.0;
    P.PX = 0.01 + 1.0E-35;
    P.PY = 0.02 + 1.0E-35;
    P.XIX = XIX;
    P.XIY = XIY;
    P.UX2 = P.UY2 = 0.0;
    P.PX2 = P.PX * P.PX;
    P.PY2 = P.PY * P.PY;
    P.XIX2 = 2.0 * XIX;
    P.XIY2 = 2.0 * XIY;
  }
};

TEST_F(ReweightTest, HeadingAndOneProgressRowPerIteration) {
  general_weighting(0.0, 1.0);
  fit();
  ASSERT_EQ(P.IERR, 0);
  const auto out = console();
  EXPECT_TRUE(has_block(out, {"", "         ** ITERATIVE RE-WEIGHTING SOLUTION **", "",
                              "  REL. CHANGE IN S" + std::string(13, ' ') + "S" +
                                  std::string(14, ' ') + "RWT-IT  MAIN-IT"}));
  const std::regex row(
      " (   [ -]\\d\\.\\d{4}D[+-]\\d\\d)       ( [ -]\\d\\.\\d{12}D[+-]\\d\\d)   ([ 0-9]{5})   "
      "([ 0-9]{5})");
  int rows = 0;
  for (const auto& l : out) {
    std::smatch m;
    if (!std::regex_match(l, m, row)) continue;
    EXPECT_LE(std::stod(std::regex_replace(m[1].str(), std::regex("D"), "E")), 3.0E-11);
    EXPECT_GE(std::stoi(m[3].str()), 2);
    EXPECT_EQ(std::stoi(m[4].str()), rows);
    ++rows;
  }
  EXPECT_GE(rows, 3);
  EXPECT_EQ(rows, P.ITER + 1);
  EXPECT_FALSE(contains(out, "GENERAL METHOD SOLUTION"));
  EXPECT_FALSE(contains(out, "CONVERGENCE ACHIEVED"));
  for (int k = 1; k <= P.N; ++k) {
    EXPECT_EQ(P.WY(k), 1.0 / P.VY(k));
    EXPECT_EQ(P.SIGYI(k), std::sqrt(P.VY(k)));
    EXPECT_EQ(P.VX(k), P.PX2 + P.UX2);
  }
}

// The passes stop by their own limit 3.0E-11 on the relative change of
// S, whatever EPS3 is: with a loose EPS3 every progress row still shows a
// change of at most 3.0E-11.
TEST_F(ReweightTest, PassesConvergeByTheirOwnLimitNotByEps3) {
  general_weighting(0.0, 1.0);
  P.EPS3 = 1.0E-4;
  fit();
  ASSERT_EQ(P.IERR, 0);
  const std::regex row(" (   [ -]\\d\\.\\d{4}D[+-]\\d\\d)       .{20}   ([ 0-9]{5})   [ 0-9]{5}");
  int rows = 0;
  for (const auto& l : console()) {
    std::smatch m;
    if (!std::regex_match(l, m, row)) continue;
    EXPECT_LE(std::stod(std::regex_replace(m[1].str(), std::regex("D"), "E")), 3.0E-11) << l;
    EXPECT_GE(std::stoi(m[2].str()), 2) << l;
    ++rows;
  }
  EXPECT_EQ(rows, P.ITER + 1);
}

TEST_F(ReweightTest, TooManyPassesGiveTheMessageAndResults) {
  general_weighting(0.0, 1.0);
  P.MAXG = 1;
  fit();
  EXPECT_EQ(P.IERR, 0);
  EXPECT_EQ(P.KRW, 2);
  EXPECT_TRUE(has_block(
      console(),
      {"", "    !  ITERATIVE RE-WEIGHING DID NOT CON" + std::string(16, ' ') +
               "VERGE IN  2  ITERATIONS !",
       ""}));
}

TEST_F(ReweightTest, OverflowingVarianceEndsTheFit) {
  general_weighting(200.0, 0.0);  // |x|^400 overflows for x > 6
  fit();
  EXPECT_EQ(P.IERR, 1);
  const auto out = console();
  EXPECT_TRUE(contains(out, "RE-WEIGHTING FAILED AT POINT"));
  EXPECT_TRUE(contains(out, "A VARIANCE IS NOT A FINITE POSITIVE NUMBER: CHANGE THE WEIGHTING"));
}

}  // namespace
}  // namespace drelk::test

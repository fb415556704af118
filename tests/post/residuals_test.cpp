// Residual statistics: residual arrays, sums, means, entropy measures and
// the S block; menu 5 choice 5.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "post_fixture.h"
#include "models/models.h"
#include "support/backward_workers.h"

namespace drelk::posttest {
namespace {

// Small straight-line problems with residuals chosen by hand go through residual_stats, and the
// arrays, sums, means, entropy measures and console records it leaves are compared with values
// worked out on paper. In those tests line_problem puts the points in place first and the test
// then shifts XD, YD, the sigmas or the weights, since line_problem would overwrite such changes.
// show_residual_quantities is run on stored results without a fit. The last test runs
// residual_stats serially and on workers and compares the two runs bit by bit. The block below is
// the S output when all sums are zero.
const std::vector<std::string> ZERO_S_BLOCK = {
    "",
    "     WEIGHTED SUM OF SQUARES, S =    0.0000000E+00",
    "",
    "     STDEV OF X PART =  0.000E+00     STDEV OF Y PART =  0.000E+00",
    "",
    "     STANDARD DEVIATION OF FIT, SF =   0.00000E+00",
    "",
};

TEST(ResidualStats, ExactLineGivesZeroResidualsAndYEntropyOne) {
  Session s;
  Problem P;
  line_problem(P, {1, 2, 3, 4}, {3, 5, 7, 9}, 1.0, 2.0);
  // With no x residuals the expected parts run from KENT1 = 2 to KENT2 = 2, so part 1 must not be
  // touched. A value that no calculation here would give makes an unwanted write visible.
  P.ENTR(1) = 0.7;  // a part not chosen keeps its value
  residual_stats(P, *s.io);

  for (int I = 1; I <= 4; ++I) {
    EXPECT_EQ(P.YCALC(I), P.YD(I)) << I;
    EXPECT_EQ(P.RX(I), 0.0);
    EXPECT_EQ(P.RY(I), 0.0);
    EXPECT_EQ(P.FNX(I), 0.0);
    EXPECT_EQ(P.FNY(I), 0.0);
    EXPECT_EQ(P.SI(I), 0.0);
    EXPECT_EQ(P.DI(I), 0.0);
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of the zero needs a check of its own.
    EXPECT_FALSE(std::signbit(P.DI(I))) << "a zero composite residual counts as positive";
  }
  EXPECT_EQ(P.S, 0.0);
  EXPECT_EQ(P.KENT1, 2);
  EXPECT_EQ(P.KENT2, 2);
  // All squared residuals are zero here, so there are no shares to form; the measure is expected
  // to be 1, not NaN.
  EXPECT_EQ(P.ENTR(2), 1.0);
  EXPECT_EQ(P.ENTR(1), 0.7);
  EXPECT_EQ(P.STDXP, 0.0);
  EXPECT_EQ(P.STDYP, 0.0);
  EXPECT_EQ(P.SF, 0.0);
  EXPECT_EQ(s.console(), con(ZERO_S_BLOCK));
}

// Model y = x at x = 1..4; observation I has x residual e(I) and y
// residual d(I).
struct EntropyCase {
  // KENT1 and KENT2 are the first and last part computed: 1 is x, 2 is y, 3 is both together.
  // Residuals in x alone give 1..1, in both 1..3, and none in x gives 2..2.
  const char* name;
  std::vector<double> e, d;
  int KENT1, KENT2;
  double ENTR1, ENTR2, ENTR3;  // NaN: not computed (stays at -9)
};

class Entropy : public ::testing::TestWithParam<EntropyCase> {};

TEST_P(Entropy, PartsAndMeasures) {
  const EntropyCase& c = GetParam();
  Session s;
  Problem P;
  line_problem(P, {1, 2, 3, 4}, {1, 2, 3, 4}, 0.0, 1.0);
  for (int I = 1; I <= 4; ++I) {
    // XA stays on the line while the read values move away from it, so RX = XD - XA = e and RY =
    // YD - YCALC = d without any rounding for these numbers.
    P.XD(I) = P.XA(I) + c.e[static_cast<std::size_t>(I - 1)];
    P.YD(I) = P.XA(I) + c.d[static_cast<std::size_t>(I - 1)];
  }
  // The preset -9 lies outside the 0 to 1 range of the expected measures, so a part that was
  // skipped can be told from one that was computed as 0.
  P.ENTR(1) = P.ENTR(2) = P.ENTR(3) = -9.0;
  residual_stats(P, *s.io);
  EXPECT_EQ(P.KENT1, c.KENT1);
  EXPECT_EQ(P.KENT2, c.KENT2);
  const double want[3] = {c.ENTR1, c.ENTR2, c.ENTR3};
  for (int K = 1; K <= 3; ++K) {
    const double w = want[K - 1];
    // NaN compares unequal to everything, itself included, so the marker has to be found with
    // isnan before any comparison.
    if (std::isnan(w)) {
      EXPECT_EQ(P.ENTR(K), -9.0) << "part " << K;
    } else {
      EXPECT_NEAR(P.ENTR(K), w, 1e-12) << "part " << K;
    }
  }
}

const double NC = std::nan("");

// A part's measure depends on how its squared weighted residuals share their sum. Four equal
// shares of 1/4 give 1 - ln4/ln4 = 0, and one share holding everything gives 1. The signs drop out
// in the squares, so 1, -1, 1, -1 counts as equal. In the last case x and y each have a single
// nonzero residual and score 1, while the combined part scores 0.5.
INSTANTIATE_TEST_SUITE_P(
    Shares, Entropy,
    ::testing::Values(
        EntropyCase{"EqualY", {0, 0, 0, 0}, {1, -1, 1, -1}, 2, 2, NC, 0.0, NC},
        EntropyCase{"SingleY", {0, 0, 0, 0}, {0, 0, 3, 0}, 2, 2, NC, 1.0, NC},
        EntropyCase{"EqualXOnly", {0.5, 0.5, -0.5, 0.5}, {0, 0, 0, 0}, 1, 1, 0.0, NC, NC},
        EntropyCase{"EqualBoth", {1, 1, 1, 1}, {1, 1, 1, 1}, 1, 3, 0.0, 0.0, 0.0},
        // SI = 0, 4, 0, 4: two equal shares of 1/2 give 1 - ln2/ln4.
        EntropyCase{"TwoOfFour", {0, 2, 0, 0}, {0, 0, 0, 2}, 1, 3, 1.0, 1.0, 0.5}),
    [](const ::testing::TestParamInfo<EntropyCase>& i) { return std::string(i.param.name); });

TEST(ResidualStats, SumsAndMeans) {
  Session s;
  Problem P;
  line_problem(P, {1, 2, 3, 4}, {1, 2, 3, 4}, 0.0, 1.0);
  const double e[4] = {0.5, -0.25, 0.0, 0.25};
  const double d[4] = {1.0, 0.0, -3.0, 1.0};
  for (int I = 1; I <= 4; ++I) {
    P.XD(I) = P.XA(I) + e[I - 1];
    P.YD(I) = P.XA(I) + d[I - 1];
    // The weights WX and WY keep the 1.0 from line_problem, so the expected FNX and FNY follow
    // from the sigmas alone.
    P.SIGXI(I) = 0.5;  // weighted x residual is twice the residual
    P.SIGYI(I) = 2.0;  // weighted y residual is half of it
  }
  // Set after line_problem, which ends by calling degrees_of_freedom. RDF is the factor under each
  // root below: the x part is sqrt(1.5 * 0.25), and the fit as a whole sqrt(4.25 * 0.25).
  P.RDF = 0.25;
  residual_stats(P, *s.io);
  EXPECT_DOUBLE_EQ(P.RXMEAN, 0.125);
  EXPECT_DOUBLE_EQ(P.RYMEAN, -0.25);
  EXPECT_DOUBLE_EQ(P.FNXMEAN, 0.25);
  EXPECT_DOUBLE_EQ(P.FNYMEAN, -0.125);
  EXPECT_DOUBLE_EQ(P.SUMFNX2, 1.0 + 0.25 + 0.0 + 0.25);
  EXPECT_DOUBLE_EQ(P.SUMFNY2, 0.25 + 0.0 + 2.25 + 0.25);
  EXPECT_DOUBLE_EQ(P.S, 4.25);
  EXPECT_DOUBLE_EQ(P.FNX2(1), 1.0);
  EXPECT_DOUBLE_EQ(P.FNY2(3), 2.25);
  // SI adds both squared weighted residuals of one observation: (0.5 * 2)^2 + (1.0 / 2)^2 = 1 +
  // 0.25.
  EXPECT_DOUBLE_EQ(P.SI(1), 1.25);
  EXPECT_DOUBLE_EQ(P.STDXP, std::sqrt(1.5 * 0.25));
  EXPECT_DOUBLE_EQ(P.STDYP, std::sqrt(2.75 * 0.25));
  EXPECT_DOUBLE_EQ(P.SF, std::sqrt(4.25 * 0.25));
  // DI: point 3 lies below the line with no x residual.
  EXPECT_DOUBLE_EQ(P.DI(3), -1.5);
  EXPECT_DOUBLE_EQ(P.DIMEAN, (P.DI(1) + P.DI(2) + P.DI(3) + P.DI(4)) / 4.0);
}

TEST(ResidualStats, NegligibleYErrorRuleAtAndBelowTheLimit) {
  for (const bool at_limit : {true, false}) {
    Session s;
    Problem P;
    line_problem(P, {1, 2, 3}, {1, 2.5, 3}, 0.0, 1.0);
    P.XD(2) = 2.25;  // RX(2) = 0.25
    P.WX(2) = 1.0;
    // nextafter gives the largest double below 1e9, so the two passes pin the comparison down: the
    // limit itself already counts as negligible y error. The sigmas stay at 1, so only the weights
    // can cause the difference.
    P.WY(2) = at_limit ? 1e9 : std::nextafter(1e9, 0.0);
    residual_stats(P, *s.io);
    if (at_limit) {
      EXPECT_EQ(P.RY(2), 0.0);
      EXPECT_EQ(P.FNY(2), 0.0);
      EXPECT_DOUBLE_EQ(P.DI(2), 0.25) << "DI from the x residual alone";
    } else {
      EXPECT_DOUBLE_EQ(P.RY(2), 0.5);
      // Below the limit both residuals count: RX = 0.25 and RY = 2.5 - 2 = 0.5.
      EXPECT_DOUBLE_EQ(P.DI(2), std::sqrt(0.0625 + 0.25));
    }
    EXPECT_DOUBLE_EQ(P.RX(2), 0.25);
  }
}

// Sign of DI(2): + when RY + DYDX*RX >= 0.
struct SignCase {
  const char* name;
  double A1, A2;   // model
  double x, y, xd; // observation 2: adjusted x, y, x as read
  double sign;
};

class DiSign : public ::testing::TestWithParam<SignCase> {};

TEST_P(DiSign, FollowsTheSlopeRule) {
  const SignCase& c = GetParam();
  Session s;
  Problem P;
  // Observations 1 and 3 are placed on the model line, so only observation 2 has residuals.
  line_problem(P, {1, c.x, 3}, {c.A1 + c.A2, c.y, c.A1 + 3 * c.A2}, c.A1, c.A2);
  P.XD(2) = c.xd;
  residual_stats(P, *s.io);
  EXPECT_DOUBLE_EQ(P.DI(2), c.sign * std::sqrt(P.SI(2)));
  // With SI(2) = 0 the check above would pass for either sign, so a nonzero value is required.
  EXPECT_GT(P.SI(2), 0.0);
}

// RY + A2*RX for the cases in order: 0.1 + 2*0.01 = 0.12; 0 + 0*(-1) = 0, which still counts as
// positive; -1 + 0*1 = -1; and 0.1 + 2*(-1) = -1.9, where the sign is opposite to that of RY.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiSign,
    ::testing::Values(
        SignCase{"AboveSmallXResidual", 0, 2, 2, 4.1, 2.01, +1},
        SignCase{"FlatZeroRyCountsPositive", 5, 0, 2, 5, 1, +1},
        SignCase{"FlatNegativeRy", 5, 0, 2, 4, 3, -1},
        SignCase{"SlopeTermDominates", 0, 2, 2, 4.1, 1, -1}),
    [](const ::testing::TestParamInfo<SignCase>& i) { return std::string(i.param.name); });

// With N = 1 the scale ln N is zero, so the measure cannot be formed. It is set to 0 with a
// message, while the means and S are still computed: RY = 2 - 1 = 1 gives S = 1.
TEST(ResidualStats, OneObservationSetsEntropyToZeroWithAMessage) {
  Session s;
  Problem P;
  line_problem(P, {1}, {2}, 0.0, 1.0);  // DOF = -1: RDF as the menus leave it
  P.RDF = 0.0;
  P.ENTR(2) = 0.7;
  residual_stats(P, *s.io);
  EXPECT_EQ(P.KENT1, 2);
  EXPECT_EQ(P.KENT2, 2);
  EXPECT_EQ(P.ENTR(2), 0.0);
  EXPECT_EQ(P.RYMEAN, 1.0);
  EXPECT_EQ(P.S, 1.0);
  EXPECT_EQ(s.console(),
            con({"", "     FEWER THAN 2 OBSERVATIONS: NEGATIVE ENTROPY MEASURES SET TO 0", "",
                 "     WEIGHTED SUM OF SQUARES, S =    1.0000000E+00", "",
                 "     STDEV OF X PART =  0.000E+00     STDEV OF Y PART =  0.000E+00", "",
                 "     STANDARD DEVIATION OF FIT, SF =   0.00000E+00", ""}));
}

TEST(ResidualStats, NoObservationsGiveZeroMeans) {
  Session s;
  Problem P;
  P.N = 0;
  // Nonzero presets show that the means are really set to 0 when N = 0, not just left alone, and
  // that no division by N takes place.
  P.RXMEAN = P.RYMEAN = P.FNXMEAN = P.FNYMEAN = P.DIMEAN = 9.0;
  residual_stats(P, *s.io);
  EXPECT_EQ(P.RXMEAN, 0.0);
  EXPECT_EQ(P.RYMEAN, 0.0);
  EXPECT_EQ(P.FNXMEAN, 0.0);
  EXPECT_EQ(P.FNYMEAN, 0.0);
  EXPECT_EQ(P.DIMEAN, 0.0);
  EXPECT_EQ(P.S, 0.0);
}

std::vector<std::string> zero_quantities() {
  std::vector<std::string> r = {
      "          MEANS OF UNWEIGHTED X AND Y RESIDUALS",
      "               0.0000E+00     0.0000E+00",
      "",
      "          MEANS OF WEIGHTED X,Y, AND COMPOSITE RESIDUALS",
      "               0.0000E+00     0.0000E+00     0.0000E+00",
      "",
      "",
      "     NEGATIVE ENTROPY MEASURES FOR WEIGHTED, SQUARED   RESIDUALS",
  };
  // No SSE records stand between the entropy heading and the S block, because no part has been
  // computed before a fit.
  r.insert(r.end(), ZERO_S_BLOCK.begin(), ZERO_S_BLOCK.end());
  return r;
}

TEST(ShowResidualQuantities, BeforeAnyFitTwice) {
  Session s;
  Problem P;
  show_residual_quantities(P, *s.io);
  const std::string once = s.console();
  EXPECT_EQ(once, con(zero_quantities()));
  show_residual_quantities(P, *s.io);
  // The console text accumulates over both calls. The expected text is built from one doubled
  // record list, since con treats the first record of a console separately.
  std::vector<std::string> twice = zero_quantities();
  const std::vector<std::string> more = zero_quantities();
  twice.insert(twice.end(), more.begin(), more.end());
  EXPECT_EQ(s.console(), con(twice));
}

TEST(ShowResidualQuantities, AllPartsAndRecomputedSBlock) {
  Session s;
  Problem P;
  P.RXMEAN = 0.5;
  P.RYMEAN = -0.25;
  P.FNXMEAN = 1.5;
  P.FNYMEAN = -2.0;
  P.DIMEAN = 0.125;
  P.KENT1 = 1;
  P.KENT2 = 3;
  P.ENTR(1) = 0.25;
  P.ENTR(2) = 0.5;
  P.ENTR(3) = 1.0;
  P.SUMFNX2 = 2.0;
  P.SUMFNY2 = 6.0;
  P.S = 8.0;
  P.RDF = 0.5;  // changed since the fit: the S block follows it
  // Stale values that must be replaced: sqrt(2 * 0.5) = 1, sqrt(6 * 0.5) = 1.732 and sqrt(8 * 0.5)
  // = 2 appear in the output instead.
  P.STDXP = P.STDYP = P.SF = 99.0;
  show_residual_quantities(P, *s.io);
  EXPECT_DOUBLE_EQ(P.SF, 2.0);
  EXPECT_EQ(s.console(),
            con({
                "          MEANS OF UNWEIGHTED X AND Y RESIDUALS",
                "               5.0000E-01    -2.5000E-01",
                "",
                "          MEANS OF WEIGHTED X,Y, AND COMPOSITE RESIDUALS",
                "               1.5000E+00    -2.0000E+00     1.2500E-01",
                "",
                "",
                "     NEGATIVE ENTROPY MEASURES FOR WEIGHTED, SQUARED   RESIDUALS",
                "        X-PART: SSE =    .2500E+00",
                "",
                "        Y-PART: SSE =    .5000E+00",
                "",
                "        (X AND Y)-PARTS: SSE =    .1000E+01",
                "",
                "",
                "     WEIGHTED SUM OF SQUARES, S =    8.0000000E+00",
                "",
                "     STDEV OF X PART =  1.000E+00     STDEV OF Y PART =  1.732E+00",
                "",
                "     STANDARD DEVIATION OF FIT, SF =   2.00000E+00",
                "",
            }));
}


// On workers (tasks in reverse order) every residual, sum and mean has the
// digits of the serial loop on DERXE and FITFUN, and the cells are left
// as that loop leaves them; a guard met at one observation stops with the
// same message.
struct SpreadCase {
  const char* name;
  int NF, NP;
  double A[4];
  double x0, x1;
  bool stops;  // the exponent leaves its range at the last abscissae
};

TEST(ResidualStats, OnWorkersTheSameDigitsAsTheSerialLoop) {
  const SpreadCase cases[] = {
      {"two exponentials", 2, 4, {60.0, 1.5, 15.0, 0.1}, 0.1, 15.1, false},
      {"straight line", 1, 2, {2.5, 0.75}, 0.1, 15.1, false},
      {"power law", 5, 3, {0.5, 2.0, 0.6}, 0.5, 50.0, false},
      {"exponent guard", 2, 2, {5.0, 20.0}, 0.1, 15.1, true},
  };
  constexpr int N = 1000;
  for (const SpreadCase& c : cases) {
    SCOPED_TRACE(c.name);
    struct Run {
      // Each run owns its Problem on the heap, so the results of both runs outlive the lambda and
      // can be compared afterwards.
      std::unique_ptr<Problem> P = std::make_unique<Problem>();
      std::string console;
      bool stopped = false;
    };
    auto run = [&](bool serial_routines) {
      Run r;
      Problem& P = *r.P;
      size_observations(P, N);
      std::vector<double> x, y;
      std::uint64_t s = 5;
      for (int I = 1; I <= N; ++I) {
        // The unsigned product wraps modulo 2^64, which is well defined, so both runs get the same
        // data. The top 53 bits divided by 2^53 give u in [0, 1), hence y in [0, 10).
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(s >> 11) / 9007199254740992.0;
        x.push_back(c.x0 + (c.x1 - c.x0) * (I - 1) / (N - 1));
        y.push_back(10.0 * u);
      }
      line_problem(P, x, y, 0.0, 0.0);
      // The model replaces the line that line_problem has just set up, so these assignments have
      // to follow that call.
      P.NF = c.NF;
      P.NP = c.NP;
      for (int k = 1; k <= c.NP; ++k) P.A(k) = c.A[k - 1];
      for (int I = 1; I <= N; ++I) {
        // The offset gives every observation a nonzero x residual; otherwise the x sums would be
        // zero and the comparison would say little about them.
        P.XA(I) = P.XD(I) + 0.01 * std::sin(I);
        P.SIGXI(I) = 0.5 + 0.001 * I;
        P.WX(I) = 1.0 / (P.SIGXI(I) * P.SIGXI(I));
      }
      test::BackwardWorkers W(4);
      // The two runs differ only in this setting; data, model and sigmas are the same.
      if (serial_routines)
        P.EVAL_LIMIT = INT64_MAX;
      else
        P.WORKERS = &W;
      Session ses;
      try {
        residual_stats(P, *ses.io);
      } catch (const StopProgram&) {
        r.stopped = true;
      }
      ses.io->finish_console();
      r.console = ses.console();
      // W is destroyed when the lambda returns but the Problem lives on, so the pointer must not
      // stay behind.
      P.WORKERS = nullptr;
      if (!serial_routines) {
        // Shows that the workers were used; without it two serial runs could be compared with each
        // other.
        EXPECT_GT(W.runs, 0);
      }
      return r;
    };
    const Run a = run(true);
    const Run b = run(false);
    EXPECT_EQ(a.stopped, c.stops);
    EXPECT_EQ(b.stopped, c.stops);
    EXPECT_EQ(a.console, b.console);
    // After a stop nothing reads the residuals (the fit has none): the
    // observations the workers reached beyond the failing one may differ.
    if (c.stops) continue;
    // Comparing bytes is stricter than ==: it tells -0.0 from 0.0 and accepts a NaN only with the
    // same bits.
    auto same = [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; };
    const Problem& p = *a.P;
    const Problem& q = *b.P;
    for (const ObsArray Problem::*arr : {&Problem::YCALC, &Problem::RX, &Problem::RY, &Problem::FNX,
                                          &Problem::FNY, &Problem::FNX2, &Problem::FNY2,
                                          &Problem::SI, &Problem::DI})
      for (int I = 1; I <= N; ++I) ASSERT_TRUE(same((p.*arr)(I), (q.*arr)(I))) << I;
    for (double Problem::*cell :
         {&Problem::XF, &Problem::FM, &Problem::FP, &Problem::HX, &Problem::SUMFNX2,
          &Problem::SUMFNY2, &Problem::S, &Problem::RXMEAN, &Problem::RYMEAN, &Problem::FNXMEAN,
          &Problem::FNYMEAN, &Problem::DIMEAN, &Problem::SF})
      EXPECT_TRUE(same(p.*cell, q.*cell)) << p.*cell << " vs " << q.*cell;
    // Guards against two runs that agree merely because neither computed anything.
    EXPECT_NE(p.S, 0.0);
  }
}

}  // namespace
}  // namespace drelk::posttest

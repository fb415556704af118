// The checks made on every fit of the general method, and the extrapolated
// gradient of --accurate, on small problems of the kinds where the method
// has blind spots. Every reference minimum below comes from an independent
// errors-in-variables minimiser (bench/reference/odr_reference.py: joint
// Levenberg-Marquardt over the parameters and every adjusted abscissa, 30
// to 40 significant digits), or from a closed form where one exists.
#include <cmath>
#include <span>

#include "engine_fixture.h"
#include "support/backward_workers.h"
#include "support/reference_data.h"

namespace drelk::test {
namespace {

class ChecksTest : public EngineTest {
 protected:
  // The fixture's data with each point's own standard deviations.
  void load(std::span<const Obs> obs) {
    std::vector<double> x, y;
    for (const Obs& o : obs) {
      x.push_back(o.x);
      y.push_back(o.y);
    }
    set_data(x, y, 1.0, 1.0);
    for (int i = 1; i <= P.N; ++i) {
      const Obs& o = obs[static_cast<std::size_t>(i - 1)];
      P.SIGXI(i) = o.sigx;
      P.SIGYI(i) = o.sigy;
      P.VX(i) = o.sigx * o.sigx;
      P.VY(i) = o.sigy * o.sigy;
      P.WX(i) = 1.0 / P.VX(i);
      P.WY(i) = 1.0 / P.VY(i);
    }
  }
  // The smallest number of correct significant digits over the parameters.
  double digits(const std::vector<double>& ref) const {
    double worst = 17.0;
    for (std::size_t k = 0; k < ref.size(); ++k) {
      const double rel = std::fabs(P.A(static_cast<int>(k) + 1) - ref[k]) / std::fabs(ref[k]);
      worst = std::min(worst, rel > 0.0 ? -std::log10(rel) : 17.0);
    }
    return worst;
  }
};

struct FitCase {
  const char* what;
  std::span<const Obs> data;
  int NF;
  std::vector<double> start;
  double FAC;
  bool accurate;
  double S;                  // reference minimum (0: not compared)
  std::vector<double> A;     // reference parameters (empty: not compared)
  double min_digits;         // digits the fit must reach against A
  Check warned;              // the check that must fail, or ...
  bool passes;               // ... true: every check passes
};

const FitCase FIT_CASES[] = {
    // Without the guard the adjustment of the first iterations heads for
    // maxima of the distances and the run stops on an exponent out of
    // range; with it the fit reaches the minimum.
    {"two exponentials, start 12% off", TWO_EXP, 2, {11.2, 0.9, 5.6, 3.36}, 1.0E-4, false,
     11.278199814092911, {9.7819500141040761, 0.76983067838751282, 10.460302795987608,
                          5.3828495938722064},
     5.0, Check::Curvature, true},
    // Without the guard the last point's abscissa stays at the local
    // maximum of its distance and the fit "converges" at S = 74.41.
    {"quadratic, a point inside the bend", PARABOLA, 1, {1.0, 0.1, 1.0}, 1.0E-4, false,
     58.927812091295399, {1.1527929351048851, 0.23014595156850067, 0.93747905055860955}, 7.0,
     Check::Curvature, true},
    // Steps of 1E-9 relative change S only in its last digits.
    {"straight line, FAC = 1E-9", FLOW_METER, 1, {2.4377, 0.84348}, 1.0E-9, false, 0.0, {}, 0.0,
     Check::Step, false},
    // The O(FAC**2) bias of the central-difference gradient moves the root;
    // the ill-conditioning amplifies it to 3 digits.
    {"three exponentials, default gradient", THREE_EXP, 2, {4.2, 1.05, 3.6, 3.1, 1.2, 5.8}, 1.0E-4,
     false, 22.811724698732759,
     {4.0299242907310421, 1.0027871232293834, 3.7950766604699009, 3.2010229586880750,
      1.1612544280310937, 6.0564118908465890},
     2.5, Check::Accuracy, false},
    {"three exponentials, --accurate", THREE_EXP, 2, {4.2, 1.05, 3.6, 3.1, 1.2, 5.8}, 1.0E-4, true,
     22.811724698732759,
     {4.0299242907310421, 1.0027871232293834, 3.7950766604699009, 3.2010229586880750,
      1.1612544280310937, 6.0564118908465890},
     8.0, Check::Curvature, true},
};

TEST_F(ChecksTest, EachFitIsRightOrWarned) {
  for (const FitCase& c : FIT_CASES) {
    SCOPED_TRACE(c.what);
    startup_init(P);
    E = EngineState{};
    P.IWT = 3;
    P.FAC = c.FAC;
    P.ACCURATE = c.accurate;
    load(c.data);
    set_model(c.NF, c.start);
    const std::size_t before = console().size();
    fit();
    ASSERT_EQ(P.IERR, 0);
    const std::vector<std::string> all = console();
    const std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(before) - 1,
                                       all.end());
    const Verdict& V = E.VERDICT;
    ASSERT_TRUE(V.checked);
    EXPECT_EQ(V.accurate, c.accurate);
    if (!c.A.empty()) {
      EXPECT_GE(digits(c.A), c.min_digits);
    }
    if (c.passes) {
      EXPECT_NEAR(P.SXYE, c.S, 1.0E-9 * c.S);
      EXPECT_TRUE(V.passed());
      EXPECT_FALSE(contains(out, "WARNING"));
    } else {
      EXPECT_TRUE(V.failed(c.warned));
      EXPECT_TRUE(contains(out, std::string("*** WARNING: ") + check_failure_text(c.warned)));
    }
  }
}

TEST_F(ChecksTest, TheAccuracyEstimateIsTheTrueError) {
  // Three exponentials with the default gradient: one Newton correction
  // with the extrapolated gradient predicts each parameter's error.
  const FitCase& c = FIT_CASES[3];
  load(c.data);
  set_model(c.NF, c.start);
  fit();
  ASSERT_EQ(P.IERR, 0);
  const Verdict& V = E.VERDICT;
  double worst = 0.0;
  for (int I = 1; I <= 6; ++I) {
    const double err = P.A(I) - c.A[static_cast<std::size_t>(I - 1)];
    EXPECT_NEAR(V.error[static_cast<std::size_t>(I - 1)], err, 0.05 * std::fabs(err)) << I;
    worst = std::max(worst, std::fabs(err / P.A(I)));
  }
  // 8.3E-4 at A5.
  EXPECT_EQ(V.accuracy_parameter, 5);
  EXPECT_NEAR(V.accuracy, worst, 0.05 * worst);
  EXPECT_GT(V.accuracy, ACCURACY_LIMIT);
}

TEST_F(ChecksTest, ACurvatureThatIsNoMinimumIsFound) {
  // The flow-meter line at its minimum (closed form), with an inverse
  // curvature matrix whose second diagonal element is negative.
  load(FLOW_METER);
  set_model(1, {2.4376662459619748, 0.84348013632968303});
  E.CINV(1, 1) = 1.0E-3;
  E.CINV(2, 2) = -1.0E-4;
  CHKFIT(P, io(), E);
  EXPECT_EQ(E.VERDICT.curvature_parameter, 2);
  EXPECT_TRUE(E.VERDICT.failed(Check::Curvature));
  EXPECT_FALSE(E.VERDICT.failed(Check::Adjustment));
  EXPECT_FALSE(E.VERDICT.failed(Check::Step));
  // A NaN diagonal fails as well.
  E.CINV(2, 2) = std::nan("");
  CHKFIT(P, io(), E);
  EXPECT_EQ(E.VERDICT.curvature_parameter, 2);
}

TEST_F(ChecksTest, AnExponentOutOfRangeAtTheDataAbscissaDoesNotStopTheRun) {
  // exp(-A2*x) with A2 = -1, steep: the first point lies on the curve at
  // X = 199.9, observed at x = 201 (1.1 sigma off), where the exponent
  // -201 is out of range. That point is left out of the adjustment check
  // instead of stopping the run.
  set_data({201.0, 199.0, 198.0}, {std::exp(199.9), std::exp(199.0), std::exp(198.0)}, 1.0, 1.0);
  for (int i = 1; i <= 3; ++i) {
    P.SIGYI(i) = 0.01 * P.YD(i);
    P.VY(i) = P.SIGYI(i) * P.SIGYI(i);
    P.WY(i) = 1.0 / P.VY(i);
  }
  P.XA(1) = 199.9;
  set_model(2, {1.0, -1.0});
  E.CINV(1, 1) = 1.0;
  E.CINV(2, 2) = 1.0;
  EXPECT_NO_THROW(CHKFIT(P, io(), E));
  EXPECT_TRUE(E.VERDICT.checked);
  EXPECT_EQ(E.VERDICT.adjustment_count, 0);
  EXPECT_FALSE(contains(console(), "OUT OF RANGE"));
}

TEST_F(ChecksTest, OneRecordPerFailedCheck) {
  Verdict V;
  V.checked = true;
  V.accurate = true;
  V.curvature_parameter = 3;
  V.adjustment_count = 2;
  V.adjustment_observation = 17;
  V.step_parameter = 1;
  V.step_size = 2.4E-9;
  V.accuracy = 0.12;
  V.accuracy_parameter = 4;
  write_verdict(io(), Unit::Console, V);
  const auto out = console();
  EXPECT_TRUE(has_block(
      out, {"    GRADIENT OF S BY EXTRAPOLATED DIFFERENCES (--accurate)", "",
            "    *** WARNING: CURVATURE MATRIX NOT POSITIVE DEFINITE: S IS NOT AT A MINIMUM",
            "        DIAGONAL OF THE INVERSE NOT POSITIVE AT PARAMETER  3",
            "        TO DO: TRY OTHER STARTING VALUES; THE STANDARD DEVIATIONS ARE NOT VALID", "",
            "    *** WARNING: ADJUSTED POINTS FARTHER FROM THEIR DATA THAN THE CURVE AT THE DATA X",
            "        OBSERVATIONS:    2, THE FIRST IS NUMBER   17",
            "        TO DO: TRY OTHER STARTING VALUES, OR MORE ITERATIONS (MENU 1A #2)", "",
            "    *** WARNING: A PARAMETER STEP CHANGES S ONLY WITHIN ROUNDING",
            "        PARAMETER  1 WITH ITS STEP  2.40E-09",
            "        TO DO: SET A LARGER FAC (MENU 1A #7); STANDARD DEVIATIONS ARE NOT VALID", "",
            "    *** WARNING: FEWER THAN FOUR SIGNIFICANT DIGITS OF THE PARAMETERS ARE RIGHT",
            "        ESTIMATED RELATIVE ERROR  1.20E-01 OF PARAMETER  4",
            "        TO DO: RUN WITH --accurate, OR SET A SMALLER FAC (MENU 1A #7)", ""}));
  // An unchecked fit, and a checked one that passed, write nothing.
  const std::size_t n = console().size();
  write_verdict(io(), Unit::Console, Verdict{});
  Verdict ok;
  ok.checked = true;
  ok.accuracy = 1.0E-9;
  ok.accuracy_parameter = 1;
  EXPECT_TRUE(ok.passed());
  write_verdict(io(), Unit::Console, ok);
  EXPECT_EQ(console().size(), n);
}

TEST_F(ChecksTest, AFitStoppedAtTheIterationLimitIsCheckedToo) {
  // Two general iterations of the three decays from 5 % off: far from the
  // minimum, and the accuracy check says so after the non-convergence
  // message.
  load(THREE_EXP);
  set_model(2, {4.2, 1.05, 3.6, 3.1, 1.2, 5.8});
  P.MAXG = 1;
  fit();
  EXPECT_EQ(P.IERR, 1);
  const Verdict& V = E.VERDICT;
  ASSERT_TRUE(V.checked);
  EXPECT_TRUE(V.failed(Check::Accuracy));
  const auto out = console();
  std::size_t noconv = 0, warning = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].find("N0 CONVERGENCE IN") != std::string::npos) noconv = i;
    if (out[i].find("*** WARNING: FEWER THAN FOUR") != std::string::npos) warning = i;
  }
  EXPECT_GT(noconv, 0u);
  EXPECT_GT(warning, noconv);
}

// S of a straight line with errors in both coordinates, in closed form: the
// adjustment of a line is exact in one Newton step, and the distance to
// the line is u**2/(b**2/wx + 1/wy), u = y - a - b*x.
double line_dsdb(std::span<const Obs> obs, double a, double b) {
  double g = 0.0;
  for (const Obs& o : obs) {
    const double wx = 1.0 / (o.sigx * o.sigx), wy = 1.0 / (o.sigy * o.sigy);
    const double u = o.y - a - b * o.x;
    const double D = b * b / wx + 1.0 / wy;
    g += (2.0 * u * (-o.x) * D - u * u * 2.0 * b / wx) / (D * D);
  }
  return g;
}

TEST_F(ChecksTest, TheExtrapolatedGradientAgainstAClosedForm) {
  // One general step at A = (2.3, 0.9) with the large step FAC = 1E-2:
  // the central difference in the slope is off by O(h**2), the
  // extrapolated one by O(h**4).
  const double exact = line_dsdb(FLOW_METER, 2.3, 0.9);
  double err[2] = {0.0, 0.0};
  for (const bool accurate : {false, true}) {
    startup_init(P);
    E = EngineState{};
    P.IWT = 3;
    load(FLOW_METER);
    set_model(1, {2.3, 0.9});
    P.FAC = 1.0E-2;
    P.ACCURATE = accurate;
    P.INODEM = 1;
    P.MAXG = 0;
    P.EVAL_LIMIT = 1000000;  // counts the evaluations
    P.EVALS = 0;
    fit();
    err[accurate ? 1 : 0] = std::fabs(E.BVEC(2) - exact) / std::fabs(exact);
    // One iteration: NP**2 + NP + 1 = 7 sums, 4 more with the half steps;
    // then the checks: 4 per free parameter + 1, and the 7 sums of the
    // curvature with the steps H/10 (check 5). Every sum costs four model
    // values per point, and the adjustment check two per point.
    const int sums = accurate ? 7 + 4 : 7;
    EXPECT_EQ(P.EVALS, (sums + 4 * 2 + 1 + 7) * 4 * P.N + 2 * P.N) << accurate;
  }
  EXPECT_GT(err[0], 1.0E-4);
  EXPECT_LT(err[1], 1.0E-8);
  EXPECT_LT(err[1], 1.0E-4 * err[0]);
}

TEST_F(ChecksTest, FixedParametersAreNeitherMovedNorEstimated) {
  load(THREE_EXP);
  set_model(2, {4.03, 1.0028, 3.795, 3.201, 1.1613, 6.0564}, {2});
  P.ACCURATE = true;
  P.EVAL_LIMIT = 100000000;
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_EQ(P.A(2), 1.0028);
  EXPECT_EQ(E.VERDICT.error[1], 0.0);
  EXPECT_TRUE(E.VERDICT.passed());
}


// The adjustment check on workers (tasks in reverse order) finds the same
// count and the same first observation as the serial loop, and leaves XF
// where it does: on a line, every seventh adjusted point moved off the
// curve (714 of 5000, the first the 7th), on a line and on an
// exponential.
TEST_F(ChecksTest, TheAdjustmentCheckOnWorkersCountsAsTheSerialLoop) {
  struct Case {
    int NF;
    std::vector<double> A;
    double x0;
    int count, first;
  };
  const Case cases[] = {{1, {0.0, 1.0}, 0.0, 714, 7}, {2, {60.0, 1.5}, 0.1, 714, 7}};
  constexpr int N = 5000;
  for (const Case& c : cases) {
    Verdict found[2];
    double xf[2];
    for (const bool serial : {true, false}) {
      size_observations(P, N);
      std::vector<double> x, y;
      for (int i = 1; i <= N; ++i) {
        x.push_back(c.x0 + 0.003 * i);
        y.push_back(c.NF == 1 ? x.back() : 60.0 * std::exp(-1.5 * x.back()) + 0.01 * std::sin(i));
      }
      set_data(x, y, 1.0, 1.0);
      for (int i = 7; i <= N; i += 7) P.XA(i) = P.XD(i) - 0.5;
      set_model(c.NF, c.A);
      E.CINV(1, 1) = 1.0;
      E.CINV(2, 2) = 1.0;
      P.EVAL_LIMIT = serial ? INT64_MAX : 0;
      BackwardWorkers W(4);
      P.WORKERS = serial ? nullptr : &W;
      CHKFIT(P, io(), E);
      P.WORKERS = nullptr;
      if (!serial) {
        EXPECT_GT(W.runs, 0);
      }
      found[serial ? 0 : 1] = E.VERDICT;
      xf[serial ? 0 : 1] = P.XF;
    }
    EXPECT_EQ(found[0].adjustment_count, found[1].adjustment_count) << c.NF;
    EXPECT_EQ(found[0].adjustment_observation, found[1].adjustment_observation) << c.NF;
    EXPECT_EQ(xf[0], xf[1]) << c.NF;
    EXPECT_EQ(found[1].adjustment_count, c.count);
    EXPECT_EQ(found[1].adjustment_observation, c.first);
  }
}

}  // namespace
}  // namespace drelk::test

namespace drelk::test {
namespace {

// The advice of every check names its setting in the words a door gives:
// with the menu answers it is the dialogue's own record, with the flags
// that of drelk fit; every key reads back as its check.
TEST(CheckAdvice, TheSettingIsNamedByTheDoor) {
  for (Check c : ALL_CHECKS) {
    EXPECT_EQ(check_advice_for(c, SettingNames{"MENU 1A #2", "MENU 1A #7"}), check_advice_text(c))
        << check_key(c);
    const std::string flags = check_advice_for(c, SettingNames{"--max-general", "--fac"});
    EXPECT_EQ(flags.find("MENU"), std::string::npos) << flags;
    Check back = Check::Curvature;
    ASSERT_TRUE(check_of_key(check_key(c), back));
    EXPECT_EQ(back, c);
  }
  EXPECT_EQ(check_advice_for(Check::Step, SettingNames{"--max-general", "--fac"}),
            "SET A LARGER FAC (--fac); STANDARD DEVIATIONS ARE NOT VALID");
  Check none = Check::Curvature;
  EXPECT_FALSE(check_of_key("bound", none));
}

}  // namespace
}  // namespace drelk::test

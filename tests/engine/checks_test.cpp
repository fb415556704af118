// The checks made on every fit of the general method, and the extrapolated
// gradient of --accurate, on small problems of the kinds where the method
// has blind spots. Every reference minimum below comes from an independent
// errors-in-variables minimiser (bench/reference/odr_reference.py: joint
// Levenberg-Marquardt over the parameters and every adjusted abscissa, 30
// to 40 significant digits), or from a closed form where one exists.
#include <cmath>
#include <span>

#include "engine_fixture.h"

namespace drelk::test {
namespace {

struct Obs {
  double x, sigx, y, sigy;
};

// Two decays, 17 points with sigma x = 0.1 (layout 2 data).
const Obs TWO_EXP[] = {
    {0.199968, 0.1000, 11.823704, 0.1306},
    {0.222460, 0.1000, 9.907097, 0.1090},
    {0.597453, 0.1000, 8.273353, 0.0927},
    {0.434063, 0.1000, 7.039477, 0.0801},
    {0.630154, 0.1000, 6.101152, 0.0702},
    {0.874423, 0.1000, 5.314048, 0.0620},
    {1.036929, 0.1000, 4.474637, 0.0553},
    {1.052979, 0.1000, 3.947630, 0.0497},
    {1.394533, 0.1000, 3.536392, 0.0448},
    {1.526669, 0.1000, 3.037430, 0.0407},
    {1.700064, 0.1000, 2.653515, 0.0371},
    {1.850489, 0.1000, 2.366415, 0.0339},
    {2.099626, 0.1000, 2.146651, 0.0312},
    {2.136630, 0.1000, 1.843565, 0.0287},
    {2.305097, 0.1000, 1.668636, 0.0266},
    {2.345103, 0.1000, 1.454439, 0.0247},
    {2.677103, 0.1000, 1.293436, 0.0230},
};
// Points around y = 1 + x**2, and one (the last) inside the bend, near the
// vertex, where its own weighted distance has a local maximum.
const Obs PARABOLA[] = {
    {-2.117884, 0.1, 4.885184, 0.1},
    {-1.433053, 0.1, 3.020609, 0.1},
    {-1.014338, 0.1, 1.774392, 0.1},
    {-0.389903, 0.1, 1.270290, 0.1},
    {0.135632, 0.1, 0.949582, 0.1},
    {0.539819, 0.1, 1.221412, 0.1},
    {0.926167, 0.1, 2.014532, 0.1},
    {1.374279, 0.1, 3.214534, 0.1},
    {2.069660, 0.1, 5.005753, 0.1},
    {0.050000, 0.1, 2.000000, 0.1},
};
// The README's flow-meter calibration with sigma x = 0.05, sigma y = 0.1.
const Obs FLOW_METER[] = {
    {0.49, 0.05, 2.876, 0.1},
    {1.19, 0.05, 3.388, 0.1},
    {1.95, 0.05, 4.079, 0.1},
    {3.16, 0.05, 5.077, 0.1},
    {4.45, 0.05, 6.165, 0.1},
    {5.02, 0.05, 6.669, 0.1},
    {6.22, 0.05, 7.841, 0.1},
    {7.73, 0.05, 8.995, 0.1},
    {8.12, 0.05, 9.196, 0.1},
    {9.86, 0.05, 10.768, 0.1},
    {11.42, 0.05, 12.085, 0.1},
    {12.63, 0.05, 13.046, 0.1},
};
// Three decays with rates near 1, 3 and 5, data to 13 digits.
const Obs THREE_EXP[] = {
    {0.09755185464857, 0.002, 7.060382115736, 0.01460973130723},
    {0.2019899992553, 0.002, 5.651053620715, 0.01181423360587},
    {0.2973420415986, 0.002, 4.628602714571, 0.009758484364491},
    {0.4009560242045, 0.002, 3.864550654798, 0.008211066772705},
    {0.497568250801, 0.002, 3.250608027473, 0.007019366233087},
    {0.6014118558052, 0.002, 2.79360046708, 0.006081434691553},
    {0.7030675714574, 0.002, 2.419340014668, 0.005328210533538},
    {0.7997964370058, 0.002, 2.10480873576, 0.004712201988229},
    {0.905141056102, 0.002, 1.848900136677, 0.004200226340516},
    {0.9984301292432, 0.002, 1.630064778069, 0.003768709727575},
    {1.100190921646, 0.002, 1.450801534988, 0.003400614759746},
    {1.199310268806, 0.002, 1.291513859612, 0.003083411038688},
    {1.300546184011, 0.002, 1.15580384265, 0.002807719569719},
    {1.402193604247, 0.002, 1.033736821559, 0.002566396700318},
    {1.496420437459, 0.002, 0.9286055939721, 0.002353907597897},
    {1.597160605751, 0.002, 0.8325749673503, 0.002165892476763},
    {1.697052407032, 0.002, 0.749435471542, 0.001998862545291},
    {1.798442868941, 0.002, 0.6753878013601, 0.001849984230645},
    {1.90660061639, 0.002, 0.6083786248097, 0.001716924153845},
    {2.001684647905, 0.002, 0.5467538644086, 0.001597736378672},
    {2.099423891921, 0.002, 0.4963773197093, 0.001490779400483},
    {2.19981466019, 0.002, 0.4478434162406, 0.001394654281927},
    {2.300206657294, 0.002, 0.4027628078809, 0.001308157982731},
    {2.401127489203, 0.002, 0.3641248659174, 0.001230247718015},
};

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
    // then the checks: 4 per free parameter + 1. Every sum costs four model
    // values per point, and the adjustment check two per point.
    const int sums = accurate ? 7 + 4 : 7;
    EXPECT_EQ(P.EVALS, (sums + 4 * 2 + 1) * 4 * P.N + 2 * P.N) << accurate;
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

}  // namespace
}  // namespace drelk::test

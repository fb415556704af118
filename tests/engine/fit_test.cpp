// Whole fits checked against independent arithmetic: the closed-form PW
// line, exact data on every model kind, and the stationarity of S at the
// solution of noisy data.
#include "engine_fixture.h"

namespace drelk::test {
namespace {

// ---------------------------------------------------------------- PW line

struct LineCase {
  int n;
  double a, b;        // generating intercept and slope
  double sigx, sigy;  // constant standard deviations
};

class PwLineTest : public EngineTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PwLineTest, GeneralSolutionIsThePwLine) {
  const LineCase c = GetParam();
  Noise noise(1234 + static_cast<std::uint64_t>(c.n));
  std::vector<double> x, y;
  for (int i = 0; i < c.n; ++i) {
    const double xt = 10.0 + 3.0 * i;
    x.push_back(xt + c.sigx * noise.gauss());
    y.push_back(c.a + c.b * xt + c.sigy * noise.gauss());
  }
  set_data(x, y, c.sigx, c.sigy);
  set_model(1, {c.a * 0.9 + 0.1, c.b * 1.1});
  // S of a line is not quadratic in the slope: the difference quotients
  // shift the solution by about FAC^2, round-off grows as FAC shrinks.
  P.FAC = 1.0E-5;

  // PW line from its formula: centred sums and the slope root of
  // SUV*B^2 + (L*SUU - SVV)*B - L*SUV = 0 with L = VY/VX.
  double xm = 0, ym = 0;
  for (int i = 0; i < c.n; ++i) {
    xm += x[static_cast<std::size_t>(i)];
    ym += y[static_cast<std::size_t>(i)];
  }
  xm /= c.n;
  ym /= c.n;
  double SUU = 0, SVV = 0, SUV = 0;
  for (int i = 0; i < c.n; ++i) {
    const double u = x[static_cast<std::size_t>(i)] - xm, v = y[static_cast<std::size_t>(i)] - ym;
    SUU += u * u;
    SVV += v * v;
    SUV += u * v;
  }
  const double L = (c.sigy * c.sigy) / (c.sigx * c.sigx);
  const double p = L * SUU - SVV;
  const double B = (-p + std::sqrt(p * p + 4.0 * SUV * L * SUV)) / (2.0 * SUV);
  const double A0 = ym - B * xm;

  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_NEAR(P.A(2), B, 1e-9 * std::fabs(B) + 1e-4 * P.SDA(2));
  EXPECT_NEAR(P.A(1), A0, 1e-9 * std::fabs(A0) + 1e-4 * P.SDA(1));
  EXPECT_EQ(P.INODEM, 1);
  // The minimum of the PW objective sum (y - a - b x)^2 / (VY + b^2 VX).
  double Spw = 0;
  for (int i = 0; i < c.n; ++i) {
    const double r = y[static_cast<std::size_t>(i)] - A0 - B * x[static_cast<std::size_t>(i)];
    Spw += r * r / (c.sigy * c.sigy + B * B * c.sigx * c.sigx);
  }
  EXPECT_NEAR(P.SXYE, Spw, 1e-9 * Spw);
}

INSTANTIATE_TEST_SUITE_P(Lines, PwLineTest,
                         ::testing::Values(LineCase{5, 2.0, 0.5, 0.3, 0.2},
                                           LineCase{40, 1500.0, -0.003, 2.0, 0.05},
                                           LineCase{151, 200.0, 250.0, 0.01, 3.0}));

// A calibration line with its blank (x = 0): the blank's slope borrows its
// x step from a non-zero abscissa, the next one when the blank comes
// first, the one before it when the blank comes last. Both orders give
// the closed-form PW line; for a line the central difference is exact
// whatever the step, so they agree with each other to round-off.
TEST_F(EngineTest, CalibrationBlankFirstOrLastGivesThePwLine) {
  const std::vector<double> xs = {0.0, 1.0, 2.0, 5.0, 10.0};
  const std::vector<double> ys = {0.05, 2.1, 3.9, 10.2, 19.8};
  const double sigx = 0.02, sigy = 0.1;
  // The PW line from its formula (the order of the data does not matter).
  double xm = 0, ym = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) xm += xs[i], ym += ys[i];
  xm /= static_cast<double>(xs.size());
  ym /= static_cast<double>(xs.size());
  double SUU = 0, SVV = 0, SUV = 0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double u = xs[i] - xm, v = ys[i] - ym;
    SUU += u * u, SVV += v * v, SUV += u * v;
  }
  const double L = (sigy * sigy) / (sigx * sigx);
  const double p = L * SUU - SVV;
  const double B = (-p + std::sqrt(p * p + 4.0 * SUV * L * SUV)) / (2.0 * SUV);
  const double A0 = ym - B * xm;

  double fitted[2][2] = {};
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order == 0 ? "blank first" : "blank last");
    std::vector<double> x = xs, y = ys;
    if (order == 1) {  // the blank moved to the end
      x = {1.0, 2.0, 5.0, 10.0, 0.0};
      y = {2.1, 3.9, 10.2, 19.8, 0.05};
    }
    startup_init(P);
    P.IWT = 3;
    set_data(x, y, sigx, sigy);
    set_model(1, {0.5, 1.5});
    P.FAC = 1.0E-5;
    fit();
    ASSERT_EQ(P.IERR, 0);
    EXPECT_NEAR(P.A(2), B, 1e-9 * std::fabs(B) + 1e-4 * P.SDA(2));
    EXPECT_NEAR(P.A(1), A0, 1e-9 * std::fabs(A0) + 1e-4 * P.SDA(1));
    fitted[order][0] = P.A(1);
    fitted[order][1] = P.A(2);
  }
  EXPECT_NEAR(fitted[0][0], fitted[1][0], 1e-9 * std::fabs(A0));
  EXPECT_NEAR(fitted[0][1], fitted[1][1], 1e-9 * std::fabs(B));
}

// ---------------------------------------------------------- exact curves

struct CurveCase {
  const char* name;
  int NF;
  std::vector<double> truth;
  std::vector<double> start;
  std::vector<int> fixed;
  double x0, dx;
  int n;
};

class ExactCurveTest : public EngineTest, public ::testing::WithParamInterface<CurveCase> {};

TEST_P(ExactCurveTest, ReturnsTheGeneratingParameters) {
  const CurveCase& c = GetParam();
  set_model(c.NF, c.truth, c.fixed);
  std::vector<double> x, y;
  for (int i = 0; i < c.n; ++i) {
    x.push_back(c.x0 + c.dx * i);
    y.push_back(f(x.back()));
  }
  set_data(x, y, 0.01, 0.02);
  set_model(c.NF, c.start, c.fixed);
  // The difference quotients of S shift the solution by about FAC^2
  // relative; a small FAC makes that shift negligible.
  P.FAC = 1.0E-6;
  fit();
  ASSERT_EQ(P.IERR, 0) << c.name;
  for (int i = 1; i <= P.NP; ++i)
    EXPECT_NEAR(P.A(i), c.truth[static_cast<std::size_t>(i - 1)],
                1e-8 * std::fabs(c.truth[static_cast<std::size_t>(i - 1)]) + 1e-15)
        << c.name << " A(" << i << ")";
}

INSTANTIATE_TEST_SUITE_P(
    Models, ExactCurveTest,
    ::testing::Values(
        CurveCase{"polynomial", 1, {1500.0, -3.2, 0.045, -1.2e-4}, {1400.0, -3.0, 0.05, -1.0e-4},
                  {}, 0.0, 4.0, 26},
        CurveCase{"exp_rate", 2, {5.0, 0.5, 2.0, 0.05}, {5.3, 0.47, 1.9, 0.053}, {}, 0.0, 0.8, 25},
        CurveCase{"exp_time", 3, {3.0, 2.0, 1.5, 20.0}, {3.2, 1.9, 1.4, 21.0}, {}, 0.5, 1.2, 30},
        CurveCase{"rational", 4, {0.0, 0.5, 2.0, 0.0, 0.0, 1.0, 0.3},
                  {0.0, 0.45, 2.1, 0.0, 0.0, 1.0, 0.28}, {1, 4, 5, 6}, 0.5, 0.5, 20},
        CurveCase{"power", 5, {2.0, 0.3, 1.7}, {2.1, 0.28, 1.75}, {}, 1.0, 0.6, 16}),
    [](const ::testing::TestParamInfo<CurveCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------ noisy stationarity

struct NoisyCase {
  const char* name;
  int NF;
  std::vector<double> truth;
  double x0, dx, sigx, sigy;
  int n;
};

class NoisyFitTest : public EngineTest, public ::testing::WithParamInterface<NoisyCase> {};

TEST_P(NoisyFitTest, SolutionIsAStationaryMinimumOfS) {
  const NoisyCase& c = GetParam();
  set_model(c.NF, c.truth);
  Noise noise(99);
  std::vector<double> x, y;
  for (int i = 0; i < c.n; ++i) {
    const double xt = c.x0 + c.dx * i;
    const double yt = f(xt);
    x.push_back(xt + c.sigx * noise.gauss());
    y.push_back(yt + c.sigy * noise.gauss());
  }
  set_data(x, y, c.sigx, c.sigy);
  std::vector<double> start = c.truth;
  for (double& a : start) a *= 1.03;
  set_model(c.NF, start);
  fit();
  ASSERT_EQ(P.IERR, 0) << c.name;

  const double S0 = S();
  EXPECT_NEAR(S0, P.SXYE, 1e-6 * S0);
  for (int i = 1; i <= P.NP; ++i) {
    const double a = P.A(i), d = 0.1 * P.SDA(i);
    ASSERT_GT(d, 0.0);
    P.A(i) = a + d;
    const double Sp = S();
    P.A(i) = a - d;
    const double Sm = S();
    P.A(i) = a;
    EXPECT_GT(Sp, S0) << c.name << " A(" << i << ")+";
    EXPECT_GT(Sm, S0) << c.name << " A(" << i << ")-";
    // Asymmetry (gradient) small against the curvature term.
    EXPECT_LT(std::fabs(Sp - Sm), 0.01 * (Sp + Sm - 2.0 * S0)) << c.name << " A(" << i << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Models, NoisyFitTest,
    ::testing::Values(NoisyCase{"cubic", 1, {12.0, -0.8, 0.02, 3.0e-4}, -20.0, 0.5, 0.05, 0.4, 81},
                      NoisyCase{"exp_rate", 2, {50.0, 0.3, 8.0, 0.02}, 0.2, 0.25, 0.01, 0.2, 151},
                      NoisyCase{"power", 5, {1.0, 4.0, 0.6}, 1.0, 0.5, 0.02, 0.05, 40}),
    [](const ::testing::TestParamInfo<NoisyCase>& i) { return std::string(i.param.name); });

// ------------------------------------------------------ exact zero S etc.

// S exactly zero (binary-exact data on a line, exact differences) and no
// degrees of freedom both give zero standard deviations: the correlations
// come out as the identity, with one message.
TEST_F(EngineTest, ZeroStandardDeviationsGiveIdentityCorrelations) {
  for (int mode = 0; mode < 2; ++mode) {
    SCOPED_TRACE(mode);
    const std::string msg =
        "STANDARD DEVIATIONS ARE ZERO: CORRELATIONS UNDEFINED, SHOWN AS 1 ON THE DIAGONAL AND 0 "
        "ELSEWHERE";
    P.FAC = 1.0 / 1024.0;
    P.INODEM = 0;
    if (mode == 0) {
      set_data({1, 2, 3, 4, 5, 6}, {3.5, 4.0, 4.5, 5.0, 5.5, 6.0}, 0.5, 0.25);
      set_model(1, {3.0, 0.5});
    } else {
      set_data({1, 2}, {3.0, 7.0}, 0.5, 0.25);
      set_model(1, {1.0, 3.0});
      EXPECT_EQ(P.RDF, 0.0);
    }
    const int before = count_lines(console(), msg);
    fit();
    ASSERT_EQ(P.IERR, 0);
    if (mode == 0) {
      EXPECT_EQ(P.SXYE, 0.0);
      EXPECT_EQ(P.A(1), 3.0);
      EXPECT_EQ(P.A(2), 0.5);
    }
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(P.SDA(i), 0.0);
      for (int j = 1; j <= 2; ++j) EXPECT_EQ(P.CORM(i, j), i == j ? 1.0 : 0.0);
    }
    EXPECT_EQ(count_lines(console(), msg) - before, 1);
  }
}

}  // namespace
}  // namespace drelk::test

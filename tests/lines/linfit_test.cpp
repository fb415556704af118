/*
 * Checks LINFIT, which fits two straight lines, labelled PW and GM, to weighted x-y data, against
 * hand-worked values and against sums recomputed here. Data supplies the observations, and LineRun
 * keeps the in-and-out arguments alive between calls. That matters because a call with LOPT = 0
 * computes, stores its results and prints on the console, while a later call with LOPT = 1 writes
 * the kept results to DRKOUTF. Reprint tests therefore call fit more than once on one LineRun.
 * Scattered points with unequal weights separate formulas that agree when all weights are equal.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lines/linfit.h"
#include "models/capture.h"

namespace drelk {
namespace {

using testing::Capture;
using testing::in_file;
using testing::on_console;

// The observations and variances handed to LINFIT.
struct Data {
  int N = 0;
  ObsArray VX, VY, WX, WY, XD, YIN;
  // Copies 0-based vectors into the 1-based arrays. The length comes from x alone and y is indexed
  // without a check, so y needs at least as many values. Weights are reciprocal variances: vx = 4
  // would give WX(I) = 0.25. An empty x leaves N = 0.
  Data(const std::vector<double>& x, const std::vector<double>& y, double vx = 1.0,
       double vy = 1.0) {
    N = static_cast<int>(x.size());
    for (int I = 1; I <= N; ++I) {
      XD(I) = x[static_cast<std::size_t>(I - 1)];
      YIN(I) = y[static_cast<std::size_t>(I - 1)];
      VX(I) = vx;
      VY(I) = vy;
      WX(I) = 1.0 / vx;
      WY(I) = 1.0 / vy;
    }
  }
};

struct LineRun {
  // These persist across fit calls. LAMBDA(1) is the caller's input, LAMBDA(2) is filled in by a
  // successful fit, and L carries the results that an LOPT = 1 call prints.
  Vec1<double, 2> LAMBDA;
  ParArray A;
  LineResults L;
  // RDF scales the residual sum of squares in the standard deviations; tests that obtain a line
  // pass 1/(N - 2), so 1 for three points and 1/3 for five. NSOL = 1 finishes PW only, 2 adds GM.
  void fit(Io& io, const Data& d, double RDF, int NSOL, int LOPT = 0) {
    LINFIT(io, LAMBDA, RDF, d.VX, d.VY, d.WX, d.WY, d.XD, d.YIN, A, d.N, NSOL, LOPT, L);
  }
};

// The records of one solution block, written out from its layouts.
std::vector<std::string> block(const char* label, const std::string& lambda,
                               const std::string& q, const std::string& cb,
                               const std::string& sd, const std::string& rsd) {
  // The arguments bring their own leading blanks, because they are joined directly to the labels;
  // a value one column off fails the comparison.
  return {"",
          std::string("          *******  ") + label + " SOLUTION  *******",
          "",
          "  LAMBDA =" + lambda + "     SUM OF SQUARES =" + q,
          "",
          "     PARAMETER VALUES",
          "  " + cb,
          "",
          "     STANDARD DEVIATIONS OF PARAMETERS",
          "  " + sd,
          "",
          "     RELATIVE STANDARD DEVIATIONS OF PARAMETERS",
          "  " + rsd,
          "",
          "     *-*-*-*-*-*-*-*-* "};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Zeros in the two printed widths: 14 columns with five decimals for LAMBDA and the deviations, 18
// with nine decimals for the parameters and the sum of squares.
const char* const ZERO14 = "   0.00000D+00";
const char* const ZERO18 = "   0.000000000D+00";

// Holds only for the points (1,3), (2,5), (3,7). The GM heading is fixed at 4 because SVV/SUU =
// 8/2 there, whatever LAMBDA(1) is.
std::vector<std::string> exact_blocks(const char* lambda1) {
  const std::string zeros = std::string(ZERO14) + ZERO14;
  return block("PW", lambda1, ZERO18, "   1.000000000D+00   2.000000000D+00", zeros, zeros) +
         block("GM", "   4.00000D+00", ZERO18, "   1.000000000D+00   2.000000000D+00", zeros,
               zeros);
}

TEST(Linfit, ExactLine) {
  Capture cap;
  // Points on y = 1 + 2x give SUU = 2, SVV = 8 and SUV = 4. With LAMBDA(1) = 1 the PW slope is (6
  // + sqrt(36 + 64)) / 8 = 2 and the GM slope is sqrt(8/2) = 2, with no rounding, hence the exact
  // comparisons.
  const Data d({1, 2, 3}, {3, 5, 7});
  LineRun r;
  r.LAMBDA(1) = 1.0;
  // A marker value: the fit stores the intercept and slope in A(1) and A(2) and must leave higher
  // parameters alone.
  r.A(3) = 0.5;
  r.fit(cap.io(), d, 1.0, 2);
  EXPECT_EQ(r.LAMBDA(2), 4.0);
  EXPECT_EQ(r.L.B(1), 2.0);
  EXPECT_EQ(r.L.B(2), 2.0);
  EXPECT_EQ(r.L.C(1), 1.0);
  EXPECT_EQ(r.L.C(2), 1.0);
  for (int K = 1; K <= 2; ++K) {
    EXPECT_EQ(r.L.Q(K), 0.0);
    EXPECT_EQ(r.L.SDI(K), 0.0);
    EXPECT_EQ(r.L.SDS(K), 0.0);
    EXPECT_EQ(r.L.RSDI(K), 0.0);
    EXPECT_EQ(r.L.RSDS(K), 0.0);
  }
  EXPECT_EQ(r.A(1), 1.0);
  EXPECT_EQ(r.A(2), 2.0);
  EXPECT_EQ(r.A(3), 0.5);
  EXPECT_FALSE(r.L.UNDEF);
  EXPECT_EQ(cap.console(), on_console(exact_blocks("   1.00000D+00")));
  EXPECT_EQ(cap.file(Unit::DRKOUTF), "");
}

TEST(Linfit, FileEntryReprintsTheLastResultsWithTheCurrentLambda) {
  Capture cap;
  const Data d({1, 2, 3}, {3, 5, 7});
  LineRun r;
  r.LAMBDA(1) = 1.0;
  r.fit(cap.io(), d, 1.0, 2);
  const std::string console = cap.console();
  // A marker that a recomputation would overwrite with the intercept 1.
  r.A(1) = 9.0;
  r.fit(cap.io(), d, 1.0, 2, 1);
  EXPECT_EQ(cap.file(Unit::DRKOUTF), in_file(exact_blocks("   1.00000D+00")));
  // The changed value shows in the PW heading of the second copy. The file then holds both copies,
  // since each reprint is appended.
  r.LAMBDA(1) = 3.0;
  r.fit(cap.io(), d, 1.0, 2, 1);
  EXPECT_EQ(cap.file(Unit::DRKOUTF),
            in_file(exact_blocks("   1.00000D+00") + exact_blocks("   3.00000D+00")));
  EXPECT_EQ(cap.console(), console);  // nothing more on the console
  EXPECT_EQ(r.A(1), 9.0);             // and nothing computed
}

TEST(Linfit, OtherOptionsDoNothing) {
  Capture cap;
  const Data d({1, 2, 3}, {3, 5, 7});
  LineRun r;
  r.LAMBDA(1) = 1.0;
  // The zeros checked below are the starting values of a new LineRun, so they show that nothing
  // was stored.
  r.fit(cap.io(), d, 1.0, 2, 2);
  r.fit(cap.io(), d, 1.0, 2, -1);
  EXPECT_EQ(r.A(1), 0.0);
  EXPECT_EQ(r.LAMBDA(2), 0.0);
  EXPECT_EQ(cap.console(), "");
  EXPECT_EQ(cap.file(Unit::DRKOUTF), "");
}

// x = (0, 1, 2), y = (0, 2, 1), unit variances, LAMBDA(1) = 1, RDF = 1:
// SUU = SVV = 2, SUV = 1, T = 0, R = 1, B = 1, C = 0, SSQ = 2, SDS = 1,
// SDI = sqrt(5/3), Q = 1; the zero intercept has an infinite relative SD.
TEST(Linfit, HandWorkedPwOnly) {
  Capture cap;
  const Data d({0, 1, 2}, {0, 2, 1});
  LineRun r;
  r.LAMBDA(1) = 1.0;
  // SDI is SDS times the root of the mean square of x, here (0 + 1 + 4)/3. Residuals 0, 1 and -1
  // over the variance B*B + 1 = 2 give Q = 1. NSOL = 1 keeps the GM block off the console.
  r.fit(cap.io(), d, 1.0, 1);
  EXPECT_EQ(r.L.B(1), 1.0);
  EXPECT_EQ(r.L.C(1), 0.0);
  EXPECT_DOUBLE_EQ(r.L.Q(1), 1.0);
  EXPECT_DOUBLE_EQ(r.L.SDS(1), 1.0);
  EXPECT_DOUBLE_EQ(r.L.SDI(1), std::sqrt(5.0 / 3.0));
  EXPECT_TRUE(std::isinf(r.L.RSDI(1)));
  EXPECT_DOUBLE_EQ(r.L.RSDS(1), 1.0);
  EXPECT_EQ(r.LAMBDA(2), 1.0);  // formed also when only PW is finished
  EXPECT_EQ(cap.console(),
            on_console(block("PW", "   1.00000D+00", "   1.000000000D+00",
                             "   0.000000000D+00   1.000000000D+00",
                             "   1.29099D+00   1.00000D+00", "      Infinity   1.00000D+00")));
}

// Independent weighted sums of the data for the slope checks.
struct Sums {
  double SUU = 0, SVV = 0, SUV = 0;
  Sums(const Data& d, const ObsArray& W) {
    double sw = 0, sx = 0, sy = 0;
    for (int I = 1; I <= d.N; ++I) {
      sw += W(I);
      sx += W(I) * d.XD(I);
      sy += W(I) * d.YIN(I);
    }
    // Needs its own pass, because the weighted centre sx/sw is known only after the first loop.
    // The weights must not sum to zero.
    for (int I = 1; I <= d.N; ++I) {
      const double u = d.XD(I) - sx / sw, v = d.YIN(I) - sy / sw;
      SUU += W(I) * u * u;
      SVV += W(I) * v * v;
      SUV += W(I) * u * v;
    }
  }
};

// A sign of -1 mirrors y, which flips SUV but leaves SUU and SVV unchanged. The constructor's unit
// weights are replaced by unequal ones, and each variance is reset to the reciprocal so that the
// pairs still match.
Data scattered(double sign) {
  Data d({1, 2, 3, 4, 5}, {1.1, 1.9, 3.2, 3.9, 5.3});
  const double wx[] = {1, 2, 1, 3, 1}, wy[] = {2, 1, 4, 1, 1};
  for (int I = 1; I <= d.N; ++I) {
    d.YIN(I) *= sign;
    d.WX(I) = wx[I - 1];
    d.VX(I) = 1.0 / wx[I - 1];
    d.WY(I) = wy[I - 1];
    d.VY(I) = 1.0 / wy[I - 1];
  }
  return d;
}

TEST(Linfit, ZeroLambdaWeighsByXAndRegressesXOnY) {
  Capture cap;
  const Data d = scattered(1.0);
  LineRun r;
  r.LAMBDA(1) = 0.0;
  r.fit(cap.io(), d, 1.0 / 3.0, 2);
  const Sums s(d, d.WX);
  // With LAMBDA(1) = 0 the slope root (D + |D|)/(2 SUV) has D = SVV and reduces to SVV/SUV. The
  // sums are weighted by WX here, but by WY for a nonzero LAMBDA(1).
  EXPECT_NEAR(r.L.B(1), s.SVV / s.SUV, 1.0E-12);
  EXPECT_NEAR(r.LAMBDA(2), s.SVV / s.SUU, 1.0E-12);
  EXPECT_EQ(r.A(2), r.L.B(1));
}

TEST(Linfit, LargeLambdaApproachesRegressionOfYOnX) {
  Capture cap;
  const Data d = scattered(1.0);
  LineRun r;
  r.LAMBDA(1) = 1.0E+12;
  r.fit(cap.io(), d, 1.0 / 3.0, 2);
  const Sums s(d, d.WY);
  // Dividing the slope quadratic by LAMBDA leaves SUU*B = SUV, with an error of order 1/LAMBDA.
  // The tolerance also demands a stable root: D is near -1.4E+13, where doubles lie about 0.002
  // apart, while D plus the square root is only about 29, so plain addition would miss 1.0E-9 by
  // far.
  EXPECT_NEAR(r.L.B(1), s.SUV / s.SUU, 1.0E-9);
}

TEST(Linfit, PwSlopeSolvesItsQuadraticWithEitherSign) {
  for (const double sign : {1.0, -1.0}) {
    for (const double lam : {0.3, 1.0, 7.0}) {
      Capture cap;
      const Data d = scattered(sign);
      LineRun r;
      r.LAMBDA(1) = lam;
      r.fit(cap.io(), d, 1.0 / 3.0, 2);
      const Sums s(d, d.WY);
      const double B = r.L.B(1);
      EXPECT_NEAR(s.SUV * B * B + (lam * s.SUU - s.SVV) * B - lam * s.SUV, 0.0, 1.0E-12);
      // The two roots of the quadratic multiply to -LAMBDA, so they have opposite signs and both
      // pass the residual check above. This picks the one that follows the sign of SUV.
      EXPECT_EQ(B > 0, sign > 0) << lam;
      EXPECT_NEAR(r.L.B(2), sign * std::sqrt(s.SVV / s.SUU), 1.0E-12);
      double sw = 0, sx = 0, sy = 0;
      for (int I = 1; I <= d.N; ++I) {
        sw += d.WY(I);
        sx += d.WY(I) * d.XD(I);
        sy += d.WY(I) * d.YIN(I);
      }
      EXPECT_NEAR(r.L.C(1), sy / sw - B * sx / sw, 1.0E-12);  // through the weighted centre
    }
  }
}

// Every kept quantity of both lines against the sums of the data worked
// out independently, with weights that differ between x and y and from
// the variances, so that a weight used for a variance (or the centred
// moment for the raw one) shows.
TEST(Linfit, KeptQuantitiesFollowTheWeightedSums) {
  for (const double lam : {2.0, 0.0}) {
    Capture cap;
    const Data d = scattered(1.0);
    LineRun r;
    r.LAMBDA(1) = lam;
    const double RDF = 1.0 / 3.0;
    r.fit(cap.io(), d, RDF, 2);
    const ObsArray& W = lam != 0.0 ? d.WY : d.WX;
    double sw = 0, sx = 0, sy = 0, sxx = 0;
    for (int I = 1; I <= d.N; ++I) {
      sw += W(I);
      sx += W(I) * d.XD(I);
      sy += W(I) * d.YIN(I);
      sxx += W(I) * d.XD(I) * d.XD(I);
    }
    const Sums s(d, W);
    const double xbar = sx / sw, ybar = sy / sw;
    const double D = s.SVV - lam * s.SUU;
    // For LAMBDA = 2, SUU = 13.556, SVV = 14.6 and SUV = 14 give D = -12.51 and B = (-12.51 +
    // 41.53)/28 = 1.036. The GM slope is sqrt(14.6/13.556) = 1.038; its positive root is right
    // only because SUV is positive here.
    const double slopes[2] = {(D + std::sqrt(D * D + 4.0 * lam * s.SUV * s.SUV)) / (2.0 * s.SUV),
                              std::sqrt(s.SVV / s.SUU)};
    for (int K = 1; K <= 2; ++K) {
      const double B = slopes[K - 1];
      const double C = ybar - B * xbar;
      double ssq = 0, q = 0;
      for (int I = 1; I <= d.N; ++I) {
        const double u = d.XD(I) - xbar, v = d.YIN(I) - ybar;
        ssq += W(I) * (B * u - v) * (B * u - v);
        const double e = d.YIN(I) - B * d.XD(I) - C;
        q += e * e / (B * B * d.VX(I) + d.VY(I));
      }
      const double sds = std::sqrt(RDF * ssq / s.SUU);
      const double sdi = sds * std::sqrt(sxx / sw);
      // The tolerance is relative, so small and large quantities are held to equally many digits;
      // the wanted value must not be zero.
      const auto near = [](double got, double want) {
        EXPECT_NEAR(got, want, 1.0E-12 * std::fabs(want)) << want;
      };
      SCOPED_TRACE(::testing::Message() << "LAMBDA(1) = " << lam << ", K = " << K);
      near(r.L.B(K), B);
      near(r.L.C(K), C);
      near(r.L.Q(K), q);
      near(r.L.SDS(K), sds);
      near(r.L.SDI(K), sdi);
      near(r.L.RSDS(K), sds / std::fabs(B));
      near(r.L.RSDI(K), sdi / std::fabs(C));
    }
    EXPECT_EQ(r.A(1), r.L.C(1));
    EXPECT_EQ(r.A(2), r.L.B(1));
  }
}

TEST(Linfit, NoLineWithoutSpreadOrCovariance) {
  const std::vector<std::string> message = {
      "", "     STRAIGHT-LINE SOLUTIONS UNDEFINED: ALL X EQUAL OR NO X-Y COVARIANCE", ""};
  struct Case {
    const char* what;
    Data d;
  };
  // Three ways to lose the slope: SUU = 0; SUV = 0, because y is equal at x = 1 and x = 3 and the
  // products cancel; and N = 0, where the weight sum is zero as well.
  const Case cases[] = {
      {"all x equal", Data({2, 2, 2}, {1, 2, 4})},
      {"no covariance", Data({1, 2, 3}, {1, 3, 1})},
      {"no data", Data({}, {})},
  };
  for (const auto& c : cases) {
    Capture cap;
    LineRun r;
    r.LAMBDA(1) = 1.0;
    // Earlier values that must survive, since a failed fit may not replace LAMBDA(2) or the
    // parameters.
    r.LAMBDA(2) = 6.0;
    r.A(1) = 0.1;
    r.A(2) = 1.0;
    r.fit(cap.io(), c.d, 1.0, 2);
    EXPECT_TRUE(r.L.UNDEF) << c.what;
    EXPECT_EQ(r.A(1), 0.1) << c.what;
    EXPECT_EQ(r.A(2), 1.0) << c.what;
    EXPECT_EQ(r.LAMBDA(2), 6.0) << c.what;
    EXPECT_EQ(cap.console(), on_console(message)) << c.what;
    r.fit(cap.io(), c.d, 1.0, 2, 1);
    EXPECT_EQ(cap.file(Unit::DRKOUTF), in_file(message)) << c.what;
  }
}

TEST(Linfit, ADefinedLineClearsTheUndefinedState) {
  Capture cap;
  LineRun r;
  r.LAMBDA(1) = 1.0;
  // Sets UNDEF first so that the next fit has something to clear. This call's message goes to the
  // console only, which is why the file later holds nothing but the two blocks.
  r.fit(cap.io(), Data({2, 2, 2}, {1, 2, 4}), 1.0, 2);
  ASSERT_TRUE(r.L.UNDEF);
  const Data d({1, 2, 3}, {3, 5, 7});
  r.fit(cap.io(), d, 1.0, 2);
  EXPECT_FALSE(r.L.UNDEF);
  r.fit(cap.io(), d, 1.0, 2, 1);
  EXPECT_EQ(cap.file(Unit::DRKOUTF), in_file(exact_blocks("   1.00000D+00")));
}

}  // namespace
}  // namespace drelk

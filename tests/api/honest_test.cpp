// Honest answers through the library: the cases of fits that reported
// success with a wrong answer, or failed on ordinary input, each with its
// data; the references are 40-digit numbers from
// tests/reference/honest_references.py (nested minimisation in mpmath) or
// closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "api/fit_session.h"
#include "drelk/fit.h"

namespace drelk {
namespace {

// The exponential growth case: y = B1*exp(B2*x), unit weights on both axes.
FitRequest growth() {
  FitRequest q;
  q.x = {0.982, 1.998, 4.978, 6.01};
  q.y = {2.7, 7.4, 148, 403};
  q.model = Model::expression("B1*exp(B2*X)", {"B1", "B2"});
  q.start = {1.0, 0.5};
  q.weighting.kind = WeightingKind::None;
  return q;
}

// The flow meter line with constant sigmas 0.05 and 0.1, whose minimum is
// the PW line of the closed form.
FitRequest flow_line() {
  FitRequest q;
  q.x = {0.49, 1.19, 1.95, 3.16, 4.45, 5.02, 6.22, 7.73, 8.12, 9.86, 11.42, 12.63};
  q.y = {2.876, 3.388, 4.079, 5.077, 6.165, 6.669, 7.841, 8.995, 9.196, 10.768, 12.085, 13.046};
  q.model = Model::expression("b0 + b1*X", {"b0", "b1"});
  q.weighting.kind = WeightingKind::Constant;
  q.weighting.sigma_x = 0.05;
  q.weighting.sigma_y = 0.1;
  return q;
}

bool has_warning(const FitResult& r, const std::string& check) {
  for (const FitWarning& w : r.warnings)
    if (w.check == check) return true;
  return false;
}

// 1. The trust-region method's standard deviations come from the Jacobian
// of the effective residuals: those of the 40-digit minimum (before, the
// differences of S with one Newton move per abscissa gave 2.97E-02 and
// 6.87E-03, twice the true ones, without a warning).
TEST(Honest, StandardDeviationsOfTheExponentialGrowth) {
  // tests/reference/honest_references.py, "exponential growth": the
  // minimum and sqrt(diag(s**2 (J^T J)**-1)) at it, 40 digits.
  const double B1 = 1.012378899510218303, B2 = 0.99811443320488650539;
  const double S = 0.00043766733384601987366;
  const double SD1 = 0.0152930363022649, SD2 = 0.00366287701538827;
  const FitResult r = fit(growth());
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_NEAR(r.params[0], B1, 1.0E-8 * B1);
  EXPECT_NEAR(r.params[1], B2, 1.0E-8 * B2);
  EXPECT_NEAR(r.s, S, 1.0E-8 * S);
  EXPECT_NEAR(r.sd[0], SD1, 1.0E-6 * SD1);
  EXPECT_NEAR(r.sd[1], SD2, 1.0E-6 * SD2);
  EXPECT_TRUE(r.warnings.empty());
}

// 1. A pole y = B1/(x - B2), B1 held at 1.01, data on both sides of the
// pole: the differences of S gave SD(B2) = 5.98E-05, 53 times too small,
// and with the exact inverse the accuracy check's gradient from those
// differences a false alarm; both now from the Jacobian and the gradient
// at adjusted abscissae (tests/reference/honest_references.py, "pole").
TEST(Honest, StandardDeviationOfAPole) {
  FitRequest q;
  for (int k = 0; k < 40; ++k) {
    const double x = 0.51 + 0.05 * k;
    q.x.push_back(std::round(x * 1.0E4) / 1.0E4);
    q.y.push_back(std::round((1.0 / (x - 1.0) + 0.05 * std::sin(7.0 * k)) * 1.0E6) / 1.0E6);
  }
  q.model = Model::expression("B1/(X - B2)", {"B1", "B2"});
  q.start = {1.01, 1.0};
  q.fixed = {"B1"};
  q.weighting.kind = WeightingKind::None;
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.size();
  const double B2 = 0.9985207055171958915, SD2 = 0.00318776137864252;
  EXPECT_NEAR(r.s, 0.01208429109617439796, 1.0E-8 * r.s);
  EXPECT_NEAR(r.params[1], B2, 1.0E-6 * SD2);
  EXPECT_NEAR(r.sd[1], SD2, 1.0E-6 * SD2);
}

// 3. The search never reports a higher minimum than it reached: the same
// pole with both parameters free, 32 starts from B1 = B2 = 1. The user's
// start reached S = 0.011644 and a false curvature alarm (the differences
// of S) kept it out; S = 67.36 of another start was reported. The
// 40-digit minimum: tests/reference/honest_references.py, "both free".
TEST(Honest, TheSearchReportsTheLowestMinimumItReached) {
  FitRequest q;
  for (int k = 0; k < 40; ++k) {
    const double x = 0.51 + 0.05 * k;
    q.x.push_back(std::round(x * 1.0E4) / 1.0E4);
    q.y.push_back(std::round((1.0 / (x - 1.0) + 0.05 * std::sin(7.0 * k)) * 1.0E6) / 1.0E6);
  }
  q.model = Model::expression("B1/(X - B2)", {"B1", "B2"});
  q.start = {1.0, 1.0};
  q.weighting.kind = WeightingKind::None;
  q.method.starts = 32;
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_NEAR(r.s, 0.011643987041669723337, 1.0E-9 * r.s);
  EXPECT_NEAR(r.params[0], 1.0023639874871512824, 1.0E-6 * 0.00636444468326955);
  EXPECT_NEAR(r.params[1], 1.000731196079810432, 1.0E-6 * 0.00366795038418173);
  EXPECT_TRUE(r.user_start_lowest);
  ASSERT_FALSE(r.minima.empty());
  EXPECT_NEAR(r.minima[0].s, r.s, 1.0E-12 * r.s);
}

// 1. The default (classic) method keeps its digits, and its new check 5
// says when its standard deviations depend on the difference step.
TEST(Honest, TheClassicMethodWarnsWhenItsDeviationsDependOnTheStep) {
  FitRequest q = growth();
  q.method.algorithm = Method::Algorithm::Classic;
  q.start = {1.0, 1.0};
  const FitResult r = fit(q);
  EXPECT_TRUE(has_warning(r, "sd")) << r.status;
  for (const FitWarning& w : r.warnings)
    if (w.check == "sd") {
      EXPECT_EQ(w.advice, "RUN WITH --trust-region OR A SMALLER FAC (MENU 1A #7)");
      EXPECT_NE(w.message.find("THE STANDARD DEVIATIONS DEPEND ON THE DIFFERENCE STEP"),
                std::string::npos);
    }
  // A well-posed line: no such warning, with either method.
  FitRequest line = flow_line();
  line.start = {2.0, 1.0};
  for (Method::Algorithm a : {Method::Algorithm::Classic, Method::Algorithm::TrustRegion}) {
    line.method.algorithm = a;
    const FitResult l = fit(line);
    EXPECT_EQ(l.status, drelk::Status::converged);
    EXPECT_TRUE(l.warnings.empty()) << l.warnings.size();
  }
}

// 4. A parameter started at 0 gets a difference step: the straight line
// from b0 = 0 reaches the PW line of the closed form with both methods
// (before: "singular" with both).
TEST(Honest, AParameterStartedAtZero) {
  FitRequest q = flow_line();
  q.model = Model::builtin(1, 2);  // the straight line, whose PW line has a closed form
  FitRequest lines = q;
  lines.method.solution = 1;
  const FitResult pw = fit(lines);
  ASSERT_FALSE(pw.lines.empty());
  q.start = {0.0, 1.0};
  for (Method::Algorithm a : {Method::Algorithm::Classic, Method::Algorithm::TrustRegion}) {
    q.method.algorithm = a;
    const FitResult r = fit(q);
    ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
    EXPECT_NEAR(r.params[0], pw.lines[0].intercept, 1.0E-7 * pw.lines[0].intercept);
    EXPECT_NEAR(r.params[1], pw.lines[0].slope, 1.0E-7 * pw.lines[0].slope);
  }
}

// 5. An intercept near 0 (fitted 2.79E-8, its SD 5.6E-3): the classic
// method ends not converged with a rounding warning; the trust-region
// method converges without a warning, to the 40-digit minimum on the scale
// of the problem (bench/reference/odr_reference.py: A1 = 2.7927538705E-8,
// A2 = 0.75058902094541527677, S = 5.6346623943068466481).
TEST(Honest, AnInterceptNearZero) {
  FitRequest q;
  for (int k = 1; k <= 20; ++k) {
    const double x = 0.5 * k;
    // The data as written to 4 and 12 decimals (the file of the case).
    q.x.push_back(std::round((x + 0.008 * std::sin(3.0 * k)) * 1.0E4) / 1.0E4);
    q.y.push_back(std::round(((2.9947e-3 - 1.198864983E-04 + 1e-9) + 0.75 * x +
                              0.015 * std::cos(5.0 * k)) * 1.0E12) / 1.0E12);
    q.sx.push_back(0.01);
    q.sy.push_back(0.02);
  }
  q.model = Model::expression("b0 + b1*X", {"b0", "b1"});
  q.start = {0.01, 1.0};
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.size();
  EXPECT_NEAR(r.s, 5.6346623943068466481, 1.0E-9 * r.s);
  EXPECT_NEAR(r.params[0], 2.7927538705285325405e-8, 1.0E-6 * r.sd[0]);
  EXPECT_NEAR(r.params[1], 0.75058902094541527677, 1.0E-9);
  q.method.algorithm = Method::Algorithm::Classic;
  const FitResult c = fit(q);
  EXPECT_TRUE(c.status != drelk::Status::converged || !c.warnings.empty()) << c.status;
}

// Issue data of the NaN case: the power law with FAC = 0.2 reached NaN
// parameters and said "converged"; a fit whose parameters or S are not
// finite never converged.
TEST(Honest, NotFiniteIsNeverConverged) {
  FitRequest q;
  q.x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  q.y = {3, 3.9, 4.5, 5, 5.5, 5.9, 6.3, 6.6, 7, 7.3};
  q.model = Model::builtin(5, 3);
  q.weighting.kind = WeightingKind::None;
  q.method.fac = 0.2;
  q.method.algorithm = Method::Algorithm::Classic;
  const FitResult r = fit(q);
  EXPECT_EQ(r.status, drelk::Status::not_converged);
  EXPECT_NE(r.message.find("not a finite number"), std::string::npos) << r.message;
  EXPECT_TRUE(r.sd.empty());
  EXPECT_TRUE(r.covariance.empty());
  // Whatever the trust-region method reaches there is finite.
  q.method.algorithm = Method::Algorithm::TrustRegion;
  const FitResult t = fit(q);
  if (t.status == drelk::Status::converged) {
    for (double a : t.params) EXPECT_TRUE(std::isfinite(a));
  }
}

// 7. Not converged: no standard deviations, no covariance, no correlation.
TEST(Honest, NotConvergedHasNoDeviations) {
  FitRequest q = flow_line();
  q.start = {2.0, 1.0};
  q.method.algorithm = Method::Algorithm::Classic;
  q.method.maxg = 1;
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::not_converged);
  EXPECT_EQ(r.params.size(), 2u);
  EXPECT_TRUE(r.sd.empty());
  EXPECT_TRUE(r.rsd.empty());
  EXPECT_TRUE(r.covariance.empty());
  EXPECT_TRUE(r.correlation.empty());
}

// 6. A negative sigma or weight is refused; a zero one holds the point;
// both zero at one point: the singular fit says why.
TEST(Honest, SigmasChecked) {
  FitRequest q = flow_line();
  q.start = {2.0, 1.0};
  q.weighting.kind = WeightingKind::Data;
  q.sx.assign(q.x.size(), 0.05);
  q.sy.assign(q.x.size(), 0.1);
  FitRequest neg = q;
  neg.sx[4] = -0.011;
  const FitResult n = fit(neg);
  EXPECT_EQ(n.status, drelk::Status::invalid);
  EXPECT_NE(n.message.find("standard deviation of observation 5 is negative"), std::string::npos)
      << n.message;

  FitRequest exact_y = q;
  exact_y.sy[4] = 0.0;
  for (Method::Algorithm a : {Method::Algorithm::Classic, Method::Algorithm::TrustRegion}) {
    exact_y.method.algorithm = a;
    const FitResult r = fit(exact_y);
    ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
    // The curve passes through observation 5 (y held exact).
    EXPECT_NEAR(r.y_calc[4], q.y[4], 1.0E-9);
    EXPECT_TRUE(r.warnings.empty());
  }

  FitRequest both = q;
  both.sx[4] = 0.0;
  both.sy[4] = 0.0;
  for (Method::Algorithm a : {Method::Algorithm::Classic, Method::Algorithm::TrustRegion}) {
    both.method.algorithm = a;
    const FitResult r = fit(both);
    if (r.status == drelk::Status::singular) {
      EXPECT_EQ(r.message.rfind("observation 5 has zero standard deviations of both x and y", 0),
                0u)
          << r.message;
    }
  }
}

// 8. The library's default is the trust-region method; Classic is the
// dialogue's default, and trust_region = true is the trust-region method
// whatever the algorithm says.
TEST(Honest, TheDefaultMethodIsTheTrustRegionMethod) {
  FitRequest q = growth();
  api::FitCallbacks cb;
  cb.messages = true;
  const FitResult d = api::fit(q, cb);
  EXPECT_NE(d.messages.find("GENERAL METHOD WITH A TRUST REGION"), std::string::npos);
  q.method.algorithm = Method::Algorithm::Classic;
  const FitResult c = api::fit(q, cb);
  EXPECT_EQ(c.messages.find("GENERAL METHOD WITH A TRUST REGION"), std::string::npos);
  q.method.trust_region = true;
  const FitResult t = api::fit(q, cb);
  EXPECT_EQ(t.params, d.params);
  // The general weighting re-weights with the classic method: the default
  // runs it without a word, --trust-region with the dialogue's note.
  FitRequest g = flow_line();
  g.start = {2.0, 1.0};
  g.weighting.kind = WeightingKind::General;
  g.weighting.px = g.weighting.py = 0.1;
  const FitResult gd = api::fit(g, cb);
  EXPECT_EQ(gd.messages.find("--trust-region"), std::string::npos);
  EXPECT_EQ(gd.messages.find("GENERAL METHOD WITH A TRUST REGION"), std::string::npos);
  g.method.trust_region = true;
  EXPECT_NE(api::fit(g, cb).messages.find("NOT WITH THE GENERAL WEIGHTING"), std::string::npos);
}

}  // namespace
}  // namespace drelk

// The trust-region method on every built-in model: its derivatives come
// from the model written out as an expression (src/engine/
// trust_region.cpp), so a slip in one of those expressions (a sign, a
// parameter in the wrong place, the rational form's constants) would
// leave the method at a point that is no minimum. Each case fits data
// made from known parameters, from a start 5 % off, as the built-in
// model and, on the general engine, as the expression this test writes
// for it (differentiated from that text): both reach the same minimum, S
// to 1E-12 and every parameter to 1E-6 of its SD. The classic method
// (numerical derivatives of the model itself) ends near it, no lower.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "drelk/fit.h"

namespace drelk {
namespace {

struct Case {
  const char* name;
  const char* expr;  // the model in the terms of the built-in's A1..ANP
  int nf, np;
  std::vector<double> truth;
  std::vector<std::string> fixed;
  double x0, x1, sx, sy;
};

// f(x) as the built-in models define it.
double model(const Case& c, double x) {
  const std::vector<double>& a = c.truth;
  switch (c.nf) {
    case 2:
    case 3: {
      double y = 0.0;
      for (int k = 1; k < c.np; k += 2)
        y += a[k - 1] * std::exp(c.nf == 2 ? -a[k] * x : -x / a[k]);
      return y;
    }
    case 4: {
      const double num = ((a[4] * x + a[3]) * x + a[2]) * x + a[1] + 1.0;
      double den = a[c.np - 1];
      for (int i = c.np - 2; i >= 5; --i) den = den * x + a[i];
      return num / (den + 1.0E-35);
    }
    case 5:
      return a[0] + a[1] * std::pow(x, a[2]);
    default: {
      double y = a[c.np - 1];
      for (int i = c.np - 2; i >= 0; --i) y = y * x + a[i];
      return y;
    }
  }
}

// The fit of the case: the built-in model with `algorithm`, or the
// expression on the general engine (general = true).
FitRequest request(const Case& c, Method::Algorithm algorithm, bool general = false) {
  FitRequest q;
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    const double x = c.x0 + (c.x1 - c.x0) * i / (n - 1);
    // Deterministic errors of about one SD.
    const double u = std::sin(1.7 * i + 0.3), v = std::cos(2.3 * i + 0.1);
    q.x.push_back(x + c.sx * u);
    q.y.push_back(model(c, x) + c.sy * v);
    q.sx.push_back(c.sx);
    q.sy.push_back(c.sy);
  }
  q.model = Model::builtin(c.nf, c.np);
  if (general) {
    q.model.function = 0;
    q.model.exprs = {c.expr};
  }
  for (std::size_t k = 0; k < c.truth.size(); ++k) {
    bool fixed = false;
    for (const std::string& f : c.fixed) fixed = fixed || f == "A" + std::to_string(k + 1);
    q.start.push_back(fixed ? c.truth[k] : c.truth[k] * 1.05);
  }
  q.fixed = c.fixed;
  q.method.algorithm = algorithm;
  return q;
}

TEST(TrustRegionBuiltins, EveryBuiltInModelReachesTheClassicMethodsMinimum) {
  const Case cases[] = {
      {"polynomial", "A1+A2*X+A3*X^2", 1, 3, {1.0, 0.5, 0.1}, {}, 0.0, 5.0, 0.02, 0.05},
      {"two exponentials by rates", "A1*exp(-A2*X)+A3*exp(-A4*X)", 2, 4, {3.0, 0.5, 2.0, 0.05},
       {}, 0.0, 15.0, 0.01, 0.01},
      {"exponential by time constant", "A1*exp(-X/A2)", 3, 2, {3.0, 2.0}, {}, 0.0, 8.0, 0.01,
       0.01},
      // (1 + A2 + A3 x + A4 x^2 + A5 x^3)/(A6 + A7 x), A5 and A6 held:
      // the rational form's scale is then fixed (A1 it never reads).
      {"rational", "(1+A2+A3*X+A4*X^2+A5*X^3)/(A6+A7*X)+0*A1", 4, 7,
       {0.0, 0.5, 2.0, 0.3, 0.0, 1.0, 0.5}, {"A1", "A5", "A6"}, 0.5, 5.0, 0.01, 0.02},
      {"power law", "A1+A2*X^A3", 5, 3, {1.0, 2.0, 0.6}, {}, 0.5, 10.0, 0.02, 0.05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FitResult tr = fit(request(c, Method::Algorithm::TrustRegion));
    const FitResult ge = fit(request(c, Method::Algorithm::TrustRegion, true));
    const FitResult cl = fit(request(c, Method::Algorithm::Classic));
    ASSERT_EQ(tr.status, Status::converged) << tr.message;
    ASSERT_EQ(ge.status, Status::converged) << ge.message;
    EXPECT_TRUE(tr.warnings.empty()) << tr.warnings.size();
    EXPECT_NEAR(tr.s, ge.s, 1.0E-12 * ge.s);
    EXPECT_LE(tr.s, cl.s * (1.0 + 1.0E-12));
    ASSERT_EQ(tr.params.size(), ge.params.size());
    for (std::size_t k = 0; k < tr.params.size(); ++k) {
      if (ge.sd[k] == 0.0) continue;  // held
      EXPECT_NEAR(tr.params[k], ge.params[k], 1.0E-6 * ge.sd[k]) << "A" << k + 1;
      EXPECT_NEAR(tr.sd[k], ge.sd[k], 1.0E-6 * ge.sd[k]) << "A" << k + 1;
    }
  }
}

}  // namespace
}  // namespace drelk

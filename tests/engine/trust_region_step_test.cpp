// The step of the trust-region method against closed forms: on a diagonal
// model matrix the Levenberg-Marquardt step is p(I) = -G(I)/(M(I,I) +
// PAR*D(I)**2) for the PAR the step returns, the Gauss-Newton step when it
// fits, and a step whose scaled length is within 10 % of the radius
// otherwise.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/trust_region.h"

namespace drelk {
namespace {

double scaled_length(const ParArray& D, const ParArray& p, int n) {
  double s = 0.0;
  for (int i = 1; i <= n; ++i) s += D(i) * p(i) * D(i) * p(i);
  return std::sqrt(s);
}

TEST(TrustRegionStep, DiagonalProblemInClosedForm) {
  // S = (a1 - 1)**2 + 4*(a2 - 1)**2 at a = 0: gradient (-2, -8), matrix
  // diag(2, 8), Gauss-Newton step (1, 1) of length sqrt 2.
  Matrix M;
  M(1, 1) = 2.0;
  M(2, 2) = 8.0;
  ParArray G, D, p;
  G(1) = -2.0;
  G(2) = -8.0;
  D(1) = 1.0;
  D(2) = 1.0;
  struct Case {
    double delta;
    bool gauss_newton;
  };
  for (const Case c : {Case{10.0, true}, Case{1.5, true}, Case{0.5, false}, Case{0.01, false}}) {
    SCOPED_TRACE(c.delta);
    double par = 0.0;
    trust_region_step(M, G, D, 2, c.delta, par, p);
    if (c.gauss_newton) {
      EXPECT_EQ(par, 0.0);
      EXPECT_NEAR(p(1), 1.0, 1.0E-15);
      EXPECT_NEAR(p(2), 1.0, 1.0E-15);
    } else {
      EXPECT_GT(par, 0.0);
      EXPECT_NEAR(p(1), 2.0 / (2.0 + par), 1.0E-14);
      EXPECT_NEAR(p(2), 8.0 / (8.0 + par), 1.0E-14);
      EXPECT_LE(std::fabs(scaled_length(D, p, 2) - c.delta), 0.1 * c.delta);
    }
  }
}

TEST(TrustRegionStep, ScaledAndCoupledProblem) {
  // M = [[4, 2], [2, 3]], G = (1, -2), scales D = (2, 0.5): the step solves
  // (M + PAR*D**2) p = -G (residual at rounding) with |D p| near the radius.
  Matrix M;
  M(1, 1) = 4.0, M(1, 2) = 2.0, M(2, 1) = 2.0, M(2, 2) = 3.0;
  ParArray G, D, p;
  G(1) = 1.0, G(2) = -2.0;
  D(1) = 2.0, D(2) = 0.5;
  double par = 0.0;
  const double delta = 0.2;
  trust_region_step(M, G, D, 2, delta, par, p);
  ASSERT_GT(par, 0.0);
  for (int i = 1; i <= 2; ++i) {
    double r = G(i) + par * D(i) * D(i) * p(i);
    for (int j = 1; j <= 2; ++j) r += M(i, j) * p(j);
    EXPECT_NEAR(r, 0.0, 1.0E-14);
  }
  EXPECT_LE(std::fabs(scaled_length(D, p, 2) - delta), 0.1 * delta);
  // The Gauss-Newton step, -M**-1 G = (-0.875, 1.25), is longer (|D p| = 1.86).
  double par0 = 0.0;
  trust_region_step(M, G, D, 2, 10.0, par0, p);
  EXPECT_EQ(par0, 0.0);
  EXPECT_NEAR(p(1), -0.875, 1.0E-15);
  EXPECT_NEAR(p(2), 1.25, 1.0E-15);
}

TEST(TrustRegionStep, SingularMatrixStillGivesABoundedStep) {
  // The model does not depend on the second parameter: M = diag(2, 0).
  Matrix M;
  M(1, 1) = 2.0;
  ParArray G, D, p;
  G(1) = -2.0;
  G(2) = 0.0;
  D(1) = 1.0;
  D(2) = 1.0;
  double par = 0.0;
  trust_region_step(M, G, D, 2, 0.5, par, p);
  EXPECT_TRUE(std::isfinite(p(1)) && std::isfinite(p(2)));
  EXPECT_LE(scaled_length(D, p, 2), 0.55);
  EXPECT_GT(p(1), 0.0);
  EXPECT_EQ(p(2), 0.0);
}

}  // namespace
}  // namespace drelk

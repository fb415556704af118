// The step of the trust-region method against closed forms: on a diagonal
// model matrix the Levenberg-Marquardt step is p(i) = -G(i)/(M(i,i) +
// par*D(i)**2) for the par the step returns, the Gauss-Newton step when it
// fits, and a step whose scaled length is within 10 % of the radius
// otherwise; only the active rows take part.
#include <gtest/gtest.h>

#include <cmath>

#include "solver/lm_step.h"

namespace drelk::solver {
namespace {

double scaled_length(const double* D, const double* p, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += D[i] * p[i] * D[i] * p[i];
  return std::sqrt(s);
}

TEST(LmStep, DiagonalProblemInClosedForm) {
  // S = (a1 - 1)**2 + 4*(a2 - 1)**2 at a = 0: gradient (-2, -8), matrix
  // diag(2, 8), Gauss-Newton step (1, 1) of length sqrt 2.
  const double M[4] = {2.0, 0.0, 0.0, 8.0};
  const double G[2] = {-2.0, -8.0}, D[2] = {1.0, 1.0};
  const int act[2] = {0, 1};
  StepScratch w;
  w.size(2);
  struct Case {
    double delta;
    bool gauss_newton;
  };
  for (const Case c : {Case{10.0, true}, Case{1.5, true}, Case{0.5, false}, Case{0.01, false}}) {
    SCOPED_TRACE(c.delta);
    double par = 0.0, p[2] = {};
    lm_step(M, G, D, 2, act, 2, c.delta, par, p, w);
    if (c.gauss_newton) {
      EXPECT_EQ(par, 0.0);
      EXPECT_NEAR(p[0], 1.0, 1.0E-15);
      EXPECT_NEAR(p[1], 1.0, 1.0E-15);
    } else {
      EXPECT_GT(par, 0.0);
      EXPECT_NEAR(p[0], 2.0 / (2.0 + par), 1.0E-14);
      EXPECT_NEAR(p[1], 8.0 / (8.0 + par), 1.0E-14);
      EXPECT_LE(std::fabs(scaled_length(D, p, 2) - c.delta), 0.1 * c.delta);
    }
  }
}

TEST(LmStep, ScaledAndCoupledProblem) {
  // M = [[4, 2], [2, 3]], G = (1, -2), scales D = (2, 0.5): the step solves
  // (M + par*D**2) p = -G (residual at rounding) with |D p| near the radius.
  const double M[4] = {4.0, 2.0, 2.0, 3.0};
  const double G[2] = {1.0, -2.0}, D[2] = {2.0, 0.5};
  const int act[2] = {0, 1};
  StepScratch w;
  w.size(2);
  double par = 0.0, p[2] = {};
  const double delta = 0.2;
  lm_step(M, G, D, 2, act, 2, delta, par, p, w);
  ASSERT_GT(par, 0.0);
  for (int i = 0; i < 2; ++i) {
    double r = G[i] + par * D[i] * D[i] * p[i];
    for (int j = 0; j < 2; ++j) r += M[i * 2 + j] * p[j];
    EXPECT_NEAR(r, 0.0, 1.0E-14);
  }
  EXPECT_LE(std::fabs(scaled_length(D, p, 2) - delta), 0.1 * delta);
  // The Gauss-Newton step, -M**-1 G = (-0.875, 1.25), is longer (|D p| = 1.86).
  double par0 = 0.0;
  lm_step(M, G, D, 2, act, 2, 10.0, par0, p, w);
  EXPECT_EQ(par0, 0.0);
  EXPECT_NEAR(p[0], -0.875, 1.0E-15);
  EXPECT_NEAR(p[1], 1.25, 1.0E-15);
}

TEST(LmStep, SingularMatrixStillGivesABoundedStep) {
  // The model does not depend on the second parameter: M = diag(2, 0).
  const double M[4] = {2.0, 0.0, 0.0, 0.0};
  const double G[2] = {-2.0, 0.0}, D[2] = {1.0, 1.0};
  const int act[2] = {0, 1};
  StepScratch w;
  w.size(2);
  double par = 0.0, p[2] = {};
  lm_step(M, G, D, 2, act, 2, 0.5, par, p, w);
  EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  EXPECT_LE(scaled_length(D, p, 2), 0.55);
  EXPECT_GT(p[0], 0.0);
  EXPECT_EQ(p[1], 0.0);
}

TEST(LmStep, OnlyTheActiveRowsTakePart) {
  // Three parameters, the second held (on its bound): the step of the
  // other two is that of their own 2 x 2 problem, whatever the held row
  // and column of M hold.
  const double M[9] = {2.0, 5.0, 0.0, 5.0, 1.0, 7.0, 0.0, 7.0, 8.0};
  const double G[3] = {-2.0, 3.0, -8.0}, D[3] = {1.0, 9.0, 1.0};
  const int act[2] = {0, 2};
  StepScratch w;
  w.size(3);
  double par = 0.0, p[2] = {};
  lm_step(M, G, D, 3, act, 2, 10.0, par, p, w);
  EXPECT_EQ(par, 0.0);
  EXPECT_NEAR(p[0], 1.0, 1.0E-15);
  EXPECT_NEAR(p[1], 1.0, 1.0E-15);
}

}  // namespace
}  // namespace drelk::solver

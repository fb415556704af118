// The engine's seams for callers that keep it between fits: a Workspace
// gives the digits of a plain solve and, for a problem no larger than one
// it has solved, allocates nothing (without the end checks, whose report
// is made anew); the Observer hears every trial point,
// the taken ones being the iterations; the end point's gradient and
// matrix and the Stop are in the summary; end_checks = false leaves out
// the checks only; adjusted_sum gives S at the solution as solve does.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "solver/classic_problems.h"
#define DRELK_ALLOCATION_COUNT_ONLY
#include "support/count_allocations.h"

namespace drelk::solver::testing {
namespace {

void expect_same(const Summary& a, const Summary& b) {
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.stop, b.stop);
  EXPECT_EQ(a.message, b.message);
  EXPECT_EQ(a.b, b.b);
  EXPECT_EQ(a.sd, b.sd);
  EXPECT_EQ(a.covariance_unscaled, b.covariance_unscaled);
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.x_adjusted, b.x_adjusted);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.evaluations, b.evaluations);
}

TEST(SolverWorkspace, SameDigitsAsAPlainSolveAndNoAllocationTheSecondTime) {
  for (Classic c : {york(), growth_bounded(), ellipse(), plane2()}) {
    SCOPED_TRACE(c.name);
    Options o;
    const Summary plain = solve(o, c.problem);
    ASSERT_EQ(plain.end, End::Converged) << plain.message;
    Workspace w;
    const Summary first = solve(o, c.problem, w);  // a copy
    expect_same(first, plain);
    EXPECT_EQ(first.warnings.size(), plain.warnings.size());
    EXPECT_EQ(first.digits, plain.digits);
    o.end_checks = false;
    const Summary unchecked = solve(o, c.problem, w);
    const long before = drelk::test::allocations();
    const Summary& again = solve(o, c.problem, w);
    const long after = drelk::test::allocations();
    EXPECT_EQ(after, before);
    expect_same(again, unchecked);
    EXPECT_EQ(again.b, plain.b);
  }
}

class Trials : public Observer {
 public:
  void trial(const Trial& t) override { seen.push_back(t); }
  std::vector<Trial> seen;
};

TEST(SolverWorkspace, TheObserverHearsEveryTrialPoint) {
  Classic c = york();
  Options o;
  o.deming_start = false;
  o.effective_variance_start = false;
  Trials trials;
  o.observer = &trials;
  const Summary s = solve(o, c.problem);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  ASSERT_FALSE(trials.seen.empty());
  int taken = 0;
  double last_taken_s = HUGE_VAL;
  for (const Trial& t : trials.seen) {
    EXPECT_GE(t.iteration, 1);
    EXPECT_LE(t.iteration, s.iterations);
    EXPECT_GT(t.radius, 0.0);
    if (t.taken) {
      ++taken;
      // S falls from one taken step to the next (or stays within rounding).
      EXPECT_LE(t.s, last_taken_s * (1.0 + 1.0E-12));
      last_taken_s = t.s;
    }
  }
  EXPECT_GE(taken, s.iterations - 1);
  EXPECT_LE(taken, s.iterations);
  EXPECT_NEAR(last_taken_s, s.s, 1.0E-12 * s.s);
  // The observer changes nothing.
  o.observer = nullptr;
  expect_same(solve(o, c.problem), s);
}

TEST(SolverWorkspace, EndPointGradientMatrixAndStop) {
  Classic c = york();
  const Summary s = solve(Options{}, c.problem);
  ASSERT_EQ(s.end, End::Converged);
  EXPECT_NE(s.stop, Stop::None);
  ASSERT_EQ(s.gradient.size(), 2u);
  ASSERT_EQ(s.matrix.size(), 4u);
  // At the minimum the gradient vanishes on the scale of the matrix, and
  // the unscaled covariance is (M/2)**-1.
  for (int j = 0; j < 2; ++j)
    EXPECT_LE(std::fabs(s.gradient[j]), 1.0E-8 * std::sqrt(2.0 * s.matrix[j * 2 + j] * s.s));
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      double e = 0.0;
      for (int j = 0; j < 2; ++j) e += 0.5 * s.matrix[i * 2 + j] * s.covariance_unscaled[j * 2 + k];
      EXPECT_NEAR(e, i == k ? 1.0 : 0.0, 1.0E-10);
    }
}

TEST(SolverWorkspace, WithoutTheEndChecksOnlyTheChecksAreLeftOut) {
  Classic c = growth_bounded();
  const Summary with = solve(Options{}, c.problem);
  Options o;
  o.end_checks = false;
  const Summary without = solve(o, c.problem);
  EXPECT_EQ(without.b, with.b);
  EXPECT_EQ(without.s, with.s);
  EXPECT_EQ(without.sd, with.sd);
  EXPECT_TRUE(without.warnings.empty());
  EXPECT_EQ(without.digits, 0.0);
  EXPECT_LT(without.evaluations, with.evaluations);
}

TEST(SolverWorkspace, AdjustedSumAtTheSolutionIsItsS) {
  Classic c = york();
  const Summary s = solve(Options{}, c.problem);
  ASSERT_EQ(s.end, End::Converged);
  double S = 0.0;
  std::vector<double> x;
  ASSERT_TRUE(adjusted_sum(c.problem, s.b, S, &x));
  EXPECT_NEAR(S, s.s, 1.0E-12 * s.s);
  ASSERT_EQ(x.size(), s.x_adjusted.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], s.x_adjusted[i], 1.0E-9);
  // A parameter vector of the wrong size is refused.
  EXPECT_FALSE(adjusted_sum(c.problem, {1.0}, S));
}

}  // namespace
}  // namespace drelk::solver::testing

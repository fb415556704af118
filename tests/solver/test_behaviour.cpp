// The general engine's behaviours beyond the classic examples: zero
// weights, parameters at zero, failed trial points, branch jumps, the
// thread count, no allocation during a fit, and the problems it refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "solver/checks.h"
#include "solver/classic_problems.h"
#include "solver/references.h"

// Every allocation of this test program is counted (here), so that a
// test can see the allocations made between two points of a fit.
#include "support/count_allocations.h"

namespace drelk::solver::testing {
namespace {

std::shared_ptr<LambdaModel> line_model() {
  auto m = std::make_shared<LambdaModel>(
      1, 1,
      [](const double* B, const double* u, double* o) {
        o[0] = B[0] + B[1] * u[0];
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        if (jb) {
          jb[0] = 1;
          jb[1] = u[0];
        }
        if (ju) ju[0] = B[1];
      });
  m->p = 2;
  return m;
}

Problem line_problem(ModelFunction* model) {
  Problem P;
  P.x = {0.0, 0.9, 1.8, 2.6, 3.3, 4.4, 5.2, 6.1, 6.5, 7.4};
  P.y = {5.9, 5.4, 4.4, 4.6, 3.5, 3.7, 2.8, 2.8, 2.4, 1.5};
  P.wx = {1000., 1000., 500., 800., 200., 80., 60., 20., 1.8, 1.};
  P.wy = {1., 1.8, 4., 8., 20., 20., 70., 70., 100., 500.};
  P.n = 10;
  P.model = model;
  P.start = {6.0, -0.5};
  return P;
}

// York's straight line against the closed-form iteration of York et al.
// (2004): the same line to 10 digits, and York's standard errors are the
// unscaled covariance's.
TEST(York, AgreesWithTheClosedFormIteration) {
  Classic k = york();
  const Summary s = solve(Options{}, k.problem);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  for (int j = 0; j < 2; ++j) {
    EXPECT_NEAR(s.b[j], ref::york2004_b[j], 1e-10 * std::fabs(ref::york2004_b[j]));
    EXPECT_NEAR(std::sqrt(s.covariance_unscaled[j * 2 + j]), ref::york2004_se[j], 1e-6 * ref::york2004_se[j]);
  }
}

// Pearson's line with York's weights has a second, local minimum of S at a
// slope of the wrong sign (S = 234.18 at b = (1.6349, 0.2501), against the
// minimum 12.07): a descent on S from (1, 1) walks into it. The Deming
// start's first step (a weighted line with the start's effective
// variances) steps over it, from either orientation of the data.
TEST(Convergence, PoorStartStepsOverTheLocalMinimumOfPearsonsLine) {
  auto model = line_model();
  Problem P = line_problem(model.get());
  const Summary best = solve(Options{}, P);
  ASSERT_EQ(best.end, End::Converged) << best.message;
  P.start = {1.0, 1.0};
  const Summary s = solve(Options{}, P);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  EXPECT_NEAR(s.s, best.s, 1e-10 * best.s);
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(s.b[j], best.b[j], 1e-8 * std::fabs(best.b[j]));
  // Without it the same start ends at the local minimum, which is one.
  Options plain;
  plain.deming_start = false;
  const Summary local = solve(plain, P);
  EXPECT_GT(local.s, 10.0 * best.s);
  // x and y exchanged (the line x = c0 + c1*y): the same minimum S.
  std::swap(P.x, P.y);
  std::swap(P.wx, P.wy);
  const Summary r = solve(Options{}, P);
  ASSERT_EQ(r.end, End::Converged) << r.message;
  EXPECT_NEAR(r.s, best.s, 1e-9 * best.s);
}

// The checks of the end point. Between the two minima of Pearson's line
// S has a saddle (40-digit Newton on the gradient of the closed-form S:
// b = (1.95507449303095785, 0.0104538784814304536), S = 453.491, the
// exact curvature's eigenvalues 1804 and -105401). Started there with
// neither start that moves it first, the method meets the gradient test at
// once; the curvature check on the exact matrix says that this is no
// minimum (the Gauss-Newton matrix is positive definite there). A fit
// stopped after two iterations off the minimum gets the step and accuracy
// warnings; at the minimum none is raised.
TEST(Checks, SaddleAndStopsOffTheMinimumAreFlagged) {
  auto model = line_model();
  Problem P = line_problem(model.get());
  P.start = {1.9550744930309578479, 0.010453878481430453583};
  Options at_start;
  at_start.deming_start = false;
  at_start.effective_variance_start = false;
  const Summary s = solve(at_start, P);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  EXPECT_NEAR(s.s, 453.491111472722, 1e-9 * 453.5);
  auto has = [](const Summary& r, const char* check) {
    for (const Warning& w : r.warnings)
      if (w.check == check) return true;
    return false;
  };
  EXPECT_TRUE(has(s, "curvature"));
  ASSERT_FALSE(s.warnings.empty());
  EXPECT_NE(s.warnings[0].message.find("not at a minimum"), std::string::npos) << s.warnings[0].message;
  EXPECT_FALSE(s.warnings[0].advice.empty());

  P.start = {1.0, 1.0};
  Options two;
  two.deming_start = false;
  two.effective_variance_start = false;
  two.max_iterations = 2;
  const Summary t = solve(two, P);
  EXPECT_EQ(t.end, End::IterationLimit);
  EXPECT_TRUE(has(t, "step"));
  EXPECT_TRUE(has(t, "accuracy"));
  EXPECT_LT(t.digits, 4.0);

  const Summary m = solve(Options{}, P);
  ASSERT_EQ(m.end, End::Converged) << m.message;
  EXPECT_TRUE(m.warnings.empty()) << m.warnings[0].check << ": " << m.warnings[0].message;
  EXPECT_GE(m.digits, 8.0);
}

// The adjustment check on the numbers of an end point: the engine keeps
// the lower of the adjustments from the data and from the last position,
// each never uphill from where it starts, so an explicit model's kept
// distance is at most the curve's at the data x unless the adjustment
// from the data had no value; the check is the guard of that. Here
// observation 2 sits farther than the curve at its data x, observation 3
// has no curve point there (not judged), and one observation jumped.
TEST(Checks, AdjustedPointFartherThanTheCurveAtTheDataX) {
  checks::EndPoint e;
  e.nc = 1;
  e.names = {"b"};
  e.b = {2.0};
  e.s = 3.0;
  e.m = {4.0};
  e.g = {0.0};
  e.h = {4.0};
  const double phi[] = {1.0, 1.5, 9.0, 0.5};
  const double at_data[] = {1.0, 1.2, -1.0, 0.5};
  const char weighted[] = {1, 1, 1, 0};
  e.n = 4;
  e.phi = phi;
  e.phi_data = at_data;
  e.weighted = weighted;
  double digits = 0;
  std::vector<Warning> w = checks::judge(e, digits);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].check, "adjustment");
  EXPECT_NE(w[0].message.find("1 adjusted point(s)"), std::string::npos) << w[0].message;
  EXPECT_NE(w[0].message.find("observation 2"), std::string::npos) << w[0].message;
  EXPECT_EQ(digits, 16.0);  // a zero gradient: no correction
  e.branch_jumps = {3};
  w = checks::judge(e, digits);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[1].message.find("another branch"), std::string::npos) << w[1].message;
  // The eigenvalues the curvature check uses.
  const std::vector<double> ev = checks::eigenvalues(3, {2, 1, 0, 1, 2, 1, 0, 1, 2});
  EXPECT_NEAR(ev[0], 2.0 - std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(ev[1], 2.0, 1e-14);
  EXPECT_NEAR(ev[2], 2.0 + std::sqrt(2.0), 1e-14);
}

// A plane y = b0 + b1*x1 + b2*x2 whose two x variables differ by a little
// noise only: the data hardly determine b1 - b2 (the scaled matrix's
// condition is far above 1E10). With differences of 1E-3 the fit
// converges and says that the parameters are nearly degenerate; with
// differences of 1E-6 the iterations chase that combination to their
// limit, and the fit ends singular saying why, without standard
// deviations; with x2 independent of x1 nothing is said.
TEST(Checks, NearlyDegenerateParametersAreNamedAsSuch) {
  auto model = std::make_shared<LambdaModel>(
      2, 1,
      [](const double* B, const double* u, double* o) {
        o[0] = B[0] + B[1] * u[0] + B[2] * u[1];
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        if (jb) {
          jb[0] = 1;
          jb[1] = u[0];
          jb[2] = u[1];
        }
        if (ju) {
          ju[0] = B[1];
          ju[1] = B[2];
        }
      });
  model->p = 3;
  for (int kind = 0; kind < 3; ++kind) {
    const bool independent = kind == 2;
    const double apart = kind == 0 ? 1.0E-3 : 1.0E-6;
    Problem P;
    P.m = 2;
    P.n = 12;
    P.model = model.get();
    P.start = {1.0, 1.0, 1.0};
    for (std::size_t i = 0; i < P.n; ++i) {
      const double x1 = 1.0 + double(i);
      const double x2 = independent ? 3.0 * std::cos(2.1 * double(i)) : x1 + apart * std::sin(7.0 * double(i));
      P.x.push_back(x1);
      P.x.push_back(x2);
      P.y.push_back(1.0 + 2.0 * x1 + 0.5 * x2 + 0.05 * std::sin(3.0 * double(i)));
      P.wx.push_back(1.0E4);
      P.wx.push_back(1.0E4);
      P.wy.push_back(400.0);
    }
    const Summary s = solve(Options{}, P);
    SCOPED_TRACE(independent ? "independent x" : "x2 = x1 + noise " + std::to_string(apart));
    if (kind == 1) {
      ASSERT_EQ(s.end, End::Singular) << s.message;
      EXPECT_NE(s.message.find("nearly degenerate"), std::string::npos) << s.message;
      EXPECT_EQ(s.sd[1], 0.0);
    } else {
      ASSERT_EQ(s.end, End::Converged) << s.message;
    }
    bool degenerate = false;
    for (const Warning& w : s.warnings)
      degenerate = degenerate || (w.check == "curvature" &&
                                  w.message.find("nearly degenerate") != std::string::npos);
    EXPECT_EQ(degenerate, independent == 0);
    if (independent) {
      EXPECT_TRUE(s.warnings.empty()) << s.warnings[0].message;
    }
  }
}

// A zero weight is no weight: observations of zero weight leave the fit
// as if they were not there, and the degrees of freedom count only what
// carries weight.
TEST(Weights, ZeroWeightsAreObservationsLeftOut) {
  auto model = line_model();
  Problem all = line_problem(model.get());
  Problem zero = all;
  Problem without = all;
  for (int i : {2, 6}) {
    zero.wy[i] = 0.0;  // the y weight alone: x then stays at its data
  }
  zero.wx[6] = 0.0;  // and one with no weight at all
  without.n = 8;
  for (auto* v : {&without.x, &without.y, &without.wx, &without.wy}) {
    v->erase(v->begin() + 6);
    v->erase(v->begin() + 2);
  }
  const Summary a = solve(Options{}, zero);
  const Summary b = solve(Options{}, without);
  ASSERT_EQ(a.end, End::Converged) << a.message;
  ASSERT_EQ(b.end, End::Converged) << b.message;
  for (int j = 0; j < 2; ++j) {
    EXPECT_NEAR(a.b[j], b.b[j], 1e-12 * std::fabs(b.b[j]));
    EXPECT_NEAR(a.sd[j], b.sd[j], 1e-9 * b.sd[j]);
  }
  EXPECT_NEAR(a.s, b.s, 1e-12 * b.s);
  EXPECT_EQ(a.dof, 6);
  EXPECT_EQ(b.dof, 6);
  // The observation with its y weight alone zero: not adjusted.
  EXPECT_EQ(a.delta[2], 0.0);
}

// A straight line through the origin, and a parameter whose value at the
// minimum is 0: the scaled tests end them in a few iterations.
TEST(Convergence, ParametersAtZeroConvergeInAFewIterations) {
  auto model = line_model();
  Problem P;
  P.model = model.get();
  P.x = {-2, -1, 0, 1, 2};
  P.y = {-4.1, -1.9, 0.0, 1.9, 4.1};  // symmetric: the intercept is exactly 0
  P.n = 5;
  P.wx.assign(5, 4.0);
  P.wy.assign(5, 1.0);
  P.start = {0.0, 1.0};
  for (bool analytic : {true, false}) {
    model->analytic = analytic;
    const Summary s = solve(Options{}, P);
    ASSERT_EQ(s.end, End::Converged) << s.message;
    EXPECT_LE(s.iterations, 8) << s.message;
    EXPECT_LT(std::fabs(s.b[0]), 1e-12);
  }
  // Through the origin: the intercept held at 0.
  P.fixed = {true, false};
  P.start = {0.0, 1.0};
  const Summary s = solve(Options{}, P);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  EXPECT_LE(s.iterations, 8);
  EXPECT_EQ(s.b[0], 0.0);
  EXPECT_EQ(s.sd[0], 0.0);
  EXPECT_GT(s.sd[1], 0.0);
}

// A trial point where the model has no value is a failed step: the
// region shrinks and the fit goes on to the minimum; next to the edge of
// the model's domain its derivatives are one-sided.
TEST(Convergence, NoValueAtATrialPointIsAFailedStep) {
  Classic k = growth_bounded();
  auto inner = k.model;
  long refused = 0;
  // The growth model without its bound, with no value for b1 > 1.2.
  auto model = std::make_shared<LambdaModel>(1, 1, [&](const double* B, const double* u, double* o) {
    if (B[1] > 1.2) {
      ++refused;
      return false;
    }
    o[0] = B[0] * std::exp(B[1] * u[0]);
    return true;
  });
  Problem P = k.problem;
  P.model = model.get();
  P.upper = {INFINITY, INFINITY};
  P.start = {10.0, -1.0};
  const Summary s = solve(Options{}, P);
  EXPECT_EQ(s.end, End::Converged) << s.message;
  EXPECT_GT(refused, 0);
  P.model = inner.get();
  const Summary t = solve(Options{}, P);  // the model without the edge
  ASSERT_EQ(t.end, End::Converged) << t.message;
  EXPECT_NEAR(s.b[1], t.b[1], 1e-10);
  EXPECT_NEAR(s.b[0], t.b[0], 1e-10 * t.b[0]);
  // From a start whose way to the minimum runs into the edge (b1 = 1.2)
  // the Deming start's first step lands next to the minimum and the fit
  // reaches it; without that start the descent on S runs into the edge
  // and ends there: no progress, not a minimum reported as converged.
  P.model = model.get();
  P.start = {0.01, 0.5};
  const Summary d = solve(Options{}, P);
  ASSERT_EQ(d.end, End::Converged) << d.message;
  EXPECT_NEAR(d.b[1], t.b[1], 1e-10);
  Options no_deming;
  no_deming.deming_start = false;
  const Summary e = solve(no_deming, P);
  EXPECT_NE(e.end, End::Converged) << e.message << " b1 = " << e.b[1];
  if (e.end != End::Converged) {
    EXPECT_NE(e.message.find("edge"), std::string::npos) << e.message;
  }
}

// The bound: a start outside is refused; a bound that is not active at
// the minimum changes nothing.
TEST(Bounds, InactiveBoundChangesNothing) {
  Classic k = growth_bounded();
  Problem free = k.problem;
  free.upper = {INFINITY, INFINITY};
  Problem loose = k.problem;
  loose.upper = {INFINITY, 5.0};
  loose.lower = {0.5, -INFINITY};
  const Summary a = solve(Options{}, free), b = solve(Options{}, loose);
  ASSERT_EQ(a.end, End::Converged);
  ASSERT_EQ(b.end, End::Converged);
  EXPECT_FALSE(b.at_upper[1] || b.at_lower[0]);
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(a.b[j], b.b[j], 1e-10 * std::fabs(a.b[j]));
  const Summary c = solve(Options{}, k.problem);
  EXPECT_TRUE(c.at_upper[1]);
  EXPECT_EQ(c.sd[1], 0.0);
  EXPECT_GT(c.sd[0], 0.0);
  EXPECT_EQ(c.dof, 8);  // 9 weighted responses, one free parameter off its bound
}

// A point whose nearest point of the model is not the one its data lead
// to: (0, 5) and the parabola y = b x^2, whose two nearest points lie at
// +-x*; from its data (x = 0, a stationary point of its distance) the
// adjustment stays at x = 0, from its last position it reaches x*.
TEST(Adjustment, BranchJumpIsRecorded) {
  auto model = std::make_shared<LambdaModel>(1, 1, [](const double* B, const double* u, double* o) {
    o[0] = B[0] * u[0] * u[0];
    return true;
  });
  Problem P;
  P.model = model.get();
  P.x = {-2, -1, 0, 1, 2, 1.5};
  P.y = {4.1, 0.9, 0.1, 1.1, 3.9, 2.2};
  P.n = 6;
  P.wx = {1, 1, 1, 1, 1, 1};
  P.wy = {1, 1, 1, 1, 1, 1};
  P.x.push_back(0.0);
  P.y.push_back(5.0);
  P.wx.push_back(1.0);
  P.wy.push_back(1.0);
  P.n = 7;
  P.delta0 = {0, 0, 0, 0, 0, 0, 1.5};
  P.start = {1.0};
  const Summary s = solve(Options{}, P);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  ASSERT_EQ(s.branch_jumps.size(), 1u);
  EXPECT_EQ(s.branch_jumps[0], 6u);
  EXPECT_GT(s.x_adjusted[6], 1.0);
}

// Workers of plain threads, started for every run (a test's executor).
class ThreadExecutor : public Executor {
 public:
  explicit ThreadExecutor(int n) : n_(n) {}
  int size() const override { return n_; }
  void run(int count, void (*task)(void*, int, int), void* context) override {
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int w = 1; w < n_; ++w)
      threads.emplace_back([&, w] {
        for (int i; (i = next++) < count;) task(context, i, w);
      });
    for (int i; (i = next++) < count;) task(context, i, 0);
    for (std::thread& t : threads) t.join();
  }

 private:
  int n_;
};

// The count of workers does not change a digit: the blocks of
// observations and the order of their sums are the same for any count.
TEST(Threads, SameDigitsForAnyCount) {
  // Many observations, so that there are many blocks: the multi-response
  // problem repeated.
  Classic k = multi();
  Problem& P = k.problem;
  const Problem one_copy = P;
  for (int r = 1; r < 12; ++r) {
    P.x.insert(P.x.end(), one_copy.x.begin(), one_copy.x.end());
    P.y.insert(P.y.end(), one_copy.y.begin(), one_copy.y.end());
    P.wxx.insert(P.wxx.end(), one_copy.wxx.begin(), one_copy.wxx.end());
    P.wyy.insert(P.wyy.end(), one_copy.wyy.begin(), one_copy.wyy.end());
    P.fixed_x.insert(P.fixed_x.end(), one_copy.fixed_x.begin(), one_copy.fixed_x.end());
    P.delta0.insert(P.delta0.end(), one_copy.delta0.begin(), one_copy.delta0.end());
  }
  P.n = one_copy.n * 12;
  ThreadExecutor three(3), eight(8);
  Options serial, o3, o8;
  o3.executor = &three;
  o8.executor = &eight;
  // Small blocks, so that the workers get several (a problem this small
  // stays on the calling thread by default).
  o3.block = 8;
  o8.block = 8;
  const Summary a = solve(serial, P), b = solve(o3, P), c = solve(o8, P);
  ASSERT_EQ(a.end, End::Converged) << a.message;
  ASSERT_EQ(a.b.size(), b.b.size());
  for (std::size_t j = 0; j < a.b.size(); ++j) {
    EXPECT_EQ(a.b[j], b.b[j]);
    EXPECT_EQ(a.b[j], c.b[j]);
    EXPECT_EQ(a.sd[j], b.sd[j]);
    EXPECT_EQ(a.sd[j], c.sd[j]);
  }
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.s, c.s);
  EXPECT_EQ(a.iterations, c.iterations);
  EXPECT_EQ(a.evaluations, c.evaluations);
  for (std::size_t i = 0; i < a.x_adjusted.size(); ++i) EXPECT_EQ(a.x_adjusted[i], c.x_adjusted[i]);
  // The same minimum as the problem once (each copy weighs the same).
  Classic once = multi();
  const Summary s1 = solve(serial, once.problem);
  for (std::size_t j = 0; j < a.b.size(); ++j) EXPECT_NEAR(a.b[j], s1.b[j], 1e-9 * std::fabs(s1.b[j]));
}

// A model that may not be called from several threads is called from one.
TEST(Threads, ModelThatIsNotThreadSafeIsCalledFromOneThread) {
  Classic k = ellipse();
  class OneThread : public ModelFunction {
   public:
    explicit OneThread(ModelFunction* m) : m_(m) {}
    bool values(const double* b, const double* u, std::size_t n, double* out) override {
      check();
      return m_->values(b, u, n, out);
    }
    bool thread_safe() const override { return false; }
    std::atomic<bool> other_thread{false};

   private:
    void check() {
      if (std::this_thread::get_id() != owner_) other_thread = true;
    }
    ModelFunction* m_;
    std::thread::id owner_ = std::this_thread::get_id();
  } model(k.problem.model);
  k.problem.model = &model;
  ThreadExecutor four(4);
  Options o;
  o.executor = &four;
  const Summary s = solve(o, k.problem);
  EXPECT_EQ(s.end, End::Converged) << s.message;
  EXPECT_FALSE(model.other_thread);
}

// Nothing is allocated between the first and the last call of the model.
TEST(Workspace, NoAllocationDuringTheFit) {
  for (Classic (*make)() : {ellipse, multi, york, growth_bounded}) {
    Classic k = make();
    long first = -1, last = -1;
    ModelFunction* inner = k.problem.model;
    class Counting : public ModelFunction {
     public:
      Counting(ModelFunction* m, long& f, long& l) : m_(m), f_(f), l_(l) {}
      bool values(const double* b, const double* u, std::size_t n, double* out) override {
        mark();
        return m_->values(b, u, n, out);
      }
      bool has_jacobians() const override { return m_->has_jacobians(); }
      bool jacobians(const double* b, const double* u, std::size_t n, double* jb, double* ju) override {
        mark();
        return m_->jacobians(b, u, n, jb, ju);
      }

     private:
      void mark() {
        if (f_ < 0) f_ = drelk::test::allocations();
        l_ = drelk::test::allocations();
      }
      ModelFunction* m_;
      long& f_;
      long& l_;
    } counting(inner, first, last);
    k.problem.model = &counting;
    const Summary s = solve(Options{}, k.problem);
    EXPECT_EQ(s.end, End::Converged) << k.name;
    EXPECT_GE(first, 0);
    EXPECT_EQ(last, first) << k.name << ": allocations during the fit";
  }
}

// The ends that are no minimum: a model without a value at the start, a
// model that throws, a parameter the model does not use.
TEST(Ends, NoValueThrowAndSingularAreNamed) {
  auto nowhere = std::make_shared<LambdaModel>(1, 1, [](const double*, const double*, double*) { return false; });
  Problem P = line_problem(nowhere.get());
  Summary s = solve(Options{}, P);
  EXPECT_EQ(s.end, End::NoValue);
  EXPECT_EQ(s.message, "the model has no value at the start (observation 1)");

  auto thrower = std::make_shared<LambdaModel>(1, 1, [](const double*, const double*, double*) -> bool {
    throw std::runtime_error("domain error");
  });
  P.model = thrower.get();
  s = solve(Options{}, P);
  EXPECT_EQ(s.end, End::NoValue);
  EXPECT_EQ(s.message, "the model failed: domain error");

  auto unused = std::make_shared<LambdaModel>(1, 1, [](const double* B, const double* u, double* o) {
    o[0] = B[0] + B[1] * u[0];  // B[2] plays no part
    return true;
  });
  P.model = unused.get();
  P.start = {6.0, -0.5, 1.0};
  P.names = {"a", "b", "c"};
  s = solve(Options{}, P);
  EXPECT_EQ(s.end, End::Singular) << s.message;
  EXPECT_NE(s.message.find("do not determine c"), std::string::npos) << s.message;
}

// Fixed x per observation and per x variable: an x held exact stays at
// its data, the other x of that observation is adjusted.
TEST(Adjustment, FixedXPerVariable) {
  Classic k = plane2();
  k.problem.fixed_x.assign(20, false);
  k.problem.fixed_x[3 * 2 + 1] = true;  // observation 3, x2
  k.problem.fixed_x[7 * 2 + 0] = true;  // observation 7, x1
  const Summary s = solve(Options{}, k.problem);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  EXPECT_EQ(s.delta[3 * 2 + 1], 0.0);
  EXPECT_NE(s.delta[3 * 2 + 0], 0.0);
  EXPECT_EQ(s.delta[7 * 2 + 0], 0.0);
  EXPECT_NE(s.delta[7 * 2 + 1], 0.0);
  EXPECT_EQ(s.dof, 14);  // the responses still count
}

// The problems the engine refuses, each naming its field.
struct Refusal {
  const char* what;
  void (*spoil)(Problem&);
  const char* starts;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, NamesTheField) {
  auto model = line_model();
  Problem P = line_problem(model.get());
  GetParam().spoil(P);
  const Summary s = solve(Options{}, P);
  EXPECT_EQ(s.end, End::Invalid);
  EXPECT_EQ(s.message.rfind(GetParam().starts, 0), 0u) << s.message;
}

const Refusal kRefusals[] = {
    {"no model", [](Problem& P) { P.model = nullptr; }, "model:"},
    {"y of another length", [](Problem& P) { P.y.pop_back(); }, "y:"},
    {"x not finite", [](Problem& P) { P.x[3] = NAN; }, "x[3]:"},
    {"a negative weight", [](Problem& P) { P.wy[4] = -1; }, "wy[4]:"},
    {"weights of another length", [](Problem& P) { P.wx.pop_back(); }, "wx:"},
    {"lower above upper", [](Problem& P) { P.lower = {1, 0}; P.upper = {0, 1}; P.start = {0.5, 0.5}; },
     "bounds: parameter 1 has lower"},
    {"a start outside its bounds", [](Problem& P) { P.lower = {7, -INFINITY}; P.upper = {8, INFINITY}; },
     "start: parameter 1 = 6 lies outside"},
    {"a joint weight not positive semidefinite",
     [](Problem& P) {
       P.weight_form = WeightForm::Joint;
       P.wj.assign(40, 0.0);
       for (int i = 0; i < 10; ++i) P.wj[i * 4] = P.wj[i * 4 + 3] = 1.0;
       P.wj[5 * 4 + 1] = P.wj[5 * 4 + 2] = 2.0;
     },
     "wj[5]: not positive semidefinite"},
    {"a joint weight not symmetric",
     [](Problem& P) {
       P.weight_form = WeightForm::Joint;
       P.wj.assign(40, 0.0);
       for (int i = 0; i < 10; ++i) P.wj[i * 4] = P.wj[i * 4 + 3] = 1.0;
       P.wj[2 * 4 + 1] = 0.5;
     },
     "wj[2]: not symmetric"},
    {"a joint weight with two x",
     [](Problem& P) {
       P.weight_form = WeightForm::Joint;
       P.m = 2;
       P.x.resize(20);
       P.wx.resize(20);
     },
     "wj: the joint weight needs m = q = 1"},
    {"fixed_x of another length", [](Problem& P) { P.fixed_x = {true}; }, "fixed_x:"},
    {"names of another length", [](Problem& P) { P.names = {"a"}; }, "names:"},
};

INSTANTIATE_TEST_SUITE_P(Solver, RefusalTest, ::testing::ValuesIn(kRefusals));

}  // namespace
}  // namespace drelk::solver::testing

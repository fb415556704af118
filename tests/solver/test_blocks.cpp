// The general engine's model calls in blocks: each round of the
// adjustments asks the model once for every active observation of a
// block, and the digits do not depend on the block size or the count of
// workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "solver/classic_problems.h"

namespace drelk::solver::testing {
namespace {

// Workers of plain threads (a test's executor).
class Threads : public Executor {
 public:
  explicit Threads(int n) : n_(n) {}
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

// Michaelis-Menten, rate = Vmax x / (Km + x), as a Python function model
// is to the engine: values only (the engine forms differences), and
// (unless told otherwise) not to be called from several threads. Records
// the size of every call.
class Recorder : public ModelFunction {
 public:
  bool values(const double* b, const double* u, std::size_t n, double* out) override {
    if (!safe) sizes.push_back(n);  // (one thread at a time only)
    for (std::size_t i = 0; i < n; ++i) out[i] = b[0] * u[i] / (b[1] + u[i]);
    return true;
  }
  bool thread_safe() const override { return safe; }
  bool safe = false;
  std::vector<std::size_t> sizes;
};

// The data of a Michaelis-Menten experiment, `copies` times over.
Problem mm_problem(ModelFunction* model, int copies) {
  const double x[] = {0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50};
  const double y[] = {0.197, 0.51, 0.787, 1.09, 1.45, 1.61, 1.74, 1.80};
  Problem P;
  for (int c = 0; c < copies; ++c)
    for (int i = 0; i < 8; ++i) {
      P.x.push_back(x[i]);
      P.y.push_back(y[i]);
      P.wx.push_back(1.0 / std::pow(0.03 * x[i] + 0.001, 2));
      P.wy.push_back(1.0 / std::pow(0.03 * y[i] + 0.01, 2));
    }
  P.n = P.x.size();
  P.model = model;
  P.names = {"Vmax", "Km"};
  P.start = {2.0, 0.3};
  return P;
}

// A model that must be called from one thread is called once per round
// for all n observations: its calls do not grow with n (the data ten
// times over take about as many calls, each ten times as large), the
// first call covers every observation, and the calls add up to the
// evaluations. (One observation per call, the data ten times over took
// ten times the calls.)
TEST(Blocks, OneCallPerRoundForAllObservations) {
  Recorder small, large;
  const Summary a = solve(Options{}, mm_problem(&small, 5));
  const Summary b = solve(Options{}, mm_problem(&large, 50));
  ASSERT_EQ(a.end, End::Converged) << a.message;
  ASSERT_EQ(b.end, End::Converged) << b.message;
  EXPECT_EQ(small.sizes.front(), 40u);
  EXPECT_EQ(large.sizes.front(), 400u);
  EXPECT_EQ(a.calls, static_cast<long>(small.sizes.size()));
  EXPECT_EQ(b.calls, static_cast<long>(large.sizes.size()));
  // (Not exactly as many: the sums of ten copies round differently.)
  EXPECT_LT(b.calls, a.calls + a.calls / 5);
  EXPECT_GT(b.evaluations, 9 * a.evaluations);
  long total = 0;
  for (std::size_t k : large.sizes) total += static_cast<long>(k);
  EXPECT_EQ(total, b.evaluations);
  // Far fewer calls than evaluations: each call covers many observations.
  EXPECT_LT(50 * b.calls, b.evaluations);
  for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(a.b[j], b.b[j], 1e-10 * std::fabs(a.b[j]));
}

// The digits do not depend on the block size or the count of workers:
// each observation's arithmetic is its own, the sums run in observation
// order whatever ran where (the slopes, curvatures and predictions kept
// per observation too). Models with analytic and with differenced slopes,
// explicit and implicit; explicit ones with analytic slopes with x held
// exact at some observations and with one free x throughout.
TEST(Blocks, SameDigitsForAnyBlockSizeAndWorkers) {
  struct Run {
    int threads;
    std::size_t block;
  };
  const Run runs[] = {{1, 0}, {1, 1}, {1, 7}, {3, 5}, {3, 32}, {8, 0}, {8, 1}, {8, 1000}};
  for (int which = 0; which < 6; ++which) {
    Recorder rec;
    rec.safe = true;
    Classic k = which == 1 ? ellipse() : which == 4 ? explicit_fixed_x() : which == 5 ? growth_bounded() : multi();
    Problem P;
    if (which == 0) {
      P = mm_problem(&rec, 40);
      // Not all alike: the observations shifted a little each copy.
      for (std::size_t i = 0; i < P.n; ++i) P.y[i] *= 1.0 + 0.01 * std::sin(double(i));
    } else {
      P = k.problem;
      if (which == 3) k.model->analytic = false;
    }
    std::vector<Summary> out;
    for (const Run& r : runs) {
      Threads ex(r.threads);
      Options o;
      o.block = r.block;
      if (r.threads > 1) o.executor = &ex;
      out.push_back(solve(o, P));
    }
    const Summary& a = out[0];
    ASSERT_EQ(a.end, End::Converged) << which << ": " << a.message;
    for (std::size_t t = 1; t < out.size(); ++t) {
      const Summary& c = out[t];
      SCOPED_TRACE("problem " + std::to_string(which) + ", run " + std::to_string(t));
      EXPECT_EQ(a.end, c.end);
      EXPECT_EQ(a.iterations, c.iterations);
      EXPECT_EQ(a.evaluations, c.evaluations);
      EXPECT_EQ(a.s, c.s);
      for (std::size_t j = 0; j < a.b.size(); ++j) {
        EXPECT_EQ(a.b[j], c.b[j]);
        EXPECT_EQ(a.sd[j], c.sd[j]);
      }
      for (std::size_t i = 0; i < a.x_adjusted.size(); ++i) EXPECT_EQ(a.x_adjusted[i], c.x_adjusted[i]);
      for (std::size_t i = 0; i < a.y_adjusted.size(); ++i) EXPECT_EQ(a.y_adjusted[i], c.y_adjusted[i]);
    }
  }
}

// One observation without a value at a trial point costs the others of
// its block nothing: a model that fails a whole call where one point has
// no value (as a Python function that raises does) gets that call again
// point by point, and the fit ends where the same fit one observation at
// a time ends.
TEST(Blocks, APointWithoutAValueFailsAloneInItsBlock) {
  class Raising : public Recorder {
   public:
    bool values(const double* b, const double* u, std::size_t n, double* out) override {
      sizes.push_back(n);
      for (std::size_t i = 0; i < n; ++i)
        if (u[i] > 4.0 && b[0] > 1.9) return false;  // nothing written
      for (std::size_t i = 0; i < n; ++i) out[i] = b[0] * u[i] / (b[1] + u[i]);
      return true;
    }
  };
  Raising whole, single;
  Problem P = mm_problem(&whole, 1);
  P.start = {1.5, 0.3};  // the last observation has no value at Vmax above 1.9
  Problem Q = P;
  Q.model = &single;
  Options one;
  one.block = 1;
  const Summary a = solve(Options{}, P), c = solve(one, Q);
  ASSERT_EQ(a.end, End::Converged) << a.message;
  EXPECT_EQ(a.end, c.end);
  // Calls that failed as a whole were repeated point by point.
  bool repeated = false;
  for (std::size_t k = 1; k < whole.sizes.size(); ++k)
    repeated = repeated || (whole.sizes[k - 1] > 1 && whole.sizes[k] == 1);
  EXPECT_TRUE(repeated);
  EXPECT_EQ(a.message, c.message);
  for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(a.b[j], c.b[j]);
}

}  // namespace
}  // namespace drelk::solver::testing

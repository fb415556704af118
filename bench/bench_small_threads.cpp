// Where the workers start to pay: drelk::fit of a straight line and of a
// sum of two exponentials on one thread and on every thread, at sizes
// from 50 to 8,000 observations, with the default method and the
// trust-region method. The workers come from the pool the process keeps,
// so what is measured is the cost of the runs themselves; the size below
// which a fit stays on the calling thread (the library's SMALL_FIT) is
// read off where the two columns cross.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "drelk/fit.h"
#include "parallel/thread_pool.h"
#include "synthetic.h"

namespace {

using namespace drelk;

FitRequest make(int kind, int n, bool trust) {
  FitRequest q;
  std::uint64_t s = 42;
  const bool line = kind == 0;
  const double x0 = 0.1, x1 = 15.1;
  const double sigx = line ? 0.05 : 0.001, sigy = line ? 0.1 : 0.05;
  for (int i = 0; i < n; ++i) {
    const double xt = x0 + (x1 - x0) * i / (n - 1);
    const double yt = line ? 2.5 + 0.75 * xt : 60.0 * std::exp(-1.5 * xt) + 15.0 * std::exp(-0.1 * xt);
    q.x.push_back(xt + sigx * bench::noise(s));
    q.y.push_back(yt + sigy * bench::noise(s));
  }
  if (line) {
    q.model = Model::builtin(1, 2);
    q.start = {2.55, 0.765};
  } else {
    q.model = Model::builtin(2, 4);
    q.start = {61.2, 1.53, 15.3, 0.102};
  }
  q.weighting.kind = WeightingKind::Constant;
  q.weighting.sigma_x = sigx;
  q.weighting.sigma_y = sigy;
  q.method.trust_region = trust;
  return q;
}

// Arguments: model (0 line, 1 two exponentials), N, threads (0: every
// hardware thread), method (0 default, 1 trust region).
void BM_SmallFitThreads(benchmark::State& state) {
  FitRequest q = make(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                      state.range(3) == 1);
  q.method.threads = state.range(2) == 0 ? ThreadPool::hardware_threads()
                                         : static_cast<int>(state.range(2));
  FitResult r = fit(q);
  if (r.status != drelk::Status::converged) {
    state.SkipWithError(("fit: " + std::string(drelk::status_name(r.status)) + " " + r.message).c_str());
    return;
  }
  for (auto _ : state) {
    r = fit(q);
    benchmark::DoNotOptimize(r.params.data());
  }
}

void args(benchmark::internal::Benchmark* b) {
  for (int method = 0; method < 2; ++method)
    for (int kind = 0; kind < 2; ++kind)
      for (int n : {50, 151, 500, 1000, 2000, 4000, 8000})
        for (int t : {1, 0}) b->Args({kind, n, t, method});
}

BENCHMARK(BM_SmallFitThreads)
    ->Apply(args)
    ->ArgNames({"line|exp2", "N", "threads", "classic|tr"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

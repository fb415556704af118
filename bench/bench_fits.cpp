// Whole fits with DEMGLS (Deming phase, then the general method, quiet)
// of the model kinds of the speed table: a straight line, a cubic, a
// power law, a sum of two exponentials and the Michaelis-Menten user
// model, at N = 151, 10,000, 100,000 and 1,000,000 observations, with one
// thread and with every hardware thread.
// Reported as fits per second (items per second).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench_fit_cases.h"

namespace {

using drelk::bench::FitCase;

void BM_WholeFit(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const int threads = static_cast<int>(state.range(2));
  FitCase c(kind, n, threads == 0 ? drelk::ThreadPool::hardware_threads() : threads);
  if (!c.fit()) {
    state.SkipWithError("fit did not converge");
    return;
  }
  state.counters["ITER"] = c.P().ITER;
  state.counters["evals"] = static_cast<double>(c.evaluations());
  state.counters["threads"] = c.threads();
  for (auto _ : state) {
    c.fit();
    benchmark::DoNotOptimize(c.P().A);
  }
  state.SetItemsProcessed(state.iterations());
}

void fit_args(benchmark::internal::Benchmark* b) {
  for (int n : {151, 10000, 100000, 1000000})
    for (int kind = 0; kind < 5; ++kind)
      for (int threads : {1, 0}) b->Args({kind, n, threads});
}

BENCHMARK(BM_WholeFit)
    ->Apply(fit_args)
    ->ArgNames({"line|cubic|power|exp2|mm", "N", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

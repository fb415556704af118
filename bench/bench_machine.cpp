// What this machine's processors give, without any of drelk: the same
// work on one thread and on every hardware thread at once, so that the
// speed-ups of the fits on many threads can be read against the
// machine's own. Two kinds of work:
//   - BM_MachineCompute: a loop of exp calls and additions on each
//     thread's own numbers (what a fit of an exponential model does most,
//     and nothing shared between the threads);
//   - BM_MachineMemory: each thread streams through arrays of its own,
//     far larger than the caches (what a fit of a million observations
//     does between its few operations per observation).
// Each thread does the same work however many there are, so the items
// per second of all threads over those of one thread is the speed-up the
// machine gives for that kind of work. Separate processes give the same
// (run several one-thread copies of this benchmark at once).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include "parallel/thread_pool.h"

namespace {

int threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? drelk::ThreadPool::hardware_threads()
                             : static_cast<int>(state.range(0));
}

// Runs body(t) on `threads` threads at once (t = 0 on this one).
template <typename F>
void on_threads(int threads, F&& body) {
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back([&body, t] { body(t); });
  body(0);
  for (std::thread& th : pool) th.join();
}

constexpr long COMPUTE_PER_THREAD = 20'000'000;

void BM_MachineCompute(benchmark::State& state) {
  const int threads = threads_of(state);
  std::vector<double> out(static_cast<std::size_t>(threads));
  for (auto _ : state) {
    on_threads(threads, [&](int t) {
      double s = 0.0;
      const double step = -1e-9 * (t + 1);
      for (long i = 0; i < COMPUTE_PER_THREAD; ++i) s += std::exp(step * static_cast<double>(i));
      out[static_cast<std::size_t>(t)] = s;
    });
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * COMPUTE_PER_THREAD * threads);
}

constexpr std::size_t STREAM_DOUBLES = 4'000'000;  // 32 MB per array, two per thread
constexpr int STREAM_PASSES = 10;

void BM_MachineMemory(benchmark::State& state) {
  const int threads = threads_of(state);
  std::vector<std::vector<double>> x(static_cast<std::size_t>(threads)),
      y(static_cast<std::size_t>(threads));
  on_threads(threads, [&](int t) {
    x[static_cast<std::size_t>(t)].assign(STREAM_DOUBLES, 1.0);
    y[static_cast<std::size_t>(t)].assign(STREAM_DOUBLES, 2.0);
  });
  for (auto _ : state) {
    on_threads(threads, [&](int t) {
      const double* a = x[static_cast<std::size_t>(t)].data();
      double* b = y[static_cast<std::size_t>(t)].data();
      for (int pass = 0; pass < STREAM_PASSES; ++pass)
        for (std::size_t i = 0; i < STREAM_DOUBLES; ++i) b[i] = 0.5 * b[i] + a[i];
    });
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["threads"] = threads;
  // Two arrays read and one written per pass.
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(threads) * STREAM_PASSES *
                          static_cast<long long>(STREAM_DOUBLES) * 3 *
                          static_cast<long long>(sizeof(double)));
}

BENCHMARK(BM_MachineCompute)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MachineMemory)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The cost of --starts: a search over 64 starts on 15 workers against one
// fit, for a 4-parameter model (the sum of two exponentials, NF = 2) on
// 250 points, started 2 % off; the search as the dispatch runs it (the
// starts on the workers, then the reported start again with its output).
// One fit is timed as the program runs it with --threads 15 and with
// --threads 1; the counters give the starts that reached a minimum.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/engine.h"
#include "models/models.h"
#include "parallel/thread_pool.h"
#include "scratch_io.h"
#include "search/start_search.h"
#include "synthetic.h"

namespace {

using namespace drelk;

struct StartsCase {
  drelk::bench::ScratchIo con;
  ThreadPool pool;
  Problem start;
  std::unique_ptr<Problem> P = std::make_unique<Problem>();
  std::unique_ptr<EngineState> E = std::make_unique<EngineState>();

  StartsCase(int threads, bool trust_region) : pool(threads) {
    const int n = 250;
    size_observations(start, n);
    startup_init(start);
    start.N = n;
    start.IWT = 3;
    start.NF = 2;
    start.NP = 4;
    const double truth[4] = {60.0, 1.5, 15.0, 0.1};
    for (int k = 1; k <= 4; ++k) start.A(k) = truth[k - 1];
    drelk::bench::synthetic_observations(start, *con.io, 0.1, 15.0 / (n - 1), 0.0, 0.001, 0.05);
    for (int k = 1; k <= 4; ++k) start.A(k) = truth[k - 1] * 1.02;
    degrees_of_freedom(start);
    start.TRUST_REGION = trust_region;
    if (threads > 1) start.WORKERS = &pool;
    *P = start;
    size_engine(*E, n);
  }
  void reset() {
    drelk::bench::reset_for_fit(*P, start);
    clear_engine(*E);
  }
};

void BM_OneFit(benchmark::State& state) {
  StartsCase c(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    c.reset();
    DEMGLS(*c.P, *c.con.io, *c.E);
    benchmark::DoNotOptimize(c.P->A);
  }
  state.counters["converged"] = c.P->IERR == 0;
  state.counters["ITER"] = c.P->ITER;
}

void BM_Starts(benchmark::State& state) {
  StartsCase c(static_cast<int>(state.range(0)), state.range(1) != 0);
  search::StartSearch s(search::StartSettings{static_cast<int>(state.range(2)), 1}, &c.pool);
  for (auto _ : state) {
    c.reset();
    s.run(*c.P, *c.con.io, *c.E);
    c.con.io->flush();
    benchmark::DoNotOptimize(c.P->A);
  }
  const search::StartSummary* r = s.summary();
  state.counters["at_a_minimum"] = r != nullptr ? r->starts - r->failed : 0;
  state.counters["minima"] = r != nullptr ? static_cast<double>(r->minima.size()) : 0;
}

// {threads, trust region}
BENCHMARK(BM_OneFit)
    ->Args({1, 0})
    ->Args({15, 0})
    ->Args({1, 1})
    ->Args({15, 1})
    ->ArgNames({"threads", "trust_region"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// {threads, trust region, starts}
BENCHMARK(BM_Starts)
    ->Args({1, 0, 64})
    ->Args({15, 0, 64})
    ->Args({15, 1, 64})
    ->ArgNames({"threads", "trust_region", "starts"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

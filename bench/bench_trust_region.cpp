// The cost of one whole fit (DEMGLS: Deming phase, general method, the
// checks) with the default general method and with --trust-region, on the
// problems of the convergence tests (tests/support/convergence_cases.h,
// user models of slot 7): from 1 % off the true minimum, where the default
// method converges too (the cost of the option where it is not needed),
// and, for the trust-region method, from each problem's poor start (what a
// rescued fit costs). Reported as time per fit, with the general
// iterations (trust-region: steps taken) and model evaluations of one fit
// as counters. --accurate in both, as the accuracy target asks.
//
//   drelk_bench --benchmark_filter=BM_TrustRegion
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "models/models.h"
#include "scratch_io.h"
#include "support/convergence_cases.h"
#include "synthetic.h"
#include "usermodels/user_models.h"

namespace {

using namespace drelk;
using drelk::test::CONVERGENCE_CASES;
using drelk::test::ConvergenceCase;

constexpr int NCASES = static_cast<int>(sizeof CONVERGENCE_CASES / sizeof CONVERGENCE_CASES[0]);

// start: 0 the true minimum 1 % off (alternating signs), 1 the poor start.
std::unique_ptr<Problem> start_state(const ConvergenceCase& c, const UserModels& models,
                                     bool trust, int start) {
  auto P = std::make_unique<Problem>();
  startup_init(*P);
  P->IWT = 2;
  P->ACCURATE = true;
  P->TRUST_REGION = trust;
  P->N = c.n;
  for (int i = 1; i <= P->N; ++i) {
    const test::Obs& o = c.data[i - 1];
    P->XA(i) = P->XD(i) = o.x;
    P->YD(i) = P->YIN(i) = P->YCALC(i) = o.y;
    P->SIGXI(i) = o.sigx;
    P->SIGYI(i) = o.sigy;
    P->VX(i) = o.sigx * o.sigx;
    P->VY(i) = o.sigy * o.sigy;
    P->WX(i) = 1.0 / P->VX(i);
    P->WY(i) = 1.0 / P->VY(i);
  }
  models.install(*P);
  P->NF = 7;
  P->NP = c.np;
  for (int k = 1; k <= c.np; ++k)
    P->A(k) = start == 0 ? c.a_min[k - 1] * (1.0 + 0.01 * (k % 2 == 1 ? 1 : -1)) : c.start[k - 1];
  P->NOUT = 0;
  degrees_of_freedom(*P);
  return P;
}

void BM_TrustRegion(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const bool trust = state.range(1) != 0;
  const int start = static_cast<int>(state.range(2));
  if (index >= NCASES) {
    state.SkipWithError("no such case");
    return;
  }
  const ConvergenceCase& c = CONVERGENCE_CASES[index];
  state.SetLabel(c.name);
  const std::string path = "/tmp/drelk-bench-trust-region.models";
  std::ofstream(path) << "7 " << c.model << "\n";
  UserModels models;
  models.load(path);
  std::remove(path.c_str());
  bench::ScratchIo con;
  const auto first = start_state(c, models, trust, start);
  auto P = std::make_unique<Problem>(*first);
  auto E = std::make_unique<EngineState>();
  size_engine(*E, obs_capacity(*P));
  // One counted fit for the counters (the count keeps every evaluation on
  // the serial loops, as the timed fits are).
  P->EVAL_LIMIT = 1000000000;
  DEMGLS(*P, *con.io, *E);
  if (P->IERR != 0) {
    state.SkipWithError("fit did not converge");
    return;
  }
  state.counters["ITER"] = P->ITER;
  state.counters["evaluations"] = static_cast<double>(P->EVALS);
  state.counters["S"] = P->SXE + P->SYE;
  for (auto _ : state) {
    bench::reset_for_fit(*P, *first);
    P->EVAL_LIMIT = 0;
    clear_engine(*E);
    DEMGLS(*P, *con.io, *E);
    benchmark::DoNotOptimize(P->A);
  }
  state.SetItemsProcessed(state.iterations());
}

// Every case from near its minimum with both methods, and from its poor
// start with the trust region.
void arguments(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < NCASES; ++k) {
    b->Args({k, 0, 0});
    b->Args({k, 1, 0});
    b->Args({k, 1, 1});
  }
}

BENCHMARK(BM_TrustRegion)
    ->Apply(arguments)
    ->ArgNames({"case", "trust", "poor"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

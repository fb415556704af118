// The cost of one whole fit (DEMGLS: Deming phase, general method, the
// checks) with the central-difference gradient of S and with the
// extrapolated one of --accurate (2 more sums per free parameter and
// iteration), on the three-exponential problem of the README's accuracy
// table (NP = 6, N = 24) and on the flow-meter line (NP = 2, N = 12).
// Reported as time per fit, with the iterations and model evaluations of
// one fit as counters.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>

#include "engine/engine.h"
#include "models/models.h"
#include "scratch_io.h"
#include "support/reference_data.h"

namespace {

using namespace drelk;

using drelk::test::FLOW_METER;
using drelk::test::Obs;
using drelk::test::THREE_EXP;

struct Case {
  std::span<const Obs> data;
  int NF;
  std::vector<double> start;
};

const Case CASES[] = {
    {THREE_EXP, 2, {4.2, 1.05, 3.6, 3.1, 1.2, 5.8}},
    {FLOW_METER, 1, {2.4377, 0.84348}},
};

std::unique_ptr<Problem> start_state(const Case& c, bool accurate) {
  auto P = std::make_unique<Problem>();
  startup_init(*P);
  P->IWT = 3;
  P->ACCURATE = accurate;
  P->N = static_cast<int>(c.data.size());
  for (int i = 1; i <= P->N; ++i) {
    const Obs& o = c.data[static_cast<std::size_t>(i - 1)];
    P->XA(i) = P->XD(i) = o.x;
    P->YD(i) = P->YIN(i) = P->YCALC(i) = o.y;
    P->SIGXI(i) = o.sigx;
    P->SIGYI(i) = o.sigy;
    P->VX(i) = o.sigx * o.sigx;
    P->VY(i) = o.sigy * o.sigy;
    P->WX(i) = 1.0 / P->VX(i);
    P->WY(i) = 1.0 / P->VY(i);
  }
  P->NF = c.NF;
  P->NP = static_cast<int>(c.start.size());
  for (int k = 1; k <= P->NP; ++k) P->A(k) = c.start[static_cast<std::size_t>(k - 1)];
  P->NOUT = 0;
  degrees_of_freedom(*P);
  return P;
}

void BM_FitAccurate(benchmark::State& state) {
  const Case& c = CASES[state.range(0)];
  const bool accurate = state.range(1) != 0;
  bench::ScratchIo con;
  const auto start = start_state(c, accurate);
  auto P = std::make_unique<Problem>(*start);
  auto E = std::make_unique<EngineState>();
  // One counted fit for the counters.
  P->EVAL_LIMIT = 1000000000;
  DEMGLS(*P, *con.io, *E);
  if (P->IERR != 0) {
    state.SkipWithError("fit did not converge");
    return;
  }
  state.counters["ITER"] = P->ITER;
  state.counters["evaluations"] = static_cast<double>(P->EVALS);
  for (auto _ : state) {
    *P = *start;
    DEMGLS(*P, *con.io, *E);
    benchmark::DoNotOptimize(P->A);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FitAccurate)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"exp3|line", "accurate"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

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

namespace {

using namespace drelk;

struct Obs {
  double x, sigx, y, sigy;
};

const Obs THREE_EXP[] = {
    {0.09755185464857, 0.002, 7.060382115736, 0.01460973130723},
    {0.2019899992553, 0.002, 5.651053620715, 0.01181423360587},
    {0.2973420415986, 0.002, 4.628602714571, 0.009758484364491},
    {0.4009560242045, 0.002, 3.864550654798, 0.008211066772705},
    {0.497568250801, 0.002, 3.250608027473, 0.007019366233087},
    {0.6014118558052, 0.002, 2.79360046708, 0.006081434691553},
    {0.7030675714574, 0.002, 2.419340014668, 0.005328210533538},
    {0.7997964370058, 0.002, 2.10480873576, 0.004712201988229},
    {0.905141056102, 0.002, 1.848900136677, 0.004200226340516},
    {0.9984301292432, 0.002, 1.630064778069, 0.003768709727575},
    {1.100190921646, 0.002, 1.450801534988, 0.003400614759746},
    {1.199310268806, 0.002, 1.291513859612, 0.003083411038688},
    {1.300546184011, 0.002, 1.15580384265, 0.002807719569719},
    {1.402193604247, 0.002, 1.033736821559, 0.002566396700318},
    {1.496420437459, 0.002, 0.9286055939721, 0.002353907597897},
    {1.597160605751, 0.002, 0.8325749673503, 0.002165892476763},
    {1.697052407032, 0.002, 0.749435471542, 0.001998862545291},
    {1.798442868941, 0.002, 0.6753878013601, 0.001849984230645},
    {1.90660061639, 0.002, 0.6083786248097, 0.001716924153845},
    {2.001684647905, 0.002, 0.5467538644086, 0.001597736378672},
    {2.099423891921, 0.002, 0.4963773197093, 0.001490779400483},
    {2.19981466019, 0.002, 0.4478434162406, 0.001394654281927},
    {2.300206657294, 0.002, 0.4027628078809, 0.001308157982731},
    {2.401127489203, 0.002, 0.3641248659174, 0.001230247718015},
};

const Obs FLOW_METER[] = {
    {0.49, 0.05, 2.876, 0.1},
    {1.19, 0.05, 3.388, 0.1},
    {1.95, 0.05, 4.079, 0.1},
    {3.16, 0.05, 5.077, 0.1},
    {4.45, 0.05, 6.165, 0.1},
    {5.02, 0.05, 6.669, 0.1},
    {6.22, 0.05, 7.841, 0.1},
    {7.73, 0.05, 8.995, 0.1},
    {8.12, 0.05, 9.196, 0.1},
    {9.86, 0.05, 10.768, 0.1},
    {11.42, 0.05, 12.085, 0.1},
    {12.63, 0.05, 13.046, 0.1},
};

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

// Whole fits with DEMGLS: Deming phase then general method, quiet, on
// 151 observations: a straight line with constant sigmas, a 6-parameter
// exponential sum and a 10-parameter polynomial. Reported as fits per
// second (items per second).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "engine/engine.h"
#include "models/models.h"
#include "records/io.h"
#include "scratch_io.h"
#include "synthetic.h"

namespace {

using drelk::EngineState;
using drelk::Io;
using drelk::MAXOBS;
using drelk::Problem;

using Console = drelk::bench::ScratchIo;

struct Case {
  Problem P;  // the data, with the starting values in A
};

Case make_case(int kind, Io& io) {
  Case c;
  Problem& P = c.P;
  drelk::startup_init(P);
  P.N = MAXOBS;
  P.IWT = 3;
  double truth[10] = {};
  double sigx = 0.01, sigy = 0.01, x0 = 0.0, dx = 0.1;
  if (kind == 0) {
    P.NF = 1;
    P.NP = 2;
    truth[0] = 2.5;
    truth[1] = 0.75;
    sigx = 0.05;
    sigy = 0.1;
  } else if (kind == 1) {
    P.NF = 2;
    P.NP = 6;
    const double t[6] = {3.0, 0.5, 2.0, 0.1, 1.0, 0.02};
    for (int k = 0; k < 6; ++k) truth[k] = t[k];
    sigx = 0.001;
    sigy = 0.001;
  } else {
    P.NF = 1;
    P.NP = 10;
    for (int k = 0; k < 10; ++k) truth[k] = 1.0 / ((k + 1) * (k + 1));
    x0 = -1.0;
    dx = 2.0 / (MAXOBS - 1);
    sigx = 1.0e-4;
    sigy = 1.0e-3;
  }
  for (int k = 1; k <= P.NP; ++k) P.A(k) = truth[k - 1];
  drelk::bench::synthetic_observations(P, io, x0, dx, kind == 2 ? 0.0 : 0.1, sigx, sigy);
  for (int k = 1; k <= P.NP; ++k) P.A(k) = truth[k - 1] * 1.02;
  drelk::degrees_of_freedom(P);
  return c;
}

// Back to the state before the fit: parameters, abscissae, counters.
void reset(Case& c, Problem& P, EngineState& E) {
  drelk::bench::reset_for_fit(P, c.P);
  E = EngineState{};
}

void BM_Fit(benchmark::State& state) {
  Console con;
  Case c = make_case(static_cast<int>(state.range(0)), *con.io);
  Problem P = c.P;
  EngineState E;
  reset(c, P, E);
  drelk::DEMGLS(P, *con.io, E);
  if (P.IERR != 0) {
    state.SkipWithError("fit did not converge");
    return;
  }
  state.counters["ITER"] = P.ITER;
  state.counters["ITD"] = P.ITD;
  for (auto _ : state) {
    reset(c, P, E);
    drelk::DEMGLS(P, *con.io, E);
    benchmark::DoNotOptimize(P.A);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Fit)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"line|exp6|poly10"})->Unit(benchmark::kMicrosecond);

}  // namespace

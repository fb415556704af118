// Timing of the model kernels on a full data set of 151 observations:
// FITFUN at every abscissa, DERXE + DERPAR at every abscissa, and one
// SSCALC, for a 6-parameter exponential sum and a 10-parameter polynomial.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "models/models.h"
#include "records/io.h"
#include "scratch_io.h"

namespace {

using drelk::Io;
using drelk::MAXOBS;
using drelk::ParArray;
using drelk::Problem;

using Scratch = drelk::bench::ScratchIo;

// Any NF other than 2 takes the 10-parameter branch, though NF itself is stored unchanged, so a
// new benchmark argument needs its own parameter set here.
Problem make_problem(int NF) {
  Problem P;
  P.N = MAXOBS;
  P.NF = NF;
  P.FAC = 1.0E-4;
  if (NF == 2) {
    P.NP = 6;
    const double a[] = {3.0, 0.5, 2.0, 0.1, 1.0, 0.02};
    for (int K = 1; K <= 6; ++K) P.A(K) = a[K - 1];
  } else {
    P.NP = 10;
    // K * K is an int, but the 1.0 makes the division floating-point: K = 10 gives 0.01, not 0.
    for (int K = 1; K <= 10; ++K) P.A(K) = 1.0 / (K * K);
  }
  for (int I = 1; I <= MAXOBS; ++I) {
    const double x = 0.1 * I;
    P.XA(I) = x;
    P.XD(I) = x + 0.01;
    P.XF = x;
    P.YD(I) = 0.0;
    P.WX(I) = 4.0;
    P.WY(I) = 1.0;
  }
  Scratch s;
  // A second pass, because FITFUN needs the parameters set above and takes its abscissa from P.XF
  // rather than as an argument.
  for (int I = 1; I <= MAXOBS; ++I) {
    P.XF = P.XA(I);
    // The factor cycles through five values from 0.98 to 1.02, so residuals are repeatable but not
    // all zero: I = 5 gives 0.98, I = 7 gives 1.00.
    P.YD(I) = drelk::FITFUN(P, *s.io) * (1.0 + 0.01 * ((I % 5) - 2));
  }
  return P;
}

void BM_Fitfun(benchmark::State& state) {
  Scratch s;
  Problem P = make_problem(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    double sum = 0.0;
    for (int I = 1; I <= P.N; ++I) {
      P.XF = P.XA(I);
      sum += drelk::FITFUN(P, *s.io);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * P.N);
}

void BM_DerxeDerpar(benchmark::State& state) {
  Scratch s;
  Problem P = make_problem(static_cast<int>(state.range(0)));
  ParArray DFDA;
  for (auto _ : state) {
    double sum = 0.0;
    for (int I = 1; I <= P.N; ++I) {
      P.XF = P.XA(I);
      double B = 0.0;
      drelk::DERXE(P, *s.io, P.XA, B, I);
      drelk::DERPAR(P, *s.io, DFDA);
      // Adding one value from each kernel keeps both results in use.
      sum += B + DFDA(1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * P.N);
}

void BM_Sscalc(benchmark::State& state) {
  Scratch s;
  Problem P = make_problem(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    drelk::SSCALC(P, *s.io, P.WX, P.WY);
    // SSCALC leaves its sums in P, so they are read from there.
    benchmark::DoNotOptimize(P.SSX + P.SSY);
  }
  state.SetItemsProcessed(state.iterations() * P.N);
}

}  // namespace

// Argument: NF (2 = exponential sum with NP = 6, 1 = polynomial with NP = 10).
BENCHMARK(BM_Fitfun)->Arg(2)->Arg(1);
BENCHMARK(BM_DerxeDerpar)->Arg(2)->Arg(1);
BENCHMARK(BM_Sscalc)->Arg(2)->Arg(1);

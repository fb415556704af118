// Synthetic fits for the benchmarks: deterministic noise, observations on
// a model with errors in x and y, and the state before a repeated fit.
#pragma once

#include <cstdint>

#include "models/models.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk::bench {

// Deterministic noise in [-1, 1).
inline double noise(std::uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
}

// Observations I = 1..P.N at the true abscissae x0 + dx*(I-1) + shift on
// the model with the current parameters, x and y moved by sigx and sigy
// times the noise (seed 42); constant sigmas, weights 1/variance.
inline void synthetic_observations(Problem& P, Io& io, double x0, double dx, double shift,
                                   double sigx, double sigy) {
  std::uint64_t s = 42;
  for (int i = 1; i <= P.N; ++i) {
    const double xt = x0 + dx * (i - 1) + shift;
    P.XF = xt;
    const double yt = FITFUN(P, io);
    P.XA(i) = P.XD(i) = xt + sigx * noise(s);
    P.YD(i) = P.YIN(i) = yt + sigy * noise(s);
    P.SIGXI(i) = sigx;
    P.SIGYI(i) = sigy;
    P.VX(i) = sigx * sigx;
    P.VY(i) = sigy * sigy;
    P.WX(i) = 1.0 / P.VX(i);
    P.WY(i) = 1.0 / P.VY(i);
  }
}

// Back to the state before a whole fit: the parameters and abscissae of
// `start`, the engine's counters and kept results in P at zero.
inline void reset_for_fit(Problem& P, const Problem& start) {
  P.A = start.A;
  P.XA = start.XA;
  P.ITD = 0;
  P.IERR = 0;
  P.INODEM = 0;
  P.KRW = 0;
  P.ITER = 0;
  P.SXYE = 0.0;
  P.DA.fill(0.0);
  P.ASDA.fill(0.0);
}

}  // namespace drelk::bench

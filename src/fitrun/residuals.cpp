// Residuals of the last iterative fit, their sums and means, the negative
// entropy measures of the squared weighted residuals, and the S block.
#include "fitrun/residuals.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

namespace {

// ENTR(K) = 1 + sum p*ln p / ln N over the shares p = NUM(I)/DIV. A zero
// divisor means every numerator is 0: all shares are 0 and contribute 0.
double entropy_measure(const ObsArray& NUM, double DIV, int N, double L) {
  double T = 0.0;
  if (DIV != 0.0) {
    const double RDIV = 1.0 / DIV;
    for (int I = 1; I <= N; ++I) {
      const double PI = NUM(I) * RDIV;
      if (PI != 0.0) T += PI * std::log(PI);
    }
  }
  return L * T + 1.0;
}

void part_deviations(Problem& P) {
  P.STDXP = std::sqrt(P.RDF * P.SUMFNX2);
  P.STDYP = std::sqrt(P.RDF * P.SUMFNY2);
  P.SF = std::sqrt(P.S * P.RDF);
}

}  // namespace

namespace {

// The residuals of observation I from the slope DYDX at its adjusted
// abscissa and the model value there (YCALC(I) already set).
void residuals_of(Problem& P, int I, double DYDX) {
  // A y error negligible beside the x error leaves no y residual.
  if (P.WY(I) / P.WX(I) < 1e9) {
    P.RY(I) = P.YD(I) - P.YCALC(I);
  } else {
    P.RY(I) = 0.0;
  }
  P.RX(I) = P.XD(I) - P.XA(I);
  P.FNY(I) = P.RY(I) / P.SIGYI(I);
  P.FNX(I) = P.RX(I) / P.SIGXI(I);
  P.FNY2(I) = P.FNY(I) * P.FNY(I);
  P.FNX2(I) = P.FNX(I) * P.FNX(I);
  P.SI(I) = P.FNY2(I) + P.FNX2(I);
  const double SIGN = (P.RY(I) + DYDX * P.RX(I) < 0.0) ? -1.0 : 1.0;
  P.DI(I) = SIGN * std::sqrt(P.SI(I));
}

// The work (observations times evaluation cost) worth spreading over the
// workers, and the observations of one task.
constexpr long long MIN_PARALLEL_WORK = 512;
constexpr int CHUNK = 256;

// The residuals of every observation on the pure kernels (on the workers
// when there are any), the cells left as the serial loop leaves them.
// False when some observation meets a condition with a message: the
// serial loop then runs from the start and acts on it (the run stops, or
// the fit ends without residuals; the residuals the workers formed beyond
// that observation are never read).
bool residuals_on_kernels(Problem& P, Workers* W) {
  const int N = obs_count(P);
  const int tasks = (N + CHUNK - 1) / CHUNK;
  std::atomic<bool> fault_seen{false};
  kernels::Cells last;
  auto task = [&](int t, int worker) {
    const kernels::Model m = kernels::model_of(P, worker);
    const int lo = 1 + t * CHUNK;
    const int hi = std::min(N, lo + CHUNK - 1);
    kernels::Cells c;
    for (int I = lo; I <= hi; ++I) {
      kernels::Fault fault = kernels::Fault::None;
      const double X = P.XA(I);
      const double DYDX = kernels::slope(m, P.A, P.XA, N, P.FAC, I, X, c, fault);
      P.YCALC(I) = kernels::value(m, P.A, X, fault);
      if (fault != kernels::Fault::None) {
        fault_seen.store(true, std::memory_order_relaxed);
        return;
      }
      residuals_of(P, I, DYDX);
    }
    if (hi == N) last = c;
  };
  kernels::run_tasks(W, tasks, task);
  if (fault_seen.load()) return false;
  kernels::leave_cells(P, last);
  return true;
}

}  // namespace

void residual_stats(Problem& P, Io& io) {
  const int N = obs_count(P);
  double SUMRX = 0.0, SUMRY = 0.0, SUMFNX = 0.0, SUMFNY = 0.0, SUMDI = 0.0;
  P.SUMFNX2 = 0.0;
  P.SUMFNY2 = 0.0;

  Workers* W = kernels::parallel_workers(P);
  if (static_cast<long long>(N) * kernels::evaluation_cost(P) < MIN_PARALLEL_WORK) W = nullptr;
  if (N >= 1 && kernels::parallel_model(P, 1) && residuals_on_kernels(P, W)) {
    // Each sum adds its terms in observation order (one sum per task).
    double* const sums[] = {&SUMRX, &SUMRY, &SUMFNX, &SUMFNY, &SUMDI, &P.SUMFNX2, &P.SUMFNY2};
    const ObsArray* const terms[] = {&P.RX, &P.RY, &P.FNX, &P.FNY, &P.DI, &P.FNX2, &P.FNY2};
    auto sum = [&](int k, int) {
      const ObsArray& T = *terms[k];
      double S = 0.0;
      for (int I = 1; I <= N; ++I) S += T(I);
      *sums[k] = S;
    };
    kernels::run_tasks(W, 7, sum);
  } else {
    for (int I = 1; I <= N; ++I) {
      P.XF = P.XA(I);
      double DYDX = 0.0;
      DERXE(P, io, P.XA, DYDX, I);
      P.YCALC(I) = FITFUN(P, io);
      residuals_of(P, I, DYDX);

      SUMRX += P.RX(I);
      SUMRY += P.RY(I);
      SUMFNX += P.FNX(I);
      SUMFNY += P.FNY(I);
      SUMDI += P.DI(I);
      P.SUMFNX2 += P.FNX2(I);
      P.SUMFNY2 += P.FNY2(I);
    }
  }

  P.S = P.SUMFNX2 + P.SUMFNY2;
  if (N > 0) {
    const double R = 1.0 / N;
    P.RXMEAN = SUMRX * R;
    P.RYMEAN = SUMRY * R;
    P.FNXMEAN = SUMFNX * R;
    P.FNYMEAN = SUMFNY * R;
    P.DIMEAN = SUMDI * R;
  } else {
    // No observations: no division, the means are 0.
    P.RXMEAN = P.RYMEAN = P.FNXMEAN = P.FNYMEAN = P.DIMEAN = 0.0;
  }

  if (P.SUMFNX2 < 1e-30) {
    P.KENT1 = 2;
    P.KENT2 = 2;
  } else if (P.SUMFNY2 < 1e-30) {
    P.KENT1 = 1;
    P.KENT2 = 1;
  } else {
    P.KENT1 = 1;
    P.KENT2 = 3;
  }
  if (N >= 2) {
    const double L = 1.0 / std::log(static_cast<double>(N));
    for (int K = P.KENT1; K <= P.KENT2; ++K) {
      if (K == 1) P.ENTR(1) = entropy_measure(P.FNX2, P.SUMFNX2, N, L);
      if (K == 2) P.ENTR(2) = entropy_measure(P.FNY2, P.SUMFNY2, N, L);
      if (K == 3) P.ENTR(3) = entropy_measure(P.SI, P.S, N, L);
    }
  } else {
    // ln N is 0 (or undefined): the spread over the observations has no
    // measure. The chosen parts are shown as 0.
    static const Layout NOENTR(
        "(/5X,'FEWER THAN 2 OBSERVATIONS: NEGATIVE ENTROPY MEASURES SET TO 0')");
    io.write(Unit::Console, NOENTR);
    for (int K = P.KENT1; K <= P.KENT2; ++K) P.ENTR(K) = 0.0;
  }

  part_deviations(P);
  write_s_block(P, io, Unit::Console);
}

void show_residual_quantities(Problem& P, Io& io) {
  write_means(P, io, Unit::Console);
  write_entropy(P, io, Unit::Console);
  part_deviations(P);
  write_s_block(P, io, Unit::Console);
}

void write_means(const Problem& P, Io& io, Unit u) {
  static const Layout MEANUH("(10X,'MEANS OF UNWEIGHTED X AND Y RESIDUALS')");
  static const Layout MEANV("(10X,1P,3E15.4//)");
  static const Layout MEANWH("(/10X,'MEANS OF WEIGHTED X,Y, AND COMPOSITE RESIDUALS')");
  io.write(u, MEANUH);
  io.write(u, MEANV, {P.RXMEAN, P.RYMEAN});
  io.write(u, MEANWH);
  io.write(u, MEANV, {P.FNXMEAN, P.FNYMEAN, P.DIMEAN});
}

void write_entropy(const Problem& P, Io& io, Unit u) {
  static const Layout ENTRH(
      "(5X,'NEGATIVE ENTROPY MEASURES FOR WEIGHTED, SQUARED   RESIDUALS')");
  static const Layout ENTRX("(8X,'X-PART: SSE =',E13.4/)");
  static const Layout ENTRY("(8X,'Y-PART: SSE =',E13.4/)");
  static const Layout ENTRXY("(8X,'(X AND Y)-PARTS: SSE =',E13.4/)");
  // Before the first computation KENT1 = KENT2 = 0: the heading alone.
  for (int K = P.KENT1; K <= P.KENT2; ++K) {
    if (K == P.KENT1) io.write(u, ENTRH);
    if (K == 1) io.write(u, ENTRX, {P.ENTR(1)});
    if (K == 2) io.write(u, ENTRY, {P.ENTR(2)});
    if (K == 3) io.write(u, ENTRXY, {P.ENTR(3)});
  }
}

void write_s_block(const Problem& P, Io& io, Unit u) {
  static const Layout SLINE("(/5X,'WEIGHTED SUM OF SQUARES, S =',1P,E17.7)");
  static const Layout STDLINE(
      "(/5X,'STDEV OF X PART =',1P,E11.3,5X,'STDEV OF Y PART =',1P,E11.3)");
  static const Layout SFLINE("(/5X,'STANDARD DEVIATION OF FIT, SF =',1P,E14.5/)");
  io.write(u, SLINE, {P.S});
  io.write(u, STDLINE, {P.STDXP, P.STDYP});
  io.write(u, SFLINE, {P.SF});
}

}  // namespace drelk

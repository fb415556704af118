// The weighted sum of squares of adjusted points: one Newton step moves
// every abscissa towards the curve, and S(X), S(Y) are summed at the new
// abscissae.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

// The move is kernels::newton_move (models/kernels.h), shared with the
// pure kernel kernels::adjust of the parallel loops: one formula for both.
Adjustment ADJUST(Problem& P, Io& io, int I, double WXI, double WYI) {
  const double XAI = P.XA(I);
  P.XF = XAI;
  const kernels::Adjusted ADJ = kernels::newton_move(
      XAI, P.XD(I), P.YD(I), WXI, WYI,
      [&] {
        double B = 0.0;
        DERXE(P, io, P.XA, B, I);
        return kernels::SlopeAt{B, P.HX, P.FM};
      },
      [&](double x) {
        P.XF = x;
        return FITFUN(P, io);
      },
      [&](double x) { P.XF = x; });
  return {ADJ.DELTA, ADJ.F1};
}

namespace {

using kernels::Cells;
using kernels::Fault;

// The work (observations times evaluation cost, per evaluation of the
// loop) a loop must hold before it is spread over the workers, and the
// observations one task of a per-observation loop takes at least.
constexpr int MIN_PARALLEL_WORK = 512;
constexpr int MIN_CHUNK = 16;
constexpr int MAX_CHUNK = 2048;
// Up to this N the sums of a batch run one per worker, each over every
// observation in order; beyond it each sum spreads its observations.
constexpr int MAX_CONCURRENT_SUMS_N = 2048;

// Whether the pure kernels serve this model on one thread (worker 0).
bool kernels_serve(const Problem& P) { return kernels::parallel_model(P, 1); }

// The earliest failing index seen by any task (INT_MAX: none).
void note_fault(std::atomic<int>& first, int at) {
  int cur = first.load(std::memory_order_relaxed);
  while (at < cur && !first.compare_exchange_weak(cur, at, std::memory_order_relaxed)) {
  }
}

// A(IP1) moved by M1*DA1 and A(IP2) by M2*DA2, the moves SSSTEP and the
// concurrent sums make; indices outside the parameter vector move
// nothing, and a fixed parameter takes part unmoved. A may be P.A.
void perturb(const Problem& P, const SumSpec& s, ParArray& A) {
  const bool OK1 = s.IP1 >= 1 && s.IP1 <= MAXPAR;
  const bool OK2 = s.IP2 >= 1 && s.IP2 <= MAXPAR;
  if (OK1) A(s.IP1) = A(s.IP1) + s.M1 * s.DA1;
  if (OK2) A(s.IP2) = A(s.IP2) + s.M2 * s.DA2;
  const int NOUT = P.NOUT > MAXPAR ? MAXPAR : P.NOUT;
  for (int J = 1; J <= NOUT; ++J) {
    if (OK1 && P.IOUT(J) == s.IP1) A(s.IP1) = A(s.IP1) - s.M1 * s.DA1;
    if (OK2 && P.IOUT(J) == s.IP2) A(s.IP2) = A(s.IP2) - s.M2 * s.DA2;
  }
}

// SSCALC on the pure kernels: its per-observation terms (XN, RX, RY)
// computed on the workers (or here, W null) and the sums formed here in
// observation order. False when some observation meets a condition with
// a message: the serial loop then runs again from the start and acts on
// it.
bool sscalc_kernels(Problem& P, Workers* W, const ObsArray& WX, const ObsArray& WY) {
  const int N = obs_count(P);
  // At least four tasks per worker, and none larger than MAX_CHUNK points,
  // so that the last tasks of a loop end close together.
  const int ways = W != nullptr ? 4 * W->size() : 1;
  const int chunk =
      W != nullptr ? std::clamp((N + ways - 1) / ways, MIN_CHUNK, MAX_CHUNK) : std::max(N, 1);
  const int tasks = (N + chunk - 1) / chunk;
  std::atomic<int> first_fault{INT_MAX};
  Cells last;
  auto task = [&](int t, int worker) {
    const kernels::Model m = kernels::model_of(P, worker);
    const int lo = 1 + t * chunk;
    const int hi = std::min(N, lo + chunk - 1);
    Cells c;
    for (int I = lo; I <= hi; ++I) {
      Fault fault = Fault::None;
      const kernels::Adjusted ADJ = kernels::adjust(m, P.A, P, N, I, WX(I), WY(I), c, fault);
      if (fault != Fault::None) {
        note_fault(first_fault, I);
        return;
      }
      const kernels::Terms T = kernels::terms_of(P, I, WX(I), WY(I), ADJ.DELTA, ADJ.F1);
      P.XN(I) = T.XN;
      P.RX(I) = T.RX;
      P.RY(I) = T.RY;
    }
    if (hi == N) last = c;
  };
  kernels::run_tasks(W, tasks, task);
  if (first_fault.load() != INT_MAX) return false;
  P.SSX = 0.0;
  P.SSY = 0.0;
  for (int I = 1; I <= N; ++I) {
    P.SSY = P.SSY + WY(I) * (P.RY(I) * P.RY(I));
    P.SSX = P.SSX + WX(I) * (P.RX(I) * P.RX(I));
  }
  if (N >= 1) kernels::leave_cells(P, last);
  return true;
}

void sscalc_serial(Problem& P, Io& io, const ObsArray& WX, const ObsArray& WY) {
  const int N = obs_count(P);
  P.SSX = 0.0;
  P.SSY = 0.0;
  for (int I = 1; I <= N; ++I) {
    const Adjustment ADJ = ADJUST(P, io, I, WX(I), WY(I));
    const kernels::Terms T = kernels::terms_of(P, I, WX(I), WY(I), ADJ.DELTA, ADJ.F1);
    P.XN(I) = T.XN;
    P.RX(I) = T.RX;
    P.RY(I) = T.RY;
    P.SSY = P.SSY + WY(I) * (P.RY(I) * P.RY(I));
    P.SSX = P.SSX + WX(I) * (P.RX(I) * P.RX(I));
  }
}

// Every sum of the batch on a worker of its own, each over all the
// observations in order (so each sum has the digits of SSSTEP). Only the
// last sum writes XN, RX, RY, and only the first writes keep. False when
// some sum meets a condition with a message.
bool batch_concurrent(Problem& P, Workers& W, std::span<SumSpec> batch, ObsArray* keep) {
  const int N = obs_count(P);
  const int last_index = static_cast<int>(batch.size()) - 1;
  std::atomic<int> first_fault{INT_MAX};
  Cells last;
  auto task = [&](int t, int worker) {
    const kernels::Model m = kernels::model_of(P, worker);
    SumSpec& s = batch[static_cast<std::size_t>(t)];
    ParArray A = P.A;
    perturb(P, s, A);
    const bool is_last = t == last_index;
    const bool keeps = t == 0 && keep != nullptr;
    double SSX = 0.0, SSY = 0.0;
    Cells c;
    for (int I = 1; I <= N; ++I) {
      Fault fault = Fault::None;
      const kernels::Adjusted ADJ = kernels::adjust(m, A, P, N, I, P.WX(I), P.WY(I), c, fault);
      if (fault != Fault::None) {
        note_fault(first_fault, t);
        return;
      }
      const kernels::Terms T = kernels::terms_of(P, I, P.WX(I), P.WY(I), ADJ.DELTA, ADJ.F1);
      const double XN = T.XN;
      const double RX = T.RX;
      const double RY = T.RY;
      SSY = SSY + P.WY(I) * (RY * RY);
      SSX = SSX + P.WX(I) * (RX * RX);
      if (is_last) {
        P.XN(I) = XN;
        P.RX(I) = RX;
        P.RY(I) = RY;
      }
      if (keeps) (*keep)(I) = XN;
    }
    s.SSX = SSX;
    s.SSY = SSY;
    if (is_last) last = c;
  };
  W.run(static_cast<int>(batch.size()), task);
  if (first_fault.load() != INT_MAX) return false;
  const SumSpec& s = batch.back();
  P.IP1 = s.IP1;
  P.IP2 = s.IP2;
  P.DA1 = s.DA1;
  P.DA2 = s.DA2;
  P.SSX = s.SSX;
  P.SSY = s.SSY;
  P.SXP = s.SSX;
  if (N >= 1) kernels::leave_cells(P, last);
  return true;
}

}  // namespace

void SSCALC(Problem& P, Io& io, const ObsArray& WX, const ObsArray& WY) {
  if (kernels_serve(P)) {
    Workers* W = kernels::parallel_workers(P);
    if (obs_count(P) * kernels::evaluation_cost(P) < MIN_PARALLEL_WORK) W = nullptr;
    if (sscalc_kernels(P, W, WX, WY)) return;
  }
  sscalc_serial(P, io, WX, WY);
}

void SSBATCH(Problem& P, Io& io, std::span<SumSpec> batch, ObsArray* keep) {
  if (batch.empty()) return;
  Workers* W = kernels::parallel_workers(P);
  const int N = obs_count(P);
  const long long work = static_cast<long long>(N) * kernels::evaluation_cost(P) *
                         static_cast<long long>(batch.size());
  if (W != nullptr && batch.size() >= 2 && N <= MAX_CONCURRENT_SUMS_N &&
      work >= MIN_PARALLEL_WORK && batch_concurrent(P, *W, batch, keep))
    return;
  // One after the other, as the method writes them (each SSCALC may still
  // spread its observations over the workers).
  for (std::size_t k = 0; k < batch.size(); ++k) {
    SumSpec& s = batch[k];
    P.IP1 = s.IP1;
    P.IP2 = s.IP2;
    P.DA1 = s.DA1;
    P.DA2 = s.DA2;
    SSSTEP(P, io, s.M1, s.M2);
    s.SSX = P.SXP;
    s.SSY = P.SSY;
    if (k == 0 && keep != nullptr)
      for (int K = 1; K <= N; ++K) (*keep)(K) = P.XN(K);
  }
}

void SSSTEP(Problem& P, Io& io, int M1, int M2) {
  // Indices outside the parameter vector move nothing.
  const bool OK1 = P.IP1 >= 1 && P.IP1 <= MAXPAR;
  const bool OK2 = P.IP2 >= 1 && P.IP2 <= MAXPAR;
  const double A1SAVE = OK1 ? P.A(P.IP1) : 0.0;
  const double A2SAVE = OK2 ? P.A(P.IP2) : 0.0;
  perturb(P, SumSpec{P.IP1, P.IP2, P.DA1, P.DA2, M1, M2}, P.A);
  try {
    SSCALC(P, io, P.WX, P.WY);
  } catch (...) {
    // A user model that fails abandons the fit: the parameters go back to
    // the values the fit had reached.
    if (OK1) P.A(P.IP1) = A1SAVE;
    if (OK2) P.A(P.IP2) = A2SAVE;
    throw;
  }
  P.SXP = P.SSX;
  if (OK1) P.A(P.IP1) = A1SAVE;
  if (OK2) P.A(P.IP2) = A2SAVE;
}

}  // namespace drelk

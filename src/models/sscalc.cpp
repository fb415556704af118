// The weighted sum of squares of adjusted points: one Newton step moves
// every abscissa towards the curve, and S(X), S(Y) are summed at the new
// abscissae.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

// ---------------------------------------------------------------- batches
//
// The sums of a batch start from the same abscissae XA and the same x
// steps (they depend on the abscissae alone): each observation is taken
// once, its model factors formed once for every distinct value of the
// nonlinear parameters (kernels::SharedFactors), and every sum's Newton
// move of it made from there. Each sum still adds its terms in
// observation order, so every SSX, SSY has the digits of SSSTEP.

constexpr int MAX_SUMS = 1 + 2 * MAXPAR + MAXPAR * (MAXPAR - 1) + 2 * MAXPAR;

// The sums of one batch: their parameter vectors (as SSSTEP moves them)
// and the indices of their values of the shared factors.
// The parameters of one sum of a plan: written by plan_batch before
// anything reads them, so not cleared (a plan holds room for MAX_SUMS
// sums, a batch a few of them; clearing them all took 4 % of the
// instructions of a 20-point straight-line fit).
struct PlanParameters : ParArray {
  PlanParameters() : ParArray(ParArray::Unfilled{}) {}
  using ParArray::operator=;
};

struct BatchPlan {
  int NS = 0;
  int N = 0;
  kernels::Model m;
  kernels::SharedFactors S;
  PlanParameters A[MAX_SUMS];  // A[0 .. NS - 1]
  unsigned char idx[MAX_SUMS][kernels::SharedFactors::MAX_TERMS];
  // An earlier sum with the same parameters to the bit (a step of a fixed
  // parameter moves it back to where it was), whose terms this sum takes;
  // -1: none. The last sum is always formed (it leaves the cells).
  short same[MAX_SUMS];
};

void plan_batch(const Problem& P, std::span<const SumSpec> batch, BatchPlan& B) {
  B.NS = static_cast<int>(batch.size());
  B.N = obs_count(P);
  B.m = kernels::model_of(P, 0);
  B.S.start(B.m);
  for (int s = 0; s < B.NS; ++s) {
    B.A[s] = P.A;
    perturb(P, batch[static_cast<std::size_t>(s)], B.A[s]);
    B.same[s] = -1;
    for (int t = 0; t < s && s < B.NS - 1; ++t) {
      if (std::memcmp(B.A[t].data(), B.A[s].data(), sizeof(double) * MAXPAR) == 0) {
        B.same[s] = static_cast<short>(t);
        break;
      }
    }
    B.S.add(B.A[s], B.idx[s]);
  }
}

// Observation I for every sum of the plan: out(s, Terms) in sum order;
// c receives the cells the last sum leaves. False when some sum meets a
// condition with a message there.
template <typename Out>
bool batch_observation(const BatchPlan& B, const kernels::Model& m, const Problem& P, int I,
                       Cells& c, Out&& out, int s_lo = 0, int s_hi = -1) {
  // The sums s_lo .. s_hi - 1 (all of them by default); a sum takes the
  // terms of an earlier one with the same parameters only when both are
  // formed here.
  if (s_hi < 0) s_hi = B.NS;
  const bool whole = s_lo == 0 && s_hi == B.NS;
  auto same = [&](int s) { return whole ? static_cast<int>(B.same[s]) : -1; };
  const int N = B.N;
  const double XAI = P.XA(I);
  const double WXI = P.WX(I);
  const double WYI = P.WY(I);
  Fault fault = Fault::None;
  // The abscissae of the two x steps, as DERXE takes them, and XA itself.
  double X3[3] = {0.0, 0.0, XAI};
  {
    int k = 0;
    double FM = 0.0, FP = 0.0, HX = 0.0;
    kernels::central_slope(
        P.XA, N, P.FAC, I, XAI, FM, FP, HX,
        [&](double x) {
          X3[k++] = x;
          return 0.0;
        },
        [&] { fault = Fault::ZeroScale; });
    if (fault != Fault::None) return false;
  }
  const bool shared = B.S.kind != kernels::Sharing::None;
  kernels::FactorsAt F3[3];
  if (shared)
    for (int j = 0; j < 3; ++j)
      if (!F3[j].form(B.S, X3[j], fault)) return false;
  const double XDI = P.XD(I);
  const double YDI = P.YD(I);
  const bool EXACT_Y = kernels::exact_y(WXI, WYI);
  // Each sum's move in the order of kernels::newton_move, a part at a
  // time over all the sums (independent of one another, so the processor
  // overlaps them): the step from the slope and the value at XA, the
  // value at XA + DELTA, then the halving and the terms.
  kernels::NewtonStep ST[MAX_SUMS];
  double F1[MAX_SUMS];
  kernels::Terms TT[MAX_SUMS];
  const int last = B.NS - 1;
  for (int s = s_lo; s < s_hi; ++s) {
    if (same(s) >= 0) continue;
    const ParArray& A = B.A[s];
    double V3[3];
    for (int j = 0; j < 3; ++j)
      V3[j] = shared ? F3[j].value_of(B.S, m.NP, A, B.idx[s]) : kernels::value(m, A, X3[j], fault);
    int k = 0;
    double FM = 0.0, FP = 0.0, HX = 0.0;
    const double SL = kernels::central_slope(
        P.XA, N, P.FAC, I, XAI, FM, FP, HX, [&](double) { return V3[k++]; },
        [&] { fault = Fault::ZeroScale; });
    ST[s] = kernels::newton_step(XAI, XDI, YDI, WXI, WYI, kernels::SlopeAt{SL, HX, FM}, V3[2]);
    if (s == last) {
      c.FM = FM;
      c.FP = FP;
      c.HX = HX;
    }
  }
  if (fault != Fault::None) return false;
  for (int s = s_lo; s < s_hi; ++s)
    if (same(s) < 0) F1[s] = kernels::value(m, B.A[s], XAI + ST[s].DELTA, fault);
  if (fault != Fault::None) return false;
  for (int s = s_lo; s < s_hi; ++s) {
    if (same(s) >= 0) {
      TT[s] = TT[same(s)];
      out(s, TT[s]);
      continue;
    }
    double XF = XAI + ST[s].DELTA;
    const kernels::Adjusted ADJ = kernels::newton_settle(
        XAI, XDI, YDI, WXI, WYI, ST[s], F1[s],
        [&](double x) {
          XF = x;
          return kernels::value(m, B.A[s], x, fault);
        },
        [&](double x) { XF = x; });
    if (fault != Fault::None) return false;
    TT[s] = kernels::terms_at(XAI, XDI, YDI, EXACT_Y, ADJ.DELTA, ADJ.F1);
    out(s, TT[s]);
    if (s == last) c.XF = XF;
  }
  return true;
}

// The cells a batch leaves: those of its last sum.
void leave_batch(Problem& P, std::span<SumSpec> batch, const Cells& last) {
  const SumSpec& s = batch.back();
  P.IP1 = s.IP1;
  P.IP2 = s.IP2;
  P.DA1 = s.DA1;
  P.DA2 = s.DA2;
  P.SSX = s.SSX;
  P.SSY = s.SSY;
  P.SXP = s.SSX;
  if (obs_count(P) >= 1) kernels::leave_cells(P, last);
}

// The same, the sums' S(X), S(Y) handed to the batch first.
void leave_batch(Problem& P, std::span<SumSpec> batch, const double* SSX, const double* SSY,
                 const Cells& last) {
  for (std::size_t s = 0; s < batch.size(); ++s) {
    batch[s].SSX = SSX[s];
    batch[s].SSY = SSY[s];
  }
  leave_batch(P, batch, last);
}

// ------------------------------------------- batches in lanes, one thread
//
// A model that shares no evaluations between the sums of a batch (a
// polynomial, a rational function, a user model) spends most of a batch
// on one thread in the Newton move of every sum, with its three
// divisions, and a polynomial's values are a few products more. The sums
// are independent of one another: here they are formed LANES at a time,
// one sum per lane of a vector, every lane doing the operations of
// kernels::newton_move for its own sum in their order (the same kernels,
// written for one value or for lanes) and adding its terms to its own
// S(X), S(Y) in observation order. A lane's arithmetic is the scalar
// arithmetic, so every sum keeps the bits of SSSTEP. A polynomial is
// evaluated in the lanes too (Horner's rule, each lane with its own
// coefficients), a user model two sums at a time in one call of its
// evaluator, any other model sum by sum on the scalar kernel. A step that
// goes uphill (rare) is halved on the scalar kernels for its sum alone.

constexpr int LANES = 2;
using Lanes = double __attribute__((vector_size(LANES * sizeof(double))));
constexpr int MAX_GROUPS = (MAX_SUMS + LANES - 1) / LANES;

// Whether the model is the polynomial of kernels::value.
bool polynomial_model(int NF) { return !(NF >= 2 && NF <= 5) && !(NF >= 7 && NF <= 10); }

// The terms WX*RX**2 and WY*RY**2 of every sum at observations lo..hi,
// formed in lanes, handed to place(I, g, x terms, y terms) a group of
// LANES sums at a time (lane l: sum g * LANES + l; the lanes beyond the
// last sum are not sums); the moves of the last sum are kept as the
// observations' own, the first sum's abscissae in `keep`, and c receives
// the cells the last sum leaves at hi. m is the model as this worker
// evaluates it. False when some sum meets a condition with a message
// (the batch then runs on the serial routines, which act on it).
template <bool POLYNOMIAL, typename Place>
bool lanes_terms(const BatchPlan& B, const kernels::Model& m, Problem& P, int lo, int hi,
                 Cells& c, ObsArray* keep, Place&& place) {
  const int NS = B.NS;
  const int N = B.N;
  const int NP = kernels::capped(m.NP);
  const int groups = (NS + LANES - 1) / LANES;
  // A polynomial's C[g][K - 1]: A(K) of the sums of group g, lane by
  // lane; the lanes beyond the last sum repeat it, and their results are
  // not used.
  Lanes C[POLYNOMIAL ? MAX_GROUPS : 1][MAXPAR];
  if constexpr (POLYNOMIAL) {
    for (int g = 0; g < groups; ++g)
      for (int K = 1; K <= NP; ++K)
        for (int l = 0; l < LANES; ++l) C[g][K - 1][l] = B.A[std::min(g * LANES + l, NS - 1)](K);
  }
  Fault fault = Fault::None;
  const bool USER = m.NF >= 7 && m.NF <= 10;  // a user model: two values in one call
  // The values of the sums of group g at X (an abscissa per lane); the
  // lanes beyond the last sum are 0 for a model evaluated sum by sum.
  auto values = [&](int g, Lanes X) {
    if constexpr (POLYNOMIAL) {
      const Lanes* A = C[g];
      return kernels::horner(NP, [A](int K) { return A[K - 1]; }, X);
    } else {
      Lanes v{};
      const int s = g * LANES;
      if (USER && s + 1 < NS) {
        static_assert(LANES == 2);
        const double x[2] = {X[0], X[1]};
        double f[2];
        kernels::user_value_pair(m, B.A[s], B.A[s + 1], x, f, fault);
        v[0] = f[0];
        v[1] = f[1];
        return v;
      }
      for (int l = 0; l < LANES && s + l < NS; ++l)
        v[l] = kernels::value(m, B.A[s + l], X[l], fault);
      return v;
    }
  };
  auto at = [](double x) {  // x in every lane
    Lanes v;
    for (int l = 0; l < LANES; ++l) v[l] = x;
    return v;
  };
  // The parts of the move of one observation, group by group.
  Lanes FM[MAX_GROUPS], FP[MAX_GROUPS], F0[MAX_GROUPS], F1[MAX_GROUPS];
  Lanes DELTA[MAX_GROUPS], R[MAX_GROUPS], DCUR[MAX_GROUPS];
  const int last = NS - 1;
  for (int I = lo; I <= hi; ++I) {
    const double XAI = P.XA(I);
    const double XDI = P.XD(I);
    const double YDI = P.YD(I);
    const double WXI = P.WX(I);
    const double WYI = P.WY(I);
    // The abscissae of the two x steps and the step, as DERXE takes them.
    double X2[2] = {0.0, 0.0};
    double HX = 0.0;
    {
      int k = 0;
      double FM = 0.0, FP = 0.0;
      kernels::central_slope(
          P.XA, N, P.FAC, I, XAI, FM, FP, HX,
          [&](double x) {
            X2[k++] = x;
            return 0.0;
          },
          [&] { fault = Fault::ZeroScale; });
      if (fault != Fault::None) return false;
    }
    const bool EXACT_Y = kernels::exact_y(WXI, WYI);
    // A part of the move at a time over all the groups, as in
    // batch_observation (independent of one another, so the processor
    // overlaps them): the values at the x steps and at XA and the step,
    // the value at XA + DELTA, then the halving and the terms.
    for (int g = 0; g < groups; ++g) {
      FM[g] = values(g, at(X2[0]));
      FP[g] = values(g, at(X2[1]));
      F0[g] = values(g, at(XAI));
      const Lanes SL = kernels::difference_slope(FM[g], FP[g], HX);
      kernels::newton_step_of(XAI, XDI, YDI, WXI, WYI, SL, HX, FM[g], F0[g], DELTA[g], R[g],
                              DCUR[g]);
    }
    for (int g = 0; g < groups; ++g) F1[g] = values(g, XAI + DELTA[g]);
    if (fault != Fault::None) return false;
    for (int g = 0; g < groups; ++g) {
      Lanes XF = XAI + DELTA[g];
      const auto UP = kernels::step_farther(XAI, XDI, YDI, WXI, WYI, DCUR[g], DELTA[g], F1[g]);
      for (int l = 0; l < LANES; ++l) {
        const int s = g * LANES + l;
        if (UP[l] == 0 || s >= NS) continue;
        const ParArray& As = B.A[s];
        double xf = XF[l];
        const kernels::Adjusted ADJ = kernels::newton_settle(
            XAI, XDI, YDI, WXI, WYI,
            kernels::NewtonStep{DELTA[g][l], F0[g][l], R[g][l], DCUR[g][l]}, F1[g][l],
            [&](double x) {
              xf = x;
              return kernels::value(m, As, x, fault);
            },
            [&](double x) { xf = x; });
        if (fault != Fault::None) return false;
        DELTA[g][l] = ADJ.DELTA;
        F1[g][l] = ADJ.F1;
        XF[l] = xf;
      }
      const kernels::TermsOf<Lanes> T = kernels::terms_at(XAI, XDI, YDI, EXACT_Y, DELTA[g], F1[g]);
      place(I, g, WXI * (T.RX * T.RX), WYI * (T.RY * T.RY));
      if (g == 0 && keep != nullptr) (*keep)(I) = T.XN[0];
      if (g == last / LANES) {
        const int l = last % LANES;
        P.XN(I) = T.XN[l];
        P.RX(I) = T.RX[l];
        P.RY(I) = T.RY[l];
        c.XF = XF[l];
        c.FM = FM[g][l];
        c.FP = FP[g][l];
        c.HX = HX;
      }
    }
  }
  return true;
}

// The batch here in lanes: every lane adds its own sum's terms in
// observation order.
template <bool POLYNOMIAL>
bool batch_in_lanes(Problem& P, const BatchPlan& B, std::span<SumSpec> batch, ObsArray* keep) {
  const int NS = B.NS;
  const int groups = (NS + LANES - 1) / LANES;
  Lanes SSX[MAX_GROUPS], SSY[MAX_GROUPS];
  for (int g = 0; g < groups; ++g) SSX[g] = SSY[g] = Lanes{};
  Cells c;
  const bool ok = lanes_terms<POLYNOMIAL>(B, B.m, P, 1, B.N, c, keep,
                                          [&](int, int g, const Lanes& TX, const Lanes& TY) {
                                            SSY[g] = SSY[g] + TY;
                                            SSX[g] = SSX[g] + TX;
                                          });
  if (!ok) return false;
  for (int s = 0; s < NS; ++s) {
    batch[static_cast<std::size_t>(s)].SSX = SSX[s / LANES][s % LANES];
    batch[static_cast<std::size_t>(s)].SSY = SSY[s / LANES][s % LANES];
  }
  leave_batch(P, batch, c);
  return true;
}

// The batch here, one observation after the other, every sum adding its
// terms as they come. Only the last sum writes XN, RX, RY, and only the
// first writes keep.
bool batch_here(Problem& P, const BatchPlan& B, std::span<SumSpec> batch, ObsArray* keep) {
  if (B.S.kind == kernels::Sharing::None)
    return polynomial_model(B.m.NF) ? batch_in_lanes<true>(P, B, batch, keep)
                                    : batch_in_lanes<false>(P, B, batch, keep);
  double SSX[MAX_SUMS], SSY[MAX_SUMS];
  for (int s = 0; s < B.NS; ++s) SSX[s] = SSY[s] = 0.0;
  const int last = B.NS - 1;
  Cells c;
  for (int I = 1; I <= B.N; ++I) {
    const double WXI = P.WX(I);
    const double WYI = P.WY(I);
    const bool ok = batch_observation(B, B.m, P, I, c, [&](int s, const kernels::Terms& T) {
      SSY[s] = SSY[s] + WYI * (T.RY * T.RY);
      SSX[s] = SSX[s] + WXI * (T.RX * T.RX);
      if (s == last) {
        P.XN(I) = T.XN;
        P.RX(I) = T.RX;
        P.RY(I) = T.RY;
      }
      if (s == 0 && keep != nullptr) (*keep)(I) = T.XN;
    });
    if (!ok) return false;
  }
  leave_batch(P, batch, SSX, SSY, c);
  return true;
}

// Every sum of the batch on a worker of its own, each over all the
// observations in order, added where it is formed: for a small batch of a
// model that shares no evaluations across its sums (a polynomial, a
// rational function, a user model), no terms go from worker to worker.
bool batch_per_sum(Problem& P, Workers& W, const BatchPlan& B, std::span<SumSpec> batch,
                   ObsArray* keep) {
  const int N = B.N;
  const int last = B.NS - 1;
  std::atomic<int> first_fault{INT_MAX};
  Cells c_last;
  auto task = [&](int s, int worker) {
    const kernels::Model m = kernels::model_of(P, worker);
    const ParArray& A = B.A[s];
    double SSX = 0.0, SSY = 0.0;
    Cells c;
    for (int I = 1; I <= N; ++I) {
      Fault fault = Fault::None;
      const kernels::Adjusted ADJ = kernels::adjust(m, A, P, N, I, P.WX(I), P.WY(I), c, fault);
      if (fault != Fault::None) {
        note_fault(first_fault, s);
        return;
      }
      const kernels::Terms T = kernels::terms_of(P, I, P.WX(I), P.WY(I), ADJ.DELTA, ADJ.F1);
      SSY = SSY + P.WY(I) * (T.RY * T.RY);
      SSX = SSX + P.WX(I) * (T.RX * T.RX);
      if (s == last) {
        P.XN(I) = T.XN;
        P.RX(I) = T.RX;
        P.RY(I) = T.RY;
      }
      if (s == 0 && keep != nullptr) (*keep)(I) = T.XN;
    }
    batch[static_cast<std::size_t>(s)].SSX = SSX;
    batch[static_cast<std::size_t>(s)].SSY = SSY;
    if (s == last) c_last = c;
  };
  W.run(B.NS, TaskRef(task));
  if (first_fault.load() != INT_MAX) return false;
  leave_batch(P, batch, c_last);
  return true;
}

// Up to this N a batch of a cheap model that shares nothing runs a sum
// per task (batch_per_sum): a polynomial's or a rational function's
// terms cost about as much to hand from worker to worker and add as to
// form. A model whose evaluation costs PER_SUM_MAX_COST (a user model) or
// more spreads its observations over the workers instead, since a whole
// sum on one worker would then be the run's longest task by far.
constexpr int MAX_PER_SUM_N = 2048;
constexpr int PER_SUM_MAX_COST = 8;

// The observations of one task of a loop over COUNT observations on
// `workers` workers: about `per_worker` tasks per worker (a worker that
// starts late, on a busy machine, then holds up a small part of the
// loop), and, when `lines`, a multiple of eight observations, so that no
// two tasks write the same cache line of a column of terms.
int batch_chunk(int workers, int COUNT, int per_worker, bool lines) {
  const int ways = per_worker * workers;
  const int chunk = std::max(1, (COUNT + ways - 1) / ways);
  return lines ? ((chunk + 7) / 8) * 8 : chunk;
}

// Adds the columns of terms of sums s0 .. s0 + k - 1 (k at most 4; a
// column of x terms, then one of y terms, SEG apart, per sum) to their
// SSX, SSY, each in observation order; the sums go side by side, so that
// their additions overlap (each sum's own additions are the same ones in
// the same order as one sum at a time).
void add_columns(const double* col, int SEG, int COUNT, int s0, int k, double* SSX, double* SSY) {
  const double* cx[4];
  const double* cy[4];
  double sx[4] = {0.0, 0.0, 0.0, 0.0}, sy[4] = {0.0, 0.0, 0.0, 0.0};
  for (int j = 0; j < k; ++j) {
    cx[j] = col + static_cast<std::size_t>(2 * (s0 + j)) * static_cast<std::size_t>(SEG);
    cy[j] = cx[j] + SEG;
    sx[j] = SSX[s0 + j];
    sy[j] = SSY[s0 + j];
  }
  if (k == 4) {
    for (int i = 0; i < COUNT; ++i) {
      sy[0] = sy[0] + cy[0][i];
      sx[0] = sx[0] + cx[0][i];
      sy[1] = sy[1] + cy[1][i];
      sx[1] = sx[1] + cx[1][i];
      sy[2] = sy[2] + cy[2][i];
      sx[2] = sx[2] + cx[2][i];
      sy[3] = sy[3] + cy[3][i];
      sx[3] = sx[3] + cx[3][i];
    }
  } else {
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < COUNT; ++i) {
        sy[j] = sy[j] + cy[j][i];
        sx[j] = sx[j] + cx[j][i];
      }
  }
  for (int j = 0; j < k; ++j) {
    SSX[s0 + j] = sx[j];
    SSY[s0 + j] = sy[j];
  }
}

// The terms WX*RX**2 and WY*RY**2 of every sum at observations lo..hi,
// handed to place(I, s, x term, y term); the moves of the last sum are
// kept as the observations' own, the first sum's abscissae in `keep`.
// False, with the observation noted, when a sum meets a condition with a
// message there.
template <typename Place>
bool form_terms(const BatchPlan& B, const kernels::Model& m, Problem& P, int lo, int hi,
                Cells& c, ObsArray* keep, std::atomic<int>& first_fault, Place&& place) {
  if (B.S.kind == kernels::Sharing::None) {
    // A model that shares nothing across the sums: in lanes, as on one
    // thread.
    auto each_sum = [&](int I, int g, const Lanes& TX, const Lanes& TY) {
      for (int l = 0; l < LANES && g * LANES + l < B.NS; ++l) place(I, g * LANES + l, TX[l], TY[l]);
    };
    const bool ok = polynomial_model(m.NF) ? lanes_terms<true>(B, m, P, lo, hi, c, keep, each_sum)
                                           : lanes_terms<false>(B, m, P, lo, hi, c, keep, each_sum);
    if (!ok) note_fault(first_fault, lo);
    return ok;
  }
  const int last = B.NS - 1;
  for (int I = lo; I <= hi; ++I) {
    const double WXI = P.WX(I);
    const double WYI = P.WY(I);
    const bool ok = batch_observation(B, m, P, I, c, [&](int s, const kernels::Terms& T) {
      place(I, s, WXI * (T.RX * T.RX), WYI * (T.RY * T.RY));
      if (s == last) {
        P.XN(I) = T.XN;
        P.RX(I) = T.RX;
        P.RY(I) = T.RY;
      }
      if (s == 0 && keep != nullptr) (*keep)(I) = T.XN;
    });
    if (!ok) {
      note_fault(first_fault, I);
      return false;
    }
  }
  return true;
}

// Sums of fewer terms than this (observations times sums) are formed in
// one run and added here from a row of terms per observation; larger ones
// go a segment at a time (batch_in_segments).
constexpr long long MAX_ROW_TERMS = 16384;

// A small batch on the workers, in one run: tasks of a few observations
// each form the terms WX*RX**2 and WY*RY**2 of every sum into a row per
// observation (a task's rows are contiguous, so tasks share a cache line
// only at their ends), then the sums are added here from the rows, each
// in observation order.
bool batch_in_rows(Problem& P, Workers& W, const BatchPlan& B, std::span<SumSpec> batch,
                   ObsArray* keep, std::span<double> scratch) {
  const int N = B.N;
  const int NS = B.NS;
  const std::size_t TWO_NS = 2 * static_cast<std::size_t>(NS);
  double* const row = scratch.data();
  const int chunk = batch_chunk(W.size(), N, 3, false);
  const int tasks = (N + chunk - 1) / chunk;
  std::atomic<int> first_fault{INT_MAX};
  Cells c_last;
  auto task = [&](int t, int worker) {
    const kernels::Model m = kernels::model_of(P, worker);
    const int lo = 1 + t * chunk;
    const int hi = std::min(N, lo + chunk - 1);
    Cells c;
    const bool ok = form_terms(B, m, P, lo, hi, c, keep, first_fault,
                               [&](int I, int s, double termx, double termy) {
                                 double* const at = row + static_cast<std::size_t>(I - 1) * TWO_NS;
                                 at[2 * s] = termx;
                                 at[2 * s + 1] = termy;
                               });
    if (ok && hi == N) c_last = c;
  };
  W.run(tasks, TaskRef(task));
  if (first_fault.load() != INT_MAX) return false;
  // Every sum adds its own terms in observation order; the sums of one
  // observation are independent of one another.
  double SSX[MAX_SUMS], SSY[MAX_SUMS];
  for (int s = 0; s < NS; ++s) SSX[s] = SSY[s] = 0.0;
  for (int I = 0; I < N; ++I) {
    const double* r = row + static_cast<std::size_t>(I) * TWO_NS;
    for (int s = 0; s < NS; ++s) {
      SSY[s] = SSY[s] + r[2 * s + 1];
      SSX[s] = SSX[s] + r[2 * s];
    }
  }
  leave_batch(P, batch, SSX, SSY, c_last);
  return true;
}

// Sums of this many terms or more (in one segment) are reduced on the
// workers, one sum per task; smaller ones here.
constexpr long long MIN_PARALLEL_REDUCTION = 16384;

// A large batch on the workers, a segment of observations at a time:
// tasks of a multiple of eight observations times every sum form the
// terms WX*RX**2 and WY*RY**2 of each sum into scratch (one column per
// sum and part), then each sum adds its column in observation order, on
// a worker of its own when the segment is large.
bool batch_in_segments(Problem& P, Workers& W, const BatchPlan& B, std::span<SumSpec> batch,
                       ObsArray* keep, std::span<double> scratch) {
  const int N = B.N;
  const int NS = B.NS;
  const int SEG = std::min(N, static_cast<int>(scratch.size() / (2 * static_cast<std::size_t>(NS))));
  double SSX[MAX_SUMS], SSY[MAX_SUMS];
  for (int s = 0; s < NS; ++s) SSX[s] = SSY[s] = 0.0;
  Cells c_last;
  for (int LO = 1; LO <= N; LO += SEG) {
    const int COUNT = std::min(SEG, N - LO + 1);
    const int chunk = batch_chunk(W.size(), COUNT, 4, true);
    const int tasks = (COUNT + chunk - 1) / chunk;
    std::atomic<int> first_fault{INT_MAX};
    double* const col = scratch.data();
    auto task = [&](int t, int worker) {
      const kernels::Model m = kernels::model_of(P, worker);
      const int lo = LO + t * chunk;
      const int hi = std::min(LO + COUNT - 1, lo + chunk - 1);
      Cells c;
      const bool ok = form_terms(B, m, P, lo, hi, c, keep, first_fault,
                                 [&](int I, int s, double termx, double termy) {
                                   const std::size_t at = static_cast<std::size_t>(I - LO);
                                   const std::size_t x = static_cast<std::size_t>(2 * s) *
                                                         static_cast<std::size_t>(SEG);
                                   col[x + at] = termx;
                                   col[x + static_cast<std::size_t>(SEG) + at] = termy;
                                 });
      if (ok && hi == N) c_last = c;
    };
    W.run(tasks, TaskRef(task));
    if (first_fault.load() != INT_MAX) return false;
    if (static_cast<long long>(COUNT) * NS >= MIN_PARALLEL_REDUCTION && NS >= 2) {
      auto reduce = [&](int s, int) { add_columns(col, SEG, COUNT, s, 1, SSX, SSY); };
      W.run(NS, TaskRef(reduce));
    } else {
      for (int s = 0; s < NS; s += 4) add_columns(col, SEG, COUNT, s, std::min(4, NS - s), SSX, SSY);
    }
  }
  leave_batch(P, batch, SSX, SSY, c_last);
  return true;
}

bool batch_on_workers(Problem& P, Workers& W, const BatchPlan& B, std::span<SumSpec> batch,
                      ObsArray* keep, std::span<double> scratch) {
  const std::size_t terms = 2 * static_cast<std::size_t>(B.NS) * static_cast<std::size_t>(B.N);
  if (static_cast<long long>(B.N) * B.NS < MAX_ROW_TERMS && scratch.size() >= terms)
    return batch_in_rows(P, W, B, batch, keep, scratch);
  return batch_in_segments(P, W, B, batch, keep, scratch);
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

void SSBATCH(Problem& P, Io& io, std::span<SumSpec> batch, ObsArray* keep,
             std::span<double> scratch) {
  if (batch.empty()) return;
  const int N = obs_count(P);
  if (kernels_serve(P) && batch.size() <= static_cast<std::size_t>(MAX_SUMS) && N >= 1) {
    BatchPlan B;
    if (fill_unfilled_with_nan.load(std::memory_order_relaxed))
      for (ParArray& a : B.A) a.fill(std::numeric_limits<double>::quiet_NaN());
    plan_batch(P, batch, B);
    Workers* W = kernels::parallel_workers(P);
    const long long work = static_cast<long long>(N) * kernels::evaluation_cost(P) *
                           static_cast<long long>(batch.size());
    if (W != nullptr && work >= MIN_PARALLEL_WORK && batch.size() >= 2 &&
        B.S.kind == kernels::Sharing::None && N <= MAX_PER_SUM_N &&
        kernels::evaluation_cost(P) < PER_SUM_MAX_COST) {
      if (batch_per_sum(P, *W, B, batch, keep)) return;
    } else if (W != nullptr && work >= MIN_PARALLEL_WORK &&
               scratch.size() >= 2 * batch.size()) {
      if (batch_on_workers(P, *W, B, batch, keep, scratch)) return;
    } else if (batch_here(P, B, batch, keep)) {
      return;
    }
  }
  // One after the other, as the method writes them, on the serial
  // routines with their messages.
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

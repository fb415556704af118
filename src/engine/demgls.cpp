// The iterative fitting engine: the Deming phase on linearised normal
// equations with effective weights, then the general method (Newton steps
// on the exact weighted sum of squares of adjusted points) with iterative
// re-weighting under the general weighting, and the final statistics.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "engine/engine.h"
#include "engine/general_step.h"
#include "engine/records.h"
#include "engine/trust_region.h"
#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

namespace {

void iteration_number(Io& io, int n) {
  static const Layout ITNO("(/5X,'ITERATION NUMBER ',I3/)");
  io.write(Unit::Console, ITNO, {n});
}

// ---------------------------------------------------------------- Deming

// One observation's terms of the Deming system, in the method's order:
// its effective weight W from the slope DYDX, the parameter derivatives G
// (those DERPAR left, fixed ones zeroed, then all negated, in place), the
// weighted residual RW from the model value F, and the terms SY, SX of
// the two parts of S.
struct DemingTerms {
  double W, RW, SY, SX;
};

DemingTerms deming_terms_of(const Problem& P, int K, double DYDX, double F, ParArray& G) {
  const int NP = P.NP;
  DemingTerms T;
  const double D = -DYDX;
  const double V = P.VY(K) + P.VX(K) * (D * D);
  T.W = 1.0 / V;
  for (int J = 1; J <= P.NOUT; ++J) G(P.IOUT(J)) = 0.0;
  for (int I = 1; I <= NP; ++I) G(I) = -G(I);
  const double R = P.YD(K) - F;
  T.RW = R * T.W;
  double Q = 0.0;
  for (int I = 1; I <= NP; ++I) Q = Q + P.DA(I) * G(I);
  const double EK = (R - Q) * T.W;
  T.SY = P.VY(K) * (EK * EK);
  T.SX = P.VX(K) * (D * D) * (EK * EK);
  return T;
}

// The terms added to the system: every element of the matrix, the
// right-hand side and the sensitivities is an accumulator of its own.
// The diagonal of a fixed parameter holds the weight of the last
// observation.
void deming_add(Problem& P, EngineState& E, const DemingTerms& T, const ParArray& G) {
  const int NP = P.NP;
  for (int I = 1; I <= NP; ++I)
    for (int J = I; J <= NP; ++J) E.CMAT(I, J) = E.CMAT(I, J) + G(J) * G(I) * T.W;
  for (int J = 1; J <= P.NOUT; ++J) E.CMAT(P.IOUT(J), P.IOUT(J)) = T.W;
  for (int I = 1; I <= NP; ++I) E.BVEC(I) = E.BVEC(I) + G(I) * T.RW;
  for (int I = 1; I <= NP; ++I) P.ASDA(I) = P.ASDA(I) + G(I) * (-2.0 * T.RW);
  E.SYW = E.SYW + T.SY;
  E.SXW = E.SXW + T.SX;
}

// The derivatives E.DFDA as the serial loop leaves them after an
// observation with signed derivatives G: G for the parameters, 0 for a
// fixed index beyond them.
void leave_dfda(const Problem& P, EngineState& E, const ParArray& G) {
  for (int I = 1; I <= P.NP; ++I) E.DFDA(I) = G(I);
  for (int J = 1; J <= P.NOUT; ++J)
    if (P.IOUT(J) > P.NP) E.DFDA(P.IOUT(J)) = 0.0;
}

// One observation's terms added to the Deming system from its slope, the
// derivatives DERPAR left in E.DFDA (signed there, as the method leaves
// them) and its model value.
void deming_accumulate(Problem& P, EngineState& E, int K, double DYDX, double F) {
  const DemingTerms T = deming_terms_of(P, K, DYDX, F, E.DFDA);
  deming_add(P, E, T, E.DFDA);
}

// Observations FIRST..N of a Deming step, one after the other: the slope,
// the parameter derivatives and the model value of each, then its sums.
void deming_points_serial(Problem& P, Io& io, EngineState& E, int FIRST) {
  for (int K = FIRST; K <= P.N; ++K) {
    P.XF = P.XA(K);
    double DYDX = 0.0;
    DERXE(P, io, P.XA, DYDX, K);
    DERPAR(P, io, E.DFDA);
    const double F = FITFUN(P, io);
    deming_accumulate(P, E, K, DYDX, F);
  }
}

// The work (observations times evaluations per observation times their
// cost) a Deming step must hold before it is spread over the workers.
constexpr long long MIN_PARALLEL_DEMING_WORK = 2048;
// The observations times accumulators of a block that are added on the
// workers, one accumulator per task; smaller blocks are added here.
constexpr long long MIN_PARALLEL_DEMING_SUMS = 8192;

// The slope, parameter derivatives and model value of observation K on
// the pure kernels; false on a condition with a message. S holds the
// values of the nonlinear parameters of A (the step's parameters): every
// evaluation at XA(K) takes the factors of those it leaves unmoved from
// one set formed there (kernels::FactorsAt).
bool deming_terms(const Problem& P, const kernels::Model& m, const kernels::SharedFactors& S,
                  ParArray& A, int K, double& DYDX, double& F, ParArray& DFDA,
                  kernels::Cells& c) {
  kernels::Fault fault = kernels::Fault::None;
  const double XF = P.XA(K);
  DYDX = kernels::slope(m, A, P.XA, P.N, P.FAC, K, XF, c, fault);
  if (S.kind == kernels::Sharing::None) {
    kernels::parameter_slopes(m, A, P.NP, P.NOUT, P.IOUT, P.FAC, XF, DFDA, fault);
    F = kernels::value(m, A, XF, fault);
    return fault == kernels::Fault::None;
  }
  kernels::FactorsAt F0;
  if (fault != kernels::Fault::None || !F0.form(S, XF, fault)) return false;
  kernels::central_parameter_slopes(A, P.NP, P.NOUT, P.IOUT, P.FAC, DFDA,
                                    [&] { return F0.value_near(S, m.NP, A, XF, fault); });
  const unsigned char base[kernels::SharedFactors::MAX_TERMS] = {};
  F = F0.value_of(S, m.NP, A, base);
  return fault == kernels::Fault::None;
}

// The serial loop from observation K on, after the kernels have summed
// observations 1..K-1: the cells first as the serial loop leaves them
// there (those of K-1), so that whatever the serial loop then says or
// stops on, it leaves every cell as it always did.
void deming_serial_from(Problem& P, Io& io, EngineState& E, int K, const kernels::Cells& last) {
  if (K > 1) kernels::leave_cells(P, last);
  deming_points_serial(P, io, E, K);
}

// The terms of a block of observations, a column per quantity (so that
// each accumulator reads only what it adds): W, RW, SY, SX, then
// G(1..NP), each column BLOCK long.
struct DemingColumns {
  double* base;
  int BLOCK;
  double* col(int k) const { return base + static_cast<std::size_t>(k) * BLOCK; }
  double* W() const { return col(0); }
  double* RW() const { return col(1); }
  double* SY() const { return col(2); }
  double* SX() const { return col(3); }
  double* G(int I) const { return col(3 + I); }
};

// The accumulators of the Deming system in the order the tasks below take
// them: the elements (I, J), J >= I, of the matrix row by row, the
// right-hand side, the sensitivities, then SYW and SXW.
int deming_accumulators(int NP) { return NP * (NP + 1) / 2 + 2 * NP + 2; }

// Adds the terms of observations k0 .. k1 - 1 of the block to accumulator
// t, in observation order, as deming_add adds them.
void deming_add_range(Problem& P, EngineState& E, const DemingColumns& T, int t, int k0, int k1) {
  const int NP = P.NP;
  const int NMAT = NP * (NP + 1) / 2;
  const double* w = T.W();
  const double* rw = T.RW();
  if (t < NMAT) {
    // Element (I, J), J >= I, row by row.
    int I = 1, off = t;
    while (off >= NP - I + 1) {
      off -= NP - I + 1;
      ++I;
    }
    const int J = I + off;
    const bool fixed_diagonal = I == J && kernels::is_fixed(P, I);
    const double* gi = T.G(I);
    const double* gj = T.G(J);
    double acc = E.CMAT(I, J);
    for (int k = k0; k < k1; ++k) {
      acc = acc + gj[k] * gi[k] * w[k];
      if (fixed_diagonal) acc = w[k];
    }
    E.CMAT(I, J) = acc;
  } else if (t < NMAT + NP) {
    const int I = t - NMAT + 1;
    const double* gi = T.G(I);
    double acc = E.BVEC(I);
    for (int k = k0; k < k1; ++k) acc = acc + gi[k] * rw[k];
    E.BVEC(I) = acc;
  } else if (t < NMAT + 2 * NP) {
    const int I = t - NMAT - NP + 1;
    const double* gi = T.G(I);
    double acc = P.ASDA(I);
    for (int k = k0; k < k1; ++k) acc = acc + gi[k] * (-2.0 * rw[k]);
    P.ASDA(I) = acc;
  } else {
    // The one accumulator of this task, chosen by address (so that no
    // load of the other one, which another task adds to, takes place).
    const bool y = t == NMAT + 2 * NP;
    const double* c = y ? T.SY() : T.SX();
    double* const sum = y ? &E.SYW : &E.SXW;
    double acc = *sum;
    for (int k = k0; k < k1; ++k) acc = acc + c[k];
    *sum = acc;
  }
}

// A fixed index beyond the parameters: its diagonal is only ever set, to
// the weight of the block's last observation.
void deming_fixed_beyond(Problem& P, EngineState& E, const DemingColumns& T, int COUNT) {
  const double W_LAST = T.W()[COUNT - 1];
  for (int J = 1; J <= P.NOUT; ++J)
    if (P.IOUT(J) > P.NP) E.CMAT(P.IOUT(J), P.IOUT(J)) = W_LAST;
}

// Adds the terms of COUNT observations to the system on the workers: one
// task per accumulator, each adding its terms in observation order, so
// each has the digits of deming_add.
void deming_add_on_workers(Problem& P, EngineState& E, Workers& W, const DemingColumns& T,
                           int COUNT) {
  auto task = [&](int t, int) { deming_add_range(P, E, T, t, 0, COUNT); };
  W.run(deming_accumulators(P.NP), TaskRef(task));
  deming_fixed_beyond(P, E, T, COUNT);
}

// The same here, one observation after the other as deming_add takes
// them, every accumulator held in a local of its own (independent of one
// another, so the processor overlaps their additions) and each adding its
// terms in observation order, so each has the digits of deming_add.
void deming_add_here(Problem& P, EngineState& E, const DemingColumns& T, int COUNT) {
  const int NP = P.NP;
  const double* w = T.W();
  const double* rw = T.RW();
  const double* sy = T.SY();
  const double* sx = T.SX();
  const double* g[MAXPAR];
  double C[MAXPAR * (MAXPAR + 1) / 2];
  bool FIXED_DIAGONAL[MAXPAR * (MAXPAR + 1) / 2];
  double B[MAXPAR], S[MAXPAR];
  int t = 0;
  for (int I = 1; I <= NP; ++I) {
    g[I - 1] = T.G(I);
    B[I - 1] = E.BVEC(I);
    S[I - 1] = P.ASDA(I);
    for (int J = I; J <= NP; ++J, ++t) {
      C[t] = E.CMAT(I, J);
      FIXED_DIAGONAL[t] = I == J && kernels::is_fixed(P, I);
    }
  }
  double SYW = E.SYW, SXW = E.SXW;
  for (int k = 0; k < COUNT; ++k) {
    const double WK = w[k];
    const double RWK = rw[k];
    t = 0;
    for (int I = 0; I < NP; ++I) {
      const double GI = g[I][k];
      for (int J = I; J < NP; ++J, ++t) {
        C[t] = C[t] + g[J][k] * GI * WK;
        if (FIXED_DIAGONAL[t]) C[t] = WK;
      }
    }
    for (int I = 0; I < NP; ++I) B[I] = B[I] + g[I][k] * RWK;
    for (int I = 0; I < NP; ++I) S[I] = S[I] + g[I][k] * (-2.0 * RWK);
    SYW = SYW + sy[k];
    SXW = SXW + sx[k];
  }
  t = 0;
  for (int I = 1; I <= NP; ++I) {
    E.BVEC(I) = B[I - 1];
    P.ASDA(I) = S[I - 1];
    for (int J = I; J <= NP; ++J, ++t) E.CMAT(I, J) = C[t];
  }
  E.SYW = SYW;
  E.SXW = SXW;
  deming_fixed_beyond(P, E, T, COUNT);
}

// The same on the pure kernels: one observation after the other here (W
// null), or on the workers a block of observations at a time, the terms
// of each computed concurrently into E.TERMS, then added in observation
// order (on the workers, one accumulator per task, for a large block).
// Either way every sum has the digits of the serial loop. An observation
// that meets a condition with a message sends the rest of the step to the
// serial loop, which acts on it as it always did.
void deming_points_kernels(Problem& P, Io& io, EngineState& E, Workers* W) {
  const int N = P.N;
  const int NP = P.NP;
  kernels::SharedFactors S;
  S.start(kernels::model_of(P, 0));
  {
    unsigned char idx[kernels::SharedFactors::MAX_TERMS];
    S.add(P.A, idx);
  }
  kernels::Cells last;
  if (W == nullptr) {
    const kernels::Model m = kernels::model_of(P, 0);
    ParArray A = P.A;
    for (int K = 1; K <= N; ++K) {
      double DYDX = 0.0, F = 0.0;
      ParArray DFDA;
      kernels::Cells c;
      if (!deming_terms(P, m, S, A, K, DYDX, F, DFDA, c)) {
        deming_serial_from(P, io, E, K, last);
        return;
      }
      last = c;
      for (int I = 1; I <= NP; ++I) E.DFDA(I) = DFDA(I);
      deming_accumulate(P, E, K, DYDX, F);
    }
  } else {
    const int ROW = EngineState::DEMING_ROW;
    const int BLOCK = std::min(EngineState::DEMING_BLOCK, static_cast<int>(E.TERMS.size()) / ROW);
    const DemingColumns T{E.TERMS.data(), BLOCK};
    const long long accumulators = NP * (NP + 1) / 2 + 2 * NP + 2;
    kernels::Cells block_last;
    for (int FIRST = 1; FIRST <= N; FIRST += BLOCK) {
      const int COUNT = std::min(BLOCK, N - FIRST + 1);
      // About four tasks per worker, each a multiple of eight observations,
      // so that no two tasks write the same cache line of a column.
      const int ways = 4 * W->size();
      const int chunk = ((std::max(1, (COUNT + ways - 1) / ways) + 7) / 8) * 8;
      const int tasks = (COUNT + chunk - 1) / chunk;
      std::atomic<bool> fault_seen{false};
      auto task = [&](int t, int worker) {
        const kernels::Model m = kernels::model_of(P, worker);
        ParArray A = P.A;
        const int lo = FIRST + t * chunk;
        const int hi = std::min(FIRST + COUNT - 1, lo + chunk - 1);
        kernels::Cells c;
        for (int K = lo; K <= hi; ++K) {
          double DYDX = 0.0, F = 0.0;
          ParArray DFDA;
          if (!deming_terms(P, m, S, A, K, DYDX, F, DFDA, c)) {
            fault_seen.store(true, std::memory_order_relaxed);
            return;
          }
          const DemingTerms D = deming_terms_of(P, K, DYDX, F, DFDA);
          const int k = K - FIRST;
          T.W()[k] = D.W;
          T.RW()[k] = D.RW;
          T.SY()[k] = D.SY;
          T.SX()[k] = D.SX;
          for (int I = 1; I <= NP; ++I) T.G(I)[k] = DFDA(I);
        }
        if (hi == FIRST + COUNT - 1) block_last = c;
      };
      W->run(tasks, TaskRef(task));
      if (fault_seen.load()) {
        deming_serial_from(P, io, E, FIRST, last);
        return;
      }
      last = block_last;
      if (static_cast<long long>(COUNT) * accumulators >= MIN_PARALLEL_DEMING_SUMS) {
        deming_add_on_workers(P, E, *W, T, COUNT);
      } else {
        deming_add_here(P, E, T, COUNT);
      }
      ParArray G;
      for (int I = 1; I <= NP; ++I) G(I) = T.G(I)[COUNT - 1];
      leave_dfda(P, E, G);
    }
  }
  // The cells as the serial loop leaves them: XF at the last abscissa,
  // FM, FP, HX of its slope.
  if (N >= 1) kernels::leave_cells(P, last);
}

// Builds and solves one Deming step; false on the singular-matrix exit.
bool deming_step(Problem& P, Io& io, EngineState& E) {
  const int NP = P.NP;
  if (P.IPRIT != 0) iteration_number(io, P.ITD);

  for (int I = 1; I <= NP; ++I) {
    for (int J = 1; J <= NP; ++J) E.CMAT(I, J) = 0.0;
    E.BVEC(I) = 0.0;
    P.ASDA(I) = 0.0;
  }
  E.SCUR = 0.0;
  E.SYW = 0.0;
  E.SXW = 0.0;

  // The pure kernels serve the model: on the workers when the step holds
  // enough work, otherwise here; else the serial loop with its messages.
  Workers* W = kernels::parallel_workers(P);
  if (E.TERMS.empty() ||
      static_cast<long long>(P.N) * kernels::evaluation_cost(P) * (2 * NP + 3) <
          MIN_PARALLEL_DEMING_WORK)
    W = nullptr;
  if (kernels::parallel_model(P, 1)) {
    deming_points_kernels(P, io, E, W);
  } else {
    deming_points_serial(P, io, E, 1);
  }

  E.SOLD = (P.ITD == 0) ? 0.0 : P.SXYE;
  P.SXYE = E.SYW + E.SXW;
  E.SCUR = P.SXYE;

  // Exact data (S = 0) has no defined relative sensitivity; it shows as 0.
  for (int I = 1; I <= NP; ++I)
    P.ASDA(I) = (E.SCUR == 0.0) ? 0.0 : P.ASDA(I) * P.A(I) / E.SCUR;
  if (P.IPRIT != 0) sensitivities(P, io);

  return STPSOL(P, io, E);
}

// Applies a solved Deming step; true when the Deming phase ends.
bool deming_update(Problem& P, Io& io, EngineState& E) {
  const int NP = P.NP;
  bool converged = true;
  double T = 0.0;
  for (int I = 1; I <= NP; ++I) {
    T = T + std::fabs(P.DA(I));
    if (P.A(I) != 0.0 && std::fabs(P.DA(I) / P.A(I)) > P.EPS) {
      converged = false;
      break;
    }
  }
  if (converged && T <= P.EPS) return true;

  for (int I = 1; I <= NP; ++I) {
    if (P.ILM != 0) {
      if (P.ITD != 0 && E.IACC != 1)
        P.A(I) = E.ASAV(I);
      else
        E.ASAV(I) = P.A(I);
    }
    P.A(I) = P.A(I) - P.DA(I);
  }
  // The trust-region method takes no Deming step that raises S or leaves
  // the model without a value: it is shortened first.
  if (trust_region_fit(P) && !deming_shorten(P, io, E)) return true;

  if (std::fabs(E.DSREL) < P.EPS && P.ITD > 2) return true;
  P.ITD = P.ITD + 1;
  return P.ITD > P.MAXD;
}

void deming_end(Problem& P, Io& io, EngineState& E) {
  static const Layout ENDD("(/10X,'****** END OF DEMING ITERATIONS ******'/)");
  static const Layout DSOL("(//10X,'******  DEMING SOLUTION ******')");
  if (P.ILM == 1) E.NSLOW = 0;
  if (P.IPRIT != 0) io.write(Unit::Console, ENDD);
  if (P.IPRIT == 0 && P.IDQUIET == 0) {
    io.write(Unit::Console, DSOL);
    iteration_number(io, P.ITD);
    RESOUT(io, P.SXE, P.SYE, P.SXYE, P.A, P.DA, P.SDA, P.RSDA, P.CORM, P.ASDA, 0, P.NP);
  }
  P.INODEM = 1;
  // The trust-region method adjusts the abscissae itself, to convergence
  // and only where the model has a value.
  if (trust_region_fit(P)) return;
  SSCALC(P, io, P.WX, P.WY);
  copy_observations(P, P.XA, P.XN);
}

// False when the engine call ended on a singular system.
bool deming_phase(Problem& P, Io& io, EngineState& E) {
  static const Layout DHEAD("(/6X,'****** DEMING STEPS ******')");
  E.SPREV = 1.0;
  E.HAVE_SPREV = true;
  if (P.IPRIT != 0 && P.IDQUIET == 0) io.write(Unit::Console, DHEAD);
  if (P.ITD == 0)
    for (int I = 1; I <= P.NP; ++I) P.DA(I) = 0.0;
  // A start where the Deming step cannot be formed goes straight to the
  // trust-region general method, which says so if it cannot start either.
  if (trust_region_fit(P) && !deming_defined(P, io)) {
    P.INODEM = 1;
    return true;
  }
  for (;;) {
    if (!deming_step(P, io, E)) {
      if (!trust_region_fit(P)) return false;
      // The trust region needs no Deming system: it goes on from here.
      io.write_free(Unit::Console, {"--trust-region: THE DEMING STEPS END ON THE SINGULAR "
                                    "SYSTEM; THE TRUST-REGION STEPS GO ON"});
      P.IERR = 0;
      E.END = EngineEnd::Converged;
      break;
    }
    if (deming_update(P, io, E)) break;
  }
  deming_end(P, io, E);
  return true;
}

// --------------------------------------------------------- general method

using kernels::is_fixed;

enum class PassOutcome { Converged, Again, TooMany, Failed };

// New variances and weights of point K from the adjusted abscissa and the
// model value; false when a variance is not a finite positive number.
bool reweight_point(Problem& P, Io& io, EngineState& E, int K) {
  if (P.XIX == 0.0)
    P.VX(K) = P.PX2 + P.UX2;
  else
    P.VX(K) = (std::pow(std::fabs(P.XA(K)), P.XIX2) + P.UX2 + 1.0E-20) * P.PX2;
  if (P.XIY == 0.0) {
    P.VY(K) = P.PY2 + P.UY2;
  } else {
    P.XF = P.XA(K);
    const double F = FITFUN(P, io);
    P.VY(K) = (std::pow(std::fabs(F), P.XIY2) + P.UY2 + 1.0E-20) * P.PY2;
  }
  const bool ok = std::isfinite(P.VX(K)) && P.VX(K) > 0.0 && std::isfinite(P.VY(K)) &&
                  P.VY(K) > 0.0;
  if (!ok) {
    io.write_free(Unit::Console, {"RE-WEIGHTING FAILED AT POINT", K});
    io.write_free(Unit::Console, {"VAR(X) =", P.VX(K), "  VAR(Y) =", P.VY(K)});
    static constexpr const char* ADVICE =
        "A VARIANCE IS NOT A FINITE POSITIVE NUMBER: CHANGE THE WEIGHTING";
    io.write_free(Unit::Console, {ADVICE});
    P.IERR = 1;
    E.END = EngineEnd::ReweightingFailed;
    set_end_words(E, ADVICE);
    return false;
  }
  P.WX(K) = 1.0 / P.VX(K);
  P.WY(K) = 1.0 / P.VY(K);
  P.SIGXI(K) = std::sqrt(P.VX(K));
  P.SIGYI(K) = std::sqrt(P.VY(K));
  return true;
}

// One entry of the re-weighting after a solved general step.
PassOutcome reweight(Problem& P, Io& io, EngineState& E) {
  static const Layout RCOLS("(/3X,'REL. CHANGE IN S',13X,'S',14X,'RWT-IT  MAIN-IT')");
  static const Layout RROW("(2X,1P,D14.4,7X,1P,D20.12,3X,I5,3X,I5)");
  const EngineRecords& R = engine_records();
  P.KRW = P.KRW + 1;
  if (P.KRW == 1 && P.ITER == 0) {
    io.write(Unit::Console, R.RHEAD);
    io.write(Unit::Console, RCOLS);
  }
  if (E.RELCH <= 3.0E-11 && P.KRW >= 2) {
    io.write(Unit::Console, RROW, {E.RELCH, E.SCUR, P.KRW, P.ITER});
    return PassOutcome::Converged;
  }
  for (int I = 1; I <= P.NP; ++I) P.A(I) = P.A(I) - P.DA(I);
  for (int K = 1; K <= P.N; ++K)
    if (!reweight_point(P, io, E, K)) return PassOutcome::Failed;
  if (P.KRW <= P.MAXG) return PassOutcome::Again;
  io.write(Unit::Console, R.RFAIL, {P.KRW});
  return PassOutcome::TooMany;
}

enum class UpdateOutcome { Converged, Next, Limit };

UpdateOutcome general_update(Problem& P, Io& io, EngineState& E) {
  const int NP = P.NP;
  E.SUMD = 0.0;
  for (int I = 1; I <= NP; ++I) E.SUMD = E.SUMD + std::fabs(P.ASDA(I));
  if (E.SUMD <= P.EPS2 && E.RELCH <= P.EPS3 && P.ITER >= 2) return UpdateOutcome::Converged;

  E.NCONV = 0;
  for (int I = 1; I <= NP; ++I) {
    P.A(I) = P.A(I) - P.DA(I);
    if (P.A(I) != 0.0 && std::fabs(P.DA(I) / P.A(I)) > P.EPS1) E.NCONV = 1;
  }
  if (E.NCONV == 0 && P.ITER >= 2) return UpdateOutcome::Converged;

  P.ITER = P.ITER + 1;
  P.KRW = 0;
  if (P.ITER <= P.MAXG) return UpdateOutcome::Next;
  if (P.IPRIT != 0) {
    static const Layout LIMIT(
        "(//5X,'ITERATION COUNT HAS REACHED MAXIMUM ALLOWED'/5X,"
        "'AUTOMATIC BRANCH TO FINAL PRINTOUT'//)");
    io.write(Unit::Console, LIMIT);
  }
  return UpdateOutcome::Limit;
}

void general_phase(Problem& P, Io& io, EngineState& E) {
  static const Layout GHEAD("(/14X,'GENERAL METHOD STEPS:')");
  if (P.IPRIT != 0 && P.IDQUIET == 0) io.write(Unit::Console, GHEAD);
  P.ITER = 0;
  for (;;) {
    if (P.IPRIT != 0) iteration_number(io, P.ITER);
    for (;;) {
      const StepOutcome s = general_step(P, io, E);
      if (s == StepOutcome::Singular) return;
      if (s == StepOutcome::EarlyEnd) {
        final_statistics(P, io, E);
        return;
      }
      if (P.IWT != 5) break;
      const PassOutcome r = reweight(P, io, E);
      if (r == PassOutcome::Failed) return;
      if (r == PassOutcome::TooMany) {
        final_statistics(P, io, E);
        return;
      }
      if (r == PassOutcome::Converged) break;
    }
    if (general_update(P, io, E) != UpdateOutcome::Next) {
      final_statistics(P, io, E);
      return;
    }
  }
}

// The arrays hold their capacity of points (151 unless set at start-up)
// and 10 parameters; anything larger is refused before a single element
// is touched.
bool within_capacity(const Problem& P, Io& io, EngineState& E) {
  const int cap = obs_capacity(P);
  bool ok = P.N >= 0 && P.N <= cap && P.N <= E.XKEEP.capacity() && P.NP >= 1 &&
            P.NP <= MAXPAR && P.NOUT >= 0 && P.NOUT <= MAXPAR;
  for (int J = 1; ok && J <= P.NOUT; ++J) ok = P.IOUT(J) >= 1 && P.IOUT(J) <= MAXPAR;
  if (!ok) {
    const std::string text = "FIT REFUSED: N, NP, NOUT OR A FIXED INDEX OUTSIDE THE ARRAYS (N <= " +
                             std::to_string(cap) + ", NP 1 TO 10)";
    io.write_free(Unit::Console, {text});
    set_end_words(E, text);
  }
  return ok;
}

}  // namespace

double difference_step(const Problem& P, const EngineState& E, int I) {
  // A fixed parameter's sums are formed but never used: its step stays.
  double B = is_fixed(P, I) ? P.A(I) : kernels::step_base(P.A, P.NP, I);
  // The trust-region method's scale of a parameter smaller than it.
  if (!is_fixed(P, I) && std::fabs(B) < E.HSCALE(I)) B = E.HSCALE(I);
  return std::fabs(B * P.FAC + 1.0E-50);
}

void size_engine(EngineState& E, int cap, bool workers) {
  E.XKEEP.resize(cap);
  if (!workers) {
    std::vector<double>().swap(E.TERMS);
    std::vector<double>().swap(E.BATCH);
    return;
  }
  const int block = std::min(cap, EngineState::DEMING_BLOCK);
  E.TERMS.assign(static_cast<std::size_t>(block < 1 ? 1 : block) * EngineState::DEMING_ROW, 0.0);
  const long long all = 2LL * static_cast<long long>(E.SUMS.size()) * (cap < 1 ? 1 : cap);
  E.BATCH.assign(static_cast<std::size_t>(std::min<long long>(all, EngineState::BATCH_TERMS)), 0.0);
}

void clear_engine(EngineState& E) {
  ObsArray keep = std::move(E.XKEEP);
  std::vector<double> terms = std::move(E.TERMS);
  std::vector<double> batch = std::move(E.BATCH);
  E = EngineState{};
  keep.fill(0.0);
  E.XKEEP = std::move(keep);
  E.TERMS = std::move(terms);
  E.BATCH = std::move(batch);
}

void DEMGLS(Problem& P, Io& io, EngineState& E) {
  E.END = EngineEnd::Converged;
  E.END_WORDS[0] = '\0';
  if (!within_capacity(P, io, E)) {
    P.IERR = 1;
    E.END = EngineEnd::Refused;
    return;
  }
  E.VERDICT = Verdict{};
  E.TR_END = TrustEnd::None;
  E.HSCALE.fill(0.0);
  E.HAVE_GRADIENT = false;
  if (P.INODEM != 1 && !deming_phase(P, io, E)) return;
  if (trust_region_fit(P)) {
    trust_region_phase(P, io, E);
    return;
  }
  if (P.TRUST_REGION)
    io.write_free(Unit::Console, {"--trust-region: NOT WITH THE GENERAL WEIGHTING (MENU 3 ANSWER "
                                  "5); THE DEFAULT GENERAL METHOD RE-WEIGHTS"});
  general_phase(P, io, E);
}

}  // namespace drelk

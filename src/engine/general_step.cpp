// The general method's step (the sums of S about the current parameters,
// the Newton system, the early-end test and the step solution) and the
// final statistics with the checks: what the default method's general
// phase and the trust-region method's end point both run.
#include "engine/general_step.h"

#include <algorithm>
#include <cmath>

#include "engine/records.h"
#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

using kernels::is_fixed;

void sensitivities(Problem& P, Io& io) {
  ValueList<> v;
  v.reals(P.ASDA.data(), P.NP);
  io.write(Unit::Console, engine_records().SENS, v);
}

namespace {

// Observations at least this many are copied on the workers: a copy of a
// million abscissae on the calling thread took a tenth of a fit of the
// straight line on 15 threads, and several threads move more bytes.
constexpr int MIN_PARALLEL_COPY = 1 << 16;

}  // namespace

// to(K) = from(K) for K = 1..N: the adjusted abscissae handed on, on the
// workers when there are many.
void copy_observations(Problem& P, ObsArray& to, const ObsArray& from) {
  const int N = P.N;
  Workers* W = kernels::parallel_workers(P);
  if (W == nullptr || N < MIN_PARALLEL_COPY) {
    for (int K = 1; K <= N; ++K) to(K) = from(K);
    return;
  }
  const int ways = 4 * W->size();
  const int chunk = (N + ways - 1) / ways;
  auto task = [&](int t, int) {
    const int lo = 1 + t * chunk;
    const int hi = std::min(N, lo + chunk - 1);
    for (int K = lo; K <= hi; ++K) to(K) = from(K);
  };
  W->run((N + chunk - 1) / chunk, TaskRef(task));
}

// Steps 2 to 11 of a general iteration (a re-weighting pass re-enters
// here): S and its differences, the Newton system, the early-end test and
// the step solution.
StepOutcome general_step(Problem& P, Io& io, EngineState& E) {
  const int NP = P.NP;
  if (P.IPRDAT == 1) {
    static const Layout ITS("(10X,'IT. # =',I5,5X,'S =',1P,D14.5)");
    static const Layout LPAR("(5X,1P,5D13.4)");
    io.write(Unit::Console, ITS, {P.ITER, E.SCUR});
    io.write_free(Unit::Console, {"LOCAL PARAMETER VALUES"});
    ValueList<> v;
    v.reals(P.A.data(), NP);
    io.write(Unit::Console, LPAR, v);
  }

  // Every step is formed from the current parameter before any pair uses
  // it: the mixed quotients below are only second derivatives when the
  // pair (I, J) moves A(J) by the same H(J) as its single evaluations.
  // (The unperturbed S leaves A as it is, so H may be formed first.)
  for (int I = 1; I <= NP; ++I) E.H(I) = difference_step(P, E, I);

  // The NP**2 + NP + 1 sums of this iteration (2*NP more with --accurate),
  // in the method's order, each with the cells SSSTEP reads set as that
  // order leaves them: first the unperturbed S, whose adjusted abscissae
  // are where the next step starts, then for each I the single steps
  // +H(I), -H(I) and the pairs (I, J) moved both by +H or both by -H, then
  // the half steps. They are independent of one another; SSBATCH may
  // evaluate them concurrently.
  int NS = 0;
  SumSpec* SUM = E.SUMS.data();
  SUM[NS++] = SumSpec{1, 1, 0.0, 0.0, 0, 0};
  int IP2 = 1;
  double DA2 = 0.0;
  for (int I = 1; I <= NP; ++I) {
    SUM[NS++] = SumSpec{I, IP2, E.H(I), DA2, 1, 0};
    SUM[NS++] = SumSpec{I, IP2, E.H(I), DA2, -1, 0};
    for (int J = I + 1; J <= NP; ++J) {
      IP2 = J;
      DA2 = E.H(J);
      SUM[NS++] = SumSpec{I, J, E.H(I), E.H(J), 1, 1};
      SUM[NS++] = SumSpec{I, J, E.H(I), E.H(J), -1, -1};
    }
  }
  // The extrapolated gradient needs every free parameter at half its step
  // as well.
  if (P.ACCURATE) {
    for (int I = 1; I <= NP; ++I) {
      if (is_fixed(P, I)) continue;
      SUM[NS++] = SumSpec{I, IP2, 0.5 * E.H(I), DA2, 1, 0};
      SUM[NS++] = SumSpec{I, IP2, 0.5 * E.H(I), DA2, -1, 0};
    }
  }
  SSBATCH(P, io, std::span<SumSpec>(SUM, static_cast<std::size_t>(NS)), &E.XKEEP, E.BATCH);

  const double S0 = SUM[0].SSX + SUM[0].SSY;
  E.SYW = SUM[0].SSY;
  E.SXW = SUM[0].SSX;
  NS = 1;
  for (int I = 1; I <= NP; ++I) {
    E.SXP1(I) = SUM[NS].SSX;
    E.SYP1(I) = SUM[NS++].SSY;
    E.SXM1(I) = SUM[NS].SSX;
    E.SYM1(I) = SUM[NS++].SSY;
    for (int J = I + 1; J <= NP; ++J) {
      E.SXP2(I, J) = SUM[NS].SSX;
      E.SYP2(I, J) = SUM[NS++].SSY;
      E.SXM2(I, J) = SUM[NS].SSX;
      E.SYM2(I, J) = SUM[NS++].SSY;
    }
  }

  if (P.ACCURATE) {
    for (int I = 1; I <= NP; ++I) {
      if (is_fixed(P, I)) continue;
      E.SXP1H(I) = SUM[NS].SSX;
      E.SYP1H(I) = SUM[NS++].SSY;
      E.SXM1H(I) = SUM[NS].SSX;
      E.SYM1H(I) = SUM[NS++].SSY;
    }
  }

  for (int I = 1; I <= NP; ++I) {
    const double HI = E.H(I);
    E.BVEC(I) = 0.5 * (E.SYP1(I) - E.SYM1(I) + E.SXP1(I) - E.SXM1(I)) / HI;
    // Richardson extrapolation of the two central differences removes
    // their error of order h**2: (4*g(h/2) - g(h))/3.
    if (P.ACCURATE && !is_fixed(P, I)) {
      const double GH = 0.5 * (E.SYP1H(I) - E.SYM1H(I) + E.SXP1H(I) - E.SXM1H(I)) / (0.5 * HI);
      E.BVEC(I) = (4.0 * GH - E.BVEC(I)) / 3.0;
    }
    E.CMAT(I, I) = (E.SYP1(I) + E.SYM1(I) + E.SXP1(I) + E.SXM1(I) - 2.0 * E.SYW - 2.0 * E.SXW) /
                   (HI * HI);
    for (int J = I + 1; J <= NP; ++J) {
      const double TY = E.SYP1(I) - E.SYP2(I, J) - E.SYM2(I, J) + E.SYM1(I) + E.SYP1(J) +
                        E.SYM1(J) - 2.0 * E.SYW;
      const double TX = E.SXP1(I) - E.SXP2(I, J) - E.SXM2(I, J) + E.SXM1(I) + E.SXP1(J) +
                        E.SXM1(J) - 2.0 * E.SXW;
      E.CMAT(I, J) = -0.5 * (TY + TX) / (HI * E.H(J));
      E.CMAT(J, I) = E.CMAT(I, J);
    }
  }

  for (int L = 1; L <= P.NOUT; ++L) {
    const int j = P.IOUT(L);
    E.BVEC(j) = 0.0;
    for (int m = 1; m <= NP; ++m) {
      E.CMAT(m, j) = 0.0;
      E.CMAT(j, m) = 0.0;
    }
    E.CMAT(j, j) = 1.0;
  }

  E.SOLD = P.SXYE;
  E.SCUR = S0;
  P.SXYE = E.SCUR;

  E.SUMR = 0.0;
  for (int I = 1; I <= NP; ++I) {
    const double OLD = P.ASDA(I);
    P.ASDA(I) = (E.SCUR == 0.0) ? 0.0 : P.A(I) * E.BVEC(I) / E.SCUR;
    if (P.ASDA(I) != 0.0) E.SUMR = E.SUMR + (OLD + P.ASDA(I)) / P.ASDA(I);
  }
  if (std::fabs(E.SUMR) < 1.0E-5) return StepOutcome::EarlyEnd;

  if (P.IPRIT != 0) sensitivities(P, io);
  copy_observations(P, P.XA, E.XKEEP);
  return STPSOL(P, io, E) ? StepOutcome::Solved : StepOutcome::Singular;
}

namespace {

// Whether every parameter and S are finite numbers: a fit that reached a
// NaN or an infinity has not converged, whatever its tests said.
bool finite_end(const Problem& P, const EngineState& E) {
  if (!std::isfinite(E.SCUR)) return false;
  for (int I = 1; I <= par_count(P); ++I)
    if (!std::isfinite(P.A(I))) return false;
  return true;
}

}  // namespace

void final_statistics(Problem& P, Io& io, EngineState& E) {
  const EngineRecords& R = engine_records();
  const int NP = P.NP;
  if (!finite_end(P, E)) {
    static const Layout NOTFIN(
        "(/8X,'!!$$$**  NO CONVERGENCE: A PARAMETER OR S IS NOT A FINITE NUMBER  **  $$$!!'/5X,"
        "'### TRY OTHER STARTING VALUES, OR ANOTHER FAC (MENU 1A #7)'/)");
    io.write(Unit::Console, NOTFIN);
    P.IERR = 1;
    E.END = EngineEnd::NotConverged;
    return;
  }

  E.F2COV = P.RDF * E.SCUR * 2.0;
  for (int I = 1; I <= NP; ++I) {
    P.SDA(I) = std::sqrt(std::fabs(E.CINV(I, I) * E.F2COV));
    if (P.A(I) != 0.0) P.RSDA(I) = P.SDA(I) / std::fabs(P.A(I));
  }
  // A zero standard deviation (S = 0, no degrees of freedom) leaves the
  // correlations undefined; they are shown as the identity instead.
  bool zero_sd = false;
  for (int I = 1; I <= NP; ++I) {
    for (int J = 1; J <= NP; ++J) {
      const double den = P.SDA(J) * P.SDA(I);
      if (den == 0.0) {
        zero_sd = true;
        P.CORM(I, J) = (I == J) ? 1.0 : 0.0;
      } else {
        P.CORM(I, J) = E.CINV(I, J) * E.F2COV / den;
      }
    }
  }
  for (int L = 1; L <= P.NOUT; ++L) {
    P.SDA(P.IOUT(L)) = 0.0;
    P.RSDA(P.IOUT(L)) = 0.0;
  }
  if (zero_sd)
    io.write_free(Unit::Console, {"STANDARD DEVIATIONS ARE ZERO: CORRELATIONS UNDEFINED, "
                                  "SHOWN AS 1 ON THE DIAGONAL AND 0 ELSEWHERE"});

  CHKFIT(P, io, E);

  if (P.IWT != 5) io.write(Unit::Console, R.GSOL);
  if (iteration_limit(E.VERDICT, P.ITER, P.MAXG)) {
    io.write(Unit::Console, R.NOCONV, {P.ITER});
    write_verdict(io, Unit::Console, E.VERDICT);
    P.IERR = 1;
    E.END = EngineEnd::NotConverged;
    return;
  }
  if (P.IWT != 5) io.write(Unit::Console, R.CONV, {P.ITER});
  write_verdict(io, Unit::Console, E.VERDICT);
}

bool general_end_point(Problem& P, Io& io, EngineState& E) {
  // The early-end test compares with the sensitivities of a previous
  // iteration of this method; there is none, so the step is always solved.
  for (int I = 1; I <= P.NP; ++I) P.ASDA(I) = 0.0;
  const StepOutcome s = general_step(P, io, E);
  if (s == StepOutcome::EarlyEnd) {
    copy_observations(P, P.XA, E.XKEEP);
    return STPSOL(P, io, E);
  }
  return s == StepOutcome::Solved;
}

void general_final(Problem& P, Io& io, EngineState& E) { final_statistics(P, io, E); }

}  // namespace drelk

// The step solution that ends every engine step (Deming step, general
// iteration, re-weighting pass): relative change of S, the per-step print,
// the Levenberg-Marquardt decision, assembly and damping of the system
// matrix, its inversion and the increments.
#include <cmath>

#include "engine/engine.h"
#include "engine/records.h"
#include "models/linsys.h"

namespace drelk {

namespace {

// |SCUR - SPREV| / SPREV. A previous S of exactly zero (a step on exact
// data) has no relative change: none when S is still zero, an unbounded
// one otherwise, so that no test mistakes it for convergence.
double relative_change(double SCUR, double SPREV) {
  if (SPREV == 0.0) return SCUR == 0.0 ? 0.0 : HUGE_VAL;
  return std::fabs(SCUR - SPREV) / SPREV;
}

// (SXYE - SOLD) / SXYE; with S exactly zero the change is zero when the
// previous S was zero too, otherwise a decrease without bound.
double signed_change(double SXYE, double SOLD) {
  if (SXYE == 0.0) return SOLD == 0.0 ? 0.0 : std::copysign(HUGE_VAL, -SOLD);
  return (SXYE - SOLD) / SXYE;
}

void damping(Problem& P, EngineState& E) {
  if (P.ILM == 0 || P.INODEM == 1) {
    E.XLAM = 0.0;
    E.IACC = 1;
    return;
  }
  if (P.ITD <= 1) {
    E.XLAM = 0.0;
    E.IACC = 1;
  } else if (P.ITD == 2) {
    E.XLAM = 0.001;
    E.IACC = 1;
  } else if (E.DSREL > 0.0) {
    E.XLAM = 10.0 * E.XLAM;
    E.NSLOW = 0;
    E.IACC = 0;
  } else {
    E.XLAM = 0.1 * E.XLAM;
    E.IACC = 1;
    if (-E.DSREL < 0.1) E.NSLOW = E.NSLOW + 1;
  }
  if (E.NSLOW >= 1) {
    // Slow progress: take this step undamped and let it be the last
    // Deming step.
    E.XLAM = 0.0;
    E.IACC = 1;
    P.ITD = P.MAXD;
  }
}

void assemble(Problem& P, EngineState& E) {
  const int NP = P.NP;
  for (int I = 1; I <= NP; ++I) {
    if (P.ITD != 0 && E.IACC == 0) P.A(I) = E.ASAV(I);
    for (int J = I; J <= NP; ++J) {
      E.CMAT(J, I) = E.CMAT(I, J);
      if (P.ITD <= 1 || E.IACC == 1) {
        E.CSAV(I, J) = E.CMAT(I, J);
        E.CSAV(J, I) = E.CMAT(I, J);
      }
      if (E.IACC == 0) {
        E.CMAT(I, J) = E.CSAV(I, J);
        E.CMAT(J, I) = E.CSAV(I, J);
      }
      if (I == J && P.ILM == 1) E.CMAT(I, I) = (1.0 + E.XLAM) * E.CMAT(I, I);
    }
  }
}

void singular_two(Problem& P, Io& io, EngineState& E) {
  static const Layout SING2("(5X,'SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES'/)");
  io.write(Unit::Console, SING2);
  P.IERR = 1;
  E.END = EngineEnd::Singular;
  set_end_words(E, end_words_of(SING2, {}));
}

// CINV = inverse of CMAT; false on the singular-matrix exit.
bool invert(Problem& P, Io& io, EngineState& E) {
  const int NP = P.NP;
  if (NP >= 3) {
    for (int J = 1; J <= NP; ++J)
      for (int I = 1; I <= NP; ++I) E.WORK(I, J) = E.CMAT(I, J);
    LINSYS(E.WORK, NP, E.CINV, E.ISING, io);
    if (E.ISING == 1) {
      static const Layout EMPTY("(/)");
      static constexpr const char* BAD = "BAD MATRIX: TRY NEW PARAMETER CHOICES";
      io.write_free(Unit::Console, {BAD});
      E.ISING = 0;
      io.write(Unit::Console, EMPTY);
      P.IERR = 1;
      E.END = EngineEnd::Singular;
      set_end_words(E, BAD);
      return false;
    }
  } else if (NP == 2) {
    const double DET = E.CMAT(1, 1) * E.CMAT(2, 2) - E.CMAT(1, 2) * E.CMAT(1, 2);
    // Written as the complement of the accepted range so that a
    // determinant that is not a number counts as singular too.
    if (!(std::fabs(DET) > 1.0E-40 && std::fabs(DET) <= 1.0E90)) {
      singular_two(P, io, E);
      return false;
    }
    E.CINV(1, 1) = E.CMAT(2, 2) / DET;
    E.CINV(2, 2) = E.CMAT(1, 1) / DET;
    E.CINV(2, 1) = -E.CMAT(2, 1) / DET;
    E.CINV(1, 2) = E.CINV(2, 1);
  } else {
    // The model does not depend on its only free parameter: no step exists.
    if (E.CMAT(1, 1) == 0.0) {
      singular_two(P, io, E);
      return false;
    }
    E.CINV(1, 1) = 1.0 / E.CMAT(1, 1);
  }
  return true;
}

}  // namespace

bool STPSOL(Problem& P, Io& io, EngineState& E) {
  static const Layout SBLK(
      "(/5X,'S(X) =',1P,D17.7/5X,'S(Y) =',D17.7/5X,'S(Y) + S(X) = ',D20.11/)");
  const EngineRecords& R = engine_records();
  const int NP = P.NP;

  if (E.HAVE_SPREV) E.RELCH = relative_change(E.SCUR, E.SPREV);
  E.SPREV = E.SCUR;
  E.HAVE_SPREV = true;

  if (P.IPRIT != 0) {
    ValueList<> v;
    v.reals(P.A.data(), NP);
    io.write(Unit::Console, R.PARV, v);
  }
  P.SYE = E.SYW;
  P.SXE = E.SXW;
  E.DSREL = signed_change(P.SXYE, E.SOLD);
  if (P.IPRIT != 0) io.write(Unit::Console, SBLK, {P.SXE, P.SYE, P.SXYE});

  damping(P, E);
  assemble(P, E);
  if (!invert(P, io, E)) return false;

  for (int I = 1; I <= NP; ++I) {
    P.DA(I) = 0.0;
    for (int J = 1; J <= NP; ++J) P.DA(I) = P.DA(I) + E.CINV(J, I) * E.BVEC(J) * P.G;
  }
  if (P.IPRIT != 0) {
    ValueList<> v;
    v.reals(P.DA.data(), NP);
    io.write(Unit::Console, R.INCR, v);
    io.write(Unit::Console, R.SEP);
  }
  return true;
}

}  // namespace drelk

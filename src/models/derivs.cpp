// Central-difference derivatives of the model with respect to x (DERXE)
// and to each free parameter (DERPAR).
#include <cmath>

#include "models/models.h"

namespace drelk {

// The loops run its pure twin kernels::slope (models/kernels.h) wherever
// the model allows; every change here goes there too (the thread tests
// compare the two, digit for digit).
void DERXE(Problem& P, Io& io, const ObsArray& XARR, double& DYDX, int I) {
  static const Layout ERRDX("(/10X,'ERROR IN DERXE')");
  const int N = obs_count(P);
  for (int K = 1; K <= 2; ++K) {
    const double S = (K == 1) ? -1.0 : 1.0;  // (-1)**K
    double H = 0.0;
    if (P.XF == 0.0) {
      // A zero abscissa gives no relative step: borrow the scale of the
      // next non-zero abscissa after this observation.
      bool found = false;
      for (int J = (I < 0 ? 0 : I) + 1; J <= N; ++J) {
        if (XARR(J) != 0.0) {
          H = std::fabs(P.FAC * XARR(J));
          found = true;
          break;
        }
      }
      if (!found) {
        io.write(Unit::Console, ERRDX);
        io.stop();
      }
    }
    P.HX = (std::fabs(P.XF) * P.FAC + H) * S;
    const double XSAVE = P.XF;
    P.XF = P.XF + P.HX;
    double F = 0.0;
    try {
      F = FITFUN(P, io);
    } catch (...) {
      P.XF = XSAVE;  // an abandoned fit still finds XF where it was
      throw;
    }
    if (K == 1) {
      P.FM = F;
    } else {
      P.FP = F;
    }
    P.XF = XSAVE;
  }
  // A zero step (FAC = 0) has no difference quotient; the slope is taken
  // as 0 rather than 0/0.
  DYDX = (P.HX == 0.0) ? 0.0 : (P.FP - P.FM) / (2.0 * P.HX);
}

// The loops run its pure twin kernels::parameter_slopes (models/kernels.h) wherever
// the model allows; every change here goes there too (the thread tests
// compare the two, digit for digit).
void DERPAR(Problem& P, Io& io, ParArray& DFDA) {
  const int NP = par_count(P);
  const int NOUT = P.NOUT > MAXPAR ? MAXPAR : P.NOUT;
  for (int IP = 1; IP <= NP; ++IP) {
    bool fixed = false;
    for (int J = 1; J <= NOUT; ++J) {
      if (P.IOUT(J) == IP) {
        fixed = true;
        break;
      }
    }
    if (fixed) continue;
    double F1 = 0.0, F2 = 0.0, D = 0.0;
    for (int K = 1; K <= 2; ++K) {
      const double T = P.FAC * ((K == 1) ? -1.0 : 1.0);
      D = (P.A(IP) == 0.0) ? T : P.A(IP) * T;
      const double ASAVE = P.A(IP);
      P.A(IP) = P.A(IP) + D;
      double F = 0.0;
      try {
        F = FITFUN(P, io);
      } catch (...) {
        P.A(IP) = ASAVE;  // an abandoned fit keeps the parameters it reached
        throw;
      }
      if (K == 1) {
        F1 = F;
      } else {
        F2 = F;
      }
      P.A(IP) = ASAVE;
    }
    // As for DERXE: a zero step gives a derivative of 0, not 0/0.
    DFDA(IP) = (D == 0.0) ? 0.0 : (F2 - F1) / (2.0 * D);
  }
}

}  // namespace drelk

// The weighted sum of squares of adjusted points: one Newton step moves
// every abscissa towards the curve, and S(X), S(Y) are summed at the new
// abscissae.
#include <cmath>

#include "models/models.h"

namespace drelk {

void SSCALC(Problem& P, Io& io, const ObsArray& WX, const ObsArray& WY) {
  const int N = obs_count(P);
  P.SSX = 0.0;
  P.SSY = 0.0;
  for (int I = 1; I <= N; ++I) {
    P.XF = P.XA(I);
    const double YO = P.YD(I);
    double B = 0.0;
    DERXE(P, io, P.XA, B, I);
    const double F0 = FITFUN(P, io);
    // Second derivative from the same step; a zero step (FAC = 0) gives
    // no curvature rather than 0/0.
    const double HX = P.HX;
    const double C2 = (HX == 0.0) ? 0.0 : 2.0 * (HX * B + P.FM - F0) / (HX * HX);
    const double R = YO - F0;
    const double DEN = WX(I) + WY(I) * (B * B - R * C2);
    // Without a usable denominator the abscissa is left where it is.
    const double DELTA = (DEN == 0.0 || !std::isfinite(DEN))
                             ? 0.0
                             : (WX(I) * (P.XD(I) - P.XA(I)) + WY(I) * R * B) / DEN;
    P.XN(I) = P.XA(I) + DELTA;
    P.RX(I) = (P.XD(I) - P.XA(I)) - DELTA;
    P.XF = P.XN(I);
    const double F1 = FITFUN(P, io);
    P.RY(I) = YO - F1;
    // y counts as exact: the whole misfit stays in x.
    if (WY(I) / WX(I) >= 1.0E+20) P.RY(I) = 0.0;
    P.SSY = P.SSY + WY(I) * (P.RY(I) * P.RY(I));
    P.SSX = P.SSX + WX(I) * (P.RX(I) * P.RX(I));
  }
}

void SSSTEP(Problem& P, Io& io, int M1, int M2) {
  // Indices outside the parameter vector move nothing.
  const bool OK1 = P.IP1 >= 1 && P.IP1 <= MAXPAR;
  const bool OK2 = P.IP2 >= 1 && P.IP2 <= MAXPAR;
  const double A1SAVE = OK1 ? P.A(P.IP1) : 0.0;
  const double A2SAVE = OK2 ? P.A(P.IP2) : 0.0;
  if (OK1) P.A(P.IP1) = P.A(P.IP1) + M1 * P.DA1;
  if (OK2) P.A(P.IP2) = P.A(P.IP2) + M2 * P.DA2;
  const int NOUT = P.NOUT > MAXPAR ? MAXPAR : P.NOUT;
  for (int J = 1; J <= NOUT; ++J) {
    // A fixed parameter takes part unmoved.
    if (OK1 && P.IOUT(J) == P.IP1) P.A(P.IP1) = P.A(P.IP1) - M1 * P.DA1;
    if (OK2 && P.IOUT(J) == P.IP2) P.A(P.IP2) = P.A(P.IP2) - M2 * P.DA2;
  }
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

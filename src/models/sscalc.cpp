// The weighted sum of squares of adjusted points: one Newton step moves
// every abscissa towards the curve, and S(X), S(Y) are summed at the new
// abscissae.
#include <cmath>

#include "models/models.h"

namespace drelk {

Adjustment ADJUST(Problem& P, Io& io, int I, double WXI, double WYI) {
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
  double DEN = WXI + WYI * (B * B - R * C2);
  // A denominator that is not positive would head for a maximum of the
  // distance: the Gauss-Newton one, without the curvature term, is used.
  if (!(DEN > 0.0)) DEN = WXI + WYI * (B * B);
  // Without a usable denominator the abscissa is left where it is.
  double DELTA = (!(DEN > 0.0) || !std::isfinite(DEN))
                     ? 0.0
                     : (WXI * (P.XD(I) - P.XA(I)) + WYI * R * B) / DEN;
  P.XF = P.XA(I) + DELTA;
  double F1 = FITFUN(P, io);
  // The step never goes uphill: while the new abscissa is farther from the
  // observation than the current one, DELTA is halved (at most MAXHALF
  // times, then the abscissa stays where it is).
  constexpr int MAXHALF = 60;
  constexpr double UPHILL = 1.0E-8;
  const double DCUR = WXI * ((P.XD(I) - P.XA(I)) * (P.XD(I) - P.XA(I))) + WYI * (R * R);
  auto farther = [&](double delta, double f1) {
    const double EX = P.XD(I) - (P.XA(I) + delta);
    const double EY = YO - f1;
    return WXI * (EX * EX) + WYI * (EY * EY) > DCUR * (1.0 + UPHILL);
  };
  if (farther(DELTA, F1)) {
    int NHALF = 0;
    do {
      DELTA = 0.5 * DELTA;
      P.XF = P.XA(I) + DELTA;
      F1 = FITFUN(P, io);
      ++NHALF;
    } while (NHALF < MAXHALF && farther(DELTA, F1));
    if (farther(DELTA, F1)) {
      DELTA = 0.0;
      P.XF = P.XA(I);
      F1 = F0;
    }
  }
  return {DELTA, F1};
}

void SSCALC(Problem& P, Io& io, const ObsArray& WX, const ObsArray& WY) {
  const int N = obs_count(P);
  P.SSX = 0.0;
  P.SSY = 0.0;
  for (int I = 1; I <= N; ++I) {
    const Adjustment ADJ = ADJUST(P, io, I, WX(I), WY(I));
    P.XN(I) = P.XA(I) + ADJ.DELTA;
    P.RX(I) = (P.XD(I) - P.XA(I)) - ADJ.DELTA;
    P.RY(I) = P.YD(I) - ADJ.F1;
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

// The closed-form PW and GM straight lines y = A1 + A2*x with errors in
// both variables, from weighted sums over the data as read.
#include <cmath>

#include "lines/linfit.h"

namespace drelk {

namespace {

// The message that replaces the blocks when no line is defined.
void print_undefined(Io& io, Unit u) {
  static const Layout UNDEFL(
      "(/5X,'STRAIGHT-LINE SOLUTIONS UNDEFINED: ALL X EQUAL OR NO X-Y COVARIANCE'/)");
  io.write(u, UNDEFL);
}

void print_blocks(Io& io, Unit u, const Vec1<double, 2>& LAMBDA, int NSOL,
                  const LineResults& L) {
  static const Layout HEADPW("(/10X,'*******  PW SOLUTION  *******'/)");
  static const Layout HEADGM("(/10X,'*******  GM SOLUTION  *******'/)");
  static const Layout LAMSQ("(2X,'LAMBDA =',1P,D14.5,5X,'SUM OF SQUARES =',1P,D18.9)");
  static const Layout PARVAL("(/5X,'PARAMETER VALUES'/(2X,1P,2D18.9))");
  static const Layout STDEV("(/5X,'STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,2D14.5))");
  static const Layout RELSD(
      "(/5X,'RELATIVE STANDARD DEVIATIONS OF PARAMETERS'/(2X,1P,2D14.5))");
  static const Layout ENDBLK("(/4X,' *-*-*-*-*-*-*-*-* ')");
  const int KMAX = NSOL > 2 ? 2 : NSOL;
  for (int K = 1; K <= KMAX; ++K) {
    io.write(u, K == 1 ? HEADPW : HEADGM);
    io.write(u, LAMSQ, {LAMBDA(K), L.Q(K)});
    io.write(u, PARVAL, {L.C(K), L.B(K)});
    io.write(u, STDEV, {L.SDI(K), L.SDS(K)});
    io.write(u, RELSD, {L.RSDI(K), L.RSDS(K)});
    io.write(u, ENDBLK);
  }
}

}  // namespace

void LINFIT(Io& io, Vec1<double, 2>& LAMBDA, double RDF, const ObsArray& VX,
            const ObsArray& VY, const ObsArray& WX, const ObsArray& WY,
            const ObsArray& XD, const ObsArray& YIN, ParArray& A, int N,
            int NSOL, int LOPT, LineResults& L) {
  if (LOPT == 1) {
    if (L.UNDEF) {
      print_undefined(io, Unit::DRKOUTF);
    } else {
      print_blocks(io, Unit::DRKOUTF, LAMBDA, NSOL, L);
    }
    return;
  }
  if (LOPT != 0) return;

  if (N > XD.capacity()) N = XD.capacity();
  // y counts as exact when LAMBDA(1) = 0: the x errors carry the weight.
  const ObsArray& W = (LAMBDA(1) != 0.0) ? WY : WX;

  double SW = 0.0, SWX = 0.0, SWY = 0.0;
  for (int I = 1; I <= N; ++I) {
    SW = SW + W(I);
    SWX = SWX + W(I) * XD(I);
    SWY = SWY + W(I) * YIN(I);
  }
  const double XBAR = SWX / SW;
  const double YBAR = SWY / SW;

  double SUU = 0.0, SVV = 0.0, SUV = 0.0, SXX = 0.0;
  for (int I = 1; I <= N; ++I) {
    const double U = XD(I) - XBAR;
    const double V = YIN(I) - YBAR;
    SUU = SUU + W(I) * (U * U);
    SVV = SVV + W(I) * (V * V);
    SUV = SUV + W(I) * U * V;
    SXX = SXX + W(I) * (XD(I) * XD(I));
  }

  // All x equal (or no data) leaves no spread in x; no covariance leaves
  // the PW slope without a sign. Neither line exists then.
  if (SUU == 0.0 || SUV == 0.0 || !std::isfinite(SUU) || !std::isfinite(SUV)) {
    L.UNDEF = true;
    print_undefined(io, Unit::Console);
    return;
  }
  L.UNDEF = false;

  LAMBDA(2) = SVV / SUU;
  const double SGN = (SUV >= 0.0) ? 1.0 : -1.0;

  // PW slope: the root of SUV*B**2 + (L*SUU - SVV)*B - L*SUV = 0 with the
  // sign of SUV, in whichever of its two forms does not cancel.
  const double LAM = LAMBDA(1);
  const double T = (SUU * LAM - SVV) / (2.0 * SUV);
  const double R = SGN * std::sqrt(T * T + LAM);
  if ((T >= 0.0 && R >= 0.0) || (T < 0.0 && R < 0.0)) {
    L.B(1) = LAM / (T + R);
  } else {
    L.B(1) = R - T;
  }
  // GM slope.
  L.B(2) = SGN * std::sqrt(LAMBDA(2));

  // The PW line is always finished: it becomes the current parameters.
  const int KMAX = NSOL >= 2 ? 2 : 1;
  for (int K = 1; K <= KMAX; ++K) {
    const double BK = L.B(K);
    const double CK = YBAR - BK * XBAR;
    L.C(K) = CK;
    double SSQ = 0.0;
    for (int I = 1; I <= N; ++I) {
      const double U = XD(I) - XBAR;
      const double V = YIN(I) - YBAR;
      const double D = BK * U - V;
      SSQ = SSQ + W(I) * (D * D);
    }
    L.SDS(K) = std::sqrt(RDF * SSQ / SUU);
    L.SDI(K) = L.SDS(K) * std::sqrt(SXX / SW);
    // A zero intercept or slope gives an infinite (or NaN) relative SD,
    // which is printed as such.
    L.RSDI(K) = L.SDI(K) / std::fabs(CK);
    L.RSDS(K) = L.SDS(K) / std::fabs(BK);
    double Q = 0.0;
    for (int I = 1; I <= N; ++I) {
      const double E = YIN(I) - BK * XD(I) - CK;
      Q = Q + (E * E) / (BK * BK * VX(I) + VY(I));
    }
    L.Q(K) = Q;
  }

  A(1) = L.C(1);
  A(2) = L.B(1);
  print_blocks(io, Unit::Console, LAMBDA, NSOL, L);
}

}  // namespace drelk

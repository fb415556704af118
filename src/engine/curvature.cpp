#include "engine/curvature.h"

#include <cmath>

namespace drelk {

void symmetric_eigen(Matrix& Q, int N, ParArray& W, Matrix& V) {
  for (int I = 1; I <= N; ++I)
    for (int J = 1; J <= N; ++J) V(I, J) = (I == J) ? 1.0 : 0.0;
  for (int SWEEP = 0; SWEEP < 100; ++SWEEP) {
    double OFF = 0.0, ALL = 0.0;
    for (int I = 1; I <= N; ++I)
      for (int J = 1; J <= N; ++J) {
        ALL += Q(I, J) * Q(I, J);
        if (I != J) OFF += Q(I, J) * Q(I, J);
      }
    if (!(OFF > 1.0E-30 * ALL)) break;
    for (int P = 1; P < N; ++P) {
      for (int R = P + 1; R <= N; ++R) {
        if (Q(P, R) == 0.0) continue;
        // The rotation that zeroes Q(P,R): tan of its angle T, the smaller
        // root of T**2 + 2*THETA*T - 1 = 0.
        const double THETA = (Q(R, R) - Q(P, P)) / (2.0 * Q(P, R));
        const double T = (THETA >= 0.0 ? 1.0 : -1.0) /
                         (std::fabs(THETA) + std::sqrt(THETA * THETA + 1.0));
        const double C = 1.0 / std::sqrt(T * T + 1.0);
        const double SN = T * C;
        for (int K = 1; K <= N; ++K) {
          const double QKP = Q(K, P), QKR = Q(K, R);
          Q(K, P) = C * QKP - SN * QKR;
          Q(K, R) = SN * QKP + C * QKR;
        }
        for (int K = 1; K <= N; ++K) {
          const double QPK = Q(P, K), QRK = Q(R, K);
          Q(P, K) = C * QPK - SN * QRK;
          Q(R, K) = SN * QPK + C * QRK;
        }
        for (int K = 1; K <= N; ++K) {
          const double VKP = V(K, P), VKR = V(K, R);
          V(K, P) = C * VKP - SN * VKR;
          V(K, R) = SN * VKP + C * VKR;
        }
      }
    }
  }
  for (int I = 1; I <= N; ++I) W(I) = Q(I, I);
  // Increasing order, the vectors with their values.
  for (int I = 1; I < N; ++I) {
    int M = I;
    for (int J = I + 1; J <= N; ++J)
      if (W(J) < W(M)) M = J;
    if (M == I) continue;
    const double T = W(I);
    W(I) = W(M);
    W(M) = T;
    for (int K = 1; K <= N; ++K) {
      const double VT = V(K, I);
      V(K, I) = V(K, M);
      V(K, M) = VT;
    }
  }
}

CurvatureFinding classify_curvature(const Matrix& CINV, const IntPar& FREE, int NFREE,
                                    const ParArray& H, double S, double TOL, double REL) {
  CurvatureFinding f;
  // The first free parameter whose diagonal element is not positive and
  // finite, and whether any element is not finite at all.
  int first_bad = 0;
  bool finite = true;
  for (int K = 1; K <= NFREE; ++K) {
    const double D = CINV(FREE(K), FREE(K));
    if (first_bad == 0 && !(D > 0.0 && std::isfinite(D))) first_bad = FREE(K);
    for (int L = 1; L <= NFREE; ++L) finite = finite && std::isfinite(CINV(FREE(K), FREE(L)));
  }
  if (NFREE == 0) return f;
  if (!finite || !(S > 0.0) || !std::isfinite(S)) {
    // Nothing to scale by: the diagonal decides, as a saddle.
    f.parameter = first_bad != 0 ? first_bad : (!finite ? FREE(1) : 0);
    return f;
  }
  Matrix Q, V;
  ParArray W;
  for (int K = 1; K <= NFREE; ++K)
    for (int L = 1; L <= NFREE; ++L) {
      const int I = FREE(K), J = FREE(L);
      const double QIJ = CINV(I, J) * S / (H(I) * H(J));
      const double QJI = CINV(J, I) * S / (H(J) * H(I));
      Q(K, L) = 0.5 * (QIJ + QJI);
    }
  symmetric_eigen(Q, NFREE, W, V);
  // mu = W(K) is the inverse of a scaled curvature c = 1/mu. The largest
  // positive c sets the relative part of the resolution.
  double CMAX = 0.0;
  for (int K = 1; K <= NFREE; ++K)
    if (W(K) > 0.0) CMAX = std::fmax(CMAX, 1.0 / W(K));
  const double RES = std::fmax(TOL, REL * CMAX);
  // A curvature counts as resolved and negative when c < -RES, that is
  // mu < 0 and |mu|*RES < 1.
  int saddle = 0;  // the negative direction of the strongest curvature
  double big = 0.0, small = HUGE_VAL;
  for (int K = 1; K <= NFREE; ++K) {
    const double MU = W(K);
    const double A = std::fabs(MU);
    if (MU < 0.0 && A * RES < 1.0 && (saddle == 0 || A < std::fabs(W(saddle)))) saddle = K;
    if (A > big) big = A;
    if (A < small) small = A;
  }
  if (saddle != 0) {
    if (first_bad != 0) {
      f.parameter = first_bad;
    } else {
      int M = 1;
      for (int K = 2; K <= NFREE; ++K)
        if (std::fabs(V(K, saddle)) > std::fabs(V(M, saddle))) M = K;
      f.parameter = FREE(M);
      f.direction = true;
    }
    return f;
  }
  // The note is for the matrix whose inverse shows a diagonal element that
  // is not positive, only by an unresolved direction: what looked like a
  // saddle. Every other matrix passes without a word, as it always did.
  if (first_bad != 0) f.condition = (small > 0.0) ? big / small : HUGE_VAL;
  return f;
}

}  // namespace drelk

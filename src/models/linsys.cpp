// Matrix inversion by Crout LU decomposition with implicit row scaling,
// then one substitution per column of the identity.
#include <cmath>

#include "models/linsys.h"

namespace drelk {

namespace {
bool order_ok(int N) { return N >= 1 && N <= MAXPAR; }
}  // namespace

void LUDEC(Matrix& A, int N, int NR, IntPar& IPIV, int& ISING, Io& io) {
  (void)NR;  // the storage always has 10 rows per column
  ISING = 0;
  if (!order_ok(N)) {
    ISING = 1;
    return;
  }
  double VV[MAXPAR] = {};  // row scale factors
  for (int I = 1; I <= N; ++I) {
    double BIGV = 0.0;
    for (int J = 1; J <= N; ++J) {
      const double AIJ = std::fabs(A(I, J));
      if (AIJ > BIGV) BIGV = AIJ;
    }
    if (BIGV == 0.0) {
      io.write_free(Unit::Console, {"Singular matrix."});
      BIGV = 1.0;
      ISING = 1;
    }
    VV[I - 1] = 1.0 / BIGV;
  }
  for (int J = 1; J <= N; ++J) {
    for (int I = 1; I <= J - 1; ++I) {
      double SUM = A(I, J);
      for (int K = 1; K <= I - 1; ++K) SUM = SUM - A(I, K) * A(K, J);
      A(I, J) = SUM;
    }
    double BIGV = 0.0;
    // Only a column of NaN candidates leaves this start value in place.
    int IBEST = J;
    for (int I = J; I <= N; ++I) {
      double SUM = A(I, J);
      for (int K = 1; K <= J - 1; ++K) SUM = SUM - A(I, K) * A(K, J);
      A(I, J) = SUM;
      const double TRIAL = VV[I - 1] * std::fabs(SUM);
      if (TRIAL >= BIGV) {
        IBEST = I;
        BIGV = TRIAL;
      }
    }
    if (IBEST != J) {
      for (int K = 1; K <= N; ++K) {
        const double DUM = A(IBEST, K);
        A(IBEST, K) = A(J, K);
        A(J, K) = DUM;
      }
      VV[IBEST - 1] = VV[J - 1];
    }
    IPIV(J) = IBEST;
    if (J < N) {
      if (A(J, J) == 0.0) A(J, J) = 1.0E-20;
      const double DUM = 1.0 / A(J, J);
      for (int I = J + 1; I <= N; ++I) A(I, J) = A(I, J) * DUM;
    }
  }
  if (A(N, N) == 0.0) A(N, N) = 1.0E-20;
}

void LUSUB(const Matrix& A, int N, int NR, const IntPar& IPIV, double* BC) {
  (void)NR;
  if (!order_ok(N) || BC == nullptr) return;
  // B(I) is element I of the right-hand side, counting from 1.
  auto B = [BC](int I) -> double& { return BC[I - 1]; };
  int IFIRST = 0;
  for (int I = 1; I <= N; ++I) {
    int IPR = IPIV(I);
    if (IPR < 1 || IPR > N) IPR = I;  // never reach outside the column
    double SUM = B(IPR);
    B(IPR) = B(I);
    if (IFIRST != 0) {
      for (int J = IFIRST; J <= I - 1; ++J) SUM = SUM - A(I, J) * B(J);
    } else if (std::fabs(SUM) > 1.0E-200) {
      IFIRST = I;
    }
    B(I) = SUM;
  }
  for (int I = N; I >= 1; --I) {
    double SUM = B(I);
    for (int J = I + 1; J <= N; ++J) SUM = SUM - A(I, J) * B(J);
    B(I) = SUM / A(I, I);
  }
}

void LINSYS(Matrix& A, int N, Matrix& B, int& ISING, Io& io) {
  if (!order_ok(N)) {
    io.write_free(Unit::Console, {"MATRIX ORDER OUT OF RANGE:", N});
    ISING = 1;
    return;
  }
  for (int J = 1; J <= N; ++J) {
    for (int K = 1; K <= N; ++K) B(J, K) = 0.0;
    B(J, J) = 1.0;
  }
  IntPar IPIV;
  LUDEC(A, N, 10, IPIV, ISING, io);
  for (int J = 1; J <= N; ++J) LUSUB(A, N, 10, IPIV, B.column(J));
  if (ISING == 1) io.write_free(Unit::Console, {"!!!** SINGULAR MATRIX - Beware  *!!!"});
}

}  // namespace drelk

/*
 * Factorises and solves small systems stored row by row. The two Cholesky routines read only the
 * lower triangle of A and write only that triangle of L, so whatever L held above its diagonal
 * stays there. The LU pair runs in two calls: lu_factor replaces A with both factors and records
 * the row order, and lu_solve needs exactly that array and that order. The factorising routines
 * report failure through their return value and may leave their arrays partly written.
 */
#include "solver/dense.h"

#include <cmath>

namespace drelk::solver::dense {

int psd_solve(int n, const double* A, const double* r, double* s, double* L, double tol) {
  double amax = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!std::isfinite(A[i * n + i])) return -1;
    amax = std::fmax(amax, std::fabs(A[i * n + i]));
  }
  // One floor serves all pivots, so the scaling of the rows matters: with tol 1E-12 and a largest
  // diagonal of 1E6, a pivot of 1E-7 counts as zero.
  const double floor = tol * amax;
  int zero = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = A[i * n + j];
      if (!std::isfinite(sum)) return -1;
      for (int k = 0; k < j; ++k) sum -= L[i * n + k] * L[j * n + k];
      if (i == j) {
        // The negated comparison also sends a NaN pivot here.
        if (!(sum > floor)) {
          // A dependent direction: its row and column of L are zero.
          L[i * n + i] = 0.0;
          ++zero;
        } else {
          L[i * n + i] = std::sqrt(sum);
        }
      } else {
        // A zero pivot leaves its whole column zero, which avoids the division. For A = [1 1; 1 1]
        // the second pivot is 1 - 1 = 0, and r = (2, 2) gives s = (2, 0) with a return of 1.
        L[i * n + j] = L[j * n + j] > 0.0 ? sum / L[j * n + j] : 0.0;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    if (L[i * n + i] == 0.0) {
      s[i] = 0.0;
      continue;
    }
    double sum = r[i];
    for (int k = 0; k < i; ++k) sum -= L[i * n + k] * s[k];
    s[i] = sum / L[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    if (L[i * n + i] == 0.0) {
      s[i] = 0.0;
      continue;
    }
    double sum = s[i];
    for (int k = i + 1; k < n; ++k) sum -= L[k * n + i] * s[k];
    s[i] = sum / L[i * n + i];
  }
  return zero;
}

bool lu_factor(int n, double* A, int* piv) {
  for (int i = 0; i < n; ++i) piv[i] = i;
  for (int c = 0; c < n; ++c) {
    int best = c;
    double big = std::fabs(A[c * n + c]);
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r * n + c]) > big) {
        big = std::fabs(A[r * n + c]);
        best = r;
      }
    if (!(big > 0.0) || !std::isfinite(big)) return false;
    if (best != c) {
      // Whole rows are swapped, including the multipliers already stored left of column c, so that
      // they stay in step with piv.
      for (int k = 0; k < n; ++k) {
        const double t = A[c * n + k];
        A[c * n + k] = A[best * n + k];
        A[best * n + k] = t;
      }
      const int t = piv[c];
      piv[c] = piv[best];
      piv[best] = t;
    }
    const double inv = 1.0 / A[c * n + c];
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r * n + c] * inv;
      A[r * n + c] = f;
      if (f != 0.0)
        for (int k = c + 1; k < n; ++k) A[r * n + k] -= f * A[c * n + k];
    }
  }
  return true;
}

void lu_solve(int n, const double* LU, const int* piv, double* b) {
  // b in the pivoted order, forward and back substitution. n is small
  // (at most a few tens), so the reordering uses a fixed local buffer.
  double t[64];
  for (int i = 0; i < n; ++i) t[i] = b[piv[i]];
  for (int i = 0; i < n; ++i) {
    double sum = t[i];
    // No division follows, because the lower factor has an implied unit diagonal.
    for (int k = 0; k < i; ++k) sum -= LU[i * n + k] * t[k];
    t[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = t[i];
    for (int k = i + 1; k < n; ++k) sum -= LU[i * n + k] * t[k];
    t[i] = sum / LU[i * n + i];
  }
  for (int i = 0; i < n; ++i) b[i] = t[i];
}

bool spd_inverse(int n, const double* A, double* Ainv, double* L, double tol, int& bad) {
  bad = -1;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      double sum = A[i * n + j];
      for (int k = 0; k < j; ++k) sum -= L[i * n + k] * L[j * n + k];
      if (i == j) {
        // Each pivot is measured against its own diagonal element, so rescaling a parameter does
        // not change the verdict.
        if (!(sum > tol * std::fabs(A[i * n + i])) || !std::isfinite(sum)) {
          bad = i;
          return false;
        }
        L[i * n + i] = std::sqrt(sum);
      } else {
        L[i * n + j] = sum / L[j * n + j];
      }
    }
  }
  // Column by column: L L^T x = e_c.
  for (int c = 0; c < n; ++c) {
    double* x = Ainv + c * n;  // column c stored as row c (symmetric result)
    for (int i = 0; i < n; ++i) {
      double sum = (i == c) ? 1.0 : 0.0;
      for (int k = 0; k < i; ++k) sum -= L[i * n + k] * x[k];
      x[i] = sum / L[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
      double sum = x[i];
      for (int k = i + 1; k < n; ++k) sum -= L[k * n + i] * x[k];
      x[i] = sum / L[i * n + i];
    }
  }
  return true;
}

}  // namespace drelk::solver::dense

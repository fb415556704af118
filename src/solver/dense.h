// Small dense linear algebra for the general engine: matrices of a few
// rows (one observation's adjustment, the parameters), row by row in
// caller-owned arrays, so that nothing allocates.
#pragma once

namespace drelk::solver::dense {

// Solves A s = r for a symmetric positive semidefinite A (n x n, row by
// row) by Cholesky's factorisation into L (n x n scratch). A pivot at or
// below `tol` times the largest diagonal element counts as zero: its
// component of s is 0 (the direction carries no information), and the
// count of such pivots is returned (0: A positive definite). -1 when A has
// a non-finite element.
int psd_solve(int n, const double* A, const double* r, double* s, double* L, double tol);

// LU factorisation with partial pivoting of A (n x n, row by row, in
// place), the row order in piv. False when a pivot is zero or not finite.
bool lu_factor(int n, double* A, int* piv);
// Solves with the factors of lu_factor: b (n values) is overwritten with
// the solution.
void lu_solve(int n, const double* LU, const int* piv, double* b);

// Inverts a symmetric positive definite A (n x n) into Ainv with L as
// scratch; false (and the index of the first failing pivot in `bad`) when
// a pivot is at or below tol times its diagonal element.
bool spd_inverse(int n, const double* A, double* Ainv, double* L, double tol, int& bad);

}  // namespace drelk::solver::dense

// Inversion of a small matrix by Crout LU decomposition with implicit
// row scaling. Storage: leading dimension 10 (Matrix), order N <= 10.
#pragma once

#include "records/io.h"
#include "util/array1.h"

namespace drelk {

// Decomposes A in place; IPIV(J) = row interchanged at step J; ISING = 1
// when some row is all zeros ("Singular matrix." per such row).
void LUDEC(Matrix& A, int N, int NR, IntPar& IPIV, int& ISING, Io& io);

// Solves with the factors of LUDEC for one right-hand side: BC points at
// element 1 of N consecutive values (a column of a Matrix).
void LUSUB(const Matrix& A, int N, int NR, const IntPar& IPIV, double* BC);

// B = inverse of A (A is destroyed); ISING = 1 on an all-zero row, after
// "!!!** SINGULAR MATRIX - Beware  *!!!". An order outside 1..10 is refused
// with a message and ISING = 1, touching nothing.
void LINSYS(Matrix& A, int N, Matrix& B, int& ISING, Io& io);

}  // namespace drelk

// Check 1 of a finished fit: whether the curvature matrix behind the
// covariances has a negative curvature that its difference steps resolve
// (a saddle), or only a direction too flat for them (ill-conditioning).
#pragma once

#include "util/array1.h"

namespace drelk {

// The eigenvalues W(1..N) and unit eigenvectors V(.,K) of the symmetric
// N x N matrix Q (N <= MAXPAR), by cyclic Jacobi rotations; Q is
// destroyed. Eigenvalues in increasing order.
void symmetric_eigen(Matrix& Q, int N, ParArray& W, Matrix& V);

// What check 1 finds in an inverse curvature matrix.
struct CurvatureFinding {
  int parameter = 0;         // the parameter named by the saddle warning; 0: no saddle
  bool direction = false;    // every diagonal of the inverse is positive (see verdict.h)
  double condition = 0.0;    // > 0: no saddle, but a diagonal element of the inverse
                             // is not positive (an unresolved direction): the
                             // note's condition, largest over smallest |mu|
};

// The free parameters are FREE(1..NFREE) (indices into 1..MAXPAR); CINV
// the inverse curvature matrix, H(I) the difference step of parameter I
// and S the sum of squares it was formed at. The scaled inverse
// Q(I,J) = CINV(I,J)*S/(H(I)*H(J)) has eigenvalues mu, the inverses of
// the scaled curvatures c = 1/mu (the second difference of S along each
// eigendirection of the steps, in units of S). The resolution is
// RES = max(TOL, REL*c_max), c_max the largest positive c: a curvature
// below -RES is a resolved saddle, |c| <= RES a direction the steps do
// not resolve. With S = 0 (exact data) the sign of the diagonal decides.
CurvatureFinding classify_curvature(const Matrix& CINV, const IntPar& FREE, int NFREE,
                                    const ParArray& H, double S, double TOL, double REL);

}  // namespace drelk

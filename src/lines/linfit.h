// The closed-form PW and GM straight lines for y = A1 + A2*x with errors
// in both variables.
#pragma once

#include "records/io.h"
#include "util/array1.h"

namespace drelk {

// Results of the last computation, printed again by the file entry.
// Index K = 1 (PW) and K = 2 (GM).
struct LineResults {
  Vec1<double, 2> C, B, Q, SDI, SDS, RSDI, RSDS;
  // True when the last computation had no solution (all x equal, or no
  // x-y covariance): the file entry then repeats the message, not blocks.
  bool UNDEF = false;
};

// LOPT = 0: compute, set LAMBDA(2), A(1) = C_1, A(2) = B_1, keep the
// results, print NSOL blocks on the console. LOPT = 1: print the kept
// results to DRKOUTF. Any other LOPT: nothing.
void LINFIT(Io& io, Vec1<double, 2>& LAMBDA, double RDF, const ObsArray& VX,
            const ObsArray& VY, const ObsArray& WX, const ObsArray& WY,
            const ObsArray& XD, const ObsArray& YIN, ParArray& A, int N,
            int NSOL, int LOPT, LineResults& L);

}  // namespace drelk

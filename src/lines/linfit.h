// The closed-form PW and GM straight lines for y = A1 + A2*x with errors
// in both variables.
#pragma once

#include "records/io.h"
#include "util/array1.h"

namespace drelk {

// Results of the last computation, printed again by the file entry.
// Index K = 1 (PW) and K = 2 (GM). Owned by the session, written only by
// LINFIT with LOPT = 0 (the dispatch), read by LINFIT with LOPT = 1 (the
// results file); a straight-line fit replaces them, nothing else does.
// The GM intercept, sums and deviations are filled only when NSOL >= 2
// (weighting choice 3); its slope B(2) always.
struct LineResults {
  // C(K), B(K): intercept and slope of y = C + B*x. Q(K): the effective-
  // variance sum of squares sum (y - C - B*x)**2 / (B**2*VX + VY), printed
  // as "SUM OF SQUARES". SDI(K), SDS(K): standard deviations of intercept
  // and slope, sqrt(RDF*SSQ/SUU) * (sqrt(SXX/SW) for the intercept).
  // RSDI(K), RSDS(K): SDI/|C| and SDS/|B| (Infinity or NaN for a zero
  // parameter).
  Vec1<double, 2> C, B, Q, SDI, SDS, RSDI, RSDS;
  // True when the last computation had no solution (all x equal, or no
  // x-y covariance): the file entry then repeats the message, not blocks.
  bool UNDEF = false;
};

// LOPT = 0: compute, set LAMBDA(2), A(1) = C_1, A(2) = B_1, keep the
// results, print NSOL blocks on the console. LOPT = 1: print the kept
// results to DRKOUTF. Any other LOPT: nothing.
// The sums are weighted by WY (WX when LAMBDA(1) = 0) over the data as
// read, XD and YIN, so a log transformation of y is not seen. PW is the
// line for the variance ratio LAMBDA(1), GM the geometric-mean line, the
// PW line for the ratio SVV/SUU. Without a line (all x equal, no x-y
// covariance) it prints the message instead and leaves A and LAMBDA as
// they were, with UNDEF set.
void LINFIT(Io& io, Vec1<double, 2>& LAMBDA, double RDF, const ObsArray& VX,
            const ObsArray& VY, const ObsArray& WX, const ObsArray& WY,
            const ObsArray& XD, const ObsArray& YIN, ParArray& A, int N,
            int NSOL, int LOPT, LineResults& L);

}  // namespace drelk

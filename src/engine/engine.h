// The iterative fitting engine DEMGLS: Deming steps, then the general
// method on the exact weighted sum of squares of adjusted points, with
// re-weighting under the general weighting; the common step solution with
// Levenberg-Marquardt damping; the results report RESOUT.
//
// The engine's arguments are the problem-state fields of the same names
// (IPRIT, IPRDAT, IDQUIET, ITD, ILM, INODEM, KRW, IWT, VX, VY, XIX, XIX2,
// XIY, XIY2, UX2, UY2, PX2, PY2, EPS1, EPS2, EPS3, RDF, IERR, MAXG, SXE,
// SYE, SXYE, DA, SDA, RSDA, CORM, ASDA, ITER), grouped in Problem.
#pragma once

#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// How the last engine call ended, kept for the writers of results; the
// engine itself never reads it.
enum class EngineEnd { Converged, NotConverged, Singular, Refused, ReweightingFailed };

// What the engine keeps from one call to the next. Owned by the session;
// every element starts at zero.
struct EngineState {
  EngineEnd END = EngineEnd::Converged;
  Matrix CMAT;   // system matrix of the current step
  ParArray BVEC; // right-hand side
  ParArray DFDA; // parameter derivatives at one point
  Matrix CINV;   // inverse of the last solved (damped) system
  double SCUR = 0, SXW = 0, SYW = 0, SPREV = 0, SOLD = 0, DSREL = 0;
  double RELCH = 0;
  bool HAVE_SPREV = false;  // no relative change is formed before the first S
  // Damping state
  double XLAM = 0;
  int IACC = 0, NSLOW = 0;
  Matrix CSAV;
  ParArray ASAV;
  int ISING = 0;
  // Difference tables of the general method
  ParArray H;
  ParArray SXP1, SYP1, SXM1, SYM1;  // Sx(+i), Sy(+i), Sx(-i), Sy(-i)
  Matrix SXP2, SYP2, SXM2, SYM2;    // Sx(+i+j), Sy(+i+j), Sx(-i-j), Sy(-i-j)
  ObsArray XKEEP;
  double SUMR = 0, SUMD = 0, F2COV = 0;
  int NCONV = 0;
  Matrix WORK;  // copy of the system matrix handed to LINSYS
};

// One complete fit. On return IERR = 0 (results in SXE .. ITER, A, XA) or
// IERR = 1 (singular system or no convergence; A as reached).
void DEMGLS(Problem& P, Io& io, EngineState& E);

// The step solution shared by every engine step: relative change of S,
// per-step printing, damping, assembly and inversion of CMAT into CINV,
// increments DA = G*CINV*BVEC. Expects CMAT (upper triangle at least),
// BVEC, SCUR, SXW, SYW, SXYE and SOLD filled by the phase. Returns false
// on the singular-matrix exit, with its message written and IERR = 1.
bool STPSOL(Problem& P, Io& io, EngineState& E);

// The results report. IFLAG 0: short console block; 1: long console
// block; >= 2: DRKOUTF block; negative: long console block then the file
// block.
void RESOUT(Io& io, double SXE, double SYE, double SXYE, const ParArray& A,
            const ParArray& DA, const ParArray& SDA, const ParArray& RSDA,
            const Matrix& CORM, const ParArray& ASDA, int IFLAG, int NP);

}  // namespace drelk

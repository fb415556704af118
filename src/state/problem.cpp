/*
 * Sets up and resets the fit state that the rest of the program shares. Sizing the observation
 * arrays comes first, then the data are read, and startup_init saves copies of them.
 * restore_input_data later copies these back over the working arrays.
 */
#include "state/problem.h"

namespace drelk {

// Each array made once at its capacity (the list is OBSERVATION_ARRAYS';
// the state tests check that the two agree).
Problem::Problem(int capacity)
    : XA(capacity), YD(capacity), SIGXI(capacity), SIGYI(capacity), XD(capacity),
      YIN(capacity), SIGXIN(capacity), SIGYIN(capacity), YCALC(capacity), VX(capacity),
      VY(capacity), WX(capacity), WY(capacity), RATIO(capacity), RX(capacity), RY(capacity),
      XN(capacity), FNX(capacity), FNY(capacity), FNX2(capacity), FNY2(capacity), SI(capacity),
      DI(capacity) {}

void size_observations(Problem& P, int cap) {
  for (ObsArray Problem::*a : OBSERVATION_ARRAYS) (P.*a).resize(cap);
}

void convergence_defaults(Problem& P) {
  P.MAXD = 10;
  P.MAXG = 36;
  P.MAXDO = 10;
  P.MAXGO = 36;
  P.EPS = 1.0E-6;
  P.EPS1 = 1.0E-8;
  P.G = 1.0;
  P.FAC = 1.0E-4;
  P.EPS2 = 1.0E-9;
  P.EPS3 = 1.0E-10;
}

void print_defaults(Problem& P) {
  P.IPRDAT = 0;
  P.IDQUIET = 1;
  P.IDPRT = 0;
  P.INODEM = 0;
  P.IPRIT = 0;
}

// Run again after a fit or transformation has changed XA or YD, this would overwrite the saved
// data with the changed values.
void startup_init(Problem& P) {
  for (int i = 1; i <= P.N; ++i) {
    P.YIN(i) = P.YD(i);
    P.YCALC(i) = P.YD(i);
    P.XD(i) = P.XA(i);
    P.SIGXIN(i) = P.SIGXI(i);
    P.SIGYIN(i) = P.SIGYI(i);
  }
  print_defaults(P);
  P.ILM = 0;
  P.ITOLW = 0;
  P.ICH5 = 0;
  convergence_defaults(P);
  P.NF = 1;
  P.NP = 2;
  P.NOUT = 0;
  P.A(1) = 0.1;
  P.A(2) = 1.0;
  for (int i = 3; i <= MAXPAR; ++i) P.A(i) = 1.0E-10;
}

void restore_input_data(Problem& P) {
  for (int i = 1; i <= P.N; ++i) {
    P.YD(i) = P.YIN(i);
    P.XA(i) = P.XD(i);
    // Reads the YD restored two lines above, so that assignment must come first.
    P.YCALC(i) = P.YD(i);
    P.SIGXI(i) = P.SIGXIN(i);
    P.SIGYI(i) = P.SIGYIN(i);
  }
  P.ILN = 0;
}

bool degrees_of_freedom(Problem& P) {
  // With N = 10, NP = 3 and NOUT = 1 this gives 8, hence RDF = 0.125.
  const int dof = P.N - P.NP + P.NOUT;
  P.DOF = static_cast<double>(dof);
  if (dof == 0) {
    P.RDF = 0.0;
    return false;
  }
  P.RDF = 1.0 / P.DOF;
  return true;
}

}  // namespace drelk

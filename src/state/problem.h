// The one problem state of a run: observations, model, settings, menu
// answers, the work areas of the numerical routines and the kept results
// of the last fit. Every number starts at 0; the data reader and the
// start-up initialisation fill it.
#pragma once

#include <cstdint>
#include <string>

#include "util/array1.h"

namespace drelk {

// Evaluator of the user-defined models of function slots 7 to 10; absent
// when no models file is in use. Returns false when the slot has no model.
struct UserModelHook {
  // value = f(x; A1..A10) for NF = slot; returns false if the slot is empty.
  bool (*eval)(const void* ctx, int slot, double x, const double* a, double* value) = nullptr;
  // The expression text of a slot (nullptr when the slot has no model).
  const char* (*text)(const void* ctx, int slot) = nullptr;
  const void* ctx = nullptr;
};

struct Problem {
  // Problem description
  int N = 0;
  std::string TITLE = std::string(78, ' ');  // always exactly 78 characters
  int NF = 0;
  int NP = 0;
  int NOUT = 0;
  IntPar IOUT;
  ParArray A;
  int ITYPE = 0;  // menu 0 answer
  std::string DATA_FILE;  // the data file's name as opened

  // Observation arrays
  ObsArray XA, YD, SIGXI, SIGYI;
  ObsArray XD, YIN, SIGXIN, SIGYIN;
  ObsArray YCALC, VX, VY, WX, WY, RATIO;

  // Convergence settings (menu 1A)
  int MAXD = 0, MAXG = 0, MAXDO = 0, MAXGO = 0;
  double EPS = 0, EPS1 = 0, G = 0, FAC = 0, EPS2 = 0, EPS3 = 0;
  int ILM = 0;

  // Print settings (menu 1B)
  int IPRDAT = 0, IDQUIET = 0, IDPRT = 0, INODEM = 0, IPRIT = 0;

  // Weighting settings (menus 3 and 4)
  double SIGX = 0, SIGY = 0;
  Vec1<double, 2> LAMBDA;
  double UX = 0, UY = 0, PX = 0, PY = 0, XIX = 0, XIY = 0;
  double UX2 = 0, UY2 = 0, PX2 = 0, PY2 = 0, XIX2 = 0, XIY2 = 0;
  int ISAMEW = 0;

  // Menu answers and derived values
  int ICH1 = 0, ICH1A = 0, ICH1B = 0, ICH2 = 0;
  int IWT = 0, ISOL = 0;
  double DOF = 0, RDF = 0;
  int ILN = 0, ISTL = 0, IDWM = 0, KRW = 0, ILIST = 0, ITOLW = 0;
  int ICH5 = 0;   // last menu 5 answer
  int ICORR = 0;  // correlation lines written to the results file
  int LOPT = 0;   // straight-line output option handed to LINFIT

  // Work areas of the model kernels
  ObsArray RX, RY, XN;
  double SSX = 0, SSY = 0;
  double XF = 0, FM = 0, FP = 0, HX = 0;  // model cell and DERXE results
  int IP1 = 0, IP2 = 0;                   // SSSTEP perturbation cells
  double DA1 = 0, DA2 = 0, SXP = 0;

  // Engine results kept after each engine call
  int ITD = 0, ITER = 0, IERR = 0;
  double SXE = 0, SYE = 0, SXYE = 0;
  ParArray DA, SDA, RSDA, ASDA;
  Matrix CORM;

  // Residual statistics of the last successful iterative fit
  ObsArray FNX, FNY, FNX2, FNY2, SI, DI;
  double SUMFNX2 = 0, SUMFNY2 = 0, S = 0;
  double RXMEAN = 0, RYMEAN = 0, FNXMEAN = 0, FNYMEAN = 0, DIMEAN = 0;
  Vec1<double, 3> ENTR;
  int KENT1 = 0, KENT2 = 0;
  double STDXP = 0, STDYP = 0, SF = 0;  // STDEV of X part, of Y part, SF

  // Plot menu state
  int IPLOT = 0, IXNEG = 0, IYNEG = 0;

  // Models of slots 7 to 10 (not part of the numbers above)
  UserModelHook USERM;

  // A limit on the number of model evaluations of the whole run, for
  // harnesses that must end every run quickly whatever iteration limits
  // are typed (0: no limit, the program's own setting). FITFUN counts in
  // EVALS and throws EvaluationLimit once EVAL_LIMIT is passed.
  std::int64_t EVAL_LIMIT = 0;
  std::int64_t EVALS = 0;
};

// Loop bounds that never pass the capacities of the arrays, whatever N
// and NP hold.
inline int obs_count(const Problem& P) { return P.N < 0 ? 0 : P.N > MAXOBS ? MAXOBS : P.N; }
inline int par_count(const Problem& P) { return P.NP < 0 ? 0 : P.NP > MAXPAR ? MAXPAR : P.NP; }

// Start-up initialisation, once after the data reader: the copies of the
// data as read, print defaults, ILM = 0, ITOLW = 0, ICH5 = 0, convergence
// defaults, NF = 1, NP = 2, NOUT = 0, A1 = 0.1, A2 = 1, A3..A10 = 1.0E-10.
void startup_init(Problem& P);
// MAXD .. EPS3 to their defaults; nothing else (ILM keeps its value).
void convergence_defaults(Problem& P);
// IPRDAT = 0, IDQUIET = 1, IDPRT = 0, INODEM = 0, IPRIT = 0.
void print_defaults(Problem& P);
// Menu 3 choice 0: YD, XA, YCALC, SIGXI, SIGYI from the data as read; ILN = 0.
void restore_input_data(Problem& P);
// Menu-3 entry: DOF = N - NP + NOUT (integers), RDF = 1/DOF. Returns false
// when DOF is 0; RDF is then set to 0 so that no infinity spreads into the
// statistics (the caller tells the user).
bool degrees_of_freedom(Problem& P);

}  // namespace drelk

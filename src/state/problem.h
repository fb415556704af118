// The one problem state of a run: observations, model, settings, menu
// answers, the work areas of the numerical routines and the kept results
// of the last fit. Every number starts at 0; the data reader and the
// start-up initialisation fill it.
//
// How to read the fields below. Names are the method's own: they tie the
// code to the formulas and to the printed records. Arrays are indexed
// from 1; an observation array holds its capacity of entries (MAXOBS,
// or the --max-observations value given at start-up) of which 1..N are
// meaningful, a parameter array MAXPAR entries of which 1..NP are. No
// field is reset unless the comment says who resets it: every value
// (menu answers and flags included) keeps what it was last given, across
// menu passes and across fits, and several menus depend on that. "Set by"
// names the part of the program that writes a field, "read by" the parts
// whose behaviour or output depends on it.
#pragma once

#include <cstdint>
#include <string>

#include "util/array1.h"
#include "util/workers.h"

namespace drelk {

// Evaluator of the user-defined models of function slots 7 to 10; absent
// when no models file is in use. Returns false when the slot has no model.
// Installed by UserModels::install (src/usermodels) when --models names
// a file; read by FITFUN (slots 7 to 10) and by the input listing, which
// prints a slot's expression. All three members stay null otherwise.
struct UserModelHook {
  // value = f(x; A1..A10) for NF = slot; returns false if the slot is empty.
  bool (*eval)(const void* ctx, int slot, double x, const double* a, double* value) = nullptr;
  // The expression text of a slot (nullptr when the slot has no model).
  const char* (*text)(const void* ctx, int slot) = nullptr;
  const void* ctx = nullptr;
  // The name of parameter k (1..NP) of a slot's model, or nullptr when the
  // model does not name it (it is then Ak). Read by the result writers
  // only; the fit never sees a name.
  const char* (*param_name)(const void* ctx, int slot, int k) = nullptr;
  // As eval, on the evaluator of one worker (0 .. workers - 1): each
  // worker of a parallel loop has an evaluator of its own. nullptr, or
  // fewer evaluators than workers, keeps user models on the serial loops.
  bool (*eval_on)(const void* ctx, int worker, int slot, double x, const double* a,
                  double* value) = nullptr;
  // As eval_on for two evaluations at once, value[j] = f(x[j]; aj), with
  // the values of two calls of eval_on; nullptr: one call of eval_on each.
  bool (*eval_pair_on)(const void* ctx, int worker, int slot, const double* x, const double* a0,
                       const double* a1, double* value) = nullptr;
  int workers = 0;
};

struct Problem {
  // Every observation array of the default capacity (MAXOBS), all 0.
  Problem() = default;
  // Every observation array sized for `capacity` observations, all 0,
  // without taking and clearing the default capacity first: the state of
  // a library fit, sized to its own observations.
  explicit Problem(int capacity);

  // Problem description
  // N: number of observations, 0 to the capacity (MAXOBS for layouts 1
  // and 2 and 100 for layouts 3 and 4, or the --max-observations value).
  // Set once by the data reader; read by every loop over the data.
  int N = 0;
  // TITLE: first line of the data file, blank-padded or cut to 78
  // characters. Set by the data reader; printed by the choice log, the
  // input listing, the residual tables, the results file and the plots.
  std::string TITLE = std::string(78, ' ');  // always exactly 78 characters
  // NF: fitting function number (1 polynomial, 2 and 3 sums of
  // exponentials, 4 rational, 5 power law, 7..10 user models; any other
  // value evaluates the polynomial). Set by menu 2's function sub-menu
  // (6 log-transforms YD and asks again) and reset to 1 by menu 1 answer 1;
  // read by FITFUN and the listing.
  int NF = 0;
  // NP: total number of parameters, 1 to MAXPAR (menu 2 refuses others).
  // NOUT: number of fixed parameters, 0 to MAXPAR. Set by menu 2 answers
  // 2 and 3, NP = 2 and NOUT = 0 by menu 1 answer 1; read by every kernel
  // and the engine. N - NP + NOUT is the degrees of freedom.
  int NP = 0;
  int NOUT = 0;
  // IOUT(1..NOUT): indices (1..NP) of the parameters held fixed during a
  // fit: a zero row and column in the system matrix apart from the
  // diagonal, hence a zero increment and a standard deviation of 0. Set by
  // menu 2 answer 3.
  IntPar IOUT;
  // A(1..NP): the parameters A1..A10 of y = f(x; A). Starting values from
  // menu 2 answer 4 (1.0E-25 added to each), replaced by the fitted values
  // after every fit (LINFIT leaves the PW line, DEMGLS the last applied
  // step even when it fails); the kernels perturb and restore them.
  ParArray A;
  // ITYPE: the data layout 1..4 chosen at menu 0; set and read only by the
  // data reader.
  int ITYPE = 0;  // menu 0 answer
  // DATA_FILE: set by the data reader; read by the JSON writer, which
  // names it and never writes over it.
  std::string DATA_FILE;  // the data file's name as opened

  // Observation arrays
  // Working data, what a fit uses. XA: current x; the engine replaces it
  // by the adjusted abscissae (after the Deming phase and in every general
  // iteration), menu 3 answers 0 and 3 restore it from XD. YD: current y;
  // ln(YIN) after the NF = 6 transformation, restored by menu 3 answer 0.
  // SIGXI, SIGYI: the standard deviations in use (data reader: 1 in layout
  // 1, as read + 1.0E-36 in layouts 2 and 3, 1/sqrt(weight + 1.0E-36) in
  // layout 4); menu 3 answers 0, 3, 4, 5 and the re-weighting replace them.
  ObsArray XA, YD, SIGXI, SIGYI;
  // The data as read: start-up copies of XA, YD, SIGXI, SIGYI, never
  // changed afterwards. Every restoration copies from them; LINFIT, the
  // residuals (RX = XD - XA) and the tables read them.
  ObsArray XD, YIN, SIGXIN, SIGYIN;
  // YCALC: the y column handed to a fit (start-up copy of YD; YIN after
  // menu 3 answer 3; the model at XA under general weighting with XIY != 0)
  // and, after an iterative fit, the model values at XA (residual
  // statistics). VX, VY: variances of x and y used for weighting; WX, WY:
  // their weights, always 1/VX and 1/VY. Set by the weighting step (VX =
  // SIGXI**2 unless IWT = 5, when the general weighting set VX and SIGXI
  // follows) and by the re-weighting. RATIO: SIGYI/SIGXI per point, scratch
  // of menu 3 answer 4 and of the LAMBDA record of the results file.
  ObsArray YCALC, VX, VY, WX, WY, RATIO;

  // Convergence settings (menu 1A)
  // MAXD: at most MAXD + 1 Deming steps (default 10). MAXG: at most
  // MAXG + 1 general iterations (ITER 0..MAXG) before "N0 CONVERGENCE",
  // and at most MAXG + 1 re-weighting passes per iteration (default 36);
  // MAXG = 0 also keeps the results file's S from the residuals. MAXDO,
  // MAXGO: the base values 10 and 36 from which menu 1A answer 6 derives
  // MAXD = MAXDO/G and MAXG = MAXGO/G (truncated); nothing else changes
  // them.
  int MAXD = 0, MAXG = 0, MAXDO = 0, MAXGO = 0;
  // EPS: Deming parameter limit on |DA/A| and on sum |DA| (1.0E-6). EPS1:
  // general-method limit on |DA/A| (1.0E-8). G: convergence factor, every
  // increment is G*CINV*BVEC (1.0; not checked against 0 < G < 1.5). FAC:
  // relative step of every numerical derivative (1.0E-4; menu 1A refuses
  // 0). EPS2: limit on sum |ASDA| (1.0E-9). EPS3: limit on RELCH, the
  // relative change of S (1.0E-10). All ten from MAXD to EPS3 are set
  // together by convergence_defaults (start-up, menu 1A answer 10); read
  // by the engine, the kernels and the tolerances block of the listing.
  double EPS = 0, EPS1 = 0, G = 0, FAC = 0, EPS2 = 0, EPS3 = 0;
  // ILM: Levenberg-Marquardt damping of the Deming steps, 1 on, 0 off
  // (menu 1A answer 5 stores any integer). Set to 0 at start-up only.
  int ILM = 0;

  // Print settings (menu 1B)
  // IPRDAT: 1 prints the input of every fit (dispatch) and the parameters
  // at every general iteration (engine); acts only when exactly 1.
  // IDQUIET: 1 Deming printing off, 0 on (menu 1B answer 2 sets 0; menu 1
  // answer 1 sets 1). IDPRT: 1 once Deming printing was asked for; the
  // menu-3 entry then clears INODEM. INODEM: 1 skips the Deming phase;
  // set by menu 1B answer 3 and by the engine after every Deming phase,
  // cleared by menu 5 and by the menu-3 entry when IDPRT = 1. IPRIT: 1
  // prints every iteration of the engine (menu 1B answer 4; menu 1
  // answer 1 sets 0). The five together are the print defaults.
  int IPRDAT = 0, IDQUIET = 0, IDPRT = 0, INODEM = 0, IPRIT = 0;

  // Weighting settings (menus 3 and 4)
  // SIGX, SIGY: the constant standard deviations of menu 3 answer 3, with
  // 1.0E-35 added; logged and repeated by the tables and the results file.
  double SIGX = 0, SIGY = 0;
  // LAMBDA(1): ratio of the y to the x variance for the PW line, set by
  // menu 3 answer 3 ((SIGY/SIGX)**2) and answer 4 (RATIO(2)**2), and again
  // by the results file when the ratios are constant. LAMBDA(2): the GM
  // ratio SVV/SUU written by LINFIT.
  Vec1<double, 2> LAMBDA;
  // The general weighting of menu 3 answer 5: for each point
  // VX = (|x|**(2*XIX) + UX**2 + 1.0E-20) * PX**2, or PX**2 + UX**2 when
  // XIX = 0, and the same for y with the model value. UX, UY: additive
  // error terms; PX, PY: proportional constants (1.0E-35 added); XIX, XIY:
  // exponents of |x| and |y|. Entered by general_weighting.
  double UX = 0, UY = 0, PX = 0, PY = 0, XIX = 0, XIY = 0;
  // Their squares and doubled exponents (UX2 = UX*UX ... XIX2 = 2*XIX),
  // formed at entry and used by the set-up and the engine's re-weighting.
  double UX2 = 0, UY2 = 0, PX2 = 0, PY2 = 0, XIX2 = 0, XIY2 = 0;
  // ISAMEW: 1 when x and y carry the same weighting, so the weighted plots
  // 4 to 6 are not drawn. Set by the general weighting (PX = PY and XIX =
  // XIY) and, for every other weighting, by the plot menu (the sums of the
  // first four SIGXI and SIGYI equal).
  int ISAMEW = 0;

  // Menu answers and derived values
  // The latest answers to menus 1, 1A, 1B and 2, as typed (logged to
  // DRKOUTC); only the menu that reads one acts on it.
  int ICH1 = 0, ICH1A = 0, ICH1B = 0, ICH2 = 0;
  // IWT: the latest menu 3 answer, the weighting choice (2 current sigmas,
  // 3 constant sigmas, 4 constant ratio, 5 general weighting, which also
  // switches the engine's re-weighting on). ISOL: the solution method, set
  // to 2 at every menu 3 answer and then to the menu 4 answer (1 straight
  // line only, 2 Deming and general, 3 both). Read by the dispatch, the
  // engine, the tables, the results file and the plots.
  int IWT = 0, ISOL = 0;
  // DOF = N - NP + NOUT (formed in integers) and RDF = 1/DOF, at every
  // menu-3 entry; RDF = 0 when DOF = 0. RDF scales every standard
  // deviation (engine, LINFIT, residual statistics).
  double DOF = 0, RDF = 0;
  // ILN: 1 while the note "NAT. LOG. TRANSFORM OF Y DATA" is shown at the
  // menu-3 entry (set by NF = 6, cleared by the function sub-menu with
  // another current NF and by menu 3 answer 0). ISTL: 1 when the last fit
  // set-up asked for the PW/GM straight lines (menu 4 with NF = 1, NP = 2,
  // NOUT = 0, IWT 3 or 4, ISOL != 2), so the dispatch runs LINFIT and the
  // results file repeats its blocks; 0 after menu 3 answers 2 and 5. IDWM:
  // 1 when IWT = 4, else 2, set before menu 4; passed to LINFIT as NSOL,
  // the number of lines (PW only, or PW and GM). KRW: re-weighting pass
  // counter of the current general iteration; zeroed by the general
  // weighting and by every general iteration, left for the results file,
  // which reports non-convergence when KRW > MAXG. ILIST: destination of
  // the fixed-parameter notes, 0 or 1 console, 2 the results file (set by
  // the listing, the dispatch and the results file). ITOLW: 1 once the
  // tolerances block was written to DRKOUTF; cleared at start-up and by
  // menu 1 answer 2, so the next report repeats it.
  int ILN = 0, ISTL = 0, IDWM = 0, KRW = 0, ILIST = 0, ITOLW = 0;
  // ICH5 is set by menu 5 (0 at start-up). ICORR is set by the results
  // file: 1 when SUMFNX2 and SUMFNY2 both exceed 1E-20, so the two
  // correlation coefficients are written. LOPT: 0 LINFIT computes and
  // prints on the console (dispatch), 1 it prints its kept results to
  // DRKOUTF (results file, which sets it back to 0).
  int ICH5 = 0;   // last menu 5 answer
  int ICORR = 0;  // correlation lines written to the results file
  int LOPT = 0;   // straight-line output option handed to LINFIT

  // Work areas of the model kernels
  // RX, RY: x and y residuals per point. SSCALC leaves those of the
  // adjusted abscissae (RX = XD - XN, RY = YD - f(XN), 0 when y is exact);
  // the residual statistics replace them after a fit (RX = XD - XA, RY =
  // YD - YCALC) for the tables, plots and results file. XN: the abscissae
  // after one Newton adjustment towards the curve (SSCALC); the engine
  // copies them into XA.
  ObsArray RX, RY, XN;
  // SSX, SSY: the x and y parts of the weighted sum of squares of the last
  // SSCALC, sum WX*RX**2 and sum WY*RY**2 (printed as S(X), S(Y)).
  double SSX = 0, SSY = 0;
  // XF: the abscissa at which FITFUN evaluates the model; every caller sets
  // it first. DERXE leaves FM, FP (the model one x step below and above
  // XF) and HX (that step, >= 0), which SSCALC uses for the curvature.
  double XF = 0, FM = 0, FP = 0, HX = 0;  // model cell and DERXE results
  // SSSTEP moves A(IP1) by M1*DA1 and A(IP2) by M2*DA2 and leaves the x
  // part of S in SXP; the general phase sets IP1, IP2, DA1, DA2 (the
  // difference steps H) before each call.
  int IP1 = 0, IP2 = 0;                   // SSSTEP perturbation cells
  double DA1 = 0, DA2 = 0, SXP = 0;

  // Engine results kept after each engine call
  // ITD: Deming step counter, 0..MAXD, zeroed at every menu-3 entry (the
  // damping sets it to MAXD to end the phase after a slow step). ITER:
  // general iterations completed, MAXG + 1 when the limit was hit (the
  // results file then prints "N0 CONVERGENCE"). IERR: 1 when the last
  // engine call failed (singular system, no convergence, failed
  // re-weighting, a user model without a value); the dispatch zeroes it
  // and goes back to menu 2 on 1.
  int ITD = 0, ITER = 0, IERR = 0;
  // SXE, SYE: S(X) and S(Y) of the last solved step (set by STPSOL);
  // SXYE: S(X) + S(Y) of the last step built (on entry to a step it still
  // holds the S of the previous step). Printed by RESOUT; the results file
  // sets S from SXE + SYE.
  double SXE = 0, SYE = 0, SXYE = 0;
  // DA: increments of the last solved step (A moves by -DA). SDA, RSDA:
  // standard deviations and relative standard deviations of the
  // parameters (0 for fixed ones; RSDA keeps its old value for A = 0).
  // ASDA: sensitivities (A/S)*(dS/dA); the Deming phase stores them with
  // the opposite sign, which the general phase's early-end test relies on.
  ParArray DA, SDA, RSDA, ASDA;
  // CORM: parameter correlation matrix (1 on the diagonal and 0 elsewhere
  // where a standard deviation is 0). All of these are replaced by every
  // engine call, also a failed one, and read by RESOUT, the dispatch and
  // the results file.
  Matrix CORM;

  // Residual statistics of the last successful iterative fit
  // Set by residual_stats after every successful engine call (a straight
  // line only or a failed fit leaves them); read by menu 5, the tables,
  // the results file and the plots. FNX = RX/SIGXI and FNY = RY/SIGYI:
  // weighted residuals; FNX2, FNY2 their squares; SI = FNX2 + FNY2; DI =
  // +-sqrt(SI), the composite residual, signed by RY + (df/dx)*RX.
  ObsArray FNX, FNY, FNX2, FNY2, SI, DI;
  // SUMFNX2, SUMFNY2: sums of FNX2 and FNY2. S: their sum, the weighted
  // sum of squares; the results file replaces it by SXE + SYE when MAXG
  // is not 0, and later S blocks show that value.
  double SUMFNX2 = 0, SUMFNY2 = 0, S = 0;
  // Means of RX, RY, FNX, FNY and DI (0 with no observations).
  double RXMEAN = 0, RYMEAN = 0, FNXMEAN = 0, FNYMEAN = 0, DIMEAN = 0;
  // ENTR(K): negative entropy measure 1 - H/ln N of the shares of the
  // squared weighted residuals, K = 1 x part, 2 y part, 3 both; 0 for
  // perfectly even shares, 1 when one point carries all (0 when N < 2).
  // KENT1..KENT2: the parts computed (2..2 when SUMFNX2 < 1E-30, 1..1 when
  // SUMFNY2 < 1E-30, else 1..3; both 0 before the first fit, which prints
  // the heading alone).
  Vec1<double, 3> ENTR;
  int KENT1 = 0, KENT2 = 0;
  // sqrt(RDF*SUMFNX2), sqrt(RDF*SUMFNY2) and SF = sqrt(S*RDF); menu 5
  // answer 5 recomputes them with the current RDF and S.
  double STDXP = 0, STDYP = 0, SF = 0;  // STDEV of X part, of Y part, SF

  // Plot menu state
  // IPLOT: the last plot choice as typed (negative: also to DRKOUTR).
  // IXNEG, IYNEG: 1 when the first four SIGXI (SIGYI) add up to less than
  // 1E-9, so the plots of that residual are not drawn. Set by every pass
  // of the plot menu, read only there.
  int IPLOT = 0, IXNEG = 0, IYNEG = 0;

  // Models of slots 7 to 10 (not part of the numbers above)
  // Set by the driver through UserModels::install when --models is given.
  UserModelHook USERM;

  // The workers the kernels may spread their per-observation terms over
  // (nullptr, or one of size 1: every loop on the calling thread). Set by the driver
  // from --threads; the results never depend on it.
  Workers* WORKERS = nullptr;

  // A limit on the number of model evaluations of the whole run, for
  // harnesses that must end every run quickly whatever iteration limits
  // are typed (0: no limit, the program's own setting). FITFUN counts in
  // EVALS and throws EvaluationLimit once EVAL_LIMIT is passed.
  // EVAL_LIMIT is set by the driver from SessionOptions::eval_limit (the
  // fuzz and reliability harnesses); the program never sets it.
  std::int64_t EVAL_LIMIT = 0;
  std::int64_t EVALS = 0;

  // ACCURATE: the general method takes the gradient of S by extrapolated
  // central differences, (4*g(h/2) - g(h))/3, in every iteration instead of
  // the central difference g(h). Set by the driver from --accurate; the
  // input listing and the results reports then carry one record saying so.
  bool ACCURATE = false;

  // TRUST_REGION: the general method is the trust-region variant, which
  // converges from poor starts (engine/trust_region.cpp): steps that
  // minimise a quadratic model of S within a region, S with every adjusted
  // abscissa at the minimum of its own distance, a step where the model
  // has no value rejected, not a stop; the Deming steps under it are
  // shortened until S does not grow. Set by the driver from --trust-region;
  // the input listing and the results reports then carry one record saying
  // so. False: the general method as it always was.
  bool TRUST_REGION = false;
};

// The capacity of the observation arrays (151 unless sized at start-up).
inline int obs_capacity(const Problem& P) { return P.XA.capacity(); }

// Every observation array of Problem, in the order declared (what
// size_observations and Problem(capacity) size).
inline constexpr ObsArray Problem::*const OBSERVATION_ARRAYS[] = {
    &Problem::XA,    &Problem::YD,     &Problem::SIGXI,  &Problem::SIGYI, &Problem::XD,
    &Problem::YIN,   &Problem::SIGXIN, &Problem::SIGYIN, &Problem::YCALC, &Problem::VX,
    &Problem::VY,    &Problem::WX,     &Problem::WY,     &Problem::RATIO, &Problem::RX,
    &Problem::RY,    &Problem::XN,     &Problem::FNX,    &Problem::FNY,   &Problem::FNX2,
    &Problem::FNY2,  &Problem::SI,     &Problem::DI};

// Sizes every observation array of P for cap observations, all 0: once
// at start-up, before the data file is read.
void size_observations(Problem& P, int cap);

// Loop bounds that never pass the capacities of the arrays, whatever N
// and NP hold: N (NP) clamped to 0..capacity (0..MAXPAR). They change
// nothing in the state.
inline int obs_count(const Problem& P) {
  const int cap = obs_capacity(P);
  return P.N < 0 ? 0 : P.N > cap ? cap : P.N;
}
inline int par_count(const Problem& P) { return P.NP < 0 ? 0 : P.NP > MAXPAR ? MAXPAR : P.NP; }

// Start-up initialisation, once after the data reader: the copies of the
// data as read, print defaults, ILM = 0, ITOLW = 0, ICH5 = 0, convergence
// defaults, NF = 1, NP = 2, NOUT = 0, A1 = 0.1, A2 = 1, A3..A10 = 1.0E-10.
// Leaves XD, YIN, SIGXIN, SIGYIN and YCALC(1..N) as copies of XA, YD,
// SIGXI, SIGYI, YD; everything else keeps its value.
void startup_init(Problem& P);
// MAXD .. EPS3 to their defaults; nothing else (ILM keeps its value).
void convergence_defaults(Problem& P);
// IPRDAT = 0, IDQUIET = 1, IDPRT = 0, INODEM = 0, IPRIT = 0.
void print_defaults(Problem& P);
// Menu 3 choice 0: YD, XA, YCALC, SIGXI, SIGYI from the data as read; ILN = 0.
// (YCALC gets the restored YD.) Weights, variances and A are untouched.
void restore_input_data(Problem& P);
// Menu-3 entry: DOF = N - NP + NOUT (integers), RDF = 1/DOF. Returns false
// when DOF is 0; RDF is then set to 0 so that no infinity spreads into the
// statistics (the caller tells the user).
bool degrees_of_freedom(Problem& P);

}  // namespace drelk

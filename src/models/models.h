// The model library and the numerical kernels that evaluate it: FITFUN,
// the central-difference derivatives DERXE and DERPAR, and the adjusted
// weighted sum of squares SSCALC / SSSTEP. All of them work on the shared
// cells of the problem state (XF, FM, FP, HX, XN, RX, RY, SSX, SSY, IP1,
// IP2, DA1, DA2, SXP) and allocate nothing.
#pragma once

#include <span>

#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// A user-defined model (slots 7 to 10) gave a value that is not finite;
// the fit in progress is abandoned and the user goes back to menu 2.
struct ModelValueError {
  int slot;
  double x;
};

// The run has used up the model evaluations Problem::EVAL_LIMIT allows;
// no fit catches it, the whole run ends (see run_session's options).
struct EvaluationLimit {};

// f(XF; A) for the current NF (any NF other than 2..10 is the polynomial).
// Counts EVALS when EVAL_LIMIT is set; NF = 2 or 3 with an exponent out of
// range prints its message and stops the run; slots 7 to 10 go through
// USERM (ModelValueError on a value that is not finite; an empty slot
// prints "BAD FUNCTION CHOICE" and gives 0). Changes nothing
// else in the state.
double FITFUN(Problem& P, Io& io);

// False where FITFUN would stop the run: an exponent of the sums of
// exponentials (NF = 2, 3) outside -200..200 at X with the current A.
bool model_defined_at(const Problem& P, double X);

// df/dx at XF = XARR(I) by central differences; leaves FM, FP, HX; XF is
// restored. A zero abscissa with no later non-zero XARR(J) stops the run
// with "ERROR IN DERXE".
void DERXE(Problem& P, Io& io, const ObsArray& XARR, double& DYDX, int I);

// DFDA(K) = df/dA(K) at XF for every parameter that is not fixed; the
// entries of fixed parameters are left as they were. A is restored exactly.
void DERPAR(Problem& P, Io& io, ParArray& DFDA);

// The Newton adjustment of observation I's abscissa from XA(I) towards
// the point of the curve nearest to (XD(I), YD(I)) in the weighted
// distance WXI*(XD - X)**2 + WYI*(YD - f(X))**2, with the weights WXI, WYI
// and the current parameters. DELTA is the move of the abscissa, F1 the
// model value at XA(I) + DELTA. The step never increases the distance: a
// denominator that is not positive is replaced by the Gauss-Newton one,
// and a step that goes uphill is halved. Uses the scratch cells XF, FM,
// FP, HX; reads only observation I.
struct Adjustment {
  double DELTA;
  double F1;
};
Adjustment ADJUST(Problem& P, Io& io, int I, double WXI, double WYI);

// One Newton adjustment of every abscissa: XN, RX, RY, SSX, SSY.
// With ADJUST's step from XA(I) for every I: XN(I) =
// XA(I) + DELTA, RX(I) = XD(I) - XN(I), RY(I) = YD(I) - f(XN(I)) (0 when
// WY/WX >= 1.0E20); SSX = sum WX*RX**2, SSY = sum WY*RY**2. XA is not
// changed; XF, FM, FP, HX are left by the last point.
void SSCALC(Problem& P, Io& io, const ObsArray& WX, const ObsArray& WY);

// SSCALC with A(IP1) moved by M1*DA1 and A(IP2) by M2*DA2 (fixed
// parameters unmoved), the working weights P.WX, P.WY; SXP = SSX.
void SSSTEP(Problem& P, Io& io, int M1, int M2);

// One sum of a batch: the cells SSSTEP reads (IP1, IP2, DA1, DA2) with its
// multipliers, and the x and y parts of S it gives.
struct SumSpec {
  int IP1 = 1, IP2 = 1;
  double DA1 = 0.0, DA2 = 0.0;
  int M1 = 0, M2 = 0;
  double SSX = 0.0, SSY = 0.0;
};

// The sums of a batch, each as SSSTEP computes it after setting its cells,
// independent of one another: every SSX, SSY is that of the SSSTEP calls
// one after the other in batch order, whatever the workers, and so are
// the cells left afterwards (IP1, IP2, DA1, DA2, SSX, SSY, SXP, XN, RX,
// RY, XF, FM, FP, HX: those of the last sum). keep (if not null)
// receives the adjusted abscissae XN of the first sum. scratch holds the
// terms of the sums while the workers form them (at least two per sum;
// without it the batch runs on the calling thread).
void SSBATCH(Problem& P, Io& io, std::span<SumSpec> batch, ObsArray* keep,
             std::span<double> scratch = {});

}  // namespace drelk

// The checks made on every fit of the general method before it is
// reported (see engine/verdict.h), and their records.
#include <cmath>

#include "engine/engine.h"
#include "models/models.h"

namespace drelk {

namespace {

// Machine epsilon of the sums, as the step check states it.
constexpr double EPSM = 2.2E-16;
// The adjustment check allows this relative excess over the distance of
// the curve at the data abscissa, and this absolute one (0 <= 0).
constexpr double ADJ_REL = 1.0E-8;
constexpr double ADJ_TINY = 1.0E-300;

bool is_fixed(const Problem& P, int I) {
  const int NOUT = P.NOUT > MAXPAR ? MAXPAR : P.NOUT;
  for (int L = 1; L <= NOUT; ++L)
    if (P.IOUT(L) == I) return true;
  return false;
}

// 1. Every diagonal element of the inverse curvature matrix is positive
// and finite.
void check_curvature(const Problem& P, const EngineState& E, Verdict& V) {
  const int NP = par_count(P);
  for (int I = 1; I <= NP; ++I) {
    const double D = E.CINV(I, I);
    if (!(D > 0.0 && std::isfinite(D))) {
      V.curvature_parameter = I;
      return;
    }
  }
}

// 2. No adjusted point is farther from its observation than the curve at
// the observation's own abscissa.
void check_adjustment(Problem& P, Io& io, Verdict& V) {
  const int N = obs_count(P);
  for (int K = 1; K <= N; ++K) {
    // A sum of exponentials out of its range at the data abscissa would
    // stop the run: no comparison for this observation.
    if (!model_defined_at(P, P.XD(K))) continue;
    double FA = 0.0, FD = 0.0;
    try {
      P.XF = P.XA(K);
      FA = FITFUN(P, io);
      P.XF = P.XD(K);
      FD = FITFUN(P, io);
    } catch (const ModelValueError&) {
      // A user model without a value at the data abscissa offers no
      // comparison for this observation.
      continue;
    }
    const double EX = P.XD(K) - P.XA(K);
    const double EA = P.YD(K) - FA;
    const double ED = P.YD(K) - FD;
    const double DADJ = P.WX(K) * (EX * EX) + P.WY(K) * (EA * EA);
    const double DOWN = P.WY(K) * (ED * ED) * (1.0 + ADJ_REL) + ADJ_TINY;
    if (!(DADJ <= DOWN)) {
      if (V.adjustment_count == 0) V.adjustment_observation = K;
      V.adjustment_count = V.adjustment_count + 1;
    }
  }
}

// 3 and 4. At the final parameters: S, then for each free parameter the
// sums at +-D and +-D/2, with D = h (D = h/2 when every iteration used the
// extrapolated gradient, which already took steps h and h/2).
void check_steps_and_accuracy(Problem& P, Io& io, EngineState& E, Verdict& V) {
  const int NP = par_count(P);
  P.IP1 = 1;
  P.IP2 = 1;
  P.DA1 = 0.0;
  P.DA2 = 0.0;
  SSSTEP(P, io, 0, 0);
  const double S = P.SSX + P.SSY;

  ParArray GR;  // extrapolated gradient, 0 for fixed parameters
  for (int I = 1; I <= NP; ++I) {
    GR(I) = 0.0;
    if (is_fixed(P, I)) continue;
    const double H = std::fabs(P.A(I) * P.FAC + 1.0E-50);
    const double D = P.ACCURATE ? 0.5 * H : H;
    // The sums are formed as the gradient of the iteration forms them:
    // x and y parts apart.
    P.IP1 = I;
    P.IP2 = I;
    P.DA2 = 0.0;
    P.DA1 = D;
    SSSTEP(P, io, 1, 0);
    const double SXP = P.SXP, SYP = P.SSY;
    SSSTEP(P, io, -1, 0);
    const double SXM = P.SXP, SYM = P.SSY;
    P.DA1 = 0.5 * D;
    SSSTEP(P, io, 1, 0);
    const double SXPH = P.SXP, SYPH = P.SSY;
    SSSTEP(P, io, -1, 0);
    const double SXMH = P.SXP, SYMH = P.SSY;

    if (V.step_parameter == 0 &&
        !(std::fabs((SXP + SYP) + (SXM + SYM) - 2.0 * S) > 1.0E3 * EPSM * S)) {
      V.step_parameter = I;
      V.step_size = D;
    }

    const double G1 = 0.5 * (SYP - SYM + SXP - SXM) / D;
    const double G2 = 0.5 * (SYPH - SYMH + SXPH - SXMH) / (0.5 * D);
    GR(I) = (4.0 * G2 - G1) / 3.0;
  }

  // One Newton correction with the fit's own inverse curvature matrix.
  V.accuracy = 0.0;
  V.accuracy_parameter = 0;
  for (int I = 1; I <= NP; ++I) {
    double DELTA = 0.0;
    if (!is_fixed(P, I))
      for (int J = 1; J <= NP; ++J) DELTA = DELTA + E.CINV(I, J) * GR(J);
    V.error[static_cast<std::size_t>(I - 1)] = DELTA;
    if (is_fixed(P, I) || P.A(I) == 0.0) continue;
    const double REL = std::fabs(DELTA / P.A(I));
    if (V.accuracy_parameter == 0 || !(REL <= V.accuracy)) {
      V.accuracy = REL;
      V.accuracy_parameter = I;
    }
  }
}

}  // namespace

void CHKFIT(Problem& P, Io& io, EngineState& E) {
  Verdict& V = E.VERDICT;
  V = Verdict{};
  V.checked = true;
  V.accurate = P.ACCURATE;
  check_curvature(P, E, V);
  check_adjustment(P, io, V);
  try {
    check_steps_and_accuracy(P, io, E, V);
  } catch (const ModelValueError&) {
    // A user model without a value next to the final parameters: the
    // steps and the accuracy cannot be checked; the fit stands as found.
    V.step_parameter = 0;
    V.accuracy_parameter = 0;
  }
}

const char* check_key(Check c) {
  switch (c) {
    case Check::Curvature:
      return "curvature";
    case Check::Adjustment:
      return "adjustment";
    case Check::Step:
      return "step";
    case Check::Accuracy:
      return "accuracy";
  }
  return "";
}

const char* check_failure_text(Check c) {
  switch (c) {
    case Check::Curvature:
      return "CURVATURE MATRIX NOT POSITIVE DEFINITE: S IS NOT AT A MINIMUM";
    case Check::Adjustment:
      return "ADJUSTED POINTS FARTHER FROM THEIR DATA THAN THE CURVE AT THE DATA X";
    case Check::Step:
      return "A PARAMETER STEP CHANGES S ONLY WITHIN ROUNDING";
    case Check::Accuracy:
      return "FEWER THAN FOUR SIGNIFICANT DIGITS OF THE PARAMETERS ARE RIGHT";
  }
  return "";
}

const char* check_advice_text(Check c) {
  switch (c) {
    case Check::Curvature:
      return "TRY OTHER STARTING VALUES; THE STANDARD DEVIATIONS ARE NOT VALID";
    case Check::Adjustment:
      return "TRY OTHER STARTING VALUES, OR MORE ITERATIONS (MENU 1A #2)";
    case Check::Step:
      return "SET A LARGER FAC (MENU 1A #7); STANDARD DEVIATIONS ARE NOT VALID";
    case Check::Accuracy:
      return "RUN WITH --accurate, OR SET A SMALLER FAC (MENU 1A #7)";
  }
  return "";
}

void write_verdict(Io& io, Unit u, const Verdict& V) {
  static const Layout ACCUR("(5X,'GRADIENT OF S BY EXTRAPOLATED DIFFERENCES (--accurate)'/)");
  static const Layout WCURV(
      "(5X,'*** WARNING: ',A/9X,'DIAGONAL OF THE INVERSE NOT POSITIVE AT PARAMETER',I3/9X,"
      "'TO DO: ',A/)");
  static const Layout WADJ(
      "(5X,'*** WARNING: ',A/9X,'OBSERVATIONS:',I5,', THE FIRST IS NUMBER',I5/9X,'TO DO: ',A/)");
  static const Layout WSTEP(
      "(5X,'*** WARNING: ',A/9X,'PARAMETER',I3,' WITH ITS STEP',1P,E10.2/9X,'TO DO: ',A/)");
  static const Layout WACC(
      "(5X,'*** WARNING: ',A/9X,'ESTIMATED RELATIVE ERROR',1P,E10.2,' OF PARAMETER',I3/9X,"
      "'TO DO: ',A/)");
  if (!V.checked) return;
  if (V.accurate) io.write(u, ACCUR);
  if (V.failed(Check::Curvature))
    io.write(u, WCURV, {check_failure_text(Check::Curvature), V.curvature_parameter,
                        check_advice_text(Check::Curvature)});
  if (V.failed(Check::Adjustment))
    io.write(u, WADJ, {check_failure_text(Check::Adjustment), V.adjustment_count,
                       V.adjustment_observation, check_advice_text(Check::Adjustment)});
  if (V.failed(Check::Step))
    io.write(u, WSTEP, {check_failure_text(Check::Step), V.step_parameter, V.step_size,
                        check_advice_text(Check::Step)});
  if (V.failed(Check::Accuracy))
    io.write(u, WACC, {check_failure_text(Check::Accuracy), V.accuracy, V.accuracy_parameter,
                       check_advice_text(Check::Accuracy)});
}

}  // namespace drelk

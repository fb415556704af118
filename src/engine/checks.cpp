// The checks made on every fit of the general method before it is
// reported (see engine/verdict.h), and their records.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <string>

#include "engine/curvature.h"
#include "engine/engine.h"
#include "engine/trust_region.h"
#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

namespace {

using kernels::is_fixed;

// Machine epsilon of the sums, as the step check states it.
constexpr double EPSM = 2.2E-16;
// The adjustment check allows this relative excess over the distance of
// the curve at the data abscissa, and this absolute one (0 <= 0).
constexpr double ADJ_REL = 1.0E-8;
constexpr double ADJ_TINY = 1.0E-300;

// 1. No negative curvature that the difference steps resolve (see
// engine/curvature.h): the inverse curvature matrix scaled by the steps
// H(I) = difference_step(P, E, I) of the curvature and by S. The resolution is
// the larger of 1E3*EPSM, what check 3 asks of a step, and CURV_REL of
// the largest scaled curvature: the sums at moved parameters take a
// single Newton step of each adjusted abscissa, whose error enters the
// second differences at about FAC**2 relative to the curvature (measured
// 2E-6 of the largest on an ill-conditioned quadratic at x = 100..110).
constexpr double CURV_REL = 1.0E-5;
void check_curvature(const Problem& P, const EngineState& E, Verdict& V) {
  const int NP = par_count(P);
  IntPar FREE;
  ParArray H;
  int NFREE = 0;
  for (int I = 1; I <= NP; ++I) {
    H(I) = difference_step(P, E, I);
    if (!is_fixed(P, I)) FREE(++NFREE) = I;
  }
  const CurvatureFinding f = classify_curvature(E.CINV, FREE, NFREE, H, E.SCUR, 1.0E3 * EPSM, CURV_REL);
  V.curvature_parameter = f.parameter;
  V.curvature_direction = f.direction;
  V.curvature_condition = f.condition;
}

// Whether observation K's adjusted point is farther from it than the
// curve at its own abscissa, from the model values FA at XA(K) and FD at
// XD(K).
bool adjusted_farther(const Problem& P, int K, double FA, double FD) {
  const double EX = P.XD(K) - P.XA(K);
  const double EA = P.YD(K) - FA;
  const double ED = P.YD(K) - FD;
  const double DADJ = P.WX(K) * (EX * EX) + P.WY(K) * (EA * EA);
  const double DOWN = P.WY(K) * (ED * ED) * (1.0 + ADJ_REL) + ADJ_TINY;
  return !(DADJ <= DOWN);
}

// The observations of one task of the adjustment check on the workers.
constexpr int ADJ_CHUNK = 1024;

// Check 2 on the pure kernels (on the workers when there are any): each
// observation is compared on its own, the count and the first failing
// observation gathered afterwards. False when some evaluation at an
// adjusted abscissa meets a condition with a message: the serial loop
// then runs from the start and acts on it.
bool adjustment_on_kernels(Problem& P, Workers* W, Verdict& V) {
  const int N = obs_count(P);
  const int tasks = (N + ADJ_CHUNK - 1) / ADJ_CHUNK;
  std::atomic<int> count{0}, first{INT_MAX};
  std::atomic<bool> fault_seen{false};
  auto task = [&](int t, int worker) {
    const kernels::Model m = kernels::model_of(P, worker);
    const int lo = 1 + t * ADJ_CHUNK;
    const int hi = std::min(N, lo + ADJ_CHUNK - 1);
    int n = 0, at = INT_MAX;
    for (int K = lo; K <= hi; ++K) {
      // Out of the exponent's range at the data abscissa, or a user model
      // without a value at either abscissa: no comparison for this
      // observation.
      kernels::Fault fault = kernels::Fault::None;
      const double FD = kernels::value(m, P.A, P.XD(K), fault);
      if (fault != kernels::Fault::None) continue;
      const double FA = kernels::value(m, P.A, P.XA(K), fault);
      if (fault == kernels::Fault::NoValue) continue;
      if (fault != kernels::Fault::None) {
        fault_seen.store(true, std::memory_order_relaxed);
        return;
      }
      if (adjusted_farther(P, K, FA, FD)) {
        if (n == 0) at = K;
        ++n;
      }
    }
    count.fetch_add(n, std::memory_order_relaxed);
    int cur = first.load(std::memory_order_relaxed);
    while (at < cur && !first.compare_exchange_weak(cur, at, std::memory_order_relaxed)) {
    }
  };
  kernels::run_tasks(W, tasks, task);
  if (fault_seen.load()) return false;
  // XF where the serial loop leaves it: at the last abscissa it evaluated.
  const kernels::Model m = kernels::model_of(P, 0);
  for (int K = N; K >= 1; --K) {
    if (!model_defined_at(P, P.XD(K))) continue;
    kernels::Fault fault = kernels::Fault::None;
    kernels::value(m, P.A, P.XA(K), fault);
    P.XF = fault == kernels::Fault::NoValue ? P.XA(K) : P.XD(K);
    break;
  }
  if (count.load() > 0) {
    if (V.adjustment_count == 0) V.adjustment_observation = first.load();
    V.adjustment_count = V.adjustment_count + count.load();
  }
  return true;
}

// 2. No adjusted point is farther from its observation than the curve at
// the observation's own abscissa.
void check_adjustment(Problem& P, Io& io, Verdict& V) {
  const int N = obs_count(P);
  if (N >= 1 && kernels::parallel_model(P, 1)) {
    Workers* W = kernels::parallel_workers(P);
    if (N < 2 * ADJ_CHUNK) W = nullptr;
    const Verdict before = V;
    if (adjustment_on_kernels(P, W, V)) return;
    V = before;
  }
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
    if (adjusted_farther(P, K, FA, FD)) {
      if (V.adjustment_count == 0) V.adjustment_observation = K;
      V.adjustment_count = V.adjustment_count + 1;
    }
  }
}

// The x and y parts of S with one parameter at +-D and +-D/2.
struct StepSums {
  double SXP = 0, SYP = 0, SXM = 0, SYM = 0, SXPH = 0, SYPH = 0, SXMH = 0, SYMH = 0;
};

// The step test of parameter I and its extrapolated gradient GR(I).
void step_check(int I, double S, double D, const StepSums& T, ParArray& GR, Verdict& V) {
  if (V.step_parameter == 0 &&
      !(std::fabs((T.SXP + T.SYP) + (T.SXM + T.SYM) - 2.0 * S) > 1.0E3 * EPSM * S)) {
    V.step_parameter = I;
    V.step_size = D;
  }
  const double G1 = 0.5 * (T.SYP - T.SYM + T.SXP - T.SXM) / D;
  const double G2 = 0.5 * (T.SYPH - T.SYMH + T.SXPH - T.SXMH) / (0.5 * D);
  GR(I) = (4.0 * G2 - G1) / 3.0;
}

double step_of(const Problem& P, const EngineState& E, int I) {
  const double H = difference_step(P, E, I);
  return P.ACCURATE ? 0.5 * H : H;
}

// The sums of the step and accuracy checks as one batch of independent
// sums (evaluated concurrently where the workers allow), then the checks
// in parameter order: the same numbers as the sums one after the other.
void steps_from_batch(Problem& P, Io& io, EngineState& E, Verdict& V, ParArray& GR) {
  const int NP = par_count(P);
  SumSpec* SUM = E.SUMS.data();
  int NS = 0;
  SUM[NS++] = SumSpec{1, 1, 0.0, 0.0, 0, 0};
  for (int I = 1; I <= NP; ++I) {
    if (is_fixed(P, I)) continue;
    const double D = step_of(P, E, I);
    SUM[NS++] = SumSpec{I, I, D, 0.0, 1, 0};
    SUM[NS++] = SumSpec{I, I, D, 0.0, -1, 0};
    SUM[NS++] = SumSpec{I, I, 0.5 * D, 0.0, 1, 0};
    SUM[NS++] = SumSpec{I, I, 0.5 * D, 0.0, -1, 0};
  }
  SSBATCH(P, io, std::span<SumSpec>(SUM, static_cast<std::size_t>(NS)), nullptr, E.BATCH);
  const double S = SUM[0].SSX + SUM[0].SSY;
  NS = 1;
  for (int I = 1; I <= NP; ++I) {
    GR(I) = 0.0;
    if (is_fixed(P, I)) continue;
    StepSums T;
    T.SXP = SUM[NS].SSX, T.SYP = SUM[NS++].SSY;
    T.SXM = SUM[NS].SSX, T.SYM = SUM[NS++].SSY;
    T.SXPH = SUM[NS].SSX, T.SYPH = SUM[NS++].SSY;
    T.SXMH = SUM[NS].SSX, T.SYMH = SUM[NS++].SSY;
    step_check(I, S, step_of(P, E, I), T, GR, V);
  }
}

// The same sums one after the other, each check as soon as its sums are
// there (so that a user model failing half-way leaves the checks of the
// parameters before it).
void steps_one_by_one(Problem& P, Io& io, const EngineState& E, Verdict& V, ParArray& GR) {
  const int NP = par_count(P);
  P.IP1 = 1;
  P.IP2 = 1;
  P.DA1 = 0.0;
  P.DA2 = 0.0;
  SSSTEP(P, io, 0, 0);
  const double S = P.SSX + P.SSY;
  for (int I = 1; I <= NP; ++I) {
    GR(I) = 0.0;
    if (is_fixed(P, I)) continue;
    const double D = step_of(P, E, I);
    // The sums are formed as the gradient of the iteration forms them:
    // x and y parts apart.
    StepSums T;
    P.IP1 = I;
    P.IP2 = I;
    P.DA2 = 0.0;
    P.DA1 = D;
    SSSTEP(P, io, 1, 0);
    T.SXP = P.SXP, T.SYP = P.SSY;
    SSSTEP(P, io, -1, 0);
    T.SXM = P.SXP, T.SYM = P.SSY;
    P.DA1 = 0.5 * D;
    SSSTEP(P, io, 1, 0);
    T.SXPH = P.SXP, T.SYPH = P.SSY;
    SSSTEP(P, io, -1, 0);
    T.SXMH = P.SXP, T.SYMH = P.SSY;
    step_check(I, S, D, T, GR, V);
  }
}

// 3 and 4. At the final parameters: S, then for each free parameter the
// sums at +-D and +-D/2, with D = h (D = h/2 when every iteration used the
// extrapolated gradient, which already took steps h and h/2).
void check_steps_and_accuracy(Problem& P, Io& io, EngineState& E, Verdict& V) {
  const int NP = par_count(P);
  ParArray GR;  // extrapolated gradient, 0 for fixed parameters
  bool done = false;
  // With an evaluation limit every evaluation counts in order: one by one.
  if (P.EVAL_LIMIT == 0) {
    try {
      steps_from_batch(P, io, E, V, GR);
      done = true;
    } catch (const ModelValueError&) {
      // Found again, in order, below.
      V.step_parameter = 0;
      V.step_size = 0.0;
    }
  }
  if (!done) steps_one_by_one(P, io, E, V, GR);
  // The trust-region method's own gradient where it has one: exact at
  // adjusted abscissae that sit at the minima of their distances.
  if (V.trust_region && E.HAVE_GRADIENT)
    for (int I = 1; I <= NP; ++I) GR(I) = is_fixed(P, I) ? 0.0 : E.GRADIENT(I);

  // One Newton correction with the fit's own inverse curvature matrix.
  V.accuracy = 0.0;
  V.accuracy_parameter = 0;
  for (int I = 1; I <= NP; ++I) {
    double DELTA = 0.0;
    if (!is_fixed(P, I))
      for (int J = 1; J <= NP; ++J) DELTA = DELTA + E.CINV(I, J) * GR(J);
    V.error[static_cast<std::size_t>(I - 1)] = DELTA;
    if (is_fixed(P, I) || P.A(I) == 0.0) continue;
    // Relative to the parameter, or under the trust-region method to its
    // scale where the parameter is smaller (near 0; see EngineState::HSCALE).
    const double REL = std::fabs(DELTA) / std::fmax(std::fabs(P.A(I)), E.HSCALE(I));
    if (V.accuracy_parameter == 0 || !(REL <= V.accuracy)) {
      V.accuracy = REL;
      V.accuracy_parameter = I;
    }
  }
}

// The inverse of the symmetric matrix C over the free parameters
// FREE(1..N) into INV (by Gauss-Jordan elimination with partial pivoting,
// silent); false when a pivot vanishes.
bool invert_free(const Matrix& C, const IntPar& FREE, int N, Matrix& INV) {
  Matrix W;
  for (int I = 1; I <= N; ++I)
    for (int J = 1; J <= N; ++J) {
      W(I, J) = C(FREE(I), FREE(J));
      INV(I, J) = (I == J) ? 1.0 : 0.0;
    }
  for (int K = 1; K <= N; ++K) {
    int PIV = K;
    for (int I = K + 1; I <= N; ++I)
      if (std::fabs(W(I, K)) > std::fabs(W(PIV, K))) PIV = I;
    if (!(std::fabs(W(PIV, K)) > 0.0) || !std::isfinite(W(PIV, K))) return false;
    for (int J = 1; J <= N; ++J) {
      std::swap(W(K, J), W(PIV, J));
      std::swap(INV(K, J), INV(PIV, J));
    }
    const double D = W(K, K);
    for (int J = 1; J <= N; ++J) {
      W(K, J) /= D;
      INV(K, J) /= D;
    }
    for (int I = 1; I <= N; ++I) {
      if (I == K) continue;
      const double F = W(I, K);
      if (F == 0.0) continue;
      for (int J = 1; J <= N; ++J) {
        W(I, J) -= F * W(K, J);
        INV(I, J) -= F * INV(K, J);
      }
    }
  }
  return true;
}

// 5. The curvature matrix of S formed again at the final parameters, as
// the general step forms it but with the steps H(I)/10, and the standard
// deviations from its inverse, sqrt(|CINV(I,I)*F2COV|), against those
// reported. Only for a fit of the default method whose standard deviations
// are all positive; nothing the reports print is moved.
void check_sd(Problem& P, Io& io, EngineState& E, Verdict& V) {
  const int NP = par_count(P);
  IntPar FREE;
  ParArray H;
  int N = 0;
  for (int I = 1; I <= NP; ++I) {
    H(I) = 0.1 * difference_step(P, E, I);
    if (is_fixed(P, I)) continue;
    if (!(P.SDA(I) > 0.0) || !std::isfinite(P.SDA(I))) return;
    FREE(++N) = I;
  }
  if (N == 0 || !(E.F2COV > 0.0)) return;
  SumSpec* SUM = E.SUMS.data();
  int NS = 0;
  SUM[NS++] = SumSpec{1, 1, 0.0, 0.0, 0, 0};
  for (int K = 1; K <= N; ++K) {
    const int I = FREE(K);
    SUM[NS++] = SumSpec{I, I, H(I), 0.0, 1, 0};
    SUM[NS++] = SumSpec{I, I, H(I), 0.0, -1, 0};
    for (int L = K + 1; L <= N; ++L) {
      const int J = FREE(L);
      SUM[NS++] = SumSpec{I, J, H(I), H(J), 1, 1};
      SUM[NS++] = SumSpec{I, J, H(I), H(J), -1, -1};
    }
  }
  SSBATCH(P, io, std::span<SumSpec>(SUM, static_cast<std::size_t>(NS)), nullptr, E.BATCH);
  const double SX0 = SUM[0].SSX, SY0 = SUM[0].SSY;
  ParArray SXP, SYP, SXM, SYM;
  Matrix SXP2, SYP2, SXM2, SYM2, C;
  NS = 1;
  for (int K = 1; K <= N; ++K) {
    const int I = FREE(K);
    SXP(I) = SUM[NS].SSX, SYP(I) = SUM[NS++].SSY;
    SXM(I) = SUM[NS].SSX, SYM(I) = SUM[NS++].SSY;
    for (int L = K + 1; L <= N; ++L) {
      const int J = FREE(L);
      SXP2(I, J) = SUM[NS].SSX, SYP2(I, J) = SUM[NS++].SSY;
      SXM2(I, J) = SUM[NS].SSX, SYM2(I, J) = SUM[NS++].SSY;
    }
  }
  // The second differences of the general step, term for term.
  for (int K = 1; K <= N; ++K) {
    const int I = FREE(K);
    C(I, I) = (SYP(I) + SYM(I) + SXP(I) + SXM(I) - 2.0 * SY0 - 2.0 * SX0) / (H(I) * H(I));
    for (int L = K + 1; L <= N; ++L) {
      const int J = FREE(L);
      const double TY = SYP(I) - SYP2(I, J) - SYM2(I, J) + SYM(I) + SYP(J) + SYM(J) - 2.0 * SY0;
      const double TX = SXP(I) - SXP2(I, J) - SXM2(I, J) + SXM(I) + SXP(J) + SXM(J) - 2.0 * SX0;
      C(I, J) = -0.5 * (TY + TX) / (H(I) * H(J));
      C(J, I) = C(I, J);
    }
  }
  Matrix INV;
  if (!invert_free(C, FREE, N, INV)) return;
  for (int K = 1; K <= N; ++K) {
    const int I = FREE(K);
    const double SD = std::sqrt(std::fabs(INV(K, K) * E.F2COV));
    const double CHANGE = std::fabs(SD - P.SDA(I)) / P.SDA(I);
    if (V.sd_parameter == 0 || !(CHANGE <= V.sd_change)) {
      V.sd_parameter = I;
      V.sd_value = P.SDA(I);
      V.sd_smaller = SD;
      V.sd_change = CHANGE;
    }
  }
}

}  // namespace

void CHKFIT(Problem& P, Io& io, EngineState& E) {
  Verdict& V = E.VERDICT;
  V = Verdict{};
  V.checked = true;
  V.accurate = P.ACCURATE;
  V.trust_region = E.TR_END != TrustEnd::None;
  V.trust_end = E.TR_END;
  check_curvature(P, E, V);
  check_adjustment(P, io, V);
  // Under the trust-region method also an adjusted point across a pole of
  // the curve from its data: the curve at the data x, on the other branch,
  // may lie as far from the point as the wrong branch does, so the test
  // above passes it.
  if (V.trust_region) {
    int first = 0;
    V.adjustment_poles = trust_region_poles(P, io, first);
    if (V.adjustment_poles > 0) {
      if (V.adjustment_count == 0 || first < V.adjustment_observation)
        V.adjustment_observation = first;
      V.adjustment_count = V.adjustment_count + V.adjustment_poles;
    }
  }
  try {
    check_steps_and_accuracy(P, io, E, V);
  } catch (const ModelValueError&) {
    // A user model without a value next to the final parameters: the
    // steps and the accuracy cannot be checked; the fit stands as found.
    V.step_parameter = 0;
    V.accuracy_parameter = 0;
  }
  // The trust-region method's covariance does not come from differences
  // of S; a failed curvature or step check already says that the standard
  // deviations are not valid.
  if (!V.trust_region && !V.failed(Check::Curvature) && !V.failed(Check::Step)) {
    try {
      check_sd(P, io, E, V);
    } catch (const ModelValueError&) {
      V.sd_parameter = 0;
    }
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
    case Check::Sd:
      return "sd";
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
    case Check::Sd:
      return "THE STANDARD DEVIATIONS DEPEND ON THE DIFFERENCE STEP";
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
    case Check::Sd:
      return "RUN WITH --trust-region OR A SMALLER FAC (MENU 1A #7)";
  }
  return "";
}

std::string check_advice_for(Check c, const SettingNames& names) {
  const std::string max_general = std::string("(") + names.max_general + ")";
  const std::string fac = std::string("(") + names.fac + ")";
  switch (c) {
    case Check::Curvature:
      return check_advice_text(c);
    case Check::Adjustment:
      return "TRY OTHER STARTING VALUES, OR MORE ITERATIONS " + max_general;
    case Check::Step:
      return "SET A LARGER FAC " + fac + "; STANDARD DEVIATIONS ARE NOT VALID";
    case Check::Accuracy:
      return "RUN WITH --accurate, OR SET A SMALLER FAC " + fac;
    case Check::Sd:
      return "RUN WITH --trust-region OR A SMALLER FAC " + fac;
  }
  return "";
}

bool check_of_key(std::string_view key, Check& c) {
  for (Check k : ALL_CHECKS)
    if (key == check_key(k)) {
      c = k;
      return true;
    }
  return false;
}

const char* trust_end_text(TrustEnd t) {
  switch (t) {
    case TrustEnd::None:
      return "";
    case TrustEnd::SChange:
      return "THE RELATIVE FALL OF S IS BELOW ITS TOLERANCE";
    case TrustEnd::Steps:
      return "THE SCALED STEP IS BELOW ITS TOLERANCE";
    case TrustEnd::Gradient:
      return "THE SCALED GRADIENT OF S VANISHES";
    case TrustEnd::Region:
      return "THE TRUST REGION IS TOO SMALL TO MOVE S";
    case TrustEnd::Limit:
      return "THE ITERATION LIMIT MAXG IS REACHED";
  }
  return "";
}

const char* trust_end_key(TrustEnd t) {
  switch (t) {
    case TrustEnd::None:
      return "";
    case TrustEnd::SChange:
      return "s_change";
    case TrustEnd::Steps:
      return "steps";
    case TrustEnd::Gradient:
      return "gradient";
    case TrustEnd::Region:
      return "region";
    case TrustEnd::Limit:
      return "limit";
  }
  return "";
}

void write_verdict(Io& io, Unit u, const Verdict& V) {
  static const Layout ACCUR("(5X,'GRADIENT OF S BY EXTRAPOLATED DIFFERENCES (--accurate)'/)");
  static const Layout WCURV(
      "(5X,'*** WARNING: ',A/9X,'DIAGONAL OF THE INVERSE NOT POSITIVE AT PARAMETER',I3/9X,"
      "'TO DO: ',A/)");
  static const Layout WCURD(
      "(5X,'*** WARNING: ',A/9X,'NEGATIVE CURVATURE, MOSTLY ALONG PARAMETER',I3/9X,"
      "'TO DO: ',A/)");
  static const Layout NCOND(
      "(5X,'NOTE: CURVATURE MATRIX ILL-CONDITIONED, CONDITION',1P,E10.2/11X,"
      "'ITS FLATTEST DIRECTION IS WITHIN THE RESOLUTION OF THE DIFFERENCE STEPS'/)");
  static const Layout TREG("(5X,'GENERAL METHOD WITH A TRUST REGION (--trust-region): ',A/)");
  static const Layout WADJ(
      "(5X,'*** WARNING: ',A/9X,'OBSERVATIONS:',I5,', THE FIRST IS NUMBER',I5/9X,'TO DO: ',A/)");
  static const Layout WSTEP(
      "(5X,'*** WARNING: ',A/9X,'PARAMETER',I3,' WITH ITS STEP',1P,E10.2/9X,'TO DO: ',A/)");
  static const Layout WACC(
      "(5X,'*** WARNING: ',A/9X,'ESTIMATED RELATIVE ERROR',1P,E10.2,' OF PARAMETER',I3/9X,"
      "'TO DO: ',A/)");
  if (!V.checked) return;
  if (V.accurate) io.write(u, ACCUR);
  if (V.trust_region) io.write(u, TREG, {trust_end_text(V.trust_end)});
  if (V.failed(Check::Curvature))
    io.write(u, V.curvature_direction ? WCURD : WCURV,
             {check_failure_text(Check::Curvature), V.curvature_parameter,
              check_advice_text(Check::Curvature)});
  else if (V.curvature_condition > 0.0)
    io.write(u, NCOND, {V.curvature_condition});
  static const Layout WPOLE(
      "(5X,'*** WARNING: ',A/9X,'OBSERVATIONS:',I5,', THE FIRST IS NUMBER',I5/9X,"
      "'OF THEM ACROSS A POLE OF THE CURVE FROM THEIR DATA X:',I5/9X,'TO DO: ',A/)");
  if (V.failed(Check::Adjustment) && V.adjustment_poles > 0)
    io.write(u, WPOLE, {check_failure_text(Check::Adjustment), V.adjustment_count,
                        V.adjustment_observation, V.adjustment_poles,
                        check_advice_text(Check::Adjustment)});
  else if (V.failed(Check::Adjustment))
    io.write(u, WADJ, {check_failure_text(Check::Adjustment), V.adjustment_count,
                       V.adjustment_observation, check_advice_text(Check::Adjustment)});
  if (V.failed(Check::Step))
    io.write(u, WSTEP, {check_failure_text(Check::Step), V.step_parameter, V.step_size,
                        check_advice_text(Check::Step)});
  if (V.failed(Check::Accuracy))
    io.write(u, WACC, {check_failure_text(Check::Accuracy), V.accuracy, V.accuracy_parameter,
                       check_advice_text(Check::Accuracy)});
  static const Layout WSD(
      "(5X,'*** WARNING: ',A/9X,'PARAMETER',I3,': SD',1P,E12.4,' WITH THE STEPS OF THE FIT,',"
      "E12.4,' WITH STEPS TEN TIMES SMALLER'/9X,'TO DO: ',A/)");
  if (V.failed(Check::Sd))
    io.write(u, WSD, {check_failure_text(Check::Sd), V.sd_parameter, V.sd_value, V.sd_smaller,
                      check_advice_text(Check::Sd)});
}

}  // namespace drelk

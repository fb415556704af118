// The model library and the per-observation kernels as pure functions:
// abscissa and parameters in, values out, no cell of the problem state
// written and no message. FITFUN is the model below plus the messages and
// the evaluation count; the parallel loops call these kernels on many
// observations at once and leave the cells afterwards as the serial loops
// do. A kernel that meets a condition with a message of its own (the
// exponent guard, a user model without a value, a zero abscissa without a
// scale) reports a Fault and the caller runs the serial code, which
// prints and stops exactly as it always did.
//
// The formulas are written once: FITFUN evaluates the models below, and
// DERXE, DERPAR and ADJUST run central_slope, central_parameter_slopes and
// newton_move with the serial evaluator (FITFUN and its messages), so the
// digits of the serial and the parallel loops agree by construction.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "state/problem.h"

namespace drelk::kernels {

enum class Fault : unsigned char {
  None = 0,
  Exponent,   // exponent argument outside -200..200 (NF = 2, 3)
  NoValue,    // a user model gave no finite value, or its slot is empty
  ZeroScale,  // DERXE: a zero abscissa and no non-zero one in the data
};

// What one evaluation reads besides the abscissa and the parameters.
struct Model {
  int NF = 1;
  int NP = 2;
  const UserModelHook* user = nullptr;
  int worker = 0;  // whose user-model evaluator to use
};

inline int capped(int NP) { return NP > MAXPAR ? MAXPAR : NP; }

// Whether parameter IP is one of the fixed IOUT(1..NOUT) (NOUT capped at
// the parameter vector).
inline bool is_fixed(int NOUT, const IntPar& IOUT, int IP) {
  NOUT = NOUT > MAXPAR ? MAXPAR : NOUT;
  for (int J = 1; J <= NOUT; ++J)
    if (IOUT(J) == IP) return true;
  return false;
}
inline bool is_fixed(const Problem& P, int IP) { return is_fixed(P.NOUT, P.IOUT, IP); }

// Horner's rule from the highest coefficient, A(K) = coef(K) for K =
// 1..NP (NP >= 1): the one form of the polynomial, on one value (V =
// double) or on the lanes of a vector, each lane with its own
// coefficients (the batches of sums; a lane's operations are the scalar
// ones).
template <typename V, typename Coef>
inline V horner(int NP, Coef&& coef, V X) {
  V Y = coef(NP);
  for (int I = NP - 1; I >= 1; --I) Y = Y * X + coef(I);
  return Y;
}

inline double polynomial(int NP, const ParArray& A, double X) {
  NP = capped(NP);
  if (NP < 1) return 0.0;
  return horner(NP, [&](int I) { return A(I); }, X);
}

// Sums of exponentials over the pairs (A(K-1), A(K)), K even:
// RATE = true:  A(K-1)*exp(-A(K)*X); RATE = false: A(K-1)*exp(-X/A(K)).
// The exponent argument T of one term, its guard, and the sum of the
// terms from their factors exp(-T) are written once here: the shared
// evaluations of a batch (kernels::SharedFactors) form the same factors
// and add them the same way, so their values agree bit for bit.
inline double exponent_argument(double AK, double X, bool RATE) { return RATE ? AK * X : X / AK; }
// Written so that a NaN argument fails the guard as well.
inline bool exponent_in_range(double T) { return T >= -200.0 && T <= 200.0; }
// The sum of the terms A(K-1)*E(K/2) for K = 2, 4, .., NP, in that order,
// with E(K/2) = exp(-T) of pair K.
inline double exponential_sum_of(int NP, const ParArray& A, const double* E) {
  NP = capped(NP);
  double Y = 0.0;
  for (int K = 2; K <= NP; K += 2) Y = Y + A(K - 1) * E[K / 2 - 1];
  return Y;
}

// On a failed guard K and T are those of the failing term.
inline double exponential_sum(int NP, const ParArray& A, double X, bool RATE, Fault& fault,
                              int& K_OUT, double& T_OUT) {
  NP = capped(NP);
  double E[MAXPAR / 2];
  for (int K = 2; K <= NP; K += 2) {
    const double T = exponent_argument(A(K), X, RATE);
    if (!exponent_in_range(T)) {
      fault = Fault::Exponent;
      K_OUT = K;
      T_OUT = T;
      return 0.0;
    }
    E[K / 2 - 1] = std::exp(-T);
  }
  return exponential_sum_of(NP, A, E);
}

inline double rational(int NP, const ParArray& A, double X) {
  double NUM = A(5);
  for (int I = 4; I >= 2; --I) NUM = NUM * X + A(I);
  NUM = NUM + 1.0;
  NP = capped(NP);
  double DEN = 0.0;
  if (NP >= 1) {
    DEN = A(NP);
    for (int I = NP - 1; I >= 6; --I) DEN = DEN * X + A(I);
  }
  return NUM / (DEN + 1.0E-35);
}

// A1 + A2*X**A3 from its factor XP = X**A3.
inline double power_law_of(const ParArray& A, double XP) { return A(1) + A(2) * XP; }
inline double power_law(const ParArray& A, double X) { return power_law_of(A, std::pow(X, A(3))); }

// f(X; A) for the model m, without any message: the pure part of FITFUN.
inline double value(const Model& m, const ParArray& A, double X, Fault& fault) {
  int K = 0;
  double T = 0.0;
  switch (m.NF) {
    case 2:
      return exponential_sum(m.NP, A, X, true, fault, K, T);
    case 3:
      return exponential_sum(m.NP, A, X, false, fault, K, T);
    case 4:
      return rational(m.NP, A, X);
    case 5:
      return power_law(A, X);
    case 7:
    case 8:
    case 9:
    case 10: {
      double v = 0.0;
      if (m.user == nullptr || m.user->eval_on == nullptr ||
          !m.user->eval_on(m.user->ctx, m.worker, m.NF, X, A.data(), &v) || !std::isfinite(v)) {
        fault = Fault::NoValue;
        return 0.0;
      }
      return v;
    }
    default:
      return polynomial(m.NP, A, X);
  }
}

// A user model (m.NF 7 to 10) at X[j] with the parameters Aj, j = 0, 1:
// V[j] as value() gives it, the two in one call of the model's evaluator
// when it has a call for two.
inline void user_value_pair(const Model& m, const ParArray& A0, const ParArray& A1,
                            const double* X, double* V, Fault& fault) {
  if (m.user == nullptr || m.user->eval_pair_on == nullptr) {
    V[0] = value(m, A0, X[0], fault);
    V[1] = value(m, A1, X[1], fault);
    return;
  }
  if (!m.user->eval_pair_on(m.user->ctx, m.worker, m.NF, X, A0.data(), A1.data(), V) ||
      !std::isfinite(V[0]) || !std::isfinite(V[1])) {
    fault = Fault::NoValue;
    V[0] = V[1] = 0.0;
  }
}

// Whether every evaluation of the current model can run on the kernels
// above, on any of `workers` workers: the models whose evaluations print
// at every call (NF = 5 with NP > 3, NP above 10, an empty user slot)
// stay on the serial loops, and so does a run with an evaluation limit
// (it counts every evaluation in order).
inline bool parallel_model(const Problem& P, int workers) {
  if (P.EVAL_LIMIT > 0 || P.NP > MAXPAR || P.NP < 1) return false;
  if (P.NF == 5) return P.NP <= 3;
  if (P.NF >= 7 && P.NF <= 10)
    return P.USERM.eval_on != nullptr && P.USERM.workers >= workers &&
           P.USERM.text != nullptr && P.USERM.text(P.USERM.ctx, P.NF) != nullptr;
  return true;
}

// The workers of the problem when there are at least two and the model
// runs on the kernels there; otherwise null (the loops run here).
inline Workers* parallel_workers(const Problem& P) {
  Workers* w = P.WORKERS;
  if (w == nullptr || w->size() < 2 || !parallel_model(P, w->size())) return nullptr;
  return w;
}

// A rough cost of one evaluation, in units of a polynomial's: what a loop
// must hold before spreading it over the workers pays.
inline int evaluation_cost(const Problem& P) {
  if (P.NF == 2 || P.NF == 3 || P.NF == 5) return 4;
  if (P.NF >= 7 && P.NF <= 10) return 8;
  return 1;
}

// Runs task(index, worker) for every index below count: on the workers,
// or here one after the other when there are none (worker 0).
template <typename F>
void run_tasks(Workers* W, int count, F& task) {
  if (W != nullptr) {
    W->run(count, TaskRef(task));
  } else {
    for (int t = 0; t < count; ++t) task(t, 0);
  }
}

inline Model model_of(const Problem& P, int worker) {
  return Model{P.NF, P.NP, &P.USERM, worker};
}

// The cells DERXE and ADJUST leave for the last observation.
struct Cells {
  double XF = 0, FM = 0, FP = 0, HX = 0;
};

// Leaves the cells in the problem state as the serial routines leave them.
inline void leave_cells(Problem& P, const Cells& c) {
  P.XF = c.XF;
  P.FM = c.FM;
  P.FP = c.FP;
  P.HX = c.HX;
}

// The slope from the values FM, FP one step HX below and above: a zero
// step (FAC = 0) has no difference quotient, the slope is then taken as
// 0 rather than 0/0. On one value or on lanes (see horner).
template <typename V>
inline V difference_slope(V FM, V FP, double HX) {
  return (HX == 0.0) ? V{} : (FP - FM) / (2.0 * HX);
}

// DERXE's central difference of the model in x at XF, written once for
// the serial routine and the pure kernel (their digits therefore agree by
// construction): the slope, with the model one step below (FM) and above
// (FP) and the last step HX. A zero XF borrows the scale of the next
// non-zero XARR(J), J = I+1..N, or, when there is none after it (a blank
// as the last observation), of the nearest one before it, J = I-1..1;
// only when every abscissa is zero is no_scale() called, and the slope is
// 0. value_at(x) evaluates the model at x.
template <typename ValueFn, typename NoScaleFn>
inline double central_slope(const ObsArray& XARR, int N, double FAC, int I, double XF,
                            double& FM, double& FP, double& HX, ValueFn&& value_at,
                            NoScaleFn&& no_scale) {
  for (int K = 1; K <= 2; ++K) {
    const double S = (K == 1) ? -1.0 : 1.0;  // (-1)**K
    double H = 0.0;
    if (XF == 0.0) {
      // A zero abscissa gives no relative step: borrow the scale of the
      // next non-zero abscissa after this observation, or else of the
      // nearest one before it.
      bool found = false;
      for (int J = (I < 0 ? 0 : I) + 1; J <= N; ++J) {
        if (XARR(J) != 0.0) {
          H = std::fabs(FAC * XARR(J));
          found = true;
          break;
        }
      }
      for (int J = (I - 1 < N ? I - 1 : N); !found && J >= 1; --J) {
        if (XARR(J) != 0.0) {
          H = std::fabs(FAC * XARR(J));
          found = true;
        }
      }
      if (!found) {
        no_scale();
        return 0.0;
      }
    }
    HX = (std::fabs(XF) * FAC + H) * S;
    const double F = value_at(XF + HX);
    if (K == 1) {
      FM = F;
    } else {
      FP = F;
    }
  }
  return difference_slope(FM, FP, HX);
}

// DERXE at XF = XARR(I) on the pure kernels: the slope DYDX, with FM, FP,
// HX in c (c.XF is left at XF). N is the count of observations the zero
// search may scan.
inline double slope(const Model& m, const ParArray& A, const ObsArray& XARR, int N, double FAC,
                    int I, double XF, Cells& c, Fault& fault) {
  c.XF = XF;
  return central_slope(
      XARR, N, FAC, I, XF, c.FM, c.FP, c.HX, [&](double x) { return value(m, A, x, fault); },
      [&] { fault = Fault::ZeroScale; });
}

// A parameter counts as at zero when |A| is at most ZERO_PARAMETER: 0
// itself and a start of 0 as menu 2 stores it (0 + 1.0E-25), where a step
// relative to the parameter would be lost in the rounding of the model.
constexpr double ZERO_PARAMETER = 1.0E-24;

// The size that the difference steps of parameter IP are relative to:
// A(IP) itself, or for a parameter at zero the typical size of the
// model's parameters, the largest |A(J)| of J = 1..NP (1 when every one is
// at zero).
inline double step_base(const ParArray& A, int NP, int IP) {
  if (!(std::fabs(A(IP)) <= ZERO_PARAMETER)) return A(IP);
  double T = 0.0;
  for (int J = 1; J <= capped(NP); ++J) T = std::fmax(T, std::fabs(A(J)));
  return T > ZERO_PARAMETER ? T : 1.0;
}

// DERPAR's central differences in the parameters, written once for the
// serial routine and the pure kernel: DFDA(IP) for every free IP = 1..NP,
// fixed entries untouched. Each A(IP) is moved by D = B*FAC, B =
// step_base (A(IP) itself unless it is at zero), down and up and restored
// exactly, also when value() throws; value() evaluates the model with the
// current A.
template <typename ValueFn>
inline void central_parameter_slopes(ParArray& A, int NP, int NOUT, const IntPar& IOUT,
                                     double FAC, ParArray& DFDA, ValueFn&& value_now) {
  NP = capped(NP);
  for (int IP = 1; IP <= NP; ++IP) {
    if (is_fixed(NOUT, IOUT, IP)) continue;
    double F1 = 0.0, F2 = 0.0, D = 0.0;
    const double BASE = step_base(A, NP, IP);
    for (int K = 1; K <= 2; ++K) {
      const double T = FAC * ((K == 1) ? -1.0 : 1.0);
      D = BASE * T;
      const double ASAVE = A(IP);
      A(IP) = A(IP) + D;
      double F = 0.0;
      try {
        F = value_now();
      } catch (...) {
        A(IP) = ASAVE;  // an abandoned fit keeps the parameters it reached
        throw;
      }
      if (K == 1) {
        F1 = F;
      } else {
        F2 = F;
      }
      A(IP) = ASAVE;
    }
    // As for DERXE: a zero step gives a derivative of 0, not 0/0.
    DFDA(IP) = (D == 0.0) ? 0.0 : (F2 - F1) / (2.0 * D);
  }
}

// DERPAR at X on the pure kernels. A is the caller's own copy (moved and
// restored exactly as DERPAR does).
inline void parameter_slopes(const Model& m, ParArray& A, int NP, int NOUT, const IntPar& IOUT,
                             double FAC, double X, ParArray& DFDA, Fault& fault) {
  central_parameter_slopes(A, NP, NOUT, IOUT, FAC, DFDA,
                           [&] { return value(m, A, X, fault); });
}

struct Adjusted {
  double DELTA = 0, F1 = 0;
};

// The slope of the model at an abscissa and what its central difference
// leaves: the x step HX and the model value FM one step below.
struct SlopeAt {
  double B = 0, HX = 0, FM = 0;
};

// ADJUST's Newton move of one abscissa XAI towards the point of the curve
// nearest to the observation (XDI, YO) in the weighted distance, with its
// guards, written once for the serial routine and the pure kernels (their
// digits therefore agree by construction). It is made of two parts that
// the batches of sums also call one after the other: newton_step, the
// step DELTA from the slope and the value F0 at XAI, and newton_settle,
// which takes the value F1 at XAI + DELTA and halves the step while it
// goes uphill.
// (No initial values: newton_step sets every field, and a batch keeps an
// array of them per observation that must cost nothing to declare.)
struct NewtonStep {
  double DELTA, F0, R, DCUR;
};

// The step for one value (V = double) or for the lanes of a vector of
// sums (see horner): B the slope, HX its step and FM the value one step
// below, F0 the value at XAI.
template <typename V>
inline void newton_step_of(double XAI, double XDI, double YO, double WXI, double WYI, V B,
                           double HX, V FM, V F0, V& DELTA, V& R, V& DCUR) {
  // Second derivative from the same step; a zero step (FAC = 0) gives
  // no curvature rather than 0/0.
  const V C2 = (HX == 0.0) ? V{} : 2.0 * (HX * B + FM - F0) / (HX * HX);
  R = YO - F0;
  V DEN = WXI + WYI * (B * B - R * C2);
  // A denominator that is not positive would head for a maximum of the
  // distance: the Gauss-Newton one, without the curvature term, is used.
  // Without a usable denominator (not positive, or not finite) the
  // abscissa is left where it is. (One value takes the branches; the
  // lanes select, each lane its own.)
  if constexpr (std::is_same_v<V, double>) {
    if (!(DEN > 0.0)) DEN = WXI + WYI * (B * B);
    DELTA = (!(DEN > 0.0) || !std::isfinite(DEN)) ? 0.0 : (WXI * (XDI - XAI) + WYI * R * B) / DEN;
  } else {
    DEN = DEN > 0.0 ? DEN : WXI + WYI * (B * B);
    const auto USABLE = (DEN > 0.0) & (DEN < std::numeric_limits<double>::infinity());
    DELTA = USABLE ? (WXI * (XDI - XAI) + WYI * R * B) / DEN : V{};
  }
  DCUR = WXI * ((XDI - XAI) * (XDI - XAI)) + WYI * (R * R);
}

inline NewtonStep newton_step(double XAI, double XDI, double YO, double WXI, double WYI,
                              const SlopeAt& s, double F0) {
  NewtonStep st;  // every field set below
  newton_step_of(XAI, XDI, YO, WXI, WYI, s.B, s.HX, s.FM, F0, st.DELTA, st.R, st.DCUR);
  st.F0 = F0;
  return st;
}

// MAXHALF: the most halvings of one step; UPHILL: the relative rise of
// the distance that counts as going uphill.
constexpr int MAXHALF = 60;
constexpr double UPHILL = 1.0E-8;
// Whether the abscissa XAI + DELTA, with the model value F1 there, is
// farther from the observation (XDI, YO) than the current distance DCUR.
// A template so that the batches of sums can ask it of several sums at
// once, in the lanes of a vector, with the same operations.
template <typename V>
inline auto step_farther(double XAI, double XDI, double YO, double WXI, double WYI, V DCUR,
                         V DELTA, V F1) {
  const V EX = XDI - (XAI + DELTA);
  const V EY = YO - F1;
  return WXI * (EX * EX) + WYI * (EY * EY) > DCUR * (1.0 + UPHILL);
}

// The step never goes uphill: while the new abscissa is farther from the
// observation than the current one, DELTA is halved (at most MAXHALF
// times, then the abscissa stays where it is). F1 is the value at
// XAI + st.DELTA; value_at(x) gives f(x) with the model cell moved to x,
// place(x) moves the cell without evaluating.
template <typename ValueFn, typename PlaceFn>
inline Adjusted newton_settle(double XAI, double XDI, double YO, double WXI, double WYI,
                              const NewtonStep& st, double F1, ValueFn&& value_at,
                              PlaceFn&& place) {
  double DELTA = st.DELTA;
  auto farther = [&](double delta, double f1) {
    return step_farther(XAI, XDI, YO, WXI, WYI, st.DCUR, delta, f1);
  };
  if (farther(DELTA, F1)) {
    int NHALF = 0;
    do {
      DELTA = 0.5 * DELTA;
      F1 = value_at(XAI + DELTA);
      ++NHALF;
    } while (NHALF < MAXHALF && farther(DELTA, F1));
    if (farther(DELTA, F1)) {
      DELTA = 0.0;
      place(XAI);
      F1 = st.F0;
    }
  }
  return {DELTA, F1};
}

// The whole move with the caller's evaluator: slope() gives df/dx at XAI
// with HX and FM; value_at(x) gives f(x) with the model cell moved to x;
// place(x) moves the cell without evaluating.
template <typename SlopeFn, typename ValueFn, typename PlaceFn>
inline Adjusted newton_move(double XAI, double XDI, double YO, double WXI, double WYI,
                            SlopeFn&& slope, ValueFn&& value_at, PlaceFn&& place) {
  const SlopeAt s = slope();
  const double F0 = value_at(XAI);
  const NewtonStep st = newton_step(XAI, XDI, YO, WXI, WYI, s, F0);
  const double F1 = value_at(XAI + st.DELTA);
  return newton_settle(XAI, XDI, YO, WXI, WYI, st, F1, value_at, place);
}

// ADJUST of observation I on the pure kernels. c receives the cells
// ADJUST leaves (XF, FM, FP, HX).
inline Adjusted adjust(const Model& m, const ParArray& A, const Problem& P, int N, int I,
                       double WXI, double WYI, Cells& c, Fault& fault) {
  const double XAI = P.XA(I);
  return newton_move(
      XAI, P.XD(I), P.YD(I), WXI, WYI,
      [&] {
        const double B = slope(m, A, P.XA, N, P.FAC, I, XAI, c, fault);
        return SlopeAt{B, c.HX, c.FM};
      },
      [&](double x) {
        c.XF = x;
        return value(m, A, x, fault);
      },
      [&](double x) { c.XF = x; });
}

// XN, RX and RY of observation I after its adjustment (DELTA, F1), as
// every form of SSCALC stores them: RY = 0 when y counts as exact, the
// whole misfit then stays in x.
// (No initial values, as for NewtonStep: terms_at sets every field.)
// On one value (V = double) or on lanes, as horner.
template <typename V>
struct TermsOf {
  V XN, RX, RY;
};
using Terms = TermsOf<double>;
// Whether y counts as exact beside x for the weights WXI, WYI.
inline bool exact_y(double WXI, double WYI) { return WYI / WXI >= 1.0E+20; }
template <typename V>
inline TermsOf<V> terms_at(double XAI, double XDI, double YDI, bool EXACT_Y, V DELTA, V F1) {
  TermsOf<V> t;
  t.XN = XAI + DELTA;
  t.RX = (XDI - XAI) - DELTA;
  t.RY = YDI - F1;
  if (EXACT_Y) t.RY = V{};
  return t;
}
inline Terms terms_of(const Problem& P, int I, double WXI, double WYI, double DELTA, double F1) {
  return terms_at(P.XA(I), P.XD(I), P.YD(I), exact_y(WXI, WYI), DELTA, F1);
}


// ------------------------------------------------------ shared evaluations
//
// The sums of one batch, and the evaluations of one observation in a
// Deming step, evaluate the model at the same few abscissae with parameter
// vectors that differ in one or two parameters. The expensive part of a
// value depends on the abscissa and one nonlinear parameter alone: the
// factor exp(-T) of each term of a sum of exponentials (its A(K)), X**A3
// of the power law. SharedFactors lists the distinct values each such
// parameter takes over the vectors; FactorsAt forms every factor once per
// abscissa and distinct value; a vector's value is then assembled from its
// factors by the model's own formula (exponential_sum_of, power_law_of),
// so it has the digits of value() bit for bit. The other models share
// nothing (kind None): their values come from value() itself.

enum class Sharing : unsigned char { None, Exponentials, Power };

struct SharedFactors {
  static constexpr int MAX_TERMS = MAXPAR / 2;
  // Distinct values of one nonlinear parameter; a set of vectors with more
  // shares nothing (kind falls back to None).
  static constexpr int MAX_VALUES = 8;
  Sharing kind = Sharing::None;
  bool RATE = true;  // NF = 2: T = A(K)*X; NF = 3: T = X/A(K)
  int terms = 0;     // factors of one value: the pairs of the sum, or 1
  int AK[MAX_TERMS] = {};     // the nonlinear parameter of each factor
  int count[MAX_TERMS] = {};  // its distinct values so far
  double value[MAX_TERMS][MAX_VALUES] = {};

  // Ready for the vectors of model m.
  void start(const Model& m) {
    terms = 0;
    kind = Sharing::None;
    if (m.NF == 2 || m.NF == 3) {
      kind = Sharing::Exponentials;
      RATE = m.NF == 2;
      terms = capped(m.NP) / 2;
      for (int t = 0; t < terms; ++t) AK[t] = 2 * t + 2;
    } else if (m.NF == 5) {
      kind = Sharing::Power;
      terms = 1;
      AK[0] = 3;
    }
    for (int t = 0; t < terms; ++t) count[t] = 0;
  }

  // Adds vector A: idx[t] receives the index of its value of factor t.
  // Values are told apart by their bits (0 and -0 divide differently).
  void add(const ParArray& A, unsigned char* idx) {
    for (int t = 0; t < terms && kind != Sharing::None; ++t) {
      const double v = A(AK[t]);
      int d = 0;
      while (d < count[t] && std::bit_cast<std::uint64_t>(value[t][d]) !=
                                 std::bit_cast<std::uint64_t>(v))
        ++d;
      if (d == count[t]) {
        if (d == MAX_VALUES) {
          kind = Sharing::None;
          return;
        }
        value[t][d] = v;
        ++count[t];
      }
      idx[t] = static_cast<unsigned char>(d);
    }
  }
};

// One factor: exp(-T) of the term with nonlinear parameter AK at X, or
// X**AK; false (and fault) when the exponent fails its guard.
inline bool factor(const SharedFactors& S, double AK, double X, double& out, Fault& fault) {
  if (S.kind == Sharing::Exponentials) {
    const double T = exponent_argument(AK, X, S.RATE);
    if (!exponent_in_range(T)) {
      fault = Fault::Exponent;
      return false;
    }
    out = std::exp(-T);
  } else {
    out = std::pow(X, AK);
  }
  return true;
}

// Every factor of S at one abscissa.
struct FactorsAt {
  double F[SharedFactors::MAX_TERMS][SharedFactors::MAX_VALUES];

  // False (and fault) when some factor fails its guard: some vector's
  // evaluation at X would stop there.
  bool form(const SharedFactors& S, double X, Fault& fault) {
    for (int t = 0; t < S.terms; ++t)
      for (int d = 0; d < S.count[t]; ++d)
        if (!factor(S, S.value[t][d], X, F[t][d], fault)) return false;
    return true;
  }

  // The value of vector A (added to S with indices idx) at this abscissa.
  double value_of(const SharedFactors& S, int NP, const ParArray& A,
                  const unsigned char* idx) const {
    if (S.kind == Sharing::Power) return power_law_of(A, F[0][idx[0]]);
    double E[SharedFactors::MAX_TERMS];
    for (int t = 0; t < S.terms; ++t) E[t] = F[t][idx[t]];
    return exponential_sum_of(NP, A, E);
  }

  // The value at this abscissa X of a vector A that was not added: a
  // factor whose parameter has the bits of value 0 of S is taken from
  // here, any other one is formed.
  double value_near(const SharedFactors& S, int NP, const ParArray& A, double X,
                    Fault& fault) const {
    double E[SharedFactors::MAX_TERMS];
    for (int t = 0; t < S.terms; ++t) {
      const double v = A(S.AK[t]);
      if (std::bit_cast<std::uint64_t>(v) == std::bit_cast<std::uint64_t>(S.value[t][0]))
        E[t] = F[t][0];
      else if (!factor(S, v, X, E[t], fault))
        return 0.0;
    }
    return S.kind == Sharing::Power ? power_law_of(A, E[0]) : exponential_sum_of(NP, A, E);
  }
};

}  // namespace drelk::kernels

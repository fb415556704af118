// The trust-region general method (--trust-region): a variant of the
// general method that converges from poor starts.
//
// S is taken as a function of the parameters alone: every adjusted
// abscissa X(K) sits at the minimum of its own weighted distance
//   d(K) = WX(K)*(XD(K) - X)**2 + WY(K)*(YD(K) - f(X; A))**2,
// reached by Newton moves (each one never uphill) repeated until the
// abscissa no longer moves, started from the last converged abscissa and
// from the data x, the one of lower distance kept. At
// such abscissae the gradient of S is the partial derivative at fixed X
// (the envelope theorem),
//   g(J) = -2 * sum WY(K)*R(K)*df/dA(J) at X(K),   R(K) = YD(K) - f(X(K)),
// and the model matrix of each step is the Gauss-Newton matrix of the
// effective residuals R(K)/sqrt(V(K)), V(K) = 1/WY(K) + f'(X(K))**2/WX(K):
//   M(I,J) = 2 * sum df/dA(I)*df/dA(J)/V(K),
// positive semidefinite. Each step p minimises the quadratic model
// S + g.p + p.M.p/2 within the region |D p| <= DELTA, D the column scale
// of M (each D(J) the largest sqrt(M(J,J)) seen so far), by the
// Levenberg-Marquardt form (M + PAR*D**2) p = -g with PAR from Moré's
// safeguarded Newton iteration on |D p(PAR)| = DELTA. The step is taken
// when S falls by at least 1E-4 of the predicted fall, and the region is
// shrunk or grown by the ratio of the actual to the predicted fall (the
// update of MINPACK's lmder). A step at which the model has no value
// anywhere it is evaluated counts as a ratio of minus infinity: the region
// shrinks tenfold and the step is tried again, shorter.
//
// The covariance at the end point is that of the Jacobian of the effective
// residuals, 2*RDF*S*M**-1 (M singular there: the fit ends singular); one
// general step of the default method gives the increments shown, and the
// final statistics and the checks follow as for every fit, the accuracy
// check with this method's gradient and the adjustment check counting
// abscissae across a pole as well.
#include "engine/trust_region.h"

#include <cmath>

#include "engine/general_step.h"
#include "models/kernels.h"
#include "models/models.h"

namespace drelk {

namespace {

using kernels::is_fixed;

constexpr double EPSM = 2.2E-16;
// Newton moves of one abscissa at most, halvings of one move at most, and
// the relative move below which an abscissa counts as converged.
constexpr int MAXADJ = 50;
constexpr int MAXHALF = 60;
constexpr double XMOVE = 1.0E-13;
// A Deming step is halved at most this often before the Deming phase ends
// where it is (near its own fixed point, which is not the minimum of S,
// a Deming step may no longer lower S at all).
constexpr int MAXDEMHALF = 10;
// The first region is FACTOR times the scaled size of the start.
constexpr double FACTOR = 100.0;
// A step is taken when S falls by at least this share of its predicted fall.
constexpr double ACCEPT = 1.0E-4;
// A relative change of S within rounding (as the step check of a fit
// counts it).
constexpr double FLATS = 1.0E3 * 2.2E-16;
// The scaled gradient (the cosine of each column of the effective-residual
// Jacobian with the residuals) that counts as vanished.
constexpr double GTOL = 1.0E-12;
// The smallest positive normal number, for the bounds of PAR.
constexpr double DWARF = 2.2250738585072014E-308;

// The model at one abscissa: the pure kernels where they serve this model
// (no message; a fault is no value), otherwise FITFUN with its messages
// and evaluation count, a user model's failure and the exponent guard of
// the sums of exponentials taken as no value. P.A is never left moved.
class Evaluator {
 public:
  Evaluator(Problem& P, Io& io)
      : P_(P), io_(io), m_(kernels::model_of(P, 0)), pure_(kernels::parallel_model(P, 1)) {}

  bool value(const ParArray& A, double x, double& f) {
    if (pure_) {
      kernels::Fault fault = kernels::Fault::None;
      f = kernels::value(m_, A, x, fault);
      return fault == kernels::Fault::None && std::isfinite(f);
    }
    const ParArray keep = P_.A;
    P_.A = A;
    P_.XF = x;
    bool ok = model_defined_at(P_, x);
    if (ok) {
      try {
        f = FITFUN(P_, io_);
        ok = std::isfinite(f);
      } catch (const ModelValueError&) {
        ok = false;
      } catch (...) {
        P_.A = keep;
        throw;
      }
    }
    P_.A = keep;
    return ok;
  }

 private:
  Problem& P_;
  Io& io_;
  kernels::Model m_;
  bool pure_;
};

// The x step of the slope at X: relative to X, or to the data's scale XS
// at a zero abscissa.
double x_step(double FAC, double X, double XS) {
  return X != 0.0 ? std::fabs(X) * FAC : FAC * XS;
}

double distance(double WX, double WY, double XD, double YD, double X, double F) {
  const double EX = XD - X;
  const double EY = YD - F;
  return WX * (EX * EX) + WY * (EY * EY);
}

// Moves the abscissa X of one observation to the minimum of its distance:
// Newton moves (the Gauss-Newton one where the curvature term would head
// for a maximum), each halved until it is not uphill and lands where the
// model has a value, until a move is below rounding. F is the model at the
// final X. False when the model has no value at the starting X or next to
// it (the slope).
bool adjust_point(Evaluator& ev, const ParArray& A, double FAC, double XS, double XD, double YD,
                  double WX, double WY, double& X, double& F) {
  if (!ev.value(A, X, F)) return false;
  double D0 = distance(WX, WY, XD, YD, X, F);
  for (int IT = 0; IT < MAXADJ; ++IT) {
    const double HX = x_step(FAC, X, XS);
    double FM = 0.0, FP = 0.0;
    if (HX == 0.0) return true;
    if (!ev.value(A, X - HX, FM) || !ev.value(A, X + HX, FP)) return false;
    const double B = (FP - FM) / (2.0 * HX);
    const double C2 = (FP + FM - 2.0 * F) / (HX * HX);
    const double R = YD - F;
    double DEN = WX + WY * (B * B - R * C2);
    if (!(DEN > 0.0)) DEN = WX + WY * (B * B);
    if (!(DEN > 0.0) || !std::isfinite(DEN)) return true;
    double DELTA = (WX * (XD - X) + WY * R * B) / DEN;
    // A move below rounding of the abscissa: converged.
    const double TOLX = XMOVE * (std::fabs(X) + FAC * XS);
    if (!std::isfinite(DELTA) || std::fabs(DELTA) <= TOLX) return true;
    bool moved = false;
    for (int K = 0; K <= MAXHALF && std::fabs(DELTA) > TOLX; ++K, DELTA *= 0.5) {
      double FN = 0.0;
      if (!ev.value(A, X + DELTA, FN)) continue;
      const double DN = distance(WX, WY, XD, YD, X + DELTA, FN);
      if (!(DN <= D0)) continue;
      X = X + DELTA;
      F = FN;
      D0 = DN;
      moved = true;
      break;
    }
    if (!moved) return true;
  }
  return true;
}

// The data's own scale of x, for the x step at a zero abscissa.
double x_scale(const Problem& P) {
  double XS = 0.0;
  for (int K = 1; K <= P.N; ++K) XS = std::fmax(XS, std::fabs(P.XD(K)));
  return XS > 0.0 ? XS : 1.0;
}

// Observation K's abscissa moved to the minimum of its distance at A, from
// X0 and from its data x XD(K), the one of lower distance kept (the move
// from the last position alone can stay on a far branch of the curve, or
// jump across a pole, where the data x leads to the near one). X and F: the
// abscissa and the model there. False when neither start has a value.
bool adjust_both(Evaluator& ev, const Problem& P, const ParArray& A, int K, double X0, double XS,
                 double& X, double& F) {
  const double XD = P.XD(K), YD = P.YD(K), WX = P.WX(K), WY = P.WY(K);
  X = X0;
  const bool from_last = adjust_point(ev, A, P.FAC, XS, XD, YD, WX, WY, X, F);
  if (from_last && X0 == XD) return true;
  double XF = XD, FF = 0.0;
  const bool from_data = adjust_point(ev, A, P.FAC, XS, XD, YD, WX, WY, XF, FF);
  if (!from_data) return from_last;
  if (!from_last || distance(WX, WY, XD, YD, XF, FF) < distance(WX, WY, XD, YD, X, F)) {
    X = XF;
    F = FF;
  }
  return true;
}

// S at A with every abscissa moved from XFROM(K) (and from its data x) to
// the minimum of its distance (into XTO; XFROM may be XTO), summed as
// SSCALC sums: S(Y) and S(X) in observation order, R = 0 where y counts
// as exact. False when the model has no value on the way.
bool reduced_sum(Evaluator& ev, const Problem& P, const ParArray& A, const ObsArray& XFROM,
                 ObsArray& XTO, double XS, double& SX, double& SY) {
  SX = 0.0;
  SY = 0.0;
  for (int K = 1; K <= P.N; ++K) {
    double X = 0.0, F = 0.0;
    if (!adjust_both(ev, P, A, K, XFROM(K), XS, X, F)) return false;
    XTO(K) = X;
    const double RX = P.XD(K) - X;
    double RY = P.YD(K) - F;
    if (P.WY(K) / P.WX(K) >= 1.0E+20) RY = 0.0;
    SY = SY + P.WY(K) * (RY * RY);
    SX = SX + P.WX(K) * (RX * RX);
  }
  return std::isfinite(SX) && std::isfinite(SY);
}

// df/dA(J) at X by central differences with DERPAR's step D = B*FAC (B:
// A(J), or the parameters' typical size at zero, kernels::step_base); with
// --accurate extrapolated, (4*g(D/2) - g(D))/3.
bool parameter_slope(Evaluator& ev, ParArray& A, int NP, int J, double X, double FAC,
                     bool accurate, double& DF) {
  const double D = kernels::step_base(A, NP, J) * FAC;
  const double AJ = A(J);
  auto central = [&](double H, double& G) {
    double F1 = 0.0, F2 = 0.0;
    A(J) = AJ - H;
    const bool ok1 = ev.value(A, X, F1);
    A(J) = AJ + H;
    const bool ok2 = ok1 && ev.value(A, X, F2);
    A(J) = AJ;
    G = (F2 - F1) / (2.0 * H);
    return ok2 && std::isfinite(G);
  };
  double G1 = 0.0;
  if (D == 0.0 || !central(D, G1)) return false;
  DF = G1;
  if (accurate) {
    double G2 = 0.0;
    if (!central(0.5 * D, G2)) return false;
    DF = (4.0 * G2 - G1) / 3.0;
  }
  return true;
}

// The free parameters, in order.
struct FreeSet {
  IntPar J;
  int n = 0;
};

// The gradient G and the Gauss-Newton matrix M (free parameters only, in
// the order of F) at A with the converged abscissae X. False where a
// derivative has no value.
bool linearise(Evaluator& ev, const Problem& P, const ParArray& A0, const ObsArray& X,
               const FreeSet& F, double XS, Matrix& M, ParArray& G) {
  ParArray A = A0;
  for (int I = 1; I <= F.n; ++I) {
    G(I) = 0.0;
    for (int L = 1; L <= F.n; ++L) M(I, L) = 0.0;
  }
  ParArray DF;
  for (int K = 1; K <= P.N; ++K) {
    const double XK = X(K);
    double F0 = 0.0, FM = 0.0, FP = 0.0;
    const double HX = x_step(P.FAC, XK, XS);
    if (!ev.value(A, XK, F0)) return false;
    double B = 0.0;
    if (HX != 0.0) {
      if (!ev.value(A, XK - HX, FM) || !ev.value(A, XK + HX, FP)) return false;
      B = (FP - FM) / (2.0 * HX);
    }
    for (int I = 1; I <= F.n; ++I)
      if (!parameter_slope(ev, A, P.NP, F.J(I), XK, P.FAC, P.ACCURATE, DF(I))) return false;
    const double V = 1.0 / P.WY(K) + (B * B) / P.WX(K);
    const double R = P.YD(K) - F0;
    // WY*R, the weighted y residual: where y counts as exact (as SSCALC
    // counts it, WY/WX >= 1E+20) R is rounding times a huge weight, and the
    // abscissa's own condition of a minimum, WX*(XD - X) + WY*R*B = 0,
    // gives it instead.
    double WR = P.WY(K) * R;
    if (P.WY(K) / P.WX(K) >= 1.0E+20) WR = B != 0.0 ? -P.WX(K) * (P.XD(K) - XK) / B : 0.0;
    for (int I = 1; I <= F.n; ++I) {
      G(I) = G(I) - 2.0 * WR * DF(I);
      for (int L = I; L <= F.n; ++L) M(I, L) = M(I, L) + 2.0 * DF(I) * DF(L) / V;
    }
  }
  for (int I = 1; I <= F.n; ++I)
    for (int L = 1; L < I; ++L) M(I, L) = M(L, I);
  for (int I = 1; I <= F.n; ++I) {
    if (!std::isfinite(G(I))) return false;
    for (int L = 1; L <= F.n; ++L)
      if (!std::isfinite(M(I, L))) return false;
  }
  return true;
}

// Solves (M + PAR*D**2) Y = RHS by Cholesky's factorisation (order n);
// false when the matrix is not positive definite to working precision.
bool damped_solve(const Matrix& M, const ParArray& D, int n, double PAR, const ParArray& RHS,
                  ParArray& Y) {
  Matrix L;
  for (int I = 1; I <= n; ++I) {
    for (int J = 1; J <= I; ++J) {
      double SUM = M(I, J) + ((I == J) ? PAR * D(I) * D(I) : 0.0);
      for (int K = 1; K < J; ++K) SUM -= L(I, K) * L(J, K);
      if (I == J) {
        const double DIAG = M(I, I) + PAR * D(I) * D(I);
        if (!(SUM > 1.0E-14 * DIAG) || !std::isfinite(SUM)) return false;
        L(I, I) = std::sqrt(SUM);
      } else {
        L(I, J) = SUM / L(J, J);
      }
    }
  }
  for (int I = 1; I <= n; ++I) {
    double SUM = RHS(I);
    for (int K = 1; K < I; ++K) SUM -= L(I, K) * Y(K);
    Y(I) = SUM / L(I, I);
  }
  for (int I = n; I >= 1; --I) {
    double SUM = Y(I);
    for (int K = I + 1; K <= n; ++K) SUM -= L(K, I) * Y(K);
    Y(I) = SUM / L(I, I);
  }
  return true;
}

double scaled_norm(const ParArray& D, const ParArray& V, int n) {
  double S = 0.0;
  for (int I = 1; I <= n; ++I) S += (D(I) * V(I)) * (D(I) * V(I));
  return std::sqrt(S);
}

}  // namespace

// The step of the trust region DELTA: the Gauss-Newton step (PAR = 0) when
// it lies within 1.1*DELTA, otherwise the Levenberg-Marquardt step whose
// scaled length is within 10 % of DELTA, PAR found by Moré's safeguarded
// Newton iteration between the bounds PARL and PARU (at most 10 steps).
// PAR comes in as the last value and leaves as the one used.
void trust_region_step(const Matrix& M, const ParArray& G, const ParArray& D, int n,
                       double DELTA, double& PAR, ParArray& STEP) {
  ParArray NEG, WA, Y;
  for (int I = 1; I <= n; ++I) NEG(I) = -G(I);
  const bool GN = damped_solve(M, D, n, 0.0, NEG, STEP);
  double DXNORM = GN ? scaled_norm(D, STEP, n) : HUGE_VAL;
  double FP = DXNORM - DELTA;
  if (GN && FP <= 0.1 * DELTA) {
    PAR = 0.0;
    return;
  }
  double PARL = 0.0;
  if (GN && DXNORM > 0.0) {
    for (int I = 1; I <= n; ++I) WA(I) = D(I) * (D(I) * STEP(I)) / DXNORM;
    if (damped_solve(M, D, n, 0.0, WA, Y)) {
      double T = 0.0;
      for (int I = 1; I <= n; ++I) T += WA(I) * Y(I);
      if (T > 0.0) PARL = (FP / DELTA) / T;
    }
  }
  double GNORM = 0.0;
  for (int I = 1; I <= n; ++I) GNORM += (G(I) / D(I)) * (G(I) / D(I));
  GNORM = std::sqrt(GNORM);
  double PARU = GNORM / DELTA;
  if (PARU == 0.0) PARU = DWARF / std::fmin(DELTA, 0.1);
  PAR = std::fmax(PAR, PARL);
  PAR = std::fmin(PAR, PARU);
  if (PAR == 0.0) PAR = (GN && DXNORM > 0.0 && std::isfinite(DXNORM)) ? GNORM / DXNORM : PARU;
  for (int ITER = 1; ITER <= 10; ++ITER) {
    if (PAR == 0.0) PAR = std::fmax(DWARF, 0.001 * PARU);
    if (!damped_solve(M, D, n, PAR, NEG, STEP)) {
      // Not positive definite to working precision: a larger PAR.
      PARL = std::fmax(PARL, PAR);
      PAR = std::fmax(10.0 * PAR, 0.5 * (PARL + PARU));
      continue;
    }
    DXNORM = scaled_norm(D, STEP, n);
    const double FPOLD = FP;
    FP = DXNORM - DELTA;
    if (std::fabs(FP) <= 0.1 * DELTA || (PARL == 0.0 && FP <= FPOLD && FPOLD < 0.0) ||
        ITER == 10 || DXNORM == 0.0)
      return;
    for (int I = 1; I <= n; ++I) WA(I) = D(I) * (D(I) * STEP(I)) / DXNORM;
    double T = 0.0;
    if (damped_solve(M, D, n, PAR, WA, Y))
      for (int I = 1; I <= n; ++I) T += WA(I) * Y(I);
    const double PARC = (T > 0.0) ? (FP / DELTA) / T : 0.0;
    if (FP > 0.0) PARL = std::fmax(PARL, PAR);
    if (FP < 0.0) PARU = std::fmin(PARU, PAR);
    PAR = std::fmax(PARL, PAR + PARC);
  }
  // The last PAR failed to factorise: the steepest descent step that fits.
  if (!damped_solve(M, D, n, PAR, NEG, STEP)) {
    for (int I = 1; I <= n; ++I) STEP(I) = -G(I) / (D(I) * D(I));
    const double L = scaled_norm(D, STEP, n);
    if (L > 0.0)
      for (int I = 1; I <= n; ++I) STEP(I) *= DELTA / L;
  }
}

namespace {

void no_value(Problem& P, Io& io, EngineState& E, const char* where) {
  const std::string what = std::string("THE MODEL HAS NO VALUE ") + where;
  io.write_free(Unit::Console, {"TRUST-REGION METHOD: " + what});
  static constexpr const char* ADVICE = "TRY OTHER STARTING VALUES";
  io.write_free(Unit::Console, {ADVICE});
  P.IERR = 1;
  E.END = EngineEnd::NoValue;
  // The end in words: what failed, then the advice (the two records).
  set_end_words(E, what + "; " + ADVICE);
}

// The effective-variance S of a Deming step at A, each term where the
// Deming step forms it: the model, its slope by DERXE's steps at XA(K)
// and the parameter derivatives by DERPAR's. False where one of them has
// no value (or DERXE would find no scale for a zero abscissa).
bool deming_sum(Evaluator& ev, Problem& P, const ParArray& A0, double& S) {
  ParArray A = A0;
  S = 0.0;
  for (int K = 1; K <= P.N; ++K) {
    bool ok = true;
    const double X = P.XA(K);
    double F = 0.0, FM = 0.0, FP = 0.0, HX = 0.0;
    if (!ev.value(A, X, F)) return false;
    const double B = kernels::central_slope(
        P.XA, P.N, P.FAC, K, X, FM, FP, HX,
        [&](double x) {
          double v = 0.0;
          if (!ev.value(A, x, v)) ok = false;
          return v;
        },
        [&] { ok = false; });
    ParArray DFDA;
    kernels::central_parameter_slopes(A, P.NP, P.NOUT, P.IOUT, P.FAC, DFDA, [&] {
      double v = 0.0;
      if (!ev.value(A, X, v)) ok = false;
      return v;
    });
    if (!ok || !std::isfinite(B)) return false;
    const double V = P.VY(K) + P.VX(K) * (B * B);
    const double R = P.YD(K) - F;
    S = S + (R * R) / V;
  }
  return std::isfinite(S);
}

// One record per trial step when every iteration is printed (menu 1B
// answer 4): S at the trial, the ratio of actual to predicted fall, the
// new radius, and whether the step was taken.
void trial_record(Io& io, int ITER, bool has_value, double S, double RATIO, double DELTA,
                  bool taken) {
  static const Layout TRIAL(
      "(5X,'TRUST-REGION STEP',I4,':  S =',1P,D20.11,'  RATIO',E11.3,'  RADIUS',E11.3,2X,A)");
  static const Layout NOVAL(
      "(5X,'TRUST-REGION STEP',I4,':  THE MODEL HAS NO VALUE THERE',19X,'RADIUS',1P,E11.3,2X,"
      "'REJECTED')");
  if (!has_value) {
    io.write(Unit::Console, NOVAL, {ITER, DELTA});
    return;
  }
  io.write(Unit::Console, TRIAL, {ITER, S, RATIO, DELTA, taken ? "TAKEN" : "REJECTED"});
}

// CINV = M**-1 over the free parameters (by columns of Cholesky solves),
// the unit matrix on the fixed ones as the step solution leaves it. False,
// CINV left as it was, when M is not positive definite to working
// precision.
bool exact_inverse(const Matrix& M, const FreeSet& F, Matrix& CINV) {
  Matrix INV;
  ParArray ONE, E, COL;
  for (int I = 1; I <= F.n; ++I) ONE(I) = 1.0;
  for (int L = 1; L <= F.n; ++L) {
    for (int I = 1; I <= F.n; ++I) E(I) = (I == L) ? 1.0 : 0.0;
    if (!damped_solve(M, ONE, F.n, 0.0, E, COL)) return false;
    for (int I = 1; I <= F.n; ++I) INV(I, L) = COL(I);
  }
  for (int I = 1; I <= MAXPAR; ++I)
    for (int J = 1; J <= MAXPAR; ++J) CINV(I, J) = (I == J) ? 1.0 : 0.0;
  for (int I = 1; I <= F.n; ++I)
    for (int L = 1; L <= F.n; ++L) CINV(F.J(I), F.J(L)) = 0.5 * (INV(I, L) + INV(L, I));
  return true;
}

// Whether the curve has a pole between the abscissae XL and XR: the model
// at 33 points from XL to XR, and wherever it changes sign between two of
// them, 40 bisections of that change; a pole where the change ends with
// values larger than the model at both XL and XR (a zero of the model
// ends with values that vanish) or where the model has no value.
bool pole_between(Evaluator& ev, const ParArray& A, double XL, double XR) {
  constexpr int SAMPLES = 32;
  double FL = 0.0, FR = 0.0;
  if (XL == XR || !ev.value(A, XL, FL) || !ev.value(A, XR, FR)) return false;
  const double ENDS = std::fmax(std::fabs(FL), std::fabs(FR));
  double X0 = XL, F0 = FL;
  for (int I = 1; I <= SAMPLES; ++I) {
    const double X1 = I == SAMPLES ? XR : XL + (XR - XL) * I / SAMPLES;
    double F1 = 0.0;
    if (!ev.value(A, X1, F1)) return true;
    if ((F0 < 0.0) != (F1 < 0.0) && F0 != 0.0 && F1 != 0.0) {
      double a = X0, fa = F0, b = X1, fb = F1;
      for (int K = 0; K < 40; ++K) {
        const double m = 0.5 * (a + b);
        double fm = 0.0;
        if (!ev.value(A, m, fm)) return true;
        if ((fm < 0.0) == (fa < 0.0)) {
          a = m;
          fa = fm;
        } else {
          b = m;
          fb = fm;
        }
      }
      if (std::fmin(std::fabs(fa), std::fabs(fb)) > ENDS) return true;
    }
    X0 = X1;
    F0 = F1;
  }
  return false;
}

}  // namespace

int trust_region_poles(Problem& P, Io& io, int& first) {
  Evaluator ev(P, io);
  int count = 0;
  first = 0;
  for (int K = 1; K <= P.N; ++K)
    if (pole_between(ev, P.A, P.XD(K), P.XA(K))) {
      if (count == 0) first = K;
      ++count;
    }
  return count;
}

bool deming_defined(Problem& P, Io& io) {
  Evaluator ev(P, io);
  double S = 0.0;
  return deming_sum(ev, P, P.A, S);
}

bool deming_shorten(Problem& P, Io& io, EngineState& E) {
  (void)E;
  Evaluator ev(P, io);
  const double XS = x_scale(P);
  const int NP = P.NP;
  ParArray AOLD;
  for (int I = 1; I <= NP; ++I) AOLD(I) = P.A(I) + P.DA(I);
  // S as the trust region sees it, each abscissa adjusted from the Deming
  // abscissa XA to the minimum of its distance (into XN, scratch here).
  auto reduced = [&](const ParArray& A, double& S) {
    double SX = 0.0, SY = 0.0;
    if (!reduced_sum(ev, P, A, P.XA, P.XN, XS, SX, SY)) return false;
    S = SX + SY;
    return true;
  };
  double S0 = 0.0, S1 = 0.0, SD = 0.0;
  const bool have_s0 = reduced(AOLD, S0);
  for (int K = 0; K <= MAXDEMHALF; ++K) {
    // S must fall: on a flat S the Deming step has no direction to trust.
    if (deming_sum(ev, P, P.A, SD) && reduced(P.A, S1) && (!have_s0 || S1 < S0)) return true;
    for (int I = 1; I <= NP; ++I) {
      P.DA(I) = 0.5 * P.DA(I);
      P.A(I) = AOLD(I) - P.DA(I);
    }
  }
  for (int I = 1; I <= NP; ++I) {
    P.A(I) = AOLD(I);
    P.DA(I) = 0.0;
  }
  return false;
}

void trust_region_phase(Problem& P, Io& io, EngineState& E) {
  Evaluator ev(P, io);
  const double XS = x_scale(P);
  FreeSet F;
  for (int J = 1; J <= P.NP; ++J)
    if (!is_fixed(P, J)) F.J(++F.n) = J;
  P.ITER = 0;
  E.TR_END = TrustEnd::None;

  double SX = 0.0, SY = 0.0;
  if (!reduced_sum(ev, P, P.A, P.XA, P.XN, XS, SX, SY) &&
      !reduced_sum(ev, P, P.A, P.XD, P.XN, XS, SX, SY)) {
    no_value(P, io, E, "AT THE STARTING PARAMETERS");
    return;
  }
  for (int K = 1; K <= P.N; ++K) P.XA(K) = P.XN(K);
  double S = SX + SY;

  Matrix M;
  ParArray G, D, STEP;
  ParArray AT = P.A;
  double DELTA = 0.0, PAR = 0.0;
  double RELFALL = HUGE_VAL;  // relative change of S in the last step taken
  bool first = true;
  bool small_before = false;  // the step taken before was small too
  TrustEnd end = TrustEnd::None;
  while (end == TrustEnd::None) {
    if (!linearise(ev, P, P.A, P.XA, F, XS, M, G)) {
      no_value(P, io, E, "NEXT TO THE PARAMETERS REACHED (A DERIVATIVE STEP)");
      return;
    }
    // The tests at the point reached: a vanishing scaled gradient, or S
    // and its sensitivities no longer changing (as menu 1A sets EPS3, EPS2).
    double SUMD = 0.0, COSMAX = 0.0;
    for (int I = 1; I <= F.n; ++I) {
      const int J = F.J(I);
      if (S > 0.0) SUMD += std::fabs(P.A(J) * G(I) / S);
      if (M(I, I) > 0.0 && S > 0.0)
        COSMAX = std::fmax(COSMAX, std::fabs(G(I)) / std::sqrt(2.0 * M(I, I) * S));
    }
    if (F.n == 0 || S == 0.0 || COSMAX <= GTOL) {
      end = TrustEnd::Gradient;
      break;
    }
    if (RELFALL <= P.EPS3 && SUMD <= P.EPS2) {
      end = TrustEnd::SChange;
      break;
    }
    for (int I = 1; I <= F.n; ++I) {
      const double C = std::sqrt(M(I, I));
      D(I) = first ? (C > 0.0 ? C : 1.0) : std::fmax(D(I), C);
    }
    double XNORM = 0.0;
    for (int I = 1; I <= F.n; ++I) XNORM += (D(I) * P.A(F.J(I))) * (D(I) * P.A(F.J(I)));
    XNORM = std::sqrt(XNORM);
    if (first) DELTA = XNORM > 0.0 ? FACTOR * XNORM : FACTOR;

    for (;;) {
      trust_region_step(M, G, D, F.n, DELTA, PAR, STEP);
      // PAR = 0: the Gauss-Newton step itself, not cut short by the region.
      const bool gauss_newton = PAR == 0.0;
      const double PNORM = scaled_norm(D, STEP, F.n);
      if (first) DELTA = std::fmin(DELTA, PNORM);
      // The predicted fall -(g.p + p.M.p/2), relative to S.
      double GP = 0.0, PMP = 0.0;
      for (int I = 1; I <= F.n; ++I) {
        GP += G(I) * STEP(I);
        for (int L = 1; L <= F.n; ++L) PMP += STEP(I) * M(I, L) * STEP(L);
      }
      const double PRERED = -(GP + 0.5 * PMP) / S;
      AT = P.A;
      for (int I = 1; I <= F.n; ++I) AT(F.J(I)) = P.A(F.J(I)) + STEP(I);
      double SXT = 0.0, SYT = 0.0;
      const bool ok = reduced_sum(ev, P, AT, P.XA, P.XN, XS, SXT, SYT);
      const double ST = SXT + SYT;
      const double ACTRED = ok ? 1.0 - ST / S : -HUGE_VAL;
      const double RATIO = PRERED > 0.0 ? ACTRED / PRERED : (ACTRED > 0.0 ? 1.0 : -HUGE_VAL);
      if (RATIO <= 0.25) {
        double T = 0.5;
        if (!ok || !(ST <= 100.0 * S)) {
          T = 0.1;
        } else if (ACTRED < 0.0) {
          const double DIRDER = GP / S;
          T = 0.5 * DIRDER / (DIRDER + 0.5 * ACTRED);
          if (!(T >= 0.1)) T = 0.1;
          if (T > 0.5) T = 0.5;
        }
        DELTA = T * std::fmin(DELTA, PNORM / 0.1);
        PAR = PAR / T;
      } else if (PAR == 0.0 || RATIO >= 0.75) {
        DELTA = PNORM / 0.5;
        PAR = 0.5 * PAR;
      }
      // Where the predicted fall is within rounding of S the ratio is noise:
      // the step is taken when S stays within that rounding too, so that
      // the gradient, still exact there, brings the parameters home.
      const bool flat = ok && PRERED <= FLATS && ST <= S * (1.0 + FLATS);
      const bool taken = RATIO >= ACCEPT || flat;
      if (P.IPRIT != 0) trial_record(io, P.ITER + 1, ok, ST, RATIO, DELTA, taken);
      if (taken) {
        // The scaled step test (MINPACK's xtol, parameter by parameter,
        // with the column scaling D of M = 2*J**T*J): small when each
        // D(I)*|STEP(I)| <= EPS1*max(D(I)*|A(I)|, sqrt(2*S)), i.e. the step
        // is below EPS1 of the parameter, or for a parameter near 0 below
        // EPS1 of the change of A(I) that would change S by about S; and
        // the step is the Gauss-Newton step, not one the region cut short.
        // (A step the region cut short, where S still falls measurably, is
        // measured against the parameter alone: there a small step may
        // only say that the region is small.)
        bool small = true;
        for (int I = 1; I <= F.n; ++I) {
          const double AJ = std::fabs(P.A(F.J(I)));
          const double C = std::sqrt(M(I, I));
          const double SIZE = C > 0.0 && (gauss_newton || PRERED <= FLATS)
                                  ? std::fmax(AJ, std::sqrt(2.0 * S) / C)
                                  : AJ;
          if (!(std::fabs(STEP(I)) <= P.EPS1 * (SIZE != 0.0 ? SIZE : 1.0))) small = false;
          P.DA(F.J(I)) = -STEP(I);
        }
        P.A = AT;
        for (int K = 1; K <= P.N; ++K) P.XA(K) = P.XN(K);
        S = ST;
        RELFALL = std::fabs(ACTRED);
        P.ITER = P.ITER + 1;
        first = false;
        // Two small steps in a row: on an ill-conditioned problem one small
        // step can still leave its own size as the error.
        if (small && small_before) end = TrustEnd::Steps;
        small_before = small;
        break;
      }
      // A region that no longer moves S measurably.
      if (DELTA <= EPSM * XNORM || PRERED <= EPSM) {
        end = TrustEnd::Region;
        break;
      }
    }
    if (end == TrustEnd::None && P.ITER >= TR_STEPS_PER_MAXG * P.MAXG + 1) end = TrustEnd::Limit;
  }

  // The covariance comes from the Jacobian of the effective residuals at
  // the end point, M = 2*J**T*J with J(K,J) = -df/dA(J)(X(K))/sqrt(V(K)):
  // the differences of S that the default method takes re-adjust each
  // abscissa by one Newton move only, which leaves an error of the order of
  // the step in every element of its matrix.
  const bool exact = linearise(ev, P, P.A, P.XA, F, XS, M, G);
  // Each parameter's scale for the difference steps at the end point.
  if (exact && S > 0.0)
    for (int I = 1; I <= F.n; ++I)
      if (M(I, I) > 0.0) E.HSCALE(F.J(I)) = std::sqrt(2.0 * S / M(I, I));
  // And the gradient there, for the accuracy check.
  if (exact) {
    E.GRADIENT.fill(0.0);
    for (int I = 1; I <= F.n; ++I) E.GRADIENT(F.J(I)) = G(I);
    E.HAVE_GRADIENT = true;
  }

  // The default method's curvature matrix, inverse and increments at the
  // end point, then its final statistics and checks, on the inverse of M
  // where M is positive definite.
  E.TR_END = end;
  if (!general_end_point(P, io, E)) return;
  if (exact && !exact_inverse(M, F, E.CINV)) {
    // J**T*J singular: some combination of the parameters moves no
    // effective residual, so the data do not determine it.
    io.write_free(Unit::Console, {"TRUST-REGION METHOD: THE JACOBIAN OF THE EFFECTIVE RESIDUALS "
                                  "IS SINGULAR AT THE PARAMETERS REACHED"});
    static constexpr const char* ADVICE =
        "A PARAMETER THE DATA DO NOT DETERMINE: FIX ONE OR CHANGE THE MODEL";
    io.write_free(Unit::Console, {ADVICE});
    P.IERR = 1;
    E.END = EngineEnd::Singular;
    set_end_words(E, std::string("THE JACOBIAN OF THE EFFECTIVE RESIDUALS IS SINGULAR; ") + ADVICE);
    return;
  }
  general_final(P, io, E);
}

}  // namespace drelk

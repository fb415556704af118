// The trust-region general method (--trust-region): a variant of the
// general method that converges from poor starts, run by the general
// engine (src/solver/, include/drelk/solver.h), the one implementation of
// the method, through the adapter below.
//
// S is taken as a function of the parameters alone: every adjusted
// abscissa X(K) sits at the minimum of its own weighted distance
//   d(K) = WX(K)*(XD(K) - X)**2 + WY(K)*(YD(K) - f(X; A))**2,
// its gradient is that at fixed X (the envelope theorem) and each step's
// matrix the Gauss-Newton matrix of the effective residuals; MINPACK's
// lmder update of the region (the engine's top comment has the details).
//
// The adapter: the problem state becomes the engine's problem (the data
// x and y with the weights WX, WY; the parameters A(1..NP), those of IOUT
// fixed; the abscissae XA reached by the Deming phase as the first
// adjustments), and the model the engine's model function: the pure
// kernels' values, with analytic derivatives derived once from the
// model's expression (a built-in model is written out as one), or FITFUN
// with its messages where the model prints or counts its evaluations.
// The engine runs with its own tolerances, except the iteration limit
// (TR_STEPS_PER_MAXG*MAXG + 1) and the step test (EPS1); the Deming phase
// before it is the start, so the engine's own starts are left out, and so
// are its checks: the end point's statistics and the four checks follow
// as for every fit, on the engine's parameters, abscissae and matrix.
//
// Where an observation's y counts as exact (WY/WX >= 1E+20, a zero SD of
// y) its y weight goes to the engine as 1E+16*WX: the point still lies on
// the curve to well within rounding of its x error, and its y term no
// longer carries the rounding of the curve times a huge weight into S.
// An exact x (WX/WY >= 1E+20) is held at its data.
#include "engine/trust_region.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "drelk/solver.h"
#include "engine/general_step.h"
#include "expr/expression_model.h"
#include "models/kernels.h"
#include "models/models.h"
#include "util/names.h"

namespace drelk {

namespace {

using kernels::is_fixed;

// The ratio of two weights from which one coordinate counts as exact, and
// the ratio an exact y is given to the engine instead.
constexpr double EXACT = 1.0E+20;
constexpr double EXACT_Y_RATIO = 1.0E+16;
// A Deming step is halved at most this often before the Deming phase ends
// where it is (near its own fixed point, which is not the minimum of S,
// a Deming step may no longer lower S at all).
constexpr int MAXDEMHALF = 10;
constexpr double EPSILON = 2.2204460492503131E-16;

// The model at one abscissa: the pure kernels where they serve this model
// (no message; a fault is no value), otherwise FITFUN with its messages
// and evaluation count, a user model's failure and the exponent guard of
// the sums of exponentials taken as no value. P.A is never left moved.
class Evaluator {
 public:
  Evaluator(Problem& P, Io& io)
      : P_(P), io_(io), m_(kernels::model_of(P, 0)), pure_(kernels::parallel_model(P, 1)) {}

  // Whether the values come from the pure kernels.
  bool pure() const { return pure_; }
  const kernels::Model& model() const { return m_; }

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

// Whether the model is a user model (function slots 7 to 10).
bool user_model(const Problem& P) { return P.NF >= 7 && P.NF <= 10; }

// The name a user model gives parameter k, or null (it is then Ak).
const char* given_name(const Problem& P, int k) {
  return user_model(P) && P.USERM.param_name != nullptr ? P.USERM.param_name(P.USERM.ctx, P.NF, k)
                                                        : nullptr;
}

// A user model's expression text, or null (an empty slot).
const char* user_text(const Problem& P) {
  return P.USERM.text != nullptr ? P.USERM.text(P.USERM.ctx, P.NF) : nullptr;
}

// The model written out as an expression in X of the parameters `names`
// (A1..ANP, or the names a user model gives them), for its derivatives;
// the parameters beyond NP that a built-in model reads are its constants.
// "" when there is none (an empty user slot).
std::string model_expression(const Problem& P, std::vector<std::string>& names) {
  const int NP = kernels::capped(P.NP);
  names.clear();
  for (int k = 1; k <= NP; ++k) {
    const char* given = given_name(P, k);
    names.push_back(given != nullptr ? std::string(given) : default_parameter_name(k));
  }
  if (user_model(P)) {
    const char* text = user_text(P);
    return text != nullptr ? std::string(text) : std::string();
  }
  auto a = [&](int k) {
    if (k <= NP) return names[k - 1];
    char b[40];
    std::snprintf(b, sizeof b, "(%.17g)", P.A(k));
    return std::string(b);
  };
  std::string e;
  switch (P.NF) {
    case 2:
    case 3:
      for (int K = 2; K <= NP; K += 2)
        e += (e.empty() ? "" : "+") + a(K - 1) + "*exp(-" +
             (P.NF == 2 ? "(" + a(K) + "*X)" : "(X/" + a(K) + ")") + ")";
      return e.empty() ? "0*X" : e;
    case 4: {
      const std::string num = "(((" + a(5) + "*X+" + a(4) + ")*X+" + a(3) + ")*X+" + a(2) + "+1)";
      std::string den = a(NP);
      for (int I = NP - 1; I >= 6; --I) den = "(" + den + "*X+" + a(I) + ")";
      return num + "/(" + den + "+1e-35)";
    }
    case 5:
      return a(1) + "+" + a(2) + "*X^" + a(3);
    default: {
      std::string h = a(NP);
      for (int I = NP - 1; I >= 1; --I) h = "(" + h + "*X+" + a(I) + ")";
      return h;
    }
  }
}

// The key of a model's derivative expression: the function, the count of
// parameters, a user model's text and names, a built-in model's constants
// (the parameters beyond NP it reads); compared without allocating.
struct ExpressionKey {
  int NF = -1, NP = -1;
  std::string text;
  std::vector<std::string> names;
  double constants[MAXPAR] = {};

  bool matches(const Problem& P) const {
    const int np = kernels::capped(P.NP);
    if (NF != P.NF || NP != np) return false;
    if (user_model(P)) {
      const char* t = user_text(P);
      if (t == nullptr || text != t) return false;
      for (int k = 1; k <= np; ++k) {
        const char* g = given_name(P, k);
        if (g != nullptr ? names[k - 1] != g : names[k - 1] != default_parameter_name(k))
          return false;
      }
      return true;
    }
    for (int k = np + 1; k <= MAXPAR; ++k)
      if (!(constants[k - 1] == P.A(k))) return false;
    return true;
  }
};

// A model's derivative expression, compiled once.
struct CompiledExpression {
  ExpressionKey key;
  std::unique_ptr<solver::ModelFunction> expression;  // null: none for that model
};

// What the trust-region fits of one thread keep from one fit to the next,
// so that a fit no larger than one before it allocates nothing: the
// engine's workspace and problem, and the derivative expressions of the
// last MODELS models (a model is compiled again only when it has been
// out of use for that long).
constexpr int MODELS = 8;
struct TrustRegionMemory {
  solver::Workspace workspace;
  solver::Problem problem;
  std::vector<double> b;
  CompiledExpression models[MODELS];
  int next = 0;  // the entry the next new model replaces
  // The S of the Deming step last taken (deming_shorten): the fit's state,
  // its Deming iteration and parameters; the next step's S to beat.
  const Problem* deming_state = nullptr;
  int deming_iteration = -2;
  ParArray deming_A;
  double deming_S = 0.0;
};

TrustRegionMemory& memory() {
  thread_local TrustRegionMemory m;
  return m;
}

// The dialogue's model as the engine's model function. Its values: the
// pure kernels (a built-in model; thread-safe), a user model's expression
// compiled for the engine (which repeats muparser's operations; its
// derivatives too), or FITFUN through the evaluator, with its messages
// and counts, from one thread. The derivatives are analytic where the
// model's expression compiles and agrees with the values at the data;
// otherwise the engine forms them by central differences.
class DialogueModel final : public solver::ModelFunction {
 public:
  DialogueModel(Problem& P, Io& io) : P_(P), ev_(P, io), base_(P.A), NP_(kernels::capped(P.NP)) {
    user_ = user_model(P);
    // The derivatives from the model's expression wherever the model's
    // values have one (a user model; a built-in model whose evaluations
    // do not print: the kernels' models). Under an evaluation limit the
    // values still come from FITFUN, which counts them, and they are the
    // same numbers, so the fit is the same until the limit is reached.
    const bool kernel_model =
        P.NP >= 1 && P.NP <= MAXPAR && (P.NF != 5 || P.NP <= 3);
    if (user_ ? P.NP < 1 || P.NP > MAXPAR : !kernel_model) return;
    TrustRegionMemory& mem = memory();
    CompiledExpression* c = nullptr;
    for (CompiledExpression& e : mem.models)
      if (e.key.matches(P)) c = &e;
    if (c == nullptr) {
      c = &mem.models[mem.next];
      mem.next = (mem.next + 1) % MODELS;
      c->expression.reset();
      ExpressionKey key;
      key.NF = P.NF;
      key.NP = NP_;
      key.text = model_expression(P, key.names);
      for (int k = 1; k <= MAXPAR; ++k) key.constants[k - 1] = k > NP_ ? P.A(k) : 0.0;
      if (!key.text.empty()) {
        expr::ExpressionSource src;
        src.exprs = {key.text};
        src.names = key.names;
        std::string error;
        std::unique_ptr<solver::ModelFunction> e = expr::make_expression_model(src, error);
        if (e != nullptr && agrees(*e)) c->expression = std::move(e);
      }
      c->key = std::move(key);
    }
    expr_ = c->expression.get();
    // A user model's own values come from its compiled expression, which
    // any worker may evaluate; a built-in model's from the kernels.
    expr_values_ = user_ && expr_ != nullptr && P.EVAL_LIMIT <= 0;
  }

  bool values(const double* b, const double* u, std::size_t n, double* out) override {
    if (expr_values_) return expr_->values(b, u, n, out);
    ParArray A = base_;
    for (int j = 0; j < NP_; ++j) A(j + 1) = b[j];
    bool all = true;
    for (std::size_t i = 0; i < n; ++i) {
      double f = 0.0;
      bool ok = false;
      if (kernel_values()) {
        kernels::Fault fault = kernels::Fault::None;
        f = kernels::value(ev_.model(), A, u[i], fault);
        ok = fault == kernels::Fault::None && std::isfinite(f);
      } else if (stop_ == nullptr) {
        // A guard of FITFUN (the evaluation limit) stops the fit, not the
        // point: it is kept, every later point has no value, and the
        // caller raises it again once the engine has returned.
        try {
          ok = ev_.value(A, u[i], f);
        } catch (...) {
          stop_ = std::current_exception();
        }
      }
      out[i] = ok ? f : NAN;
      if (!ok) all = false;
    }
    return all;
  }
  bool has_jacobians() const override { return expr_ != nullptr; }
  bool jacobians(const double* b, const double* u, std::size_t n, double* jb,
                 double* ju) override {
    return expr_->jacobians(b, u, n, jb, ju);
  }
  bool thread_safe() const override { return expr_values_ || kernel_values(); }
  // The guard that stopped the evaluations, raised again (none: nothing).
  void raise_stop() const {
    if (stop_ != nullptr) std::rethrow_exception(stop_);
  }

 private:
  bool kernel_values() const { return ev_.pure() && !user_; }
  // Whether the compiled expression gives the model's values at the
  // first data points, at the current parameters.
  bool agrees(solver::ModelFunction& e) {
    const int n = P_.N < 8 ? P_.N : 8;
    double b[MAXPAR];
    for (int j = 0; j < NP_; ++j) b[j] = P_.A(j + 1);
    for (int K = 1; K <= n; ++K) {
      const double x = P_.XD(K);
      double f = 0.0, g = 0.0;
      if (!ev_.value(P_.A, x, f)) continue;
      if (!e.values(b, &x, 1, &g) || !(std::fabs(g - f) <= 1.0E-9 * std::fabs(f) + 1.0E-300))
        return false;
    }
    return true;
  }

  Problem& P_;
  Evaluator ev_;
  const ParArray base_;  // the parameters beyond NP, constants of the fit
  const int NP_;
  bool user_ = false;
  solver::ModelFunction* expr_ = nullptr;  // in memory(), not owned
  bool expr_values_ = false;
  std::exception_ptr stop_;  // a guard raised by FITFUN
};

// The fit's workers as the engine's executor.
class WorkersExecutor final : public solver::Executor {
 public:
  explicit WorkersExecutor(Workers* w) : w_(w) {}
  int size() const override { return w_->size(); }
  void run(int count, void (*task)(void*, int, int), void* context) override {
    auto call = [&](int index, int worker) { task(context, index, worker); };
    w_->run(count, TaskRef(call));
  }

 private:
  Workers* w_;
};

// The engine's problem of the current state, in memory(): the data and
// weights, the parameters A(1..NP) with those of IOUT fixed, the
// abscissae XA as the first adjustments.
solver::Problem& engine_problem(Problem& P, DialogueModel& model) {
  solver::Problem& pb = memory().problem;
  const int NP = kernels::capped(P.NP);
  const std::size_t N = static_cast<std::size_t>(P.N);
  pb.n = N;
  pb.m = pb.q = 1;
  pb.implicit = false;
  pb.model = &model;
  pb.weight_form = solver::WeightForm::Diagonal;
  pb.names.resize(static_cast<std::size_t>(NP));
  pb.start.resize(static_cast<std::size_t>(NP));
  pb.fixed.resize(static_cast<std::size_t>(NP));
  pb.lower.clear();
  pb.upper.clear();
  for (int j = 1; j <= NP; ++j) {
    const char* given = given_name(P, j);
    if (given != nullptr)
      pb.names[j - 1] = given;
    else
      pb.names[j - 1] = default_parameter_name(j);
    pb.start[j - 1] = P.A(j);
    pb.fixed[j - 1] = is_fixed(P, j);
  }
  pb.x.resize(N);
  pb.y.resize(N);
  pb.wx.resize(N);
  pb.wy.resize(N);
  pb.delta0.resize(N);
  pb.fixed_x.assign(N, false);
  for (int K = 1; K <= P.N; ++K) {
    const std::size_t i = static_cast<std::size_t>(K - 1);
    pb.x[i] = P.XD(K);
    pb.y[i] = P.YD(K);
    pb.wx[i] = P.WX(K);
    pb.wy[i] = P.WY(K);
    if (P.WY(K) / P.WX(K) >= EXACT) pb.wy[i] = EXACT_Y_RATIO * P.WX(K);
    if (P.WX(K) / P.WY(K) >= EXACT) pb.fixed_x[i] = true;
    pb.delta0[i] = pb.fixed_x[i] ? 0.0 : P.XA(K) - P.XD(K);
  }
  return pb;
}

// The trial records of the printed iterations (menu 1B answer 4).
class TrialRecords final : public solver::Observer {
 public:
  explicit TrialRecords(Io& io) : io_(io) {}
  void trial(const solver::Trial& t) override {
    trial_record(io_, t.iteration, t.has_value, t.s, t.ratio, t.radius, t.taken);
  }

 private:
  Io& io_;
};

// How the engine's iterations ended, in the verdict's terms.
TrustEnd trust_end_of(solver::Stop stop) {
  switch (stop) {
    case solver::Stop::FallOfS:
      return TrustEnd::SChange;
    case solver::Stop::Step:
      return TrustEnd::Steps;
    case solver::Stop::IterationLimit:
      return TrustEnd::Limit;
    case solver::Stop::NoProgress:
    case solver::Stop::Edge:
      return TrustEnd::Region;
    default:
      return TrustEnd::Gradient;
  }
}

void singular_end(Problem& P, Io& io, EngineState& E) {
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
  const int NP = P.NP;
  ParArray AOLD;
  for (int I = 1; I <= NP; ++I) AOLD(I) = P.A(I) + P.DA(I);
  // S as the trust region sees it, each abscissa adjusted from the Deming
  // abscissa XA (and from its data x) to the minimum of its distance.
  DialogueModel model(P, io);
  const solver::Problem& pb = engine_problem(P, model);
  std::vector<double>& b = memory().b;
  b.resize(pb.start.size());
  auto reduced = [&](const ParArray& A, double& S) {
    for (std::size_t j = 0; j < b.size(); ++j) b[j] = A(static_cast<int>(j) + 1);
    const bool ok = solver::adjusted_sum(pb, b, S, nullptr, memory().workspace);
    model.raise_stop();
    return ok;
  };
  // S before the step: that of the step taken last, where this step
  // starts from its parameters (AOLD is A + DA formed again, so within
  // rounding of them).
  TrustRegionMemory& mem = memory();
  bool previous = mem.deming_state == &P && mem.deming_iteration == P.ITD - 1;
  for (int I = 1; I <= NP && previous; ++I)
    if (!(std::fabs(AOLD(I) - mem.deming_A(I)) <= 4.0 * EPSILON * std::fabs(AOLD(I))))
      previous = false;
  double S0 = 0.0, S1 = 0.0, SD = 0.0;
  const bool have_s0 = previous ? (S0 = mem.deming_S, true) : reduced(AOLD, S0);
  mem.deming_state = nullptr;
  for (int K = 0; K <= MAXDEMHALF; ++K) {
    // S must fall: on a flat S the Deming step has no direction to trust.
    if (deming_sum(ev, P, P.A, SD) && reduced(P.A, S1) && (!have_s0 || S1 < S0)) {
      mem.deming_state = &P;
      mem.deming_iteration = P.ITD;
      mem.deming_A = P.A;
      mem.deming_S = S1;
      return true;
    }
    // A step already below the Deming phase's own tolerance EPS in every
    // parameter that does not lower S ends the phase: halving it further
    // moves nothing the trust region would keep.
    bool below = true;
    for (int I = 1; I <= NP; ++I)
      if (!(std::fabs(P.DA(I)) <= P.EPS * std::fabs(AOLD(I)))) below = false;
    if (below) break;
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
  P.ITER = 0;
  E.TR_END = TrustEnd::None;
  DialogueModel model(P, io);
  const solver::Problem& pb = engine_problem(P, model);
  solver::Options o;
  // The Deming phase was the start; the final statistics make the checks.
  o.deming_start = false;
  o.effective_variance_start = false;
  o.end_checks = false;
  o.max_iterations = TR_STEPS_PER_MAXG * P.MAXG + 1;
  TrialRecords records(io);
  if (P.IPRIT != 0) o.observer = &records;
  WorkersExecutor exec(P.WORKERS);
  if (P.WORKERS != nullptr && P.WORKERS->size() > 1 && model.thread_safe()) {
    o.executor = &exec;
    o.threads = P.WORKERS->size();
  }
  const solver::Summary& r = solver::solve(o, pb, memory().workspace);
  model.raise_stop();
  const int NP = static_cast<int>(r.b.size());
  auto take_end_point = [&] {
    for (int j = 1; j <= NP; ++j) P.A(j) = r.b[j - 1];
    if (r.x_adjusted.size() == static_cast<std::size_t>(P.N))
      for (int K = 1; K <= P.N; ++K) P.XA(K) = r.x_adjusted[K - 1];
  };
  if (r.end == solver::End::Invalid) {
    // The engine refused the problem the state makes (the state's own
    // checks let no such problem through; its words say what it was).
    std::string what = "TRUST-REGION METHOD: THE PROBLEM CANNOT BE SOLVED: " + r.message;
    for (char& c : what) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    io.write_free(Unit::Console, {what});
    P.IERR = 1;
    E.END = EngineEnd::NoValue;
    set_end_words(E, what);
    return;
  }
  if (r.end == solver::End::NoValue) {
    if (r.stop == solver::Stop::None) {
      no_value(P, io, E, "AT THE STARTING PARAMETERS");
      return;
    }
    take_end_point();
    no_value(P, io, E, r.stop == solver::Stop::NoDerivative
                           ? "NEXT TO THE PARAMETERS REACHED (A DERIVATIVE STEP)"
                           : "AT THE PARAMETERS REACHED");
    return;
  }
  take_end_point();
  for (int j = 1; j <= P.NP; ++j) P.DA(j) = 0.0;
  P.ITER = r.iterations;
  const bool exact = r.matrix.size() == static_cast<std::size_t>(NP) * NP;
  // Each parameter's scale for the difference steps at the end point, and
  // the gradient there, for the accuracy check.
  if (exact) {
    E.GRADIENT.fill(0.0);
    for (int j = 1; j <= NP; ++j) {
      const double Mjj = r.matrix[(j - 1) * NP + (j - 1)];
      if (r.s > 0.0 && Mjj > 0.0) E.HSCALE(j) = std::sqrt(2.0 * r.s / Mjj);
      E.GRADIENT(j) = r.gradient[j - 1];
    }
    E.HAVE_GRADIENT = true;
  }

  // The default method's curvature matrix, inverse and increments at the
  // end point, then its final statistics and checks, on the inverse of M
  // (the engine's covariance, unscaled, is 2*M**-1).
  E.TR_END = trust_end_of(r.stop);
  if (!general_end_point(P, io, E)) return;
  bool singular = !exact || r.end == solver::End::Singular;
  for (int j = 1; j <= NP && !singular; ++j)
    if (!is_fixed(P, j) && !(r.covariance_unscaled[(j - 1) * NP + (j - 1)] > 0.0)) singular = true;
  if (singular) {
    singular_end(P, io, E);
    return;
  }
  for (int I = 1; I <= MAXPAR; ++I)
    for (int J = 1; J <= MAXPAR; ++J) E.CINV(I, J) = (I == J) ? 1.0 : 0.0;
  for (int I = 1; I <= NP; ++I)
    for (int J = 1; J <= NP; ++J)
      if (!is_fixed(P, I) && !is_fixed(P, J))
        E.CINV(I, J) = 0.25 * (r.covariance_unscaled[(I - 1) * NP + (J - 1)] +
                               r.covariance_unscaled[(J - 1) * NP + (I - 1)]);
  general_final(P, io, E);
}

}  // namespace drelk

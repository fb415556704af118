// One library fit: the request becomes the problem state exactly as the
// dialogue's data reader, start-up, menus 1A, 1B, 2, 3 and 4 and the
// weighting step would leave it (the menus' own state changes, from
// src/setup/), then the steps of the dialogue's fit (src/fitrun/) run on a
// console kept in memory, and the result is read out of the state as the
// result writers read it. No menu runs: the library links neither the
// menus nor the result writers.
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/fit_session.h"
#include "api/general_fit.h"
#include "fitrun/fit_run.h"
#include "models/models.h"
#include "parallel/shared_pool.h"
#include "parallel/thread_pool.h"
#include "search/start_search.h"
#include "setup/setup.h"
#include "usermodels/user_models.h"
#include "util/names.h"
#include "view/fit_view.h"

namespace drelk {

namespace {

std::string par(int k) { return default_parameter_name(k); }

}  // namespace

Model Model::builtin(int function, int np) {
  Model m;
  m.function = function;
  for (int k = 1; k <= np; ++k) m.names.push_back(par(k));
  return m;
}

Model Model::expression(std::string expr, std::vector<std::string> names) {
  Model m;
  m.function = 0;
  m.expr = std::move(expr);
  m.names = std::move(names);
  return m;
}

namespace {

// The slot a library expression model occupies (the first user slot).
constexpr int EXPRESSION_SLOT = 7;

// A request that cannot be fitted; the message says why.
struct Invalid {
  std::string message;
};

// An exception thrown by a caller's callback: it leaves fit() as it came.
struct CallbackFault {
  std::exception_ptr what;
};

[[noreturn]] void invalid(std::string message) { throw Invalid{std::move(message)}; }

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

bool all_finite(const std::vector<double>& v) {
  for (double d : v)
    if (!std::isfinite(d)) return false;
  return true;
}

// The index (1..NP) of a parameter name, 0 when there is none.
int index_of(const std::vector<std::string>& names, const std::string& name) {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == name) return static_cast<int>(k) + 1;
  return 0;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// The observations as a data file of the matching layout holds them.
struct DataShape {
  int N = 0;
  bool sigmas = false;   // sx, sy given (layout 2)
  bool weights = false;  // wx, wy given (layout 4)
};

DataShape check_data(const FitRequest& q) {
  DataShape d;
  const std::size_t n = q.x.size();
  if (n == 0) invalid("no observations: x is empty");
  if (q.y.size() != n)
    invalid("x has " + std::to_string(n) + " values but y has " + std::to_string(q.y.size()));
  if (n > static_cast<std::size_t>(1) << 28) invalid("more than 2^28 observations");
  auto pair = [&](const std::vector<double>& a, const std::vector<double>& b, const char* an,
                  const char* bn) {
    if (a.empty() && b.empty()) return false;
    if (a.size() != n || b.size() != n)
      invalid(std::string(an) + " and " + bn + " must both hold one value per observation (" +
              std::to_string(n) + "); they hold " + std::to_string(a.size()) + " and " +
              std::to_string(b.size()));
    return true;
  };
  d.sigmas = pair(q.sx, q.sy, "sx", "sy");
  d.weights = pair(q.wx, q.wy, "wx", "wy");
  if (d.sigmas && d.weights) invalid("give either standard deviations (sx, sy) or weights (wx, wy), not both");
  if (!all_finite(q.x) || !all_finite(q.y)) invalid("x and y must be finite numbers");
  if (!all_finite(q.sx) || !all_finite(q.sy)) invalid("sx and sy must be finite numbers");
  if (!all_finite(q.wx) || !all_finite(q.wy)) invalid("wx and wy must be finite numbers");
  for (std::size_t i = 0; i < q.sx.size(); ++i)
    if (q.sx[i] < 0.0 || q.sy[i] < 0.0)
      invalid("standard deviation of observation " + std::to_string(i + 1) +
              " is negative; standard deviations must be zero (an exact coordinate) or "
              "positive");
  for (std::size_t i = 0; i < q.wx.size(); ++i)
    if (q.wx[i] < 0.0 || q.wy[i] < 0.0)
      invalid("weight of observation " + std::to_string(i + 1) +
              " is negative; weights must be zero or positive");
  d.N = static_cast<int>(n);
  return d;
}

// The data reader: N, TITLE, ITYPE, XA, YD, SIGXI, SIGYI as a file of
// layout 1 (x, y), 2 (x, sx, y, sy) or 4 (weights) would give them.
void read_observations(Problem& P, const FitRequest& q, const DataShape& d,
                       const std::vector<double>* sx, const std::vector<double>* sy) {
  P.N = d.N;
  std::string title = q.title;
  title.resize(78, ' ');
  P.TITLE = title;
  P.DATA_FILE = q.data_file;
  P.ITYPE = d.weights ? 4 : sx != nullptr ? 2 : 1;
  for (int i = 1; i <= d.N; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    P.XA(i) = q.x[k];
    P.YD(i) = q.y[k];
    if (d.weights) {
      P.SIGXI(i) = 1.0 / std::sqrt(q.wx[k] + 1.0E-36);
      P.SIGYI(i) = 1.0 / std::sqrt(q.wy[k] + 1.0E-36);
    } else if (sx != nullptr) {
      P.SIGXI(i) = (*sx)[k] + 1.0E-36;
      P.SIGYI(i) = (*sy)[k] + 1.0E-36;
    } else {
      P.SIGXI(i) = 1.0;
      P.SIGYI(i) = 1.0;
    }
  }
}

// Hears the end of the fit from the fit steps and passes it on.
class EndRecorder final : public FitObserver {
 public:
  explicit EndRecorder(FitObserver* next) : next_(next) {}
  // The request, whose zero standard deviations explain a singular fit.
  void listen(const FitRequest* request) { request_ = request; }
  // Records the end and its message, and tells the next observer of both.
  void fit_ended(const FitReport& r) override;
  bool ended = false;
  FitEnd end = FitEnd::Stopped;
  bool lines = false;
  std::string message;  // why the fit is not converged, as FitResult::message says it

 private:
  FitObserver* next_;
  const FitRequest* request_ = nullptr;
};

// Everything one fit owns, on the heap (the state is large), its arrays
// sized for exactly the observations of the request: a small fit then
// takes and clears no more memory than it uses (the capacity only bounds
// loops), and a process that gives freed memory back to the system at
// once (as Dask's workers do) does not pay for it again in every fit.
struct Session {
  explicit Session(int observations) : P(observations) {}
  Problem P;
  EngineState E;
  LineResults L;
  UserModels models;
  std::unique_ptr<PoolLease> pool;
  std::string console;
};

// The console text with LF line ends.
std::string as_text(const std::string& con) {
  std::string s;
  s.reserve(con.size());
  for (std::size_t k = 0; k < con.size(); ++k) {
    if (con[k] == '\r' && k + 1 < con.size() && con[k + 1] == '\n') continue;
    if (con[k] == '\r' && k + 1 == con.size()) continue;
    s += con[k];
  }
  return s;
}

// Why a fit ended without converging: the iteration limit or a parameter
// or S that is not a finite number, a point the curve would have to pass
// through exactly, or for a singular system or a stop its end in words,
// kept where the end was decided (EngineState::END_WORDS: the console's
// last record says the same); empty for a converged fit and for the
// straight lines alone.
std::string end_message(FitEnd end, const Problem& P, const EngineState& E,
                        const FitRequest* q) {
  switch (end) {
    case FitEnd::Converged:
    case FitEnd::StraightLineOnly: return {};
    case FitEnd::NotConverged: {
      bool finite = std::isfinite(P.SXYE);
      for (int I = 1; I <= par_count(P); ++I) finite = finite && std::isfinite(P.A(I));
      if (!finite)
        return "no convergence: a parameter or S is not a finite number; try other starting "
               "values or another FAC";
      return "no convergence in " + std::to_string(P.ITER) + " general iterations (MAXG = " +
             std::to_string(P.MAXG) + ")";
    }
    case FitEnd::ReweightingLimit:
      return "converged, but the re-weighting passes ran out (MAXG = " + std::to_string(P.MAXG) +
             ")";
    case FitEnd::Singular:
      // A point of zero standard deviations in both x and y holds the
      // curve exactly through it, a condition the steps cannot meet to
      // rounding.
      if (q != nullptr)
        for (std::size_t i = 0; i < q->sx.size() && i < q->sy.size(); ++i)
          if (q->sx[i] == 0.0 && q->sy[i] == 0.0)
            return "observation " + std::to_string(i + 1) +
                   " has zero standard deviations of both x and y: the curve would have to "
                   "pass exactly through it; give it a positive standard deviation";
      break;
    case FitEnd::Stopped: break;
  }
  return E.END_WORDS.data();
}

void EndRecorder::fit_ended(const FitReport& r) {
  ended = true;
  end = r.end;
  lines = r.lines_computed;
  message = end_message(end, r.P, r.E, request_);
  if (next_ == nullptr) return;
  FitReport told = r;
  told.message = message;
  try {
    next_->fit_ended(told);
  } catch (...) {
    throw CallbackFault{std::current_exception()};
  }
}

std::vector<FitWarning> warnings_of(const Verdict& V) {
  std::vector<FitWarning> w;
  if (!V.checked) return w;
  for (Check c : ALL_CHECKS) {
    if (!V.failed(c)) continue;
    std::string numbers;
    switch (c) {
      case Check::Curvature:
        numbers = "parameter " + std::to_string(V.curvature_parameter);
        break;
      case Check::Adjustment:
        numbers = std::to_string(V.adjustment_count) + " observation(s), the first " +
                  std::to_string(V.adjustment_observation);
        break;
      case Check::Step:
        numbers = "parameter " + std::to_string(V.step_parameter) + ", step " + num(V.step_size);
        break;
      case Check::Accuracy:
        numbers = "parameter " + std::to_string(V.accuracy_parameter) + ", relative error " +
                  num(V.accuracy);
        break;
      case Check::Sd:
        numbers = "parameter " + std::to_string(V.sd_parameter) + ", SD " + num(V.sd_value) +
                  " with the fit's steps, " + num(V.sd_smaller) + " with steps ten times smaller";
        break;
    }
    w.push_back(FitWarning{check_key(c), std::string(check_failure_text(c)) + " (" + numbers + ")",
                           check_advice_text(c)});
  }
  return w;
}

// The result as the writers read it from the state the fit left.
void read_result(const FitReport& report, FitResult& r) {
  const Problem& P = report.P;
  const EngineState& E = report.E;
  const FitEnd end = report.end;
  r.status = results::status_of(end);
  r.names = results::parameter_names(P);
  const results::ParameterView pv = results::parameters(report);
  r.names.resize(static_cast<std::size_t>(pv.np));
  r.params = pv.value;
  r.fixed = pv.fixed;
  if (pv.have_deviations) {
    r.sd = pv.sd;
    r.rsd = pv.rsd;
  }
  if (pv.have_deviations && end != FitEnd::StraightLineOnly) {
    // Covariance = 2*S/DOF times the inverse of the last solved system; a
    // fixed parameter has none.
    for (int I = 1; I <= pv.np; ++I) {
      std::vector<double> crow, rrow;
      for (int J = 1; J <= pv.np; ++J) {
        const bool fixed = pv.fixed[static_cast<std::size_t>(I - 1)] ||
                           pv.fixed[static_cast<std::size_t>(J - 1)];
        crow.push_back(fixed ? 0.0 : E.CINV(I, J) * E.F2COV);
        rrow.push_back(P.CORM(I, J));
      }
      r.covariance.push_back(std::move(crow));
      r.correlation.push_back(std::move(rrow));
    }
  }
  const bool engine = results::has_engine_results(end);
  const bool stats = results::has_residual_statistics(end);
  r.s = stats ? P.S : 0.0;
  r.s_x = engine ? P.SXE : 0.0;
  r.s_y = engine ? P.SYE : 0.0;
  r.dof = P.DOF;
  r.sf = stats ? P.SF : 0.0;
  r.iterations = end == FitEnd::StraightLineOnly ? 0 : P.ITER;
  // The observations as the result writers read them.
  results::ObservationView v = results::observations(report);
  if (v.have_fit) {
    r.x_adjusted = std::move(v.x_adjusted);
    r.y_calc = std::move(v.y_calc);
    r.rx = std::move(v.rx);
    r.ry = std::move(v.ry);
    r.weighted_rx = std::move(v.fnx);
    r.weighted_ry = std::move(v.fny);
    r.composite = std::move(v.composite);
  }
  if (end != FitEnd::StraightLineOnly) r.warnings = warnings_of(E.VERDICT);
  if (report.lines_computed && !report.L.UNDEF) {
    const LineResults& L = report.L;
    const int nsol = P.IDWM == 2 ? 2 : 1;
    for (int K = 1; K <= nsol; ++K)
      r.lines.push_back(StraightLine{L.C(K), L.B(K), L.SDI(K), L.SDS(K), L.RSDI(K), L.RSDS(K),
                                     P.LAMBDA(K), L.Q(K)});
  }
}

// Menus 1A and 1B: the method settings as typed.
void method_settings(Problem& P, const Method& m) {
  const double reals[] = {m.eps, m.eps1, m.g, m.fac, m.eps2, m.eps3};
  for (double v : reals)
    if (!std::isfinite(v)) invalid("the method settings eps .. eps3, g and fac must be finite");
  const auto number = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.15g", v);
    return std::string(b);
  };
  // The limits of the command line's flags, which state the same fields.
  const std::pair<const char*, double> tolerances[] = {
      {"eps", m.eps}, {"eps1", m.eps1}, {"eps2", m.eps2}, {"eps3", m.eps3}};
  for (const auto& [name, v] : tolerances)
    if (v < 0) invalid(std::string(name) + " must not be negative, not " + number(v));
  if (!(m.g >= MIN_G))
    invalid("g must be at least " + number(MIN_G) + " (the convergence factor G: smaller steps " +
            "pass the convergence test before the fit is near its minimum), not " + number(m.g));
  if (m.fac == 0.0) invalid("fac = 0 gives no derivative step");
  if (m.fac < 0) invalid("fac must be positive, not " + number(m.fac));
  const std::pair<const char*, const std::optional<int>*> limits[] = {{"maxd", &m.maxd},
                                                                      {"maxg", &m.maxg}};
  for (const auto& [name, v] : limits)
    if (v->has_value() && (**v < 0 || **v > MAX_ITERATIONS))
      invalid(std::string(name) + " must be a whole number from 0 to " +
              std::to_string(MAX_ITERATIONS) + ", not " + std::to_string(**v));
  if (m.solution < 1 || m.solution > 3)
    invalid("solution must be 1 (straight lines), 2 (Deming and general) or 3 (both), not " +
            std::to_string(m.solution));
  if (m.threads < 1) invalid("threads must be at least 1, not " + std::to_string(m.threads));
  if (m.starts < 1 || m.starts > search::MAX_STARTS)
    invalid("starts must be a whole number from 1 to " + std::to_string(search::MAX_STARTS) +
            ", not " + std::to_string(m.starts));
  if (m.seed > search::MAX_SEED)
    invalid("seed must be from 1 to " + std::to_string(search::MAX_SEED) + " (0: the default, " +
            std::to_string(search::DEFAULT_SEED) + ")");
  P.EPS = m.eps;
  P.EPS1 = m.eps1;
  P.G = m.g;
  // Menu 1A answer 6 derives the limits from G; limits given explicitly
  // are typed after it.
  if (m.g != 1.0) (void)derive_limits_from_g(P);
  P.FAC = m.fac;
  P.EPS2 = m.eps2;
  P.EPS3 = m.eps3;
  if (m.maxd) P.MAXD = *m.maxd;
  if (m.maxg) P.MAXG = *m.maxg;
  P.ILM = m.damping ? 1 : 0;
  if (m.print_input) P.IPRDAT = 1;
  if (m.print_deming) {
    P.IDQUIET = 0;
    P.IDPRT = 1;
  }
  if (m.print_iterations) P.IPRIT = 1;
  if (m.skip_deming) {
    P.INODEM = 1;
    P.IDPRT = 0;
  }
  P.ACCURATE = m.accurate;
  P.TRUST_REGION = m.trust_region;
}

// The method that runs: the trust-region method when asked for, or by
// default where it applies (not under the general weighting, IWT = 5,
// whose re-weighting is the classic method's; there the option alone
// brings the dialogue's note).
void general_method(Problem& P, const Method& m) {
  P.TRUST_REGION =
      m.trust_region || (m.algorithm == Method::Algorithm::TrustRegion && P.IWT != 5);
}

// Menu 2 and its function list: NF (with the ln y transformation), NP,
// the fixed parameters and the starting values.
void model_settings(Session& s, const FitRequest& q) {
  Problem& P = s.P;
  const Model& m = q.model;
  const int np = static_cast<int>(m.names.size());
  if (np < 1 || np > MAXPAR)
    invalid("a model has 1 to 10 parameters, not " + std::to_string(np) +
            " (one name per parameter)");
  if (m.function == 0) {
    if (m.expr.empty()) invalid("the model has no expression");
    try {
      s.models.define(EXPRESSION_SLOT, m.expr, m.names);
    } catch (const UserModelError& e) {
      invalid(e.what());
    }
  } else {
    if (m.function < 1 || m.function > 5)
      invalid("built-in function " + std::to_string(m.function) +
              " is not one of 1 (polynomial), 2, 3 (exponentials), 4 (rational), 5 (power law)");
    if (!m.expr.empty()) invalid("a built-in function has no expression (function = 0 for one)");
    for (int k = 1; k <= np; ++k)
      if (m.names[static_cast<std::size_t>(k - 1)] != par(k))
        invalid("a built-in function names its parameters A1..A" + std::to_string(np) +
                "; parameter " + std::to_string(k) + " is named \"" +
                m.names[static_cast<std::size_t>(k - 1)] + "\"");
    if (m.function == 5 && np > 3) invalid("the power law (function 5) takes at most NP = 3");
  }
  if (m.ln_y && !log_transform_y(P)) invalid("ln(y) needs every y > 0");
  P.NF = m.function == 0 ? EXPRESSION_SLOT : m.function;
  P.NP = np;

  if (q.fixed.size() > static_cast<std::size_t>(np))
    invalid("more fixed parameters than parameters");
  P.NOUT = 0;
  for (std::size_t j = 0; j < q.fixed.size(); ++j) {
    const int k = index_of(m.names, q.fixed[j]);
    if (k == 0)
      invalid("fixed parameter \"" + q.fixed[j] + "\" is not a parameter of the model (" +
              name_list(m.names) + ")");
    for (std::size_t i = 0; i < j; ++i)
      if (q.fixed[i] == q.fixed[j]) invalid("fixed parameter \"" + q.fixed[j] + "\" is given twice");
    P.IOUT(static_cast<int>(j) + 1) = k;
  }
  P.NOUT = static_cast<int>(q.fixed.size());
  if (P.NOUT == np)
    invalid("fixed: every parameter of the model would be fixed (" + name_list(m.names) +
            "); at least one must be fitted");

  if (q.start.empty()) {
    // The start-up values stand (A1 = 0.1, A2 = 1, the others 1.0E-10),
    // as in a dialogue that never gives starting values; a named model
    // must give its own.
    if (m.function == 0) invalid("the model needs a starting value for each of " + name_list(m.names));
  } else {
    if (q.start.size() != static_cast<std::size_t>(np))
      invalid("start has " + std::to_string(q.start.size()) + " values for " + std::to_string(np) +
              " parameters (" + name_list(m.names) + ")");
    if (!all_finite(q.start)) invalid("the starting values must be finite numbers");
    for (int k = 1; k <= np; ++k) P.A(k) = q.start[static_cast<std::size_t>(k - 1)];
    offset_start_values(P);
  }
  if (P.N - P.NP + P.NOUT < 0)
    invalid(std::to_string(P.N) + " observations are fewer than the " +
            std::to_string(P.NP - P.NOUT) + " free parameters");
}

// The menu-3 entry, menus 3 and 4 and the weighting step.
void weighting_settings(Session& s, const FitRequest& q, const DataShape& d, Io& io) {
  Problem& P = s.P;
  const Weighting& w = q.weighting;
  const bool per_point = d.sigmas || d.weights;
  (void)degrees_of_freedom(P);
  if (P.IDPRT == 1) P.INODEM = 0;
  P.ITD = 0;
  P.ISOL = 2;
  const bool lines_allowed = w.kind == WeightingKind::Constant || w.kind == WeightingKind::Ratio;
  if (!lines_allowed && q.method.solution != 2)
    invalid("solution " + std::to_string(q.method.solution) +
            " (the straight lines) takes the constant or the ratio weighting");
  switch (w.kind) {
    case WeightingKind::Data:
      if (!per_point) invalid("the data weighting needs sx and sy, or wx and wy");
      P.IWT = 2;
      P.ISTL = 0;
      break;
    case WeightingKind::None:
      if (per_point) invalid("the weighting none takes no sx, sy, wx or wy");
      P.IWT = 2;
      P.ISTL = 0;
      break;
    case WeightingKind::Constant:
      if (!std::isfinite(w.sigma_x) || !std::isfinite(w.sigma_y))
        invalid("sigma_x and sigma_y must be finite numbers");
      P.IWT = 3;
      P.IDWM = 2;
      P.ISOL = q.method.solution;
      set_solution(P);
      if (P.NF == 1 && P.NP > 2 && P.ISOL != 2)
        invalid("the straight lines (solution 1 or 3) fit a polynomial of NP = 2, not " +
                std::to_string(P.NP));
      P.SIGX = w.sigma_x;
      P.SIGY = w.sigma_y;
      apply_constant_sigmas(P);
      break;
    case WeightingKind::Ratio:
      P.IWT = 4;
      P.IDWM = 1;
      P.ISOL = q.method.solution;
      set_solution(P);
      if (!apply_constant_ratio(P))
        invalid("the ratio sigma(y)/sigma(x) is not the same for every observation");
      break;
    case WeightingKind::General: {
      const double c[] = {w.ux, w.uy, w.px, w.py, w.xix, w.xiy};
      for (double v : c)
        if (!std::isfinite(v)) invalid("the constants of the general weighting must be finite");
      P.IWT = 5;
      P.ISOL = 2;
      P.KRW = 0;
      P.UX = w.ux;
      P.UY = w.uy;
      general_additive_terms(P);
      P.PX = w.px;
      P.PY = w.py;
      general_proportional_terms(P);
      P.XIX = w.xix;
      P.XIY = w.xiy;
      general_exponents(P);
      const GeneralVariances v = general_variances(P, io);
      if (v.model_fault) throw ModelValueError{v.slot, v.x};
      if (v.bad_point != 0)
        invalid("the general weighting gives no finite positive variance for observation " +
                std::to_string(v.bad_point) + " (VX = " + num(P.VX(v.bad_point)) +
                ", VY = " + num(P.VY(v.bad_point)) + ")");
      P.ISTL = 0;
      break;
    }
    default:
      invalid("unknown weighting kind");
  }
  set_weights(P);
}

FitResult run(const FitRequest& q, const api::FitCallbacks& cb) {
  const DataShape d = check_data(q);
  const Weighting& w = q.weighting;
  // Which standard deviations the data reader gives: the request's own, or
  // for a ratio without them a layout-2 file of sx = 1 and sy = ratio.
  std::vector<double> one, ratio;
  const std::vector<double>* sx = d.sigmas ? &q.sx : nullptr;
  const std::vector<double>* sy = d.sigmas ? &q.sy : nullptr;
  if (w.kind == WeightingKind::Ratio) {
    const bool per_point = d.sigmas || d.weights;
    if (per_point && w.ratio != 0.0)
      invalid("a ratio weighting takes either a ratio or the data's sx and sy, not both");
    if (!per_point) {
      if (!(std::isfinite(w.ratio) && w.ratio > 0.0))
        invalid("the ratio weighting needs a ratio > 0 (or the data's sx and sy)");
      one.assign(static_cast<std::size_t>(d.N), 1.0);
      ratio.assign(static_cast<std::size_t>(d.N), w.ratio);
      sx = &one;
      sy = &ratio;
    }
  }

  const int cap = d.N > 0 ? d.N : 1;
  std::unique_ptr<Session> s;
  try {
    s = std::make_unique<Session>(cap);
    // The workers' scratch only for a fit that has workers.
    size_engine(s->E, cap, q.method.threads > 1);
  } catch (const std::bad_alloc&) {
    invalid("not enough memory for the arrays of " + std::to_string(d.N) + " observations");
  }
  Problem& P = s->P;
  // The console text, rendered only for a caller that reads it.
  const bool messages = cb.messages.value_or(q.method.messages);
  Io io(nullptr, nullptr, "");
  io.capture_console(&s->console);
  if (!messages) io.defer_console();
  io.no_files();
  io.set_command_runner([](const char*) { return 0; });

  read_observations(P, q, d, sx, sy);
  startup_init(P);
  method_settings(P, q.method);
  model_settings(*s, q);
  if (q.method.threads > 1) {
    // The process's pool, started only when the fit first hands its
    // workers work (a small fit keeps every loop on this thread).
    s->pool = std::make_unique<PoolLease>(q.method.threads);
    P.WORKERS = s->pool.get();
    if (q.model.function == 0) s->models.make_evaluators(s->pool->size());
  }
  if (q.model.function == 0) s->models.install(P);
  P.ILIST = 0;

  FitResult r;
  EndRecorder recorder(cb.observer);
  recorder.listen(&q);
  // --starts: the search runs the engine for the fit steps, on the workers
  // of this fit.
  const search::StartSettings starts{
      q.method.starts, q.method.seed == 0 ? search::DEFAULT_SEED : q.method.seed};
  search::StartSearch start_search(starts, P.WORKERS);
  FitRunner* runner = q.method.starts > 1 ? &start_search : nullptr;
  bool stopped = false;
  try {
    weighting_settings(*s, q, d, io);
    general_method(P, q.method);
    (void)run_fit(P, io, s->E, s->L, &recorder, runner);
  } catch (const StopProgram& stop) {
    // A guard stopped the fit (inside the fit steps, which have kept its
    // words already, or before them).
    set_end_words(s->E, stop.words != nullptr ? stop.words : stop.reason);
    stopped = true;
  } catch (const ModelValueError& e) {
    // A model without a value before the fit (the general weighting's
    // model values): the fit does not start.
    static const Layout BADMODEL(
        "(/5X,'MODEL OF FUNCTION SLOT',I3,' IS NOT FINITE AT X =',1P,E14.6)");
    io.write(Unit::Console, BADMODEL, {e.slot, e.x});
    set_end_words(s->E, end_words_of(BADMODEL, {e.slot, e.x}));
    stopped = true;
  }
  if (!recorder.ended) {
    // Stopped before the fit steps told of the end (the general
    // weighting's set-up, a model without a value there): the fit ends
    // there, and its observer is told so, as of a stop inside the fit.
    recorder.fit_ended(FitReport{FitEnd::Stopped, P, s->E, s->L, false});
  }
  if (stopped) recorder.end = FitEnd::Stopped;
  if (recorder.end != FitEnd::Stopped && cb.after_fit) {
    try {
      cb.after_fit(P, io, s->E, s->L);
    } catch (...) {
      throw CallbackFault{std::current_exception()};
    }
  }
  io.flush();
  const search::StartSummary* found = runner != nullptr ? runner->summary() : nullptr;
  if (cb.whole_result)
    read_result(FitReport{recorder.end, P, s->E, s->L, recorder.lines, found}, r);
  else
    r.status = results::status_of(recorder.end);
  if (found != nullptr) {
    r.user_start_s = found->user_S;
    r.user_start_lowest = found->user_lowest;
  }
  if (found != nullptr && cb.whole_result) {
    for (const search::Minimum& m : found->minima) {
      Minimum v;
      v.s = m.S;
      v.starts = m.count;
      for (int k = 1; k <= found->np; ++k) v.params.push_back(m.A(k));
      r.minima.push_back(std::move(v));
    }
  }
  if (messages) {
    io.render_console();
    r.messages = as_text(s->console);
  }
  // What the observer was told: the iteration limit, or for a singular
  // system or a guard its end in words, kept where the end was decided.
  r.message = recorder.message;
  r.threads = s->pool != nullptr ? s->pool->size() : 1;
  // The method that ran and its end in words.
  r.method = r.status == Status::straight_line_only ? MethodRun::straight_lines
             : P.TRUST_REGION && P.IWT != 5         ? MethodRun::trust_region
                                                    : MethodRun::deming_general;
  r.end_reason = r.message.empty() ? r.status_text() : r.message;
  return r;
}

}  // namespace

namespace api {

FitResult fit(const FitRequest& request, const FitCallbacks& callbacks) {
  // The general engine's requests (the callbacks serve the dialogue's
  // methods' state, which such a fit does not have).
  if (uses_general_engine(request)) return general_fit(request);
  try {
    return run(request, callbacks);
  } catch (const CallbackFault& f) {
    std::rethrow_exception(f.what);
  } catch (const Invalid& e) {
    FitResult r;
    r.status = Status::invalid;
    r.message = e.message;
    return r;
  } catch (const std::bad_alloc&) {
    FitResult r;
    r.status = Status::invalid;
    r.message = "not enough memory for this fit";
    return r;
  } catch (const search::NoMemoryForStarts& e) {
    FitResult r;
    r.status = Status::stopped;
    r.message = std::string("internal error: starts: ") + e.what();
    return r;
  } catch (const std::exception& e) {
    FitResult r;
    r.status = Status::stopped;
    r.message = std::string("internal error: ") + e.what();
    return r;
  } catch (...) {
    FitResult r;
    r.status = Status::stopped;
    r.message = "internal error";
    return r;
  }
}

}  // namespace api

FitResult fit(const FitRequest& request) { return api::fit(request, api::FitCallbacks{}); }

namespace {

std::size_t named(const FitResult& r, const std::string& name) {
  for (std::size_t k = 0; k < r.names.size(); ++k)
    if (r.names[k] == name) return k;
  throw std::out_of_range("no parameter named \"" + name + "\"");
}

double at(const std::vector<double>& v, std::size_t k, const std::string& name) {
  if (k >= v.size()) throw std::out_of_range("parameter \"" + name + "\" has no value of this kind in this result");
  return v[k];
}

}  // namespace

double FitResult::value(const std::string& name) const { return at(params, named(*this, name), name); }
double FitResult::sd_of(const std::string& name) const { return at(sd, named(*this, name), name); }
double FitResult::rsd_of(const std::string& name) const { return at(rsd, named(*this, name), name); }

}  // namespace drelk

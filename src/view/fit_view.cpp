#include "view/fit_view.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <vector>

#include "models/models.h"
#include "records/io.h"
#include "util/names.h"

namespace drelk::results {

Status status_of(FitEnd end) {
  switch (end) {
    case FitEnd::Converged: return Status::converged;
    case FitEnd::NotConverged: return Status::not_converged;
    case FitEnd::Singular: return Status::singular;
    case FitEnd::ReweightingLimit: return Status::reweighting_limit;
    case FitEnd::Stopped: return Status::stopped;
    case FitEnd::StraightLineOnly: return Status::straight_line_only;
  }
  return Status::stopped;
}

const char* status_name(FitEnd end) { return drelk::status_name(status_of(end)); }

bool has_engine_results(FitEnd end) {
  // A fit that ran out of iterations still went through the final
  // statistics: its parameters, deviations and correlations are those the
  // engine reached.
  return end == FitEnd::Converged || end == FitEnd::ReweightingLimit ||
         end == FitEnd::NotConverged;
}

bool has_residual_statistics(FitEnd end) {
  return end == FitEnd::Converged || end == FitEnd::ReweightingLimit;
}

namespace {

std::string par(int k) { return default_parameter_name(k); }

// "A1 + A2*x + A3*x^2 ..." over the indices first..last, powers from 0.
std::string power_series(int first, int last) {
  std::string s;
  for (int k = first; k <= last; ++k) {
    if (!s.empty()) s += " + ";
    const int p = k - first;
    s += par(k);
    if (p == 1) s += "*x";
    if (p > 1) s += "*x^" + std::to_string(p);
  }
  return s.empty() ? "0" : s;
}

std::string exponential_terms(int np, bool rate) {
  std::string s;
  for (int k = 2; k <= np; k += 2) {
    if (!s.empty()) s += " + ";
    s += par(k - 1) + (rate ? "*exp(-" + par(k) + "*x)" : "*exp(-x/" + par(k) + ")");
  }
  return s.empty() ? "0" : s;
}

const char* user_text(const Problem& P) {
  if (P.USERM.text == nullptr) return nullptr;
  return P.USERM.text(P.USERM.ctx, P.NF);
}

}  // namespace

std::string trimmed_title(const Problem& P) {
  const std::size_t last = P.TITLE.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : P.TITLE.substr(0, last + 1);
}

std::string model_name(const Problem& P) {
  switch (P.NF) {
    case 2: return "sum of exponentials exp(-A*x)";
    case 3: return "sum of exponentials exp(-x/A)";
    case 4: return "rational function";
    case 5: return "power law";
    case 7:
    case 8:
    case 9:
    case 10: {
      const char* t = user_text(P);
      return t != nullptr ? std::string(t) : std::string("undefined user function");
    }
    default: return "polynomial";
  }
}

std::vector<std::string> parameter_names(const Problem& P) {
  std::vector<std::string> names;
  const int NP = par_count(P);
  for (int k = 1; k <= NP; ++k) {
    const char* name = P.USERM.param_name != nullptr ? P.USERM.param_name(P.USERM.ctx, P.NF, k)
                                                     : nullptr;
    names.emplace_back(name != nullptr ? std::string(name) : par(k));
  }
  return names;
}

std::string model_formula(const Problem& P) {
  const int np = par_count(P);
  switch (P.NF) {
    case 2: return "y = " + exponential_terms(np, true);
    case 3: return "y = " + exponential_terms(np, false);
    case 4: return "y = (1 + A2 + A3*x + A4*x^2 + A5*x^3)/(" + power_series(6, np) + ")";
    case 5: return "y = A1 + A2*x^A3";
    case 7:
    case 8:
    case 9:
    case 10: {
      const char* t = user_text(P);
      return t != nullptr ? "y = " + std::string(t) : std::string("no model in this slot");
    }
    default: return "y = " + power_series(1, np);
  }
}

bool y_transformed(const Problem& P) {
  const int N = obs_count(P);
  for (int I = 1; I <= N; ++I)
    if (P.YD(I) != P.YIN(I)) return true;
  return false;
}

Observations::Observations(const FitReport& r) : r_(r), n_(obs_count(r.P)) {
  if (has_residual_statistics(r.end)) {
    have_fit_ = true;
  } else if (r.end == FitEnd::StraightLineOnly && r.lines_computed && !r.L.UNDEF) {
    have_fit_ = pw_line_ = true;
  }
}

Observation Observations::operator()(int I) const {
  const Problem& P = r_.P;
  const bool line = r_.end == FitEnd::StraightLineOnly;
  Observation o;
  o.x = P.XD(I);
  o.y = line ? P.YIN(I) : P.YD(I);
  o.sigma_x = P.SIGXI(I);
  o.sigma_y = P.SIGYI(I);
  if (have_fit_ && !pw_line_) {
    o.x_adjusted = P.XA(I);
    o.y_calc = P.YCALC(I);
    o.rx = P.RX(I);
    o.ry = P.RY(I);
    o.fnx = P.FNX(I);
    o.fny = P.FNY(I);
    o.composite = P.DI(I);
  } else if (pw_line_) {
    // The PW line y = C + B*x: each point moves to the nearest point of
    // the line in the metric of its variances. With e = y - C - B*x and
    // D = B^2*VX + VY the adjusted abscissa is x + B*VX*e/D, so that
    // rx = x - X = -B*VX*e/D and ry = y - Y = VY*e/D; the composite
    // residual carries the sign of RY + B*RX as after an iterative fit.
    const double C = r_.L.C(1);
    const double B = r_.L.B(1);
    const double x = P.XD(I);
    const double e = P.YIN(I) - C - B * x;
    const double D = B * B * P.VX(I) + P.VY(I);
    const double rx = -B * P.VX(I) * e / D;
    const double ry = P.VY(I) * e / D;
    const double X = x - rx;
    const double fnx = rx / P.SIGXI(I);
    const double fny = ry / P.SIGYI(I);
    const double si = fny * fny + fnx * fnx;
    o.x_adjusted = X;
    o.y_calc = C + B * X;
    o.rx = rx;
    o.ry = ry;
    o.fnx = fnx;
    o.fny = fny;
    o.composite = (ry + B * rx < 0.0 ? -1.0 : 1.0) * std::sqrt(si);
  }
  return o;
}

ObservationView observations(const FitReport& r) {
  const Observations obs(r);
  ObservationView v;
  v.n = obs.n();
  v.have_fit = obs.have_fit();
  // Each column at its length at once (not grown point by point: a small
  // fit's result would take most of its allocations here).
  const std::size_t n = v.n > 0 ? static_cast<std::size_t>(v.n) : 0;
  for (std::vector<double>* c : {&v.x, &v.y, &v.sigma_x, &v.sigma_y}) c->reserve(n);
  if (v.have_fit)
    for (std::vector<double>* c :
         {&v.x_adjusted, &v.y_calc, &v.rx, &v.ry, &v.fnx, &v.fny, &v.composite})
      c->reserve(n);
  for (int I = 1; I <= v.n; ++I) {
    const Observation o = obs(I);
    v.x.push_back(o.x);
    v.y.push_back(o.y);
    v.sigma_x.push_back(o.sigma_x);
    v.sigma_y.push_back(o.sigma_y);
    if (!v.have_fit) continue;
    v.x_adjusted.push_back(o.x_adjusted);
    v.y_calc.push_back(o.y_calc);
    v.rx.push_back(o.rx);
    v.ry.push_back(o.ry);
    v.fnx.push_back(o.fnx);
    v.fny.push_back(o.fny);
    v.composite.push_back(o.composite);
  }
  return v;
}

ParameterView parameters(const FitReport& r) {
  const Problem& P = r.P;
  ParameterView v;
  const bool line = r.end == FitEnd::StraightLineOnly;
  v.np = line ? 2 : par_count(P);
  for (int I = 1; I <= v.np; ++I) {
    v.value.push_back(P.A(I));
    bool fixed = false;
    for (int J = 1; J <= P.NOUT && J <= MAXPAR; ++J) fixed = fixed || P.IOUT(J) == I;
    v.fixed.push_back(fixed && !line);
  }
  if (line) {
    if (r.lines_computed && !r.L.UNDEF) {
      v.have_deviations = true;
      v.sd = {r.L.SDI(1), r.L.SDS(1)};
      v.rsd = {r.L.RSDI(1), r.L.RSDS(1)};
    }
  } else if (has_residual_statistics(r.end)) {
    // A fit that did not converge has no standard deviations, whatever
    // its last statistics held (the summary prints none either).
    v.have_deviations = true;
    for (int I = 1; I <= v.np; ++I) {
      v.sd.push_back(P.SDA(I));
      v.rsd.push_back(P.RSDA(I));
    }
  }
  return v;
}

struct CurveEvaluator::Impl {
  Problem Q;
  Io io;
  // FITFUN reads the model choice, the parameters and the user models of
  // the state, never its observations: those are not copied (with a large
  // --max-observations a copy would double the memory of the run).
  explicit Impl(const Problem& P) : io(nullptr, nullptr, "") {
    size_observations(Q, 1);
    Q.NF = P.NF;
    Q.NP = P.NP;
    Q.NOUT = P.NOUT;
    Q.IOUT = P.IOUT;
    Q.A = P.A;
    Q.FAC = P.FAC;
    Q.USERM = P.USERM;
    Q.EVAL_LIMIT = 0;
  }
};

CurveEvaluator::CurveEvaluator(const FitReport& r) : impl_(std::make_unique<Impl>(r.P)) {}
CurveEvaluator::~CurveEvaluator() = default;

double CurveEvaluator::operator()(double x) {
  Problem& Q = impl_->Q;
  Q.XF = x;
  try {
    const double y = FITFUN(Q, impl_->io);
    impl_->io.flush();  // drops what a model printed ("BAD FUNCTION CHOICE")
    return y;
  } catch (...) {
    // A guard of the model (a stop, a pause without input, a model
    // without a value): no curve at this abscissa.
    return std::numeric_limits<double>::quiet_NaN();
  }
}

bool CurveEvaluator::parameter_slopes(double x, std::vector<double>& dfda) {
  Problem& Q = impl_->Q;
  const ParArray keep = Q.A;
  ParArray D;
  for (int K = 1; K <= MAXPAR; ++K) D(K) = 0.0;
  Q.XF = x;
  try {
    DERPAR(Q, impl_->io, D);
    impl_->io.flush();
  } catch (...) {
    Q.A = keep;  // a guard may leave a parameter moved
    return false;
  }
  const int np = par_count(Q);
  dfda.assign(static_cast<std::size_t>(np), 0.0);
  for (int K = 1; K <= np; ++K) dfda[static_cast<std::size_t>(K - 1)] = D(K);
  return true;
}

}  // namespace drelk::results

// The general engine: the trust-region method on the reduced sum of
// squares S(b), each observation's adjustment solved to convergence for
// every b tried (see include/drelk/solver.h for the problem).
//
// Per observation i, u = (x_1..x_m, y_1..y_q) is its adjusted point, ud
// its data and z = u - ud the adjustment; its distance is the quadratic
// form d_i = z.W_i.z with the joint weight W_i (block-diagonal in x and y
// for the Diagonal and Full forms, the 2 x 2 inverse covariance for the
// Joint form). An explicit model fixes y = f(x; b), so the free x values
// are the unknowns; an implicit model adds q constraints g(u; b) = 0 on
// all d = m + q values. Fixed x values stay at their data.
//
// The small problems.
//  - Explicit: Levenberg-Marquardt-damped Newton on the free x of
//    d(x) = z.W.z, z = (x - xd, f(x) - yd), each move never uphill, until a
//    move is below 1E-12 of the x values' scale. Newton's matrix is the
//    Gauss-Newton one plus the model's curvature term, the curvature
//    estimated from the change of the slopes along the moves (secant,
//    PSB for several x) and carried from one adjustment of an
//    observation to its next (see Engine::newton).
//  - Implicit: Gauss-Newton on the constraint: each move goes to the
//    nearest point (in W) of the linearised constraint
//    g(u) + G (u' - u) = 0, G = dg/du, halved where the model has no value,
//    until a move is below that scale.
//  Each starts from the observation's last adjusted position, moved as
//  the linearised projection there predicts for the change of b (where
//  the last linearisation was made at that position): u + Z (b - b_lin),
//  Z corrected by Broyden's update after each adjustment from it (see
//  Engine::correct_prediction).
//  The two-start rule: an adjustment starts from the data as well (the
//  lower distance kept) where its warm start is suspect, i.e. where the
//  observation's last adjustment ended more than 3 standard deviations
//  from its data (distance above 9) or had no value, and at the end point
//  for every observation. There, where the two ended apart and the one
//  from the data is higher, the observation is recorded as a branch jump
//  (its adjustment crossed to another branch of the model). A start from
//  the data that comes within 1E-8 of the scale of where the warm start
//  already ended ends there (Engine::joined): the two did not end apart.
//
// The rounds. The adjustments of a block of observations run in lockstep:
//  every lane (one adjustment from one start) asks for one value or one
//  slope per round, the block's requests go to the model in one call
//  (values and the central differences' points together where the model
//  has no jacobians; values and jacobians() otherwise), and each lane then
//  makes its move; lanes that converged drop out. A model that may not be
//  called from several threads (a Python function) gets all n
//  observations in one block, so one fit calls it a few hundred times;
//  others get blocks of about 256, on the workers from 512 observations
//  on. Each lane's arithmetic is its own, so the digits do not depend on
//  the block size.
//
// The kept slopes. A model with jacobians that may be called from several
//  threads (see Engine::size_slopes) is asked its slopes by u and by
//  b together; where an adjustment ends at the point of its last slope
//  (the move from there was below the tolerance), those slopes are kept
//  with the point and the parameters, and the linearisation at the same
//  parameters and points (the next iteration's after a step is taken,
//  the checks' after each shifted evaluation) takes them in place of a
//  model call: the same numbers, one call fewer. So does an evaluation of
//  S at the same parameters from those points (the end point's after the
//  last step; Engine::resume).
//
// The linearisation at the adjusted points (the effective residuals).
//  For fixed adjusted point u*, the observation's minimum as a function of
//  a parameter step db is, to first order, the minimum of z.W.z subject to
//  the linearised constraint G (z - z*) + Gb db = -g(u*) (Gb = dg/db; for
//  an explicit model G = [A, -I] with A = df/dx, Gb = df/db, g(u*) = 0) and
//  to the fixed x values staying put. That small equality-constrained
//  least-squares problem (solved once by the LU factors of its KKT
//  matrix) gives z(db) = z0 + Z db exactly, Z being the derivative of the
//  adjusted point with respect to b (the implicit differentiation of the
//  optimality condition, curvature terms of the model left out as
//  Gauss-Newton leaves them). Then
//    gradient  g = 2 sum Z.W.z0  (the envelope theorem: the derivative of
//              the minimum at the fixed adjusted point),
//    matrix    M = 2 sum Z.W.Z   (Gauss-Newton, positive semidefinite),
//  and Z.W.Z is the effective-residual Jacobian's J.J: for m = q = 1 with
//  independent errors, (df/db)^2 / (1/wy + (df/dx)^2/wx). At a converged
//  adjustment z0 = z*, so S = sum z0.W.z0.
//
// The trust-region method (MINPACK's lmder on the normal equations): the
// step minimises S + g.s + s.M.s/2 within |D s| <= delta, D the column
// scale of M (each D_j the largest sqrt(M_jj) seen), by the
// Levenberg-Marquardt form (M + par D^2) s = -g with par from Moré's
// safeguarded Newton iteration; delta follows the ratio of the actual to
// the predicted fall; a step is taken when the ratio is at least 1E-4; a
// trial where the model has no value is a ratio of minus infinity (the
// region shrinks tenfold). Convergence as lmder tests it: the relative
// fall of S (actual and predicted below ftol), the scaled step
// (delta <= xtol |D b|), the scaled gradient (every cosine of a column of
// the effective-residual Jacobian with the residuals below gtol).
//
// The effective-variance start: before the method runs on S it runs on
// the sum of the linearised projections from the data points themselves
// (nothing adjusted; for m = q = 1 with independent errors
// sum (y - f(x))^2 / (1/wy + f'(x)^2/wx) at the data), and S starts from
// the lower of that end and the start: from a poor start the adjustments
// of S could otherwise reach a far branch of the model at once.
//
// Bounds: an active set with projection. A parameter on its bound whose
// gradient pushes it out is held there for the step; the step of the
// others is computed and the trial point is projected onto the box (the
// predicted fall is that of the projected step). A parameter that ends on
// its bound is reported active; the standard deviations and covariance
// are those of the other free parameters, its row and column are zero.
//
// Threads: the per-observation work (the adjustments of S, the
// linearisation) runs in evaluation blocks on the workers of
// Options::executor, each worker with scratch arrays of its own; S is
// summed in observation order, the gradient and matrix in chunks of
// CHUNK observations in observation order and the chunks in chunk order,
// so the digits are those of one thread and of any block size.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "drelk/solver.h"
#include "solver/checks.h"
#include "solver/dense.h"
#include "solver/lm_step.h"

namespace drelk::solver {

namespace {

constexpr double EPSM = std::numeric_limits<double>::epsilon();
constexpr double DWARF = std::numeric_limits<double>::min();
// The Deming start: a step is halved at most MAXDEMHALF times until S
// falls; the steps end when S falls by less than DEMING_FALL of itself.
// Its steps are the Gauss-Newton steps (a region no step reaches).
constexpr int MAXDEMHALF = 10;
constexpr double DEMING_FALL = 1.0E-6;
constexpr double HUGE_DEMING = 1.0E300;
// The trust region runs from the Deming start's end too where that is
// lower than the first run's end by more than this share.
constexpr double DEMING_LOWER = 1.0E-10;
// The curvature check's difference step of each parameter, as a share of
// the change that would change S by about S.
constexpr double HCURV = 1.0E-2;
// Moves of one adjustment at most, damping increases of one move at most.
constexpr int MAXADJ = 200;
constexpr int MAXDAMP = 40;
// A move of an adjusted value below this share of its scale: converged.
constexpr double XMOVE = 1.0E-12;
// A change of an observation's distance within this many roundings of
// its adjusted values (see Engine::rounding).
constexpr double FLATPHI = 8.0 * std::numeric_limits<double>::epsilon();
// The relative difference step of the derivatives by central differences
// (2**-10: Richardson's extrapolation of steps h and h/2 leaves an error
// of order h**4, rounding one of order 1E-16/h).
constexpr double HREL = 1.0 / 1024.0;
// A start from the data this near (a share of the scale) to where the
// warm start ended ends there (Engine::joined).
constexpr double JOINED = 1.0E-8;
// An adjustment that ended farther than this (its weighted squared
// distance: 3 standard deviations) from its data makes the next one start
// from the data as well.
constexpr double SUSPECT = 9.0;
// A step is taken when S falls by at least this share of its prediction.
constexpr double ACCEPT = 1.0E-4;
// A relative change of S within its rounding.
constexpr double FLATS = 1.0E3 * EPSM;
// The largest m + q (the KKT matrix of one observation has at most
// 2(m + q) rows).
constexpr int MAXDIM = 32;

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string idx(std::size_t i) { return std::to_string(i); }

// The first fault of a problem, or "".
std::string validate(const Problem& P) {
  const std::size_t n = P.n;
  if (P.model == nullptr) return "model: none given";
  if (P.m < 1) return "m: must be at least 1";
  if (P.q < 1) return "q: must be at least 1";
  if (P.m + P.q > MAXDIM) return "m + q: at most " + std::to_string(MAXDIM);
  if (n == 0) return "n: no observations";
  const std::size_t m = P.m, q = P.q, p = P.start.size();
  if (p == 0) return "start: no parameters";
  if (!P.names.empty() && P.names.size() != p) return "names: one per parameter";
  if (!P.lower.empty() && P.lower.size() != p) return "lower: one per parameter";
  if (!P.upper.empty() && P.upper.size() != p) return "upper: one per parameter";
  if (!P.fixed.empty() && P.fixed.size() != p) return "fixed: one per parameter";
  auto pname = [&](std::size_t j) {
    return P.names.empty() ? "parameter " + idx(j + 1) : P.names[j];
  };
  for (std::size_t j = 0; j < p; ++j) {
    const double lo = P.lower.empty() ? -INFINITY : P.lower[j];
    const double hi = P.upper.empty() ? INFINITY : P.upper[j];
    if (!std::isfinite(P.start[j])) return "start: " + pname(j) + " is not finite";
    if (std::isnan(lo) || std::isnan(hi)) return "bounds: " + pname(j) + " is not a number";
    if (lo > hi) return "bounds: " + pname(j) + " has lower " + num(lo) + " above upper " + num(hi);
    if (P.start[j] < lo || P.start[j] > hi)
      return "start: " + pname(j) + " = " + num(P.start[j]) + " lies outside its bounds [" +
             num(lo) + ", " + num(hi) + "]";
  }
  if (P.x.size() != n * m) return "x: " + idx(n * m) + " values needed (n*m), " + idx(P.x.size()) + " given";
  if (P.y.size() != n * q) return "y: " + idx(n * q) + " values needed (n*q), " + idx(P.y.size()) + " given";
  for (std::size_t k = 0; k < P.x.size(); ++k)
    if (!std::isfinite(P.x[k])) return "x[" + idx(k) + "]: not finite";
  for (std::size_t k = 0; k < P.y.size(); ++k)
    if (!std::isfinite(P.y[k])) return "y[" + idx(k) + "]: not finite";
  auto nonneg = [](const std::vector<double>& v, const char* name, std::size_t want) -> std::string {
    if (v.size() != want)
      return std::string(name) + ": " + idx(want) + " values needed, " + idx(v.size()) + " given";
    for (std::size_t k = 0; k < v.size(); ++k)
      if (!std::isfinite(v[k]) || v[k] < 0.0)
        return std::string(name) + "[" + idx(k) + "]: must be finite and not negative";
    return "";
  };
  // A symmetric positive semidefinite matrix (zero rows allowed: no weight).
  auto psd = [](const double* a, int d, std::string& why) {
    double L[MAXDIM * MAXDIM];
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) {
        if (!std::isfinite(a[i * d + j])) {
          why = "not finite";
          return false;
        }
        if (std::fabs(a[i * d + j] - a[j * d + i]) >
            1.0E-12 * (std::fabs(a[i * d + j]) + std::fabs(a[j * d + i]))) {
          why = "not symmetric";
          return false;
        }
      }
    for (int i = 0; i < d; ++i) {
      for (int j = 0; j <= i; ++j) {
        double s = a[i * d + j];
        for (int k = 0; k < j; ++k) s -= L[i * d + k] * L[j * d + k];
        if (i == j) {
          const double tol = 1.0E-13 * std::fabs(a[i * d + i]);
          if (s < -tol) {
            why = "not positive semidefinite";
            return false;
          }
          L[i * d + i] = s > tol ? std::sqrt(s) : 0.0;
        } else {
          if (L[j * d + j] == 0.0) {
            if (std::fabs(s) > 1.0E-13 * std::sqrt(std::fabs(a[i * d + i] * a[j * d + j])) + DWARF) {
              why = "not positive semidefinite";
              return false;
            }
            L[i * d + j] = 0.0;
          } else {
            L[i * d + j] = s / L[j * d + j];
          }
        }
      }
    }
    return true;
  };
  switch (P.weight_form) {
    case WeightForm::Diagonal: {
      std::string e = nonneg(P.wx, "wx", n * m);
      if (e.empty()) e = nonneg(P.wy, "wy", n * q);
      if (!e.empty()) return e;
      break;
    }
    case WeightForm::Full: {
      if (P.wxx.size() != n * m * m) return "wxx: " + idx(n * m * m) + " values needed (n*m*m)";
      if (P.wyy.size() != n * q * q) return "wyy: " + idx(n * q * q) + " values needed (n*q*q)";
      std::string why;
      for (std::size_t i = 0; i < n; ++i) {
        if (!psd(&P.wxx[i * m * m], P.m, why)) return "wxx[" + idx(i) + "]: " + why;
        if (!psd(&P.wyy[i * q * q], P.q, why)) return "wyy[" + idx(i) + "]: " + why;
      }
      break;
    }
    case WeightForm::Joint: {
      if (P.m != 1 || P.q != 1) return "wj: the joint weight needs m = q = 1";
      if (P.wj.size() != n * 4) return "wj: " + idx(n * 4) + " values needed (n*4)";
      std::string why;
      for (std::size_t i = 0; i < n; ++i)
        if (!psd(&P.wj[i * 4], 2, why)) return "wj[" + idx(i) + "]: " + why;
      break;
    }
  }
  if (!P.fixed_x.empty() && P.fixed_x.size() != n * m)
    return "fixed_x: " + idx(n * m) + " values needed (n*m)";
  if (!P.delta0.empty()) {
    if (P.delta0.size() != n * m) return "delta0: " + idx(n * m) + " values needed (n*m)";
    for (std::size_t k = 0; k < P.delta0.size(); ++k)
      if (!std::isfinite(P.delta0[k])) return "delta0[" + idx(k) + "]: not finite";
  }
  return "";
}

// Observations per block of the sums: the gradient and matrix of each
// CHUNK observations are added in observation order, then the chunks in
// chunk order, so the digits are the same for any block size and any
// count of workers.
constexpr std::size_t CHUNK = 32;
// Observations per evaluation block of a model that may be called from
// several threads at once (a worker's share; one model call covers every
// active observation of it). A model that must be called from one thread
// gets all n observations in one block.
constexpr std::size_t BLOCK = 256;
// Observations from which a fit runs on the workers (when given some).
constexpr std::size_t PARALLEL = 512;

// The states of one lane (one adjustment of one observation, started from
// one point) between model calls.
enum : int {
  LaneDone,
  ExStart,   // explicit: the value at the start asked
  ExSlope,   // explicit: the slope at u asked
  ExTrial,   // explicit: the value at the trial point asked
  ImStart,   // implicit: the constraint at the start asked
  ImSlope,   // implicit: its slope at u asked
  ImTrial,   // implicit: the constraint at the trial point asked
  NoWeight,  // an observation without weight: its model value at the data asked
};

// The scratch of one worker: the lanes of the block it works on (each
// observation's adjustment from its last position and from its data run
// side by side, one move per round), the points whose values or slopes a
// round asks for (one model call for all of them), and the small linear
// algebra of one observation at a time.
struct Scratch {
  // Lanes, up to 2 per observation of a block.
  std::vector<std::size_t> obs;
  std::vector<int> state, it, tries, vreq, jreq, active;
  std::vector<char> ok;
  std::vector<double> u, un, gv, zn, H, g, phi, mu, t;
  // Per lane, where its last slope was asked at its present position (the
  // move from there was its last): that slope by u and by b (jacobians
  // asked with both), which linearise() then takes instead of asking them
  // again. fresh[l]: the lane's slopes are those of its position.
  std::vector<char> fresh;
  std::vector<double> fju, fjb;
  // Per explicit lane, the curvature of its model (each output's second
  // derivatives by the free x, q x m x m, estimated from the change of
  // the slopes along its moves: the secant update), the position and
  // slope of its last slope (xp, Ap; hasp: there is one) and whether the
  // curvature was estimated (cset).
  std::vector<double> C, xp, Ap;
  std::vector<char> hasp, cset;
  // Per explicit lane: the Gauss-Newton matrix of its position where H is
  // Newton's (newt[l]): a move ends the adjustment only where both
  // matrices' moves are below the tolerance (see Engine::explicit_try).
  std::vector<double> Hg;
  std::vector<char> newt;
  // Per lane: its start where that was the prediction of the warm start
  // (predicted[l]), for the update of the prediction from where it ended.
  std::vector<double> u0s;
  std::vector<char> predicted;
  // Per lane: the start from the data of an observation whose warm start
  // runs in the lane before it (see Engine::joined).
  std::vector<char> isdata;
  // The requests of a round: points (din values each) whose values (q
  // each) or slopes d out / d u (q x din each) are wanted.
  std::size_t nv = 0, nj = 0;
  std::vector<double> vpts, vout, jpts, jout;
  std::vector<char> vok, jok;
  // The slopes by b of the slopes asked (jbok: they are all finite), where
  // the engine keeps the adjustments' last slopes for linearise().
  std::vector<char> jbok;
  // The points of one model call (the differences' perturbed points too)
  // and their outputs.
  std::vector<double> cpts, cout, cjb;
  std::vector<char> cok;
  std::vector<double> bt;
  // The linearised projections of a block: values, slopes by b and by u.
  std::vector<double> ppts, pval, pjb, pju;
  std::vector<char> pok;
  // One observation's linear algebra.
  std::vector<double> A, G, z, s, WJ, K, rhs, L, WZ;
  std::vector<int> piv;
  long evals = 0, calls = 0;
};

using Why = Stop;

class Engine {
 public:
  // The options and problem of the next setup() (both must outlive the
  // calls that follow it).
  void bind(const Options& o, const Problem& P) {
    O_ = &o;
    PP_ = &P;
  }
  // Checks the problem and sizes every array: "" or the fault. An engine
  // used before keeps its arrays' memory: a problem no larger than one
  // it has solved allocates nothing.
  std::string setup();
  void run(Summary& out);
  // After setup(): S at b, each observation adjusted from its data moved
  // by Problem::delta0 and from its data, the lower kept.
  bool adjusted_sum(const double* b, double& S, std::vector<double>* x_adjusted);

 private:
  // --- model calls for a block of points ---
  // One call of values() at K points (din values each) into out (K x q);
  // ok[k] whether point k has a value. Where a call fails, each point
  // without a finite value is asked again alone (the model may have
  // stopped short of it, or raised for the whole block), so that one
  // point without a value costs the others nothing. Summary::evaluations
  // counts each point asked once, Summary::calls every call.
  void call_values(Scratch& w, const double* b, const double* pts, std::size_t K, double* out,
                   char* ok);
  // The rounds' requests: the values asked (w.vpts) and the slopes by u
  // asked (w.jpts), in one values() call (slopes by central differences)
  // or one values() and one jacobians() call (analytic slopes).
  void flush(Scratch& w, const double* b);
  // Values (implicit models), slopes by u and, where jb is not null, by b
  // at the K points w.ppts, into w.pval, w.pju, w.pjb; w.pok[k] whether
  // point k has them all.
  void evaluate_points(Scratch& w, const double* b, std::size_t K, bool values, bool by_b);
  // The derivative of one output column from its values at c0, c0 + h,
  // c0 - h, c0 + h/2, c0 - h/2 (central differences of h and h/2,
  // extrapolated; one-sided of h and h/2 at the edge of the domain).
  bool difference(const double* f0, const double* fph, const double* fmh, const double* fph2,
                  const double* fmh2, bool ok0, bool okph, bool okmh, bool okph2, bool okmh2,
                  double h, std::size_t stride, double* res) const;
  double ustep(int c, double v) const {
    return HREL * std::fmax(std::fabs(v), HREL * uscale_[c]);
  }
  double bstep(int j, double v) const {
    return HREL * std::fmax(std::fabs(v), HREL * bscale_[j]);
  }
  void ask_value(Scratch& w, int l, const double* u);
  void ask_slope(Scratch& w, int l, const double* u);

  // --- one observation: one move of its adjustment per call ---
  // Advance lane l by the answer to its last request, asking the next.
  void adjust_explicit(Scratch& w, int l);
  // Lane l's slopes just answered, kept as those of its position (where
  // the engine keeps them and the ones by b are finite).
  void keep_slope(Scratch& w, int l) {
    const std::size_t k = static_cast<std::size_t>(w.jreq[l]), L = static_cast<std::size_t>(l);
    const std::size_t qd = static_cast<std::size_t>(q_) * din_, qp = static_cast<std::size_t>(q_) * p_;
    w.fresh[l] = w.jbok[k];
    if (!w.fresh[l]) return;
    for (std::size_t e = 0; e < qd; ++e) w.fju[L * qd + e] = w.jout[k * qd + e];
    for (std::size_t e = 0; e < qp; ++e) w.fjb[L * qp + e] = w.pjb[k * qp + e];
  }
  void adjust_implicit(Scratch& w, int l);
  void explicit_try(Scratch& w, int l);
  // adjust_explicit() and explicit_try() for one free x and one y (most
  // fits): the same moves and tests in scalars.
  void adjust_one(Scratch& w, int l);
  void one_try(Scratch& w, int l);
  // The Newton matrix of explicit lane l at its position u (slope A,
  // adjustment z, free x fr[0..nfr)): the secant update of its curvature
  // from its last slope, then the Gauss-Newton matrix in w.H plus the
  // curvature's term, where that leaves it positive definite.
  void newton(Scratch& w, int l, const double* A, const double* z, const int* fr, int nfr);
  double distance(std::size_t i, const double* u) const;
  static bool finite(const double* v, std::size_t k) {
    for (std::size_t e = 0; e < k; ++e)
      if (!std::isfinite(v[e])) return false;
    return true;
  }
  // The rounding of observation i's distance at u: its change when each
  // adjusted value (a model value among them) moves by FLATPHI of itself,
  // sum over r of 2 |(W z)_r| FLATPHI (|u_r| + |ud_r|).
  double rounding(std::size_t i, const double* u) const;
  // The linearised projection of observation i at u from its values gv
  // (implicit; null: explicit), slopes by u ju and by b jb: z0 (d) and Z
  // (d x nf, the free parameters' columns; null: z0 alone).
  void project(Scratch& w, std::size_t i, const double* u, const double* gv, const double* ju,
               const double* jb, double* z0, double* Z);
  // The observations [lo, hi) of reduced(); the first without a value
  // from both starts, or n.
  std::size_t reduce_block(Scratch& w, std::size_t lo, std::size_t hi, const double* b,
                           const double* from, double* to, double* phi, bool record_jumps);
  // task(index, worker) for every index in [0, count), on the workers
  // where the model may be called from several threads at once.
  template <typename Task>
  void blocks(std::size_t count, Task& task);

  // --- all observations ---
  // S at b, each adjustment from `from` and from the data, the kept one
  // into `to`. False where the model has no value for an observation
  // from both starts (bad_obs_ says which).
  bool reduced(const double* b, const double* from, double* to, double* phi, double& S,
               bool record_jumps);
  // Gradient and matrix (free parameters) at b with the adjusted points ua.
  bool linearise(const double* b, const double* ua);

  bool weighted(std::size_t i) const { return has_weight_[i] != 0; }
  // The adjusted points at the start: the data, x moved by delta0.
  void start_points();
  // The arrays of the adjustments' kept slopes (and the lanes' own), for
  // `lanes` lanes per worker; sized once the scratch is.
  void size_slopes(std::size_t lanes);
  // Lane l starts where the last evaluation of S, at the same parameters,
  // ended with its slopes (the end point's evaluation after the last
  // step): the value there is its y (explicit) or kept (implicit), the
  // slopes are kept, so the lane goes on as if both had been asked (the
  // same numbers), first to the test of its next move, with no call.
  // Before the first round: its slopes stand in the slots of the round's
  // slope answers (w.jout, w.pjb at index l), which the first round,
  // asking values alone, leaves as they are.
  void resume(Scratch& w, int l);
  // Whether explicit lane l, the start from the data, has just moved to
  // within JOINED of where its observation's warm start ended: it would
  // end there too (Newton's next moves from so near are of the order of
  // that distance squared), so it ends now, at that end and its distance
  // (the two did not end apart; the warm start's is kept).
  bool joined(Scratch& w, int l);
  // The prediction's sensitivities of observation w.obs[l] corrected by
  // where its adjustment from the predicted start at b ended (Broyden).
  void correct_prediction(Scratch& w, std::size_t l, const double* b);

  const Options* O_ = nullptr;
  const Problem* PP_ = nullptr;
  std::size_t n_ = 0;
  int m_ = 1, q_ = 1, d_ = 2, din_ = 1, p_ = 0, nf_ = 0;
  bool implicit_ = false;
  // The effective-variance start: S is the sum of the linearised
  // projections from the data points, nothing is adjusted.
  bool surrogate_ = false;
  std::size_t bad_obs_ = 0;

  std::vector<int> free_;  // free parameters (not fixed), in order
  std::vector<double> lo_, hi_;  // the bounds (-inf, +inf: none)
  double nweighted_ = 0.0;       // the response components that carry weight
  std::vector<double> ud_, W_, uscale_, bscale_;
  std::vector<char> xfixed_, has_weight_, jumped_;
  std::vector<double> JJ_, Lc_, sc_;  // the covariance's
  // The scratch of each worker; the evaluation blocks (block_ observations
  // each, nblocks_ of them) and the chunks of the sums.
  std::vector<Scratch> scratch_;
  std::size_t block_ = BLOCK, nblocks_ = 0, nchunks_ = 0;
  bool parallel_ = false;  // the blocks on the executor's workers
  std::vector<std::size_t> block_bad_;
  std::vector<double> cgrad_, cM_;
  // Per observation: the linearised projections (z0, Z) of linearise(),
  // the points and parameters they were made at (lin_b_ empty: none yet).
  std::vector<double> z0_all_, Z_all_, lin_u_, lin_b_;
  // The slopes of the last evaluation of S at its adjusted points (models
  // with jacobians): per observation the point, its values (implicit),
  // slopes by u and by b, and whether they are there (slope_ok_); the
  // parameters they were made at (slope_b_). linearise() at the same
  // parameters and points takes them in place of a model call.
  std::vector<double> slope_u_, slope_gv_, slope_ju_, slope_jb_, slope_b_;
  std::vector<char> slope_ok_;
  bool keep_slopes_ = false;
  // This evaluation of S is at the parameters of the last one (whose
  // kept slopes are those of its ends): see Engine::resume.
  bool resume_ = false;
  // Per observation of an explicit model: the curvature its last
  // adjustment estimated (q x m x m; curv_ok_: there is one), the start
  // of the next one's Newton moves.
  std::vector<double> curv_;
  std::vector<char> curv_ok_;
  // The basis of the warm starts' prediction: the last linearisation whose
  // points were the starts of an evaluation of S (so that the checks'
  // evaluations at shifted parameters, each linearised there, all start
  // from the end point's prediction). pred_b_ empty: none.
  std::vector<double> pred_Z_, pred_u_, pred_b_;
  // Per observation: whether its warm start is suspect (its last
  // adjustment ended far from its data, or had no value), so that the
  // next one starts from its data as well.
  std::vector<char> suspect_;
  // Per observation: adjusted points, trial points, the start from data.
  std::vector<double> ua_, ut_all_, ustart_, phi_, phit_;
  // Parameter space.
  std::vector<double> grad_, M_;
  // The checks' numbers: the end point's gradient and matrix, the exact
  // curvature matrix and its difference column, the distances of the
  // curve at the data x.
  std::vector<double> gend_, Mend_, hess_, gd1_, pdata_;
  // The start and the Deming start's end (parameters, adjusted points,
  // distances), for the second run from the latter.
  std::vector<double> b0_, ua0_, phi0_, bdem_, uadem_, phidem_;
  // The iterations' own: parameters, trial parameters, the start's, the
  // column scale, the step and the projected step, the covariance of the
  // free parameters, the active rows, the step's scratch.
  std::vector<double> b_, bt_, keep_b_, Dg_, step_, full_, cov_;
  std::vector<int> act_;
  StepScratch ws_;
};

void Engine::call_values(Scratch& w, const double* b, const double* pts, std::size_t K,
                         double* out, char* ok) {
  if (K == 0) return;
  const std::size_t q = static_cast<std::size_t>(q_);
  std::fill(out, out + K * q, NAN);
  ++w.calls;
  w.evals += static_cast<long>(K);
  const bool all = PP_->model->values(b, pts, K, out);
  for (std::size_t k = 0; k < K; ++k) {
    bool f = true;
    for (std::size_t r = 0; r < q; ++r) f = f && std::isfinite(out[k * q + r]);
    // A call that failed may have stopped short of this point: asked
    // alone, it answers for itself.
    if (!f && !all && K > 1) {
      call_values(w, b, pts + k * din_, 1, out + k * q, ok + k);
      --w.evals;  // the point was counted with its block
    } else {
      ok[k] = f ? 1 : 0;
    }
  }
}

bool Engine::difference(const double* f0, const double* fph, const double* fmh,
                        const double* fph2, const double* fmh2, bool ok0, bool okph, bool okmh,
                        bool okph2, bool okmh2, double h, std::size_t stride, double* res) const {
  if (okph && okmh && okph2 && okmh2) {
    for (int r = 0; r < q_; ++r) {
      const double d1 = (fph[r] - fmh[r]) / (2.0 * h);
      const double hh = 0.5 * h;
      const double d2 = (fph2[r] - fmh2[r]) / (2.0 * hh);
      res[r * stride] = (4.0 * d2 - d1) / 3.0;
    }
    return true;
  }
  if (!ok0) return false;
  // One-sided differences of steps s and s/2, extrapolated:
  // 2 D(s/2) - D(s), s = h or -h.
  if (okph && okph2) {
    for (int r = 0; r < q_; ++r)
      res[r * stride] = 2.0 * (fph2[r] - f0[r]) / (0.5 * h) - (fph[r] - f0[r]) / h;
    return true;
  }
  if (okmh && okmh2) {
    const double s = -h;
    for (int r = 0; r < q_; ++r)
      res[r * stride] = 2.0 * (fmh2[r] - f0[r]) / (0.5 * s) - (fmh[r] - f0[r]) / s;
    return true;
  }
  return false;
}

void Engine::evaluate_points(Scratch& w, const double* b, std::size_t K, bool values, bool by_b) {
  if (K == 0) return;  // nothing asked: no call
  const std::size_t q = q_, din = din_, p = p_;
  const double* pts = w.ppts.data();
  std::fill(w.pok.begin(), w.pok.begin() + K, 1);
  if (PP_->model->has_jacobians()) {
    if (values) {
      call_values(w, b, pts, K, w.pval.data(), w.cok.data());
      for (std::size_t k = 0; k < K; ++k) w.pok[k] = w.pok[k] && w.cok[k];
    }
    double* jb = by_b ? w.pjb.data() : nullptr;
    double* ju = w.pju.data();
    std::fill(ju, ju + K * q * din, NAN);
    if (jb) std::fill(jb, jb + K * q * p, NAN);
    ++w.calls;
    w.evals += static_cast<long>(K);
    const bool all = PP_->model->jacobians(b, pts, K, jb, ju);
    auto finite = [&](std::size_t k) {
      bool f = true;
      for (std::size_t e = 0; e < q * din; ++e) f = f && std::isfinite(ju[k * q * din + e]);
      if (jb)
        for (std::size_t e = 0; e < q * p; ++e) f = f && std::isfinite(jb[k * q * p + e]);
      return f;
    };
    for (std::size_t k = 0; k < K; ++k) {
      if (finite(k)) continue;
      if (!all && K > 1) {
        // The call may have stopped short of this point: asked alone, it
        // answers for itself.
        ++w.calls;  // (the point was counted with its block)
        if (PP_->model->jacobians(b, pts + k * din, 1, jb ? jb + k * q * p : nullptr,
                                ju + k * q * din) &&
            finite(k))
          continue;
      }
      w.pok[k] = 0;
    }
    return;
  }
  // By differences: the points, and each moved by +-h, +-h/2 in each
  // input, in one call.
  const std::size_t per = 1 + 4 * din;
  double* cp = w.cpts.data();
  for (std::size_t k = 0; k < K; ++k) {
    const double* u = pts + k * din;
    double* base = cp + k * per * din;
    for (std::size_t e = 0; e < per; ++e) std::copy(u, u + din, base + e * din);
    for (std::size_t c = 0; c < din; ++c) {
      const double c0 = u[c], h = ustep(static_cast<int>(c), c0);
      base[(1 + 4 * c + 0) * din + c] = c0 + h;
      base[(1 + 4 * c + 1) * din + c] = c0 - h;
      base[(1 + 4 * c + 2) * din + c] = c0 + 0.5 * h;
      base[(1 + 4 * c + 3) * din + c] = c0 - 0.5 * h;
    }
  }
  double* co = w.cout.data();
  char* ck = w.cok.data();
  call_values(w, b, cp, K * per, co, ck);
  for (std::size_t k = 0; k < K; ++k) {
    const double* f = co + k * per * q;
    const char* o = ck + k * per;
    if (values) {
      std::copy(f, f + q, w.pval.data() + k * q);
      if (!o[0]) w.pok[k] = 0;
    }
    for (std::size_t c = 0; c < din && w.pok[k]; ++c) {
      const std::size_t e = 1 + 4 * c;
      const double h = ustep(static_cast<int>(c), pts[k * din + c]);
      if (!difference(f, f + e * q, f + (e + 1) * q, f + (e + 2) * q, f + (e + 3) * q, o[0],
                      o[e], o[e + 1], o[e + 2], o[e + 3], h, din, w.pju.data() + k * q * din + c))
        w.pok[k] = 0;
    }
  }
  if (!by_b) return;
  // By b: the block at b moved by +-h, +-h/2 in each parameter, one call
  // each.
  double* fb = w.cjb.data();  // 4 x K x q
  char* okb = w.cok.data() + K * per;
  for (std::size_t j = 0; j < p; ++j) {
    std::copy(b, b + p, w.bt.begin());
    const double c0 = b[j], h = bstep(static_cast<int>(j), c0);
    const double steps[4] = {c0 + h, c0 - h, c0 + 0.5 * h, c0 - 0.5 * h};
    for (int s = 0; s < 4; ++s) {
      w.bt[j] = steps[s];
      call_values(w, w.bt.data(), pts, K, fb + s * K * q, okb + s * K);
    }
    for (std::size_t k = 0; k < K; ++k) {
      if (!w.pok[k]) continue;
      if (!difference(co + k * per * q, fb + k * q, fb + (K + k) * q, fb + (2 * K + k) * q,
                      fb + (3 * K + k) * q, ck[k * per], okb[k], okb[K + k], okb[2 * K + k],
                      okb[3 * K + k], h, p, w.pjb.data() + k * q * p + j))
        w.pok[k] = 0;
    }
  }
}

// (A loop, not std::copy: one or two values, where a call of memmove
// would cost more than the copy.)
void Engine::ask_value(Scratch& w, int l, const double* u) {
  double* to = w.vpts.data() + w.nv * din_;
  for (int c = 0; c < din_; ++c) to[c] = u[c];
  w.vreq[l] = static_cast<int>(w.nv++);
}

void Engine::ask_slope(Scratch& w, int l, const double* u) {
  double* to = w.jpts.data() + w.nj * din_;
  for (int c = 0; c < din_; ++c) to[c] = u[c];
  w.jreq[l] = static_cast<int>(w.nj++);
}

void Engine::flush(Scratch& w, const double* b) {
  const std::size_t q = q_, din = din_;
  const std::size_t nv = w.nv, nj = w.nj;
  if (PP_->model->has_jacobians()) {
    call_values(w, b, w.vpts.data(), nv, w.vout.data(), w.vok.data());
    if (nj > 0) {
      // With the slopes by b as well where the last slopes are kept: a
      // slope by u is taken where it is finite, whatever the one by b.
      const bool by_b = keep_slopes_ && !surrogate_;
      std::copy(w.jpts.begin(), w.jpts.begin() + nj * din, w.ppts.begin());
      evaluate_points(w, b, nj, false, by_b);
      std::copy(w.pju.begin(), w.pju.begin() + nj * q * din, w.jout.begin());
      for (std::size_t k = 0; k < nj; ++k) {
        bool f = true;
        for (std::size_t e = 0; e < q * din; ++e) f = f && std::isfinite(w.jout[k * q * din + e]);
        w.jok[k] = f ? 1 : 0;
        w.jbok[k] = by_b && w.pok[k] ? 1 : 0;
      }
    }
    return;
  }
  // By differences: the values asked and the slopes' perturbed points in
  // one call.
  const std::size_t per = 1 + 4 * din;
  double* cp = w.cpts.data();
  std::copy(w.vpts.begin(), w.vpts.begin() + nv * din, cp);
  for (std::size_t k = 0; k < nj; ++k) {
    const double* u = w.jpts.data() + k * din;
    double* base = cp + (nv + k * per) * din;
    for (std::size_t e = 0; e < per; ++e) std::copy(u, u + din, base + e * din);
    for (std::size_t c = 0; c < din; ++c) {
      const double c0 = u[c], h = ustep(static_cast<int>(c), c0);
      base[(1 + 4 * c + 0) * din + c] = c0 + h;
      base[(1 + 4 * c + 1) * din + c] = c0 - h;
      base[(1 + 4 * c + 2) * din + c] = c0 + 0.5 * h;
      base[(1 + 4 * c + 3) * din + c] = c0 - 0.5 * h;
    }
  }
  double* co = w.cout.data();
  char* ck = w.cok.data();
  call_values(w, b, cp, nv + nj * per, co, ck);
  std::copy(co, co + nv * q, w.vout.begin());
  std::copy(ck, ck + nv, w.vok.begin());
  for (std::size_t k = 0; k < nj; ++k) {
    const double* f = co + (nv + k * per) * q;
    const char* o = ck + nv + k * per;
    w.jok[k] = 1;
    for (std::size_t c = 0; c < din && w.jok[k]; ++c) {
      const std::size_t e = 1 + 4 * c;
      const double h = ustep(static_cast<int>(c), w.jpts[k * din + c]);
      if (!difference(f, f + e * q, f + (e + 1) * q, f + (e + 2) * q, f + (e + 3) * q, o[0],
                      o[e], o[e + 1], o[e + 2], o[e + 3], h, din, w.jout.data() + k * q * din + c))
        w.jok[k] = 0;
    }
  }
}

double Engine::distance(std::size_t i, const double* u) const {
  const double* ud = &ud_[i * d_];
  const double* W = &W_[i * d_ * d_];
  double s = 0.0;
  for (int r = 0; r < d_; ++r) {
    const double zr = u[r] - ud[r];
    if (zr == 0.0) continue;
    double t = 0.0;
    for (int c = 0; c < d_; ++c) t += W[r * d_ + c] * (u[c] - ud[c]);
    s += zr * t;
  }
  return s;
}

double Engine::rounding(std::size_t i, const double* u) const {
  const double* ud = &ud_[i * d_];
  const double* W = &W_[i * d_ * d_];
  double s = 0.0;
  for (int r = 0; r < d_; ++r) {
    double t = 0.0;
    for (int c = 0; c < d_; ++c) t += W[r * d_ + c] * (u[c] - ud[c]);
    s += 2.0 * std::fabs(t) * FLATPHI * (std::fabs(u[r]) + std::fabs(ud[r]));
  }
  return s;
}

// The explicit adjustment, Levenberg-Marquardt-damped Gauss-Newton on the
// free x: the value at the start, then per move the slope at u and trial
// points of growing damping until one is lower; ends where a move is
// below XMOVE of the scale, no lower trial is found, or phi is 0.
void Engine::adjust_explicit(Scratch& w, int l) {
  const int m = m_, d = d_;
  const std::size_t i = w.obs[l];
  double* u = &w.u[static_cast<std::size_t>(l) * d];
  const char* fx = &xfixed_[i * m];
  auto done = [&](bool ok) {
    w.state[l] = LaneDone;
    w.ok[l] = ok ? 1 : 0;
  };
  switch (w.state[l]) {
    case ExStart: {
      if (!w.vok[w.vreq[l]]) return done(false);
      const double* o = &w.vout[static_cast<std::size_t>(w.vreq[l]) * q_];
      std::copy(o, o + q_, u + m);
      w.phi[l] = distance(i, u);
      int nfr = 0;
      for (int k = 0; k < m; ++k) nfr += fx[k] ? 0 : 1;
      w.fresh[l] = 0;
      w.hasp[l] = 0;
      w.cset[l] = 0;
      {
        const std::size_t mmq = static_cast<std::size_t>(q_) * m * m;
        double* C = &w.C[static_cast<std::size_t>(l) * mmq];
        if (curv_ok_[i])
          std::copy(&curv_[i * mmq], &curv_[i * mmq] + mmq, C);
        else
          std::fill(C, C + mmq, 0.0);
      }
      if (nfr == 0 || w.phi[l] == 0.0) return done(true);
      w.mu[l] = 0.0;
      w.it[l] = 0;
      w.state[l] = ExSlope;
      ask_slope(w, l, u);
      return;
    }
    case ExSlope: {
      if (!w.jok[w.jreq[l]]) return done(true);  // no slope next to u: it stays where it is
      const double* A = &w.jout[static_cast<std::size_t>(w.jreq[l]) * q_ * m];
      keep_slope(w, l);
      const double* ud = &ud_[i * d];
      const double* W = &W_[i * d * d];
      int nfr = 0;
      int fr[MAXDIM];
      for (int k = 0; k < m; ++k)
        if (!fx[k]) fr[nfr++] = k;
      double* z = w.z.data();
      double* WJ = w.WJ.data();
      double* H = &w.H[static_cast<std::size_t>(l) * m * m];
      double* g = &w.g[static_cast<std::size_t>(l) * m];
      for (int r = 0; r < d; ++r) z[r] = u[r] - ud[r];
      // Jz = d z / d x_free: the unit rows for x, A's columns for y.
      // WJ = W Jz (d x nfr), H = Jz.W.Jz, g = Jz.W.z.
      for (int r = 0; r < d; ++r)
        for (int a = 0; a < nfr; ++a) {
          const int k = fr[a];
          double t = W[r * d + k];
          for (int s2 = 0; s2 < q_; ++s2) t += W[r * d + m + s2] * A[s2 * m + k];
          WJ[r * nfr + a] = t;
        }
      for (int a = 0; a < nfr; ++a) {
        const int k = fr[a];
        double ga = 0.0;
        for (int r = 0; r < d; ++r) ga += WJ[r * nfr + a] * z[r];
        g[a] = ga;
        for (int c = 0; c < nfr; ++c) {
          double h = WJ[k * nfr + c];
          for (int s2 = 0; s2 < q_; ++s2) h += A[s2 * m + k] * WJ[(m + s2) * nfr + c];
          H[a * nfr + c] = h;
        }
      }
      newton(w, l, A, z, fr, nfr);
      w.tries[l] = 0;
      return explicit_try(w, l);
    }
    case ExTrial: {
      double* un = &w.un[static_cast<std::size_t>(l) * d];
      if (w.vok[w.vreq[l]]) {
        const double* o = &w.vout[static_cast<std::size_t>(w.vreq[l]) * q_];
        std::copy(o, o + q_, un + m);
        const double pn = distance(i, un);
        // Lower; or, where the move's predicted fall is within the rounding
        // of the distance (the last moves of Gauss-Newton), not higher
        // beyond that rounding: the move is taken, not damped away.
        const double ph = w.phi[l];
        const double noise = rounding(i, u);
        const bool flat = w.t[l] <= noise && pn <= ph + noise;
        if (pn < ph || flat) {
          for (int c = 0; c < d; ++c) u[c] = un[c];
          w.fresh[l] = 0;
          w.phi[l] = pn;
          w.mu[l] = w.mu[l] < 1.0E-6 ? 0.0 : 0.1 * w.mu[l];
          if (pn == 0.0 || ++w.it[l] >= MAXADJ) return done(true);
          if (joined(w, l)) return;
          w.state[l] = ExSlope;
          ask_slope(w, l, u);
          return;
        }
      }
      w.mu[l] = w.mu[l] == 0.0 ? 1.0E-4 : 10.0 * w.mu[l];
      ++w.tries[l];
      return explicit_try(w, l);
    }
    default:
      return;
  }
}

// Newton's matrix of the distance d(x) = z.W.z (halved, as H and g are):
// the Gauss-Newton matrix Jz.W.Jz plus sum over r of (W z)_y_r times the
// second derivatives of output r by the free x. Gauss-Newton alone
// converges linearly where the residuals and the model's curvature are
// not small (Michaelis-Menten, exponentials: 5 or 6 moves from a warm
// start); with the curvature each adjustment converges in one or two.
// The second derivatives come from the slopes already asked: along each
// move s the change of the slope of output r, y = A_r(u + s) - A_r(u),
// updates its estimate B by Powell's symmetric Broyden (PSB) update
//   B += (e s' + s e')/(s.s) - (e.s) s s'/(s.s)**2,  e = y - B s
// (for one x, B = y/s: the secant), and each adjustment starts from the
// estimate its observation's last one ended with. Where the curvature's
// term would take the matrix below a tenth of the Gauss-Newton one (far
// from the curve, or an estimate gone wrong), Gauss-Newton's is kept;
// the moves are damped and never uphill either way.
void Engine::newton(Scratch& w, int l, const double* A, const double* z, const int* fr, int nfr) {
  const int m = m_, q = q_, d = d_;
  const std::size_t i = w.obs[l], L = static_cast<std::size_t>(l);
  const std::size_t mmq = static_cast<std::size_t>(q) * m * m;
  double* C = &w.C[L * mmq];
  double* xp = &w.xp[L * m];
  w.newt[l] = 0;
  double* Ap = &w.Ap[L * q * m];
  const double* u = &w.u[L * d];
  if (w.hasp[l]) {
    double ss = 0.0, sv[MAXDIM];
    for (int k = 0; k < m; ++k) {
      sv[k] = u[k] - xp[k];
      ss += sv[k] * sv[k];
    }
    if (ss > 0.0) {
      for (int r = 0; r < q; ++r) {
        double* B = C + r * m * m;
        double e[MAXDIM], es = 0.0;
        for (int k = 0; k < m; ++k) {
          double bs = 0.0;
          for (int c = 0; c < m; ++c) bs += B[k * m + c] * sv[c];
          e[k] = (A[r * m + k] - Ap[r * m + k]) - bs;
          es += e[k] * sv[k];
        }
        for (int k = 0; k < m; ++k)
          for (int c = 0; c < m; ++c)
            B[k * m + c] += (e[k] * sv[c] + sv[k] * e[c]) / ss - es * sv[k] * sv[c] / (ss * ss);
      }
      bool finite_c = true;
      for (std::size_t e = 0; e < mmq; ++e) finite_c = finite_c && std::isfinite(C[e]);
      if (!finite_c) std::fill(C, C + mmq, 0.0);
      w.cset[l] = finite_c ? 1 : 0;
    }
  }
  std::copy(u, u + m, xp);
  std::copy(A, A + q * m, Ap);
  w.hasp[l] = 1;
  // (W z)_y: the weight of each output's residual in the gradient.
  const double* W = &W_[i * d * d];
  double wz[MAXDIM];
  bool any = false;
  for (int r = 0; r < q; ++r) {
    double t = 0.0;
    for (int c = 0; c < d; ++c) t += W[(m + r) * d + c] * z[c];
    wz[r] = t;
    for (int k = 0; k < m * m && !any; ++k) any = C[r * m * m + k] != 0.0;
  }
  if (!any) return;
  double* H = &w.H[L * m * m];
  double* N = w.K.data();
  double* T = w.WJ.data();  // scratch: N - H/10 for its test
  for (int a = 0; a < nfr; ++a)
    for (int c = 0; c < nfr; ++c) {
      double t = H[a * nfr + c];
      for (int r = 0; r < q; ++r) t += wz[r] * C[r * m * m + fr[a] * m + fr[c]];
      N[a * nfr + c] = t;
      T[a * nfr + c] = t - 0.1 * H[a * nfr + c];
    }
  // N - H/10 positive definite (Cholesky in place on T).
  for (int a = 0; a < nfr; ++a) {
    for (int c = 0; c <= a; ++c) {
      double sum = T[a * nfr + c];
      for (int k = 0; k < c; ++k) sum -= T[a * nfr + k] * T[c * nfr + k];
      if (a == c) {
        if (!(sum > 0.0)) return;
        T[a * nfr + a] = std::sqrt(sum);
      } else {
        T[a * nfr + c] = sum / T[c * nfr + c];
      }
    }
  }
  std::copy(H, H + nfr * nfr, &w.Hg[L * m * m]);
  std::copy(N, N + nfr * nfr, H);
  w.newt[l] = 1;
}

// The next damped move of an explicit lane from its H and g, or its end.
void Engine::explicit_try(Scratch& w, int l) {
  const int m = m_, d = d_;
  const std::size_t i = w.obs[l];
  const double* u = &w.u[static_cast<std::size_t>(l) * d];
  const char* fx = &xfixed_[i * m];
  if (w.tries[l] >= MAXDAMP) {
    w.state[l] = LaneDone;
    w.ok[l] = 1;
    return;
  }
  int nfr = 0;
  int fr[MAXDIM];
  for (int k = 0; k < m; ++k)
    if (!fx[k]) fr[nfr++] = k;
  const double* H = &w.H[static_cast<std::size_t>(l) * m * m];
  const double* g = &w.g[static_cast<std::size_t>(l) * m];
  const double mu = w.mu[l];
  double* s = w.s.data();
  bool small;
  if (nfr == 1) {
    // One free x: psd_solve's arithmetic on the 1 x 1 matrix.
    const double k = H[0] + mu * std::fmax(H[0], DWARF);
    small = !std::isfinite(k);
    if (!small) {
      const double lk = k > 1.0E-14 * std::fabs(k) ? std::sqrt(k) : 0.0;
      s[0] = lk == 0.0 ? 0.0 : (-g[0] / lk) / lk;
    }
  } else {
    for (int a = 0; a < nfr; ++a) {
      for (int c = 0; c < nfr; ++c) w.K[a * nfr + c] = H[a * nfr + c];
      w.K[a * nfr + a] += mu * std::fmax(H[a * nfr + a], DWARF);
      w.rhs[a] = -g[a];
    }
    small = dense::psd_solve(nfr, w.K.data(), w.rhs.data(), s, w.L.data(), 1.0E-14) < 0;
  }
  if (!small) {
    small = true;
    for (int a = 0; a < nfr; ++a) {
      const int k = fr[a];
      if (!(std::fabs(s[a]) <= XMOVE * (std::fabs(u[k]) + uscale_[k]))) small = false;
    }
  }
  if (small && w.newt[l]) {
    // Newton's move is below the tolerance: the adjustment ends where
    // Gauss-Newton's is too (the test as strict as before the curvature
    // was known), else this move is Gauss-Newton's.
    std::copy(&w.Hg[static_cast<std::size_t>(l) * m * m], &w.Hg[static_cast<std::size_t>(l) * m * m] + nfr * nfr,
              &w.H[static_cast<std::size_t>(l) * m * m]);
    w.newt[l] = 0;
    return explicit_try(w, l);
  }
  if (small) {
    w.state[l] = LaneDone;
    w.ok[l] = 1;
    return;
  }
  // The move's predicted fall of the distance, -g.s - s.H.s/2.
  double fall = 0.0;
  for (int a = 0; a < nfr; ++a) {
    double hs = 0.0;
    for (int c = 0; c < nfr; ++c) hs += H[a * nfr + c] * s[c];
    fall -= g[a] * s[a] + 0.5 * s[a] * hs;
  }
  w.t[l] = fall;
  double* un = &w.un[static_cast<std::size_t>(l) * d];
  for (int k = 0; k < m; ++k) un[k] = u[k];
  for (int a = 0; a < nfr; ++a) un[fr[a]] = u[fr[a]] + s[a];
  w.state[l] = ExTrial;
  ask_value(w, l, un);
}

void Engine::adjust_one(Scratch& w, int l) {
  const std::size_t i = w.obs[l], L = static_cast<std::size_t>(l);
  double* u = &w.u[L * 2];
  const double* ud = &ud_[i * 2];
  const double* W = &W_[i * 4];
  auto done = [&](bool ok) {
    w.state[l] = LaneDone;
    w.ok[l] = ok ? 1 : 0;
  };
  auto dist = [&](const double* v) {
    const double z0 = v[0] - ud[0], z1 = v[1] - ud[1];
    double s = 0.0;
    if (z0 != 0.0) s += z0 * (W[0] * z0 + W[1] * z1);
    if (z1 != 0.0) s += z1 * (W[2] * z0 + W[3] * z1);
    return s;
  };
  switch (w.state[l]) {
    case ExStart: {
      if (!w.vok[w.vreq[l]]) return done(false);
      u[1] = w.vout[static_cast<std::size_t>(w.vreq[l])];
      w.phi[l] = dist(u);
      w.fresh[l] = 0;
      w.hasp[l] = 0;
      w.cset[l] = 0;
      w.C[L] = curv_ok_[i] ? curv_[i] : 0.0;
      if (w.phi[l] == 0.0) return done(true);
      w.mu[l] = 0.0;
      w.it[l] = 0;
      w.state[l] = ExSlope;
      ask_slope(w, l, u);
      return;
    }
    case ExSlope: {
      if (!w.jok[w.jreq[l]]) return done(true);  // no slope next to u: it stays where it is
      const double a = w.jout[static_cast<std::size_t>(w.jreq[l])];
      keep_slope(w, l);
      const double z0 = u[0] - ud[0], z1 = u[1] - ud[1];
      const double wj0 = W[0] + W[1] * a, wj1 = W[2] + W[3] * a;
      w.g[L] = wj0 * z0 + wj1 * z1;
      double h = wj0 + a * wj1;
      // Newton (see Engine::newton): the secant curvature, then the
      // curvature's term where it leaves h above a tenth of itself.
      double& c = w.C[L];
      if (w.hasp[l]) {
        const double sx = u[0] - w.xp[L];
        if (sx != 0.0) {
          c = (a - w.Ap[L]) / sx;
          if (!std::isfinite(c)) c = 0.0;
          w.cset[l] = std::isfinite(c) && c == c ? 1 : 0;
        }
      }
      w.xp[L] = u[0];
      w.Ap[L] = a;
      w.hasp[l] = 1;
      w.newt[l] = 0;
      if (c != 0.0) {
        const double nh = h + (W[2] * z0 + W[3] * z1) * c;
        if (nh - 0.1 * h > 0.0) {
          w.Hg[L] = h;
          w.newt[l] = 1;
          h = nh;
        }
      }
      w.H[L] = h;
      w.tries[l] = 0;
      return one_try(w, l);
    }
    case ExTrial: {
      double* un = &w.un[L * 2];
      if (w.vok[w.vreq[l]]) {
        un[1] = w.vout[static_cast<std::size_t>(w.vreq[l])];
        const double pn = dist(un);
        const double ph = w.phi[l];
        double noise = 0.0;
        for (int r = 0; r < 2; ++r) {
          const double t = W[2 * r] * (u[0] - ud[0]) + W[2 * r + 1] * (u[1] - ud[1]);
          noise += 2.0 * std::fabs(t) * FLATPHI * (std::fabs(u[r]) + std::fabs(ud[r]));
        }
        const bool flat = w.t[l] <= noise && pn <= ph + noise;
        if (pn < ph || flat) {
          u[0] = un[0];
          u[1] = un[1];
          w.fresh[l] = 0;
          w.phi[l] = pn;
          w.mu[l] = w.mu[l] < 1.0E-6 ? 0.0 : 0.1 * w.mu[l];
          if (pn == 0.0 || ++w.it[l] >= MAXADJ) return done(true);
          if (joined(w, l)) return;
          w.state[l] = ExSlope;
          ask_slope(w, l, u);
          return;
        }
      }
      w.mu[l] = w.mu[l] == 0.0 ? 1.0E-4 : 10.0 * w.mu[l];
      ++w.tries[l];
      return one_try(w, l);
    }
    default:
      return;
  }
}

void Engine::one_try(Scratch& w, int l) {
  const std::size_t L = static_cast<std::size_t>(l);
  const double* u = &w.u[L * 2];
  if (w.tries[l] >= MAXDAMP) {
    w.state[l] = LaneDone;
    w.ok[l] = 1;
    return;
  }
  const double h = w.H[L], g = w.g[L];
  const double k = h + w.mu[l] * std::fmax(h, DWARF);
  double s = 0.0;
  bool small = !std::isfinite(k);
  if (!small) {
    const double lk = k > 1.0E-14 * std::fabs(k) ? std::sqrt(k) : 0.0;
    s = lk == 0.0 ? 0.0 : (-g / lk) / lk;
    small = std::fabs(s) <= XMOVE * (std::fabs(u[0]) + uscale_[0]);
  }
  if (small && w.newt[l]) {
    // As in explicit_try: ends only where Gauss-Newton's move is small too.
    w.H[L] = w.Hg[L];
    w.newt[l] = 0;
    return one_try(w, l);
  }
  if (small) {
    w.state[l] = LaneDone;
    w.ok[l] = 1;
    return;
  }
  // The move's predicted fall of the distance, -g s - h s^2/2.
  w.t[l] = -(g * s + 0.5 * s * (h * s));
  double* un = &w.un[L * 2];
  un[0] = u[0] + s;
  w.state[l] = ExTrial;
  ask_value(w, l, un);
}

// The implicit adjustment, Gauss-Newton on the constraint: each move to
// the nearest point (in W) of the linearised constraint, halved where the
// model has no value, until a move is below XMOVE of the scale.
void Engine::adjust_implicit(Scratch& w, int l) {
  const int m = m_, q = q_, d = d_;
  const std::size_t i = w.obs[l];
  double* u = &w.u[static_cast<std::size_t>(l) * d];
  double* gv = &w.gv[static_cast<std::size_t>(l) * q];
  double* zn = &w.zn[static_cast<std::size_t>(l) * d];
  double* un = &w.un[static_cast<std::size_t>(l) * d];
  const char* fx = &xfixed_[i * m];
  auto finish = [&]() {
    w.phi[l] = distance(i, u);
    w.state[l] = LaneDone;
    w.ok[l] = 1;
  };
  auto slope = [&]() {
    if (w.it[l] >= MAXADJ) return finish();
    w.state[l] = ImSlope;
    ask_slope(w, l, u);
  };
  switch (w.state[l]) {
    case ImStart: {
      if (!w.vok[w.vreq[l]]) {
        w.state[l] = LaneDone;
        w.ok[l] = 0;
        return;
      }
      const double* o = &w.vout[static_cast<std::size_t>(w.vreq[l]) * q];
      std::copy(o, o + q, gv);
      w.it[l] = 0;
      w.fresh[l] = 0;
      return slope();
    }
    case ImSlope: {
      if (!w.jok[w.jreq[l]]) return finish();
      const double* G = &w.jout[static_cast<std::size_t>(w.jreq[l]) * q * d];
      keep_slope(w, l);
      const double* ud = &ud_[i * d];
      const double* W = &W_[i * d * d];
      int nfx = 0;
      for (int k = 0; k < m; ++k) nfx += fx[k] ? 1 : 0;
      const int k = d + q + nfx;
      double* z = w.z.data();
      for (int r = 0; r < d; ++r) z[r] = u[r] - ud[r];
      // KKT of min z'.W.z' subject to G z' = G z - g, fixed x rows z'_k = 0.
      std::fill(w.K.begin(), w.K.begin() + k * k, 0.0);
      for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) w.K[r * k + c] = W[r * d + c];
      for (int r = 0; r < q; ++r)
        for (int c = 0; c < d; ++c) {
          w.K[(d + r) * k + c] = G[r * d + c];
          w.K[c * k + d + r] = G[r * d + c];
        }
      int row = d + q;
      for (int kk = 0; kk < m; ++kk)
        if (fx[kk]) {
          w.K[row * k + kk] = 1.0;
          w.K[kk * k + row] = 1.0;
          ++row;
        }
      for (int r = 0; r < k; ++r) w.rhs[r] = 0.0;
      for (int r = 0; r < q; ++r) {
        double t = -gv[r];
        for (int c = 0; c < d; ++c) t += G[r * d + c] * z[c];
        w.rhs[d + r] = t;
      }
      if (!dense::lu_factor(k, w.K.data(), w.piv.data())) return finish();
      dense::lu_solve(k, w.K.data(), w.piv.data(), w.rhs.data());
      bool small = true;
      for (int c = 0; c < d; ++c) {
        zn[c] = w.rhs[c] - z[c];  // the move
        if (!(std::fabs(zn[c]) <= XMOVE * (std::fabs(u[c]) + uscale_[c]))) small = false;
      }
      if (small) return finish();
      w.t[l] = 1.0;
      w.tries[l] = 0;
      for (int c = 0; c < d; ++c) un[c] = u[c] + w.t[l] * zn[c];
      w.state[l] = ImTrial;
      ask_value(w, l, un);
      return;
    }
    case ImTrial: {
      if (w.vok[w.vreq[l]]) {
        const double* o = &w.vout[static_cast<std::size_t>(w.vreq[l]) * q];
        for (int c = 0; c < d; ++c) u[c] = un[c];
        w.fresh[l] = 0;
        std::copy(o, o + q, gv);
        ++w.it[l];
        return slope();
      }
      ++w.tries[l];
      w.t[l] *= 0.5;
      if (w.tries[l] >= MAXDAMP) return finish();
      for (int c = 0; c < d; ++c) un[c] = u[c] + w.t[l] * zn[c];
      ask_value(w, l, un);
      return;
    }
    default:
      return;
  }
}

void Engine::project(Scratch& w, std::size_t i, const double* u, const double* gv0,
                     const double* ju, const double* jb, double* z0, double* Z) {
  const int m = m_, q = q_, d = d_, p = p_;
  const double* ud = &ud_[i * d];
  const double* W = &W_[i * d * d];
  const char* fx = &xfixed_[i * m];
  if (!implicit_ && m == 1 && q == 1 && !fx[0] && W[1] == 0.0 && W[2] == 0.0) {
    // One x and one y with independent errors: the KKT system's solution
    // in closed form. The linearised constraint a zx - zy = r (a = df/dx,
    // r = a (x - xd) - (y - yd), or -df/db_j for the column j of Z) is met
    // nearest in W = diag(wx, wy) by z = (a wy, -wx) r / (wx + a^2 wy).
    const double a = ju[0], wx = W[0], wy = W[3];
    const double den = wx + a * a * wy;
    if (den > 0.0 && std::isfinite(den)) {
      const double cx = a * wy / den, cy = -wx / den;
      const double r = a * (u[0] - ud[0]) - (u[1] - ud[1]);
      z0[0] = cx * r;
      z0[1] = cy * r;
      if (Z != nullptr)
        for (int e = 0; e < nf_; ++e) {
          const double rb = -jb[free_[e]];
          Z[e] = cx * rb;
          Z[nf_ + e] = cy * rb;
        }
      return;
    }
  }
  double* G = w.G.data();
  double gv[MAXDIM];
  if (implicit_) {
    for (int r = 0; r < q; ++r) gv[r] = gv0[r];
    for (int c = 0; c < q * d; ++c) G[c] = ju[c];
  } else {
    for (int r = 0; r < q; ++r) gv[r] = 0.0;
    for (int r = 0; r < q; ++r) {
      for (int c = 0; c < m; ++c) G[r * d + c] = ju[r * m + c];
      for (int c = 0; c < q; ++c) G[r * d + m + c] = (r == c) ? -1.0 : 0.0;
    }
  }
  int nfx = 0;
  for (int kk = 0; kk < m; ++kk) nfx += fx[kk] ? 1 : 0;
  const int k = d + q + nfx;
  std::fill(w.K.begin(), w.K.begin() + k * k, 0.0);
  for (int r = 0; r < d; ++r)
    for (int c = 0; c < d; ++c) w.K[r * k + c] = W[r * d + c];
  for (int r = 0; r < q; ++r)
    for (int c = 0; c < d; ++c) {
      w.K[(d + r) * k + c] = G[r * d + c];
      w.K[c * k + d + r] = G[r * d + c];
    }
  int row = d + q;
  for (int kk = 0; kk < m; ++kk)
    if (fx[kk]) {
      w.K[row * k + kk] = 1.0;
      w.K[kk * k + row] = 1.0;
      ++row;
    }
  if (!dense::lu_factor(k, w.K.data(), w.piv.data())) {
    // No unique nearest point of the linearised model (no weight where
    // the model leaves freedom): the observation carries no information.
    for (int c = 0; c < d; ++c) z0[c] = 0.0;
    if (Z != nullptr)
      for (int c = 0; c < d * nf_; ++c) Z[c] = 0.0;
    return;
  }
  for (int r = 0; r < k; ++r) w.rhs[r] = 0.0;
  for (int r = 0; r < q; ++r) {
    double t = -gv[r];
    for (int c = 0; c < d; ++c) t += G[r * d + c] * (u[c] - ud[c]);
    w.rhs[d + r] = t;
  }
  dense::lu_solve(k, w.K.data(), w.piv.data(), w.rhs.data());
  for (int c = 0; c < d; ++c) z0[c] = w.rhs[c];
  if (Z == nullptr) return;
  for (int a = 0; a < nf_; ++a) {
    const int j = free_[a];
    for (int r = 0; r < k; ++r) w.rhs[r] = 0.0;
    for (int r = 0; r < q; ++r) w.rhs[d + r] = -jb[r * p + j];
    dense::lu_solve(k, w.K.data(), w.piv.data(), w.rhs.data());
    for (int c = 0; c < d; ++c) Z[c * nf_ + a] = w.rhs[c];
  }
}

template <typename Task>
void Engine::blocks(std::size_t count, Task& task) {
  Executor* ex = O_->executor;
  if (parallel_ && ex != nullptr && scratch_.size() > 1 && count > 1) {
    ex->run(static_cast<int>(count),
            [](void* t, int index, int worker) { (*static_cast<Task*>(t))(index, worker); }, &task);
  } else {
    for (std::size_t c = 0; c < count; ++c) task(static_cast<int>(c), 0);
  }
}

std::size_t Engine::reduce_block(Scratch& w, std::size_t lo, std::size_t hi, const double* b,
                                 const double* from, double* to, double* phi, bool record_jumps) {
  const int d = d_, m = m_, q = q_;
  std::size_t bad = n_;
  if (surrogate_) {
    if (keep_slopes_) std::fill(slope_ok_.begin() + lo, slope_ok_.begin() + hi, 0);
    // The effective-variance sum: the linearised projection from each
    // data point itself. Explicit models: the model's values there first.
    std::size_t K = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      std::copy(&ud_[i * d], &ud_[i * d] + d, to + i * d);
      std::copy(&ud_[i * d], &ud_[i * d] + din_, w.ppts.data() + K * din_);
      w.obs[K++] = i;
    }
    if (!implicit_) {
      call_values(w, b, w.ppts.data(), K, w.pval.data(), w.pok.data());
      for (std::size_t k = 0; k < K; ++k) {
        const std::size_t i = w.obs[k];
        if (w.pok[k]) {
          std::copy(&w.pval[k * q], &w.pval[k * q] + q, to + i * d + m);
        } else if (!weighted(i)) {
          std::copy(&ud_[i * d + m], &ud_[i * d + m] + q, to + i * d + m);
        } else if (bad == n_) {
          bad = i;
        }
      }
      if (bad < n_) return bad;
    }
    // The weighted observations' projections.
    std::size_t J = 0;
    for (std::size_t k = 0; k < K; ++k) {
      const std::size_t i = w.obs[k];
      phi[i] = 0.0;
      if (!weighted(i)) continue;
      std::copy(to + i * d, to + i * d + din_, w.ppts.data() + J * din_);
      w.obs[J++] = i;
    }
    // With the slopes by b where they are kept (for the linearisation at
    // these points that follows); a point has its projection where its
    // values and slopes by u are finite, whatever those by b.
    evaluate_points(w, b, J, implicit_, keep_slopes_);
    const std::size_t qd = static_cast<std::size_t>(q) * din_, qp = static_cast<std::size_t>(q) * p_;
    for (std::size_t k = 0; k < J; ++k) {
      const std::size_t i = w.obs[k];
      const bool has = keep_slopes_ ? (!implicit_ || finite(&w.pval[k * q], q)) &&
                                          finite(&w.pju[k * qd], qd)
                                    : w.pok[k] != 0;
      if (!has) return bad == n_ ? i : bad;
      if (keep_slopes_ && w.pok[k]) {
        std::copy(to + i * d, to + i * d + d, &slope_u_[i * d]);
        std::copy(&w.pval[k * q], &w.pval[k * q] + q, &slope_gv_[i * q]);
        std::copy(&w.pju[k * qd], &w.pju[k * qd] + qd, &slope_ju_[i * qd]);
        std::copy(&w.pjb[k * qp], &w.pjb[k * qp] + qp, &slope_jb_[i * qp]);
        slope_ok_[i] = 1;
      }
      double* zv = w.z.data();
      project(w, i, to + i * d, &w.pval[k * q], &w.pju[k * q * din_], nullptr, zv, nullptr);
      const double* W = &W_[i * d * d];
      double pv = 0.0;
      for (int r = 0; r < d; ++r)
        for (int c = 0; c < d; ++c) pv += zv[r] * W[r * d + c] * zv[c];
      phi[i] = pv;
    }
    return bad;
  }
  // The lanes: per weighted observation its adjustment from the last
  // position and (where that differs) from the data; per observation
  // without weight of an explicit model its value at the data.
  int nl = 0;
  w.nv = w.nj = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    const double* u0 = from + i * d;
    const double* v = &ud_[i * d];
    if (!weighted(i)) {
      // No weight: the observation stays at its data (x; y the model's).
      std::copy(v, v + d, to + i * d);
      phi[i] = 0.0;
      if (!implicit_) {
        w.obs[nl] = i;
        w.state[nl] = NoWeight;
        ask_value(w, nl, v);
        ++nl;
      }
      continue;
    }
    bool same = true;
    for (int c = 0; c < m && same; ++c) same = (u0[c] == v[c]);
    for (int c = m; c < d && same && implicit_; ++c) same = (u0[c] == v[c]);
    // The last position moved as the linearised projection predicts for
    // the change of b, where that projection was made at this position.
    bool predict = !pred_b_.empty();
    for (int c = 0; c < d && predict; ++c) predict = (u0[c] == pred_u_[i * d + c]);
    const bool both = !same && (record_jumps || suspect_[i]);
    for (int e = 0; e < (both ? 2 : 1); ++e) {
      const double* start = e == 0 ? u0 : v;
      double* u = &w.u[static_cast<std::size_t>(nl) * d];
      std::copy(start, start + d, u);
      w.predicted[nl] = 0;
      if (e == 0 && predict) {
        const double* Z = &pred_Z_[i * d * nf_];
        for (int c = 0; c < d; ++c) {
          double t = 0.0;
          for (int a = 0; a < nf_; ++a) t += Z[c * nf_ + a] * (b[free_[a]] - pred_b_[free_[a]]);
          u[c] += t;
        }
        w.predicted[nl] = 1;
      }
      for (int k = 0; k < m; ++k)
        if (xfixed_[i * m + k]) u[k] = v[k];
      if (w.predicted[nl]) std::copy(u, u + d, &w.u0s[static_cast<std::size_t>(nl) * d]);
      w.obs[nl] = i;
      w.state[nl] = implicit_ ? ImStart : ExStart;
      w.ok[nl] = 0;
      w.phi[nl] = 0.0;
      w.isdata[nl] = e == 1 ? 1 : 0;
      if (e == 0 && resume_ && slope_ok_[i] && std::equal(u, u + d, &slope_u_[i * d])) {
        resume(w, nl);
      } else {
        ask_value(w, nl, u);
      }
      ++nl;
    }
  }
  if (keep_slopes_) std::fill(slope_ok_.begin() + lo, slope_ok_.begin() + hi, 0);
  // The rounds: one model call for every request of the active lanes,
  // then one move of each.
  int na = nl;
  for (int l = 0; l < nl; ++l) w.active[l] = l;
  while (na > 0) {
    flush(w, b);
    w.nv = w.nj = 0;
    int keep = 0;
    for (int a = 0; a < na; ++a) {
      const int l = w.active[a];
      if (w.state[l] == NoWeight) {
        const std::size_t i = w.obs[l];
        if (w.vok[w.vreq[l]]) std::copy(&w.vout[w.vreq[l] * q], &w.vout[w.vreq[l] * q] + q, to + i * d + m);
        w.state[l] = LaneDone;
      } else if (implicit_) {
        adjust_implicit(w, l);
      } else if (m == 1 && q == 1 && !xfixed_[w.obs[l]]) {
        adjust_one(w, l);
      } else {
        adjust_explicit(w, l);
      }
      if (w.state[l] != LaneDone) w.active[keep++] = l;
    }
    na = keep;
  }
  // Per observation: the lower of its two adjustments.
  for (int l = 0; l < nl; ++l) {
    if (w.state[l] == NoWeight || (l > 0 && w.obs[l - 1] == w.obs[l])) continue;
    const std::size_t i = w.obs[l];
    if (!weighted(i)) continue;
    const bool two = l + 1 < nl && w.obs[l + 1] == i;
    const double* ul = &w.u[static_cast<std::size_t>(l) * d];
    const double* vl = two ? &w.u[static_cast<std::size_t>(l + 1) * d] : nullptr;
    const bool okl = w.ok[l] != 0;
    const bool okd = two && w.ok[l + 1] != 0;
    double pl = w.phi[l];
    const double pd = two ? w.phi[l + 1] : 0.0;
    if (!okl && !okd) {
      suspect_[i] = 1;
      if (bad == n_) bad = i;
      continue;
    }
    bool apart = false;
    if (okl && okd) {
      for (int c = 0; c < d; ++c)
        if (std::fabs(ul[c] - vl[c]) > 1.0E-6 * (std::fabs(ul[c]) + uscale_[c])) apart = true;
    }
    const double* keep = ul;
    if (!okl || (okd && pd < pl)) {
      keep = vl;
      pl = pd;
    }
    std::copy(keep, keep + d, to + i * d);
    // The kept adjustment's last slopes, where they are those of its end.
    const std::size_t lk = static_cast<std::size_t>(keep == ul ? l : l + 1);
    if (keep_slopes_ && w.fresh[lk]) {
      const std::size_t qd = static_cast<std::size_t>(q) * din_, qp = static_cast<std::size_t>(q) * p_;
      std::copy(keep, keep + d, &slope_u_[i * d]);
      if (implicit_) std::copy(&w.gv[lk * q], &w.gv[lk * q] + q, &slope_gv_[i * q]);
      std::copy(&w.fju[lk * qd], &w.fju[lk * qd] + qd, &slope_ju_[i * qd]);
      std::copy(&w.fjb[lk * qp], &w.fjb[lk * qp] + qp, &slope_jb_[i * qp]);
      slope_ok_[i] = 1;
    }
    if (w.predicted[lk] && (lk == static_cast<std::size_t>(l) ? okl : okd)) correct_prediction(w, lk, b);
    if (!implicit_ && w.cset[lk]) {
      const std::size_t mmq = static_cast<std::size_t>(q) * m * m;
      std::copy(&w.C[lk * mmq], &w.C[lk * mmq] + mmq, &curv_[i * mmq]);
      curv_ok_[i] = 1;
    }
    if (record_jumps) jumped_[i] = (okd && apart && pd > pl) ? 1 : 0;
    phi[i] = pl;
    suspect_[i] = (!okl || pl > SUSPECT) ? 1 : 0;
  }
  return bad;
}

bool Engine::reduced(const double* b, const double* from, double* to, double* phi, double& S,
                     bool record_jumps) {
  // The last linearisation becomes the prediction's basis where it was
  // made at these starts (its arrays swapped in: nothing copied).
  if (!surrogate_ && !lin_b_.empty() && std::equal(from, from + n_ * d_, lin_u_.begin())) {
    std::swap(pred_Z_, Z_all_);
    std::swap(pred_u_, lin_u_);
    std::swap(pred_b_, lin_b_);
    lin_b_.clear();
  }
  resume_ = keep_slopes_ && !surrogate_ && std::equal(b, b + p_, slope_b_.begin());
  if (keep_slopes_) std::copy(b, b + p_, slope_b_.begin());
  auto task = [&](int c, int worker) {
    Scratch& w = scratch_[static_cast<std::size_t>(worker)];
    const std::size_t lo = static_cast<std::size_t>(c) * block_, hi = std::min(n_, lo + block_);
    block_bad_[c] = reduce_block(w, lo, hi, b, from, to, phi, record_jumps);
  };
  blocks(nblocks_, task);
  for (std::size_t c = 0; c < nblocks_; ++c)
    if (block_bad_[c] < n_) {
      bad_obs_ = block_bad_[c];
      return false;
    }
  // S in observation order, whatever ran where.
  S = 0.0;
  for (std::size_t i = 0; i < n_; ++i) S += phi[i];
  return std::isfinite(S);
}

bool Engine::linearise(const double* b, const double* ua) {
  const int d = d_, nf = nf_, q = q_, din = din_;
  const std::size_t nf2 = static_cast<std::size_t>(nf) * nf;
  // The linearised projections, block by block: one evaluation of the
  // values (implicit models) and slopes of every weighted observation
  // (but those the last evaluation of S kept).
  const bool same_b = keep_slopes_ && std::equal(b, b + p_, slope_b_.begin());
  auto proj = [&](int c, int worker) {
    Scratch& w = scratch_[static_cast<std::size_t>(worker)];
    const std::size_t lo = static_cast<std::size_t>(c) * block_, hi = std::min(n_, lo + block_);
    block_bad_[c] = n_;
    // The observations whose last evaluation of S, at these parameters,
    // ended at these points with their slopes take those; the others are
    // evaluated here.
    std::size_t K = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      if (!weighted(i)) continue;
      if (same_b && slope_ok_[i] && std::equal(ua + i * d, ua + i * d + d, &slope_u_[i * d])) {
        project(w, i, ua + i * d, &slope_gv_[i * q], &slope_ju_[i * q * din],
                &slope_jb_[i * q * p_], &z0_all_[i * d], &Z_all_[i * d * nf]);
        continue;
      }
      std::copy(ua + i * d, ua + i * d + din, w.ppts.data() + K * din);
      w.obs[K++] = i;
    }
    evaluate_points(w, b, K, implicit_, true);
    for (std::size_t k = 0; k < K; ++k) {
      const std::size_t i = w.obs[k];
      if (!w.pok[k]) {
        block_bad_[c] = i;
        return;
      }
      project(w, i, ua + i * d, &w.pval[k * q], &w.pju[k * q * din], &w.pjb[k * q * p_],
              &z0_all_[i * d], &Z_all_[i * d * nf]);
    }
  };
  lin_b_.clear();
  blocks(nblocks_, proj);
  for (std::size_t c = 0; c < nblocks_; ++c)
    if (block_bad_[c] < n_) {
      bad_obs_ = block_bad_[c];
      return false;
    }
  // The adjustments at the next parameters tried start from these
  // projections' prediction (not from those of the effective-variance sum).
  if (!surrogate_) {
    std::copy(ua, ua + n_ * d, lin_u_.begin());
    lin_b_.assign(b, b + p_);
  }
  // The sums, chunk by chunk in observation order.
  auto sums = [&](int c, int worker) {
    Scratch& w = scratch_[static_cast<std::size_t>(worker)];
    double* cg = &cgrad_[static_cast<std::size_t>(c) * nf];
    double* cm = &cM_[static_cast<std::size_t>(c) * nf2];
    std::fill(cg, cg + nf, 0.0);
    std::fill(cm, cm + nf2, 0.0);
    const std::size_t lo = static_cast<std::size_t>(c) * CHUNK, hi = std::min(n_, lo + CHUNK);
    for (std::size_t i = lo; i < hi; ++i) {
      if (!weighted(i)) continue;
      const double* z0 = &z0_all_[i * d];
      const double* Z = &Z_all_[i * d * nf];
      const double* W = &W_[i * d * d];
      if (d == 2) {
        // One x and one y: the loops below written out (the same sums in
        // the same order).
        for (int a = 0; a < nf; ++a) {
          w.WZ[a] = W[0] * Z[a] + W[1] * Z[nf + a];
          w.WZ[nf + a] = W[2] * Z[a] + W[3] * Z[nf + a];
        }
        for (int a = 0; a < nf; ++a) {
          cg[a] += 2.0 * (w.WZ[a] * z0[0] + w.WZ[nf + a] * z0[1]);
          for (int e = a; e < nf; ++e) cm[a * nf + e] += 2.0 * (Z[a] * w.WZ[e] + Z[nf + a] * w.WZ[nf + e]);
        }
        continue;
      }
      // WZ = W Z (d x nf).
      for (int r = 0; r < d; ++r)
        for (int a = 0; a < nf; ++a) {
          double t = 0.0;
          for (int e = 0; e < d; ++e) t += W[r * d + e] * Z[e * nf + a];
          w.WZ[r * nf + a] = t;
        }
      for (int a = 0; a < nf; ++a) {
        double t = 0.0;
        for (int r = 0; r < d; ++r) t += w.WZ[r * nf + a] * z0[r];
        cg[a] += 2.0 * t;
        for (int e = a; e < nf; ++e) {
          double h = 0.0;
          for (int r = 0; r < d; ++r) h += Z[r * nf + a] * w.WZ[r * nf + e];
          cm[a * nf + e] += 2.0 * h;
        }
      }
    }
  };
  blocks(nchunks_, sums);
  // The chunks' sums in chunk order, whatever ran where.
  std::fill(grad_.begin(), grad_.end(), 0.0);
  std::fill(M_.begin(), M_.end(), 0.0);
  for (std::size_t c = 0; c < nchunks_; ++c) {
    for (int a = 0; a < nf; ++a) grad_[a] += cgrad_[c * nf + a];
    for (std::size_t k = 0; k < nf2; ++k) M_[k] += cM_[c * nf2 + k];
  }
  for (int a = 0; a < nf; ++a)
    for (int e = 0; e < a; ++e) M_[a * nf + e] = M_[e * nf + a];
  for (std::size_t k = 0; k < nf2; ++k)
    if (!std::isfinite(M_[k])) return false;
  for (int a = 0; a < nf; ++a)
    if (!std::isfinite(grad_[a])) return false;
  return true;
}

// The warm starts' prediction u + Z (b - b_lin) takes Z from the
// linearisation, which leaves out the curvature terms of the model (as
// Gauss-Newton does): where the residuals and the model's curvature are
// not small its error is of the order of the step, and each adjustment
// then needs a move more. Each adjustment that started from the
// prediction and converged corrects its observation's Z by Broyden's
// update, in the parameters' scales s_j:
//   Z += (u_end - u_start) t',  t_a = (db_a / s_a^2) / sum_e (db_e / s_e)^2,
// so that the prediction passes through the point just reached: the
// next trial from the same linearisation (a shorter step after a failed
// one, the checks' steps h either side of the end point)
// starts nearer its end. The next linearisation replaces it.
void Engine::correct_prediction(Scratch& w, std::size_t l, const double* b) {
  const int d = d_, nf = nf_;
  const std::size_t i = w.obs[l];
  double t[MAXDIM > 64 ? MAXDIM : 64];
  if (nf > 64) return;
  double ss = 0.0;
  for (int a = 0; a < nf; ++a) {
    const int j = free_[a];
    const double db = (b[j] - pred_b_[j]) / bscale_[j];
    t[a] = db / bscale_[j];
    ss += db * db;
  }
  if (!(ss > 0.0) || !std::isfinite(ss)) return;
  for (int a = 0; a < nf; ++a) t[a] /= ss;
  const double* us = &w.u0s[l * d];
  const double* ue = &w.u[l * d];
  double* Z = &pred_Z_[i * d * nf];
  for (int c = 0; c < d; ++c) {
    const double r = ue[c] - us[c];
    if (r == 0.0) continue;
    for (int a = 0; a < nf; ++a) Z[c * nf + a] += r * t[a];
  }
}

void Engine::resume(Scratch& w, int l) {
  const std::size_t i = w.obs[l], L = static_cast<std::size_t>(l);
  const std::size_t q = q_, qd = q * din_, qp = q * p_;
  const double* u = &w.u[L * d_];
  for (std::size_t e = 0; e < qd; ++e) w.jout[L * qd + e] = slope_ju_[i * qd + e];
  for (std::size_t e = 0; e < qp; ++e) w.pjb[L * qp + e] = slope_jb_[i * qp + e];
  w.jok[L] = 1;
  w.jbok[L] = 1;
  w.jreq[l] = l;
  w.fresh[l] = 0;
  w.it[l] = 0;
  if (implicit_) {
    for (std::size_t r = 0; r < q; ++r) w.gv[L * q + r] = slope_gv_[i * q + r];
    w.state[l] = ImSlope;
    return;
  }
  // As ExStart leaves the lane (its value is u's y).
  w.phi[l] = distance(i, u);
  w.hasp[l] = 0;
  w.cset[l] = 0;
  const std::size_t mmq = q * m_ * m_;
  for (std::size_t e = 0; e < mmq; ++e) w.C[L * mmq + e] = curv_ok_[i] ? curv_[i * mmq + e] : 0.0;
  int nfr = 0;
  for (int k = 0; k < m_; ++k) nfr += xfixed_[i * m_ + k] ? 0 : 1;
  if (nfr == 0 || w.phi[l] == 0.0) {
    w.state[l] = LaneDone;
    w.ok[l] = 1;
    return;
  }
  w.mu[l] = 0.0;
  w.state[l] = ExSlope;
}

bool Engine::joined(Scratch& w, int l) {
  if (!w.isdata[l] || l == 0 || w.state[l - 1] != LaneDone || !w.ok[l - 1]) return false;
  const std::size_t L = static_cast<std::size_t>(l);
  const double* u = &w.u[L * d_];
  const double* v = &w.u[(L - 1) * d_];
  for (int c = 0; c < d_; ++c)
    if (!(std::fabs(u[c] - v[c]) <= JOINED * (std::fabs(v[c]) + uscale_[c]))) return false;
  for (int c = 0; c < d_; ++c) w.u[L * d_ + c] = v[c];
  w.phi[l] = w.phi[l - 1];
  w.fresh[l] = 0;
  w.cset[l] = 0;
  w.state[l] = LaneDone;
  w.ok[l] = 1;
  return true;
}

void Engine::size_slopes(std::size_t lanes) {
  // Models with jacobians that may be called from several threads (the
  // compiled ones: expression models) give the slopes by b at little cost
  // beside those by u. A model called from one thread (a Python function)
  // pays for each call, and its slopes by b are a function of their own,
  // which may fail where those by u do not: its slopes are asked as
  // before, by u alone, and the linearisation asks its own.
  keep_slopes_ = PP_->model->has_jacobians() && PP_->model->thread_safe();
  const std::size_t d = d_, q = q_, qd = q * din_, qp = q * p_;
  for (Scratch& w : scratch_) {
    w.jbok.assign(lanes, 0);
    w.fresh.assign(lanes, 0);
    w.fju.assign(keep_slopes_ ? lanes * qd : 0, 0.0);
    w.fjb.assign(keep_slopes_ ? lanes * qp : 0, 0.0);
  }
  const std::size_t n = keep_slopes_ ? n_ : 0;
  slope_u_.assign(n * d, 0.0);
  slope_gv_.assign(n * q, 0.0);
  slope_ju_.assign(n * qd, 0.0);
  slope_jb_.assign(n * qp, 0.0);
  slope_ok_.assign(n, 0);
  slope_b_.assign(p_, 0.0);
  const std::size_t mmq = implicit_ ? 0 : q * m_ * m_, mm = implicit_ ? 0 : m_;
  for (Scratch& w : scratch_) {
    w.C.assign(lanes * mmq, 0.0);
    w.xp.assign(lanes * mm, 0.0);
    w.Ap.assign(lanes * q * mm, 0.0);
    w.hasp.assign(lanes, 0);
    w.cset.assign(lanes, 0);
    w.Hg.assign(lanes * mm * mm, 0.0);
    w.newt.assign(lanes, 0);
    w.u0s.assign(lanes * d, 0.0);
    w.predicted.assign(lanes, 0);
    w.isdata.assign(lanes, 0);
  }
  curv_.assign(n_ * mmq, 0.0);
  curv_ok_.assign(implicit_ ? 0 : n_, 0);
}

std::string Engine::setup() {
  const std::string fault = validate(*PP_);
  if (!fault.empty()) return fault;
  // --- set-up: every array sized here ---
  n_ = PP_->n;
  m_ = PP_->m;
  q_ = PP_->q;
  d_ = m_ + q_;
  implicit_ = PP_->implicit;
  din_ = implicit_ ? d_ : m_;
  p_ = static_cast<int>(PP_->start.size());
  const int d = d_, m = m_, q = q_, p = p_;
  free_.clear();
  for (int j = 0; j < p; ++j)
    if (PP_->fixed.empty() || !PP_->fixed[j]) free_.push_back(j);
  surrogate_ = false;
  bad_obs_ = 0;
  nf_ = static_cast<int>(free_.size());
  const int nf = nf_;
  lo_.assign(p, 0.0);
  hi_.assign(p, 0.0);
  for (int j = 0; j < p; ++j) {
    lo_[j] = PP_->lower.empty() ? -INFINITY : PP_->lower[j];
    hi_[j] = PP_->upper.empty() ? INFINITY : PP_->upper[j];
  }
  ud_.assign(n_ * d, 0.0);
  W_.assign(n_ * d * d, 0.0);
  xfixed_.assign(n_ * m, 0);
  has_weight_.assign(n_, 0);
  jumped_.assign(n_, 0);
  uscale_.assign(d, 0.0);
  nweighted_ = 0.0;
  for (std::size_t i = 0; i < n_; ++i) {
    for (int k = 0; k < m; ++k) {
      ud_[i * d + k] = PP_->x[i * m + k];
      xfixed_[i * m + k] = (!PP_->fixed_x.empty() && PP_->fixed_x[i * m + k]) ? 1 : 0;
    }
    for (int r = 0; r < q; ++r) ud_[i * d + m + r] = PP_->y[i * q + r];
    double* W = &W_[i * d * d];
    switch (PP_->weight_form) {
      case WeightForm::Diagonal:
        for (int k = 0; k < m; ++k) W[k * d + k] = PP_->wx[i * m + k];
        for (int r = 0; r < q; ++r) W[(m + r) * d + m + r] = PP_->wy[i * q + r];
        break;
      case WeightForm::Full:
        for (int k = 0; k < m; ++k)
          for (int l = 0; l < m; ++l) W[k * d + l] = PP_->wxx[i * m * m + k * m + l];
        for (int r = 0; r < q; ++r)
          for (int s = 0; s < q; ++s) W[(m + r) * d + m + s] = PP_->wyy[i * q * q + r * q + s];
        break;
      case WeightForm::Joint:
        for (int k = 0; k < 4; ++k) W[k] = PP_->wj[i * 4 + k];
        break;
    }
    // What carries weight: the y components with a nonzero weight (for an
    // implicit model, its q constraints when any component has weight).
    int wy = 0, wany = 0;
    for (int c = 0; c < d; ++c) {
      if (W[c * d + c] != 0.0) ++wany;
      if (c >= m && W[c * d + c] != 0.0) ++wy;
    }
    has_weight_[i] = wany > 0 ? 1 : 0;
    nweighted_ += implicit_ ? (wany > 0 ? q : 0) : wy;
    for (int c = 0; c < d; ++c) uscale_[c] = std::fmax(uscale_[c], std::fabs(ud_[i * d + c]));
  }
  for (int c = 0; c < d; ++c)
    if (uscale_[c] == 0.0) uscale_[c] = 1.0;
  bscale_.assign(p, 1.0);
  for (int j = 0; j < p; ++j)
    if (PP_->start[j] != 0.0) bscale_[j] = std::fabs(PP_->start[j]);
  const int kmax = d + q + m;
  JJ_.assign(nf * nf, 0.0);
  Lc_.assign(nf * nf, 0.0);
  sc_.assign(nf, 0.0);
  // One scratch per worker (one when the model must be called from one
  // thread at a time or no executor is given). A model called from one
  // thread gets every observation in one block, so that each round of
  // the adjustments is one call of it.
  // Blocks of about BLOCK observations, of equal size; on the workers
  // from PARALLEL observations on (below, the pool costs more than it
  // gives: bench/bench_engine_odr.cpp, BM_EngineThreads).
  if (O_->block > 0) {
    block_ = std::min(O_->block, n_);
  } else if (PP_->model->thread_safe()) {
    const std::size_t count = (n_ + BLOCK - 1) / BLOCK;
    block_ = (n_ + count - 1) / count;
  } else {
    block_ = n_;
  }
  nblocks_ = (n_ + block_ - 1) / block_;
  parallel_ = O_->executor != nullptr && PP_->model->thread_safe() && nblocks_ > 1 &&
              (O_->block > 0 || n_ >= PARALLEL);
  const int workers = parallel_ ? std::max(1, O_->executor->size()) : 1;
  const std::size_t lanes = 2 * block_;
  const std::size_t per = 1 + 4 * static_cast<std::size_t>(din_);
  const std::size_t dd = d, qq = q, mm = m, pp = p, di = din_;
  scratch_.resize(static_cast<std::size_t>(workers));
  for (Scratch& w : scratch_) {
    w.evals = w.calls = 0;
    w.obs.assign(lanes, 0);
    for (auto* v : {&w.state, &w.it, &w.tries, &w.vreq, &w.jreq, &w.active}) v->assign(lanes, 0);
    w.ok.assign(lanes, 0);
    w.u.assign(lanes * dd, 0.0);
    w.un.assign(lanes * dd, 0.0);
    w.zn.assign(lanes * dd, 0.0);
    w.gv.assign(lanes * qq, 0.0);
    w.H.assign(lanes * mm * mm, 0.0);
    w.g.assign(lanes * mm, 0.0);
    w.phi.assign(lanes, 0.0);
    w.mu.assign(lanes, 0.0);
    w.t.assign(lanes, 0.0);
    w.vpts.assign(lanes * di, 0.0);
    w.vout.assign(lanes * qq, 0.0);
    w.vok.assign(lanes, 0);
    w.jpts.assign(lanes * di, 0.0);
    w.jout.assign(lanes * qq * di, 0.0);
    w.jok.assign(lanes, 0);
    w.cpts.assign(lanes * (1 + per) * di, 0.0);
    w.cout.assign(lanes * (1 + per) * qq, 0.0);
    w.cok.assign(lanes * (5 + per), 0);
    w.cjb.assign(4 * lanes * qq, 0.0);
    w.bt.assign(pp, 0.0);
    w.ppts.assign(lanes * di, 0.0);
    w.pval.assign(lanes * qq, 0.0);
    w.pjb.assign(lanes * qq * pp, 0.0);
    w.pju.assign(lanes * qq * di, 0.0);
    w.pok.assign(lanes, 0);
    w.A.assign(q * m, 0.0);
    w.G.assign(q * d, 0.0);
    w.z.assign(d, 0.0);
    w.s.assign(m, 0.0);
    w.WJ.assign(d * m, 0.0);
    w.K.assign(kmax * kmax, 0.0);
    w.rhs.assign(kmax, 0.0);
    w.L.assign(std::max(kmax * kmax, nf * nf), 0.0);
    w.WZ.assign(d * std::max(nf, 1), 0.0);
    w.piv.assign(kmax, 0);
  }
  size_slopes(lanes);
  nchunks_ = (n_ + CHUNK - 1) / CHUNK;
  block_bad_.assign(nblocks_, 0);
  cgrad_.assign(nchunks_ * std::max(nf, 1), 0.0);
  cM_.assign(nchunks_ * std::max(nf * nf, 1), 0.0);
  z0_all_.assign(n_ * dd, 0.0);
  lin_u_.assign(n_ * dd, 0.0);
  lin_b_.clear();
  lin_b_.reserve(pp);
  pred_u_.assign(n_ * dd, 0.0);
  pred_b_.clear();
  pred_b_.reserve(pp);
  pred_Z_.assign(n_ * dd * static_cast<std::size_t>(std::max(nf, 1)), 0.0);
  suspect_.assign(n_, 1);
  Z_all_.assign(n_ * dd * static_cast<std::size_t>(std::max(nf, 1)), 0.0);
  ua_.assign(n_ * d, 0.0);
  ut_all_.assign(n_ * d, 0.0);
  ustart_.assign(n_ * d, 0.0);
  phi_.assign(n_, 0.0);
  phit_.assign(n_, 0.0);
  grad_.assign(std::max(nf, 1), 0.0);
  M_.assign(std::max(nf * nf, 1), 0.0);
  gend_.assign(std::max(nf, 1), 0.0);
  Mend_.assign(std::max(nf * nf, 1), 0.0);
  hess_.assign(std::max(nf * nf, 1), 0.0);
  gd1_.assign(std::max(nf, 1), 0.0);
  pdata_.assign(n_, -1.0);
  b0_.assign(p, 0.0);
  bdem_.assign(p, 0.0);
  ua0_.assign(n_ * d, 0.0);
  uadem_.assign(n_ * d, 0.0);
  phi0_.assign(n_, 0.0);
  phidem_.assign(n_, 0.0);
  return "";
}

void Engine::start_points() {
  const int d = d_, m = m_;
  for (std::size_t i = 0; i < n_; ++i) {
    for (int c = 0; c < d; ++c) ua_[i * d + c] = ud_[i * d + c];
    if (!PP_->delta0.empty())
      for (int k = 0; k < m; ++k)
        if (!xfixed_[i * m + k]) ua_[i * d + k] += PP_->delta0[i * m + k];
  }
}

bool Engine::adjusted_sum(const double* b, double& S, std::vector<double>* x_adjusted) {
  start_points();
  if (!reduced(b, ua_.data(), ua_.data(), phi_.data(), S, false)) return false;
  if (x_adjusted != nullptr) {
    x_adjusted->resize(n_ * m_);
    for (std::size_t i = 0; i < n_; ++i)
      for (int k = 0; k < m_; ++k) (*x_adjusted)[i * m_ + k] = ua_[i * d_ + k];
  }
  return true;
}

void Engine::run(Summary& out) {
  // Every field of out is set anew (its vectors keep their memory).
  out.end = End::Invalid;
  out.stop = Stop::None;
  out.message.clear();
  out.gradient.clear();
  out.matrix.clear();
  out.branch_jumps.clear();
  out.warnings.clear();
  out.s = out.dof = out.digits = 0.0;
  out.iterations = 0;
  out.evaluations = out.calls = 0;
  {
    const std::string fault = setup();
    if (!fault.empty()) {
      out.message = fault;
      return;
    }
  }
  const int d = d_, m = m_, q = q_, p = p_, nf = nf_;
  const std::vector<double>& lo = lo_;
  const std::vector<double>& hi = hi_;
  const double nweighted = nweighted_;
  std::vector<double>& b = b_;
  std::vector<double>& bt = bt_;
  std::vector<double>& keep_b = keep_b_;
  std::vector<double>& Dg = Dg_;
  std::vector<double>& step = step_;
  std::vector<double>& full = full_;
  std::vector<double>& cov = cov_;
  std::vector<int>& act = act_;
  StepScratch& ws = ws_;
  b.assign(PP_->start.begin(), PP_->start.end());
  bt.assign(p, 0.0);
  keep_b.assign(p, 0.0);
  Dg.assign(std::max(nf, 1), 0.0);
  step.assign(std::max(nf, 1), 0.0);
  full.assign(std::max(nf, 1), 0.0);
  cov.assign(static_cast<std::size_t>(nf) * nf, 0.0);
  act.assign(std::max(nf, 1), 0);
  ws.size(std::max(nf, 1));
  out.b.assign(p, 0.0);
  out.at_lower.assign(p, false);
  out.at_upper.assign(p, false);
  out.sd.assign(p, 0.0);
  out.covariance.assign(p * p, 0.0);
  out.covariance_unscaled.assign(p * p, 0.0);
  out.x_adjusted.assign(n_ * m, 0.0);
  out.y_adjusted.assign(n_ * q, 0.0);
  out.delta.assign(n_ * m, 0.0);
  out.epsilon.assign(n_ * q, 0.0);
  out.branch_jumps.reserve(n_);
  out.gradient.reserve(p);
  out.matrix.reserve(static_cast<std::size_t>(p) * p);
  out.message.reserve(200);
  auto pname = [&](int j) {
    return PP_->names.empty() ? "parameter " + std::to_string(j + 1) : PP_->names[j];
  };

  // --- the start ---
  start_points();
  double S = 0.0;
  auto finish = [&](End end, const std::string& why) {
    out.end = end;
    out.message = why;
  };
  if (!reduced(b.data(), ua_.data(), ua_.data(), phi_.data(), S, false)) {
    finish(End::NoValue, "the model has no value at the start (observation " +
                             std::to_string(bad_obs_ + 1) + ")");
    out.b = b;
    for (const Scratch& w : scratch_) {
      out.evaluations += w.evals;
      out.calls += w.calls;
    }
    return;
  }

  // --- the trust-region iterations ---
  End end = End::Converged;
  // Why the iterations ended, put into words once every model call is
  // done (so that nothing allocates while the model is evaluated).
  Why why = Why::None;
  std::size_t why_obs = 0;
  int why_par = 0;
  int iter = 0;
  // One run of the trust-region method from b (S at b, the adjusted
  // points in ua_), at most maxit iterations, with these tolerances.
  auto phase = [&](int maxit, double xtol, double ftol, double gtol, double factor) {
  double delta = 0.0, par = 0.0;
  bool first = true;
  bool done = false;
  const int iter0 = iter;
  end = End::Converged;
  why = Why::None;
  while (!done) {
    if (nf == 0) {
      why = Why::NoFree;
      break;
    }
    if (!linearise(b.data(), ua_.data())) {
      end = End::NoValue;
      why = Why::NoDerivative;
      why_obs = bad_obs_;
      break;
    }
    if (S == 0.0) {
      why = Why::SZero;
      break;
    }
    // The active set: a free parameter on its bound whose gradient pushes
    // it out is held for this step.
    int na = 0;
    for (int a = 0; a < nf; ++a) {
      const int j = free_[a];
      const bool held = (b[j] <= lo[j] && grad_[a] > 0.0) || (b[j] >= hi[j] && grad_[a] < 0.0);
      if (!held) act[na++] = a;
    }
    // The scaled gradient test: the largest cosine between a column of
    // the effective-residual Jacobian and the residuals.
    double cosmax = 0.0;
    for (int I = 0; I < na; ++I) {
      const int a = act[I];
      if (M_[a * nf + a] > 0.0)
        cosmax = std::fmax(cosmax, std::fabs(grad_[a]) / std::sqrt(2.0 * M_[a * nf + a] * S));
    }
    if (na == 0) {
      why = Why::AllHeld;
      break;
    }
    if (cosmax <= gtol) {
      why = Why::Gradient;
      break;
    }
    if (iter - iter0 >= maxit) {
      end = End::IterationLimit;
      why = Why::IterationLimit;
      break;
    }
    for (int a = 0; a < nf; ++a) {
      const double c = std::sqrt(M_[a * nf + a]);
      Dg[a] = first ? (c > 0.0 ? c : 1.0) : std::fmax(Dg[a], c);
    }
    double xnorm = 0.0;
    for (int a = 0; a < nf; ++a) xnorm += (Dg[a] * b[free_[a]]) * (Dg[a] * b[free_[a]]);
    xnorm = std::sqrt(xnorm);
    ++iter;
    if (first) delta = xnorm > 0.0 ? factor * xnorm : factor;
    for (;;) {
      lm_step(M_.data(), grad_.data(), Dg.data(), nf, act.data(), na, delta, par, step.data(), ws);
      // The trial point, projected onto the box; the step is what remains.
      bt = b;
      std::fill(full.begin(), full.end(), 0.0);
      for (int I = 0; I < na; ++I) {
        const int a = act[I], j = free_[a];
        bt[j] = std::clamp(b[j] + step[I], lo[j], hi[j]);
        full[a] = bt[j] - b[j];
      }
      double pnorm = 0.0;
      for (int a = 0; a < nf; ++a) pnorm += (Dg[a] * full[a]) * (Dg[a] * full[a]);
      pnorm = std::sqrt(pnorm);
      if (first) delta = std::fmin(delta, pnorm);
      double gp = 0.0, pmp = 0.0;
      for (int a = 0; a < nf; ++a) {
        gp += grad_[a] * full[a];
        for (int c = 0; c < nf; ++c) pmp += full[a] * M_[a * nf + c] * full[c];
      }
      const double prered = -(gp + 0.5 * pmp) / S;
      double St = 0.0;
      const bool ok = pnorm > 0.0 && reduced(bt.data(), ua_.data(), ut_all_.data(), phit_.data(), St, false);
      const double actred = ok ? 1.0 - St / S : -HUGE_VAL;
      const double ratio = prered > 0.0 ? actred / prered : (actred > 0.0 ? 1.0 : -HUGE_VAL);
      // The update of the region, as lmder.
      if (ratio <= 0.25) {
        double t = 0.5;
        if (!ok || !(St <= 100.0 * S)) {
          t = 0.1;
        } else if (actred < 0.0) {
          const double dirder = gp / S;
          t = 0.5 * dirder / (dirder + 0.5 * actred);
          if (!(t >= 0.1)) t = 0.1;
          if (t > 0.5) t = 0.5;
        }
        delta = t * std::fmin(delta, pnorm / 0.1);
        par = par / t;
      } else if (par == 0.0 || ratio >= 0.75) {
        delta = pnorm / 0.5;
        par = 0.5 * par;
      }
      // Where the predicted fall is within rounding of S the ratio is
      // noise: the step is taken when S stays within that rounding too, so
      // that the gradient, still exact there, brings the parameters home.
      const bool flat = ok && prered <= FLATS && St <= S * (1.0 + FLATS);
      const bool taken = ratio >= ACCEPT || flat;
#ifdef DRELK_SOLVER_TRACE
      std::fprintf(stderr, "it %d S %.15g St %.15g ratio %g delta %g par %g b0 %.10g b1 %.10g\n", iter, S, St, ratio, delta, par, bt[0], bt[1]);
#endif
      if (O_->observer != nullptr) {
        Trial t;
        t.iteration = iter;
        t.has_value = ok;
        t.s = St;
        t.ratio = ratio;
        t.radius = delta;
        t.taken = taken;
        O_->observer->trial(t);
      }
      if (taken) {
        b = bt;
        std::swap(ua_, ut_all_);
        std::swap(phi_, phit_);
        S = St;
        first = false;
        xnorm = 0.0;
        for (int a = 0; a < nf; ++a) xnorm += (Dg[a] * b[free_[a]]) * (Dg[a] * b[free_[a]]);
        xnorm = std::sqrt(xnorm);
      }
      // The tests of lmder, after every trial.
      if (ok && std::fabs(actred) <= ftol && prered <= ftol && 0.5 * ratio <= 1.0) {
        why = Why::FallOfS;
        done = true;
      } else if (delta <= xtol * xnorm && !taken && !ok && pnorm > 0.0) {
        // The region shrank to nothing because the model has no value
        // along the step: S still falls there, so this is no minimum.
        end = End::NoProgress;
        why = Why::Edge;
        done = true;
      } else if (delta <= xtol * xnorm) {
        why = Why::Step;
        done = true;
      } else if (!taken && delta <= EPSM * xnorm) {
        end = End::NoProgress;
        why = Why::NoProgress;
        done = true;
      } else if (!taken && !(delta > 0.0)) {
        end = End::NoProgress;
        why = Why::NoProgress;
        done = true;
      }
      if (taken || done) break;
    }
  }
  };
  // The Deming start: Gauss-Newton steps on the linearised problem, the
  // first linearised at the data points themselves (each observation's
  // effective variance at the start's parameters held for the step: the
  // weighted least-squares line of the classical Deming iteration), the
  // next at the adjusted points reached; each step halved (at most
  // MAXDEMHALF times) until S, every observation adjusted to convergence,
  // falls. From a poor start S(b) may have a local minimum on the way to
  // the minimum (Pearson's line with York's weights has one at a slope of
  // the wrong sign, S = 234 against 12.07) that a descent on S alone, a
  // trust region included, walks into and the Deming step steps over.
  auto deming = [&]() {
    // The data points, with the model's values there (an explicit model),
    // for the first linearisation.
    surrogate_ = true;
    double SD = 0.0;
    const bool at_data = reduced(b.data(), ud_.data(), ut_all_.data(), phit_.data(), SD, false);
    surrogate_ = false;
    for (int k = 0; k < O_->deming_iterations; ++k) {
      if (!linearise(b.data(), k == 0 && at_data ? ut_all_.data() : ua_.data())) break;
      int na = 0;
      for (int a = 0; a < nf; ++a) {
        const int j = free_[a];
        const bool held = (b[j] <= lo[j] && grad_[a] > 0.0) || (b[j] >= hi[j] && grad_[a] < 0.0);
        if (!held) act[na++] = a;
      }
      if (na == 0) break;
      for (int a = 0; a < nf; ++a) Dg[a] = M_[a * nf + a] > 0.0 ? std::sqrt(M_[a * nf + a]) : 1.0;
      double dpar = 0.0;
      lm_step(M_.data(), grad_.data(), Dg.data(), nf, act.data(), na, HUGE_DEMING, dpar, step.data(), ws);
      bool fell = false;
      double St = 0.0;

      for (int h = 0; h <= MAXDEMHALF && !fell; ++h) {
        bt = b;
        bool moved = false;
        for (int I = 0; I < na; ++I) {
          const int j = free_[act[I]];
          bt[j] = std::clamp(b[j] + step[I], lo[j], hi[j]);
          if (bt[j] != b[j]) moved = true;
          step[I] *= 0.5;
        }
        if (!moved) break;
        fell = reduced(bt.data(), ua_.data(), ut_all_.data(), phit_.data(), St, false) && St < S;
      }
#ifdef DRELK_SOLVER_TRACE
      std::fprintf(stderr, "deming %d fell %d S %.15g St %.15g b %.10g %.10g\n", k, fell, S, St, bt[0], bt[1]);
#endif
      if (!fell) break;
      const double fall = (S - St) / S;
      b = bt;
      std::swap(ua_, ut_all_);
      std::swap(phi_, phit_);
      S = St;
      if (!(fall > DEMING_FALL) || S == 0.0) break;
    }
  };
  // The effective-variance start: from a poor start the adjustments can
  // reach a far branch of the model at once, so the method first runs on
  // the effective-variance sum of the data points (each observation's
  // linearised projection from its data, no adjustment), then on S from
  // the lower of that end and the start.
  auto effective_variance = [&]() {
    std::copy(b.begin(), b.end(), keep_b.begin());
    const double S_start = S;
    std::copy(ua_.begin(), ua_.end(), ustart_.begin());  // the start's adjustments
    surrogate_ = true;
    double SD = 0.0;
    for (std::size_t i = 0; i < n_ * d; ++i) ua_[i] = ud_[i];
    bool ok = reduced(b.data(), ua_.data(), ua_.data(), phi_.data(), SD, false);
    if (ok) {
      S = SD;
      phase(O_->effective_variance_iterations, 1.0E-8, 1.0E-10, 1.0E-8,
            O_->initial_radius_factor);
      ok = end == End::Converged || end == End::IterationLimit || end == End::NoProgress;
    }
    surrogate_ = false;
    double S1 = 0.0;
    if (ok) {
      std::copy(ustart_.begin(), ustart_.end(), ua_.begin());
      ok = reduced(b.data(), ua_.data(), ua_.data(), phi_.data(), S1, false) && S1 < S_start;
    }
    if (ok) {
      S = S1;
    } else {
      // Back to the start and its adjustments.
      b = keep_b;
      std::copy(ustart_.begin(), ustart_.end(), ua_.begin());
      S = S_start;
      reduced(b.data(), ua_.data(), ua_.data(), phi_.data(), S, false);
    }
    end = End::Converged;
    why = Why::None;
  };
  // The run: from the start, the effective-variance start and the
  // trust region on S. Where the Deming start ended lower than that run,
  // the trust region runs on S from the Deming start's end too, and the
  // better end is kept (a converged one before one that is not, then the
  // lower S): the Deming step steps over some local minima that the
  // descent on S walks into, and the descent from the start over others
  // that a full Deming step jumps into from a poor start.
  std::copy(b.begin(), b.end(), b0_.begin());
  std::copy(ua_.begin(), ua_.end(), ua0_.begin());
  std::copy(phi_.begin(), phi_.end(), phi0_.begin());
  const double S0 = S;
  double Sdem = HUGE_VAL;
  if (O_->deming_start && nf > 0) {
    deming();
    if (S < S0) {
      Sdem = S;
      std::copy(b.begin(), b.end(), bdem_.begin());
      std::copy(ua_.begin(), ua_.end(), uadem_.begin());
      std::copy(phi_.begin(), phi_.end(), phidem_.begin());
    }
    std::copy(b0_.begin(), b0_.end(), b.begin());
    std::copy(ua0_.begin(), ua0_.end(), ua_.begin());
    std::copy(phi0_.begin(), phi0_.end(), phi_.begin());
    S = S0;
  }
  if (O_->effective_variance_start && nf > 0) effective_variance();
  phase(O_->max_iterations, O_->step_tolerance, O_->function_tolerance, O_->gradient_tolerance,
        O_->initial_radius_factor);
  if (Sdem < S * (1.0 - DEMING_LOWER) && end != End::NoValue) {
    // The first run's end, kept in the Deming arrays' place.
    const End endA = end;
    const Why whyA = why;
    const std::size_t why_obsA = why_obs;
    const double SA = S;
    std::swap_ranges(b.begin(), b.end(), bdem_.begin());
    std::swap(ua_, uadem_);
    std::swap(phi_, phidem_);
    S = Sdem;
    phase(O_->max_iterations, O_->step_tolerance, O_->function_tolerance, O_->gradient_tolerance,
          O_->initial_radius_factor);
    const bool convA = endA == End::Converged, convB = end == End::Converged;
    const bool keepA = end == End::NoValue || (convA && !convB) || (convA == convB && SA <= S);
    if (keepA) {
      std::swap_ranges(b.begin(), b.end(), bdem_.begin());
      std::swap(ua_, uadem_);
      std::swap(phi_, phidem_);
      S = SA;
      end = endA;
      why = whyA;
      why_obs = why_obsA;
    }
  }

  // --- the end point: adjustments once more (recording branch jumps),
  // the exact effective-residual matrix, the covariance ---
  if (end != End::NoValue) {
    if (!reduced(b.data(), ua_.data(), ua_.data(), phi_.data(), S, true)) {
      end = End::NoValue;
      why = Why::NoValueEnd;
      why_obs = bad_obs_;
    }
  }
  int nfree = 0;
  for (int j = 0; j < p; ++j) {
    out.at_lower[j] = std::isfinite(lo[j]) && b[j] <= lo[j];
    out.at_upper[j] = std::isfinite(hi[j]) && b[j] >= hi[j];
  }
  // The parameters of the covariance: free and not on a bound.
  int nc = 0;
  for (int a = 0; a < nf; ++a) {
    const int j = free_[a];
    if (!out.at_lower[j] && !out.at_upper[j]) act[nc++] = a;
  }
  nfree = nc;
  out.dof = nweighted - nfree;
  bool end_matrix = false;
  if (end != End::NoValue && nc > 0) {
    if (!linearise(b.data(), ua_.data())) {
      end = End::NoValue;
      why = Why::NoDerivativeEnd;
      why_obs = bad_obs_;
    } else {
      end_matrix = true;
      out.gradient.assign(p, 0.0);
      out.matrix.assign(static_cast<std::size_t>(p) * p, 0.0);
      for (int a = 0; a < nf; ++a) {
        out.gradient[free_[a]] = grad_[a];
        for (int c = 0; c < nf; ++c) out.matrix[free_[a] * p + free_[c]] = M_[a * nf + c];
      }
      // J.J = M/2 over the covariance's parameters.
      double* JJ = JJ_.data();
      double* Lc = Lc_.data();
      double* sc = sc_.data();
      for (int I = 0; I < nc; ++I)
        for (int K = 0; K < nc; ++K) JJ[I * nc + K] = 0.5 * M_[act[I] * nf + act[K]];
      // Scaled by the diagonal for the factorisation.
      for (int I = 0; I < nc; ++I) sc[I] = JJ[I * nc + I] > 0.0 ? 1.0 / std::sqrt(JJ[I * nc + I]) : 0.0;
      int bad = -1;
      for (int I = 0; I < nc; ++I)
        for (int K = 0; K < nc; ++K) JJ[I * nc + K] *= sc[I] * sc[K];
      bool singular = false;
      for (int I = 0; I < nc; ++I)
        if (sc[I] == 0.0) {
          bad = I;
          singular = true;
        }
      if (!singular && !dense::spd_inverse(nc, JJ, cov.data(), Lc, 1.0E-13, bad))
        singular = true;
      if (singular) {
        if (end == End::Converged) {
          end = End::Singular;
          why = Why::Singular;
          why_par = free_[act[bad]];
        }
      } else {
        const double scale = out.dof > 0 ? S / out.dof : 0.0;
        for (int I = 0; I < nc; ++I)
          for (int K = 0; K < nc; ++K) {
            const int ji = free_[act[I]], jk = free_[act[K]];
            const double c = cov[I * nc + K] * sc[I] * sc[K];
            out.covariance_unscaled[ji * p + jk] = c;
            out.covariance[ji * p + jk] = c * scale;
          }
        for (int I = 0; I < nc; ++I) {
          const int j = free_[act[I]];
          out.sd[j] = std::sqrt(out.covariance[j * p + j]);
        }
      }
    }
  }
  // --- the numbers of the checks at the end point (every model call of
  // the checks is here; they are judged once the last one is made) ---
  const bool judged = O_->end_checks && end_matrix && (end == End::Converged || end == End::IterationLimit ||
                                     end == End::NoProgress);
  bool have_h = false;
  if (judged) {
    std::copy(grad_.begin(), grad_.end(), gend_.begin());
    std::copy(M_.begin(), M_.end(), Mend_.begin());
    // The exact curvature matrix over the covariance's parameters: the
    // central differences of the envelope gradient, every observation
    // re-adjusted to convergence at the shifted parameters, with the step
    // h: 1E-2 of the change of the parameter that would change S by about
    // S (the parameter's scale in S), kept within half the way to a bound.
    // Its error, of the order of h**2 (1E-4 of the curvature), is far
    // below what the checks judge (a curvature of the wrong sign, a
    // matrix 1 % away from the Gauss-Newton one, the digits of one Newton
    // correction), so no second step is extrapolated.
    have_h = true;
    for (int I = 0; I < nc && have_h; ++I) {
      const int a = act[I], j = free_[a];
      double h = (S > 0.0 && Mend_[a * nf + a] > 0.0)
                     ? HCURV * std::sqrt(2.0 * S / Mend_[a * nf + a])
                     : 1.0E-6 * std::fmax(std::fabs(b[j]), bscale_[j]);
      if (std::isfinite(hi[j])) h = std::fmin(h, 0.5 * (hi[j] - b[j]));
      if (std::isfinite(lo[j])) h = std::fmin(h, 0.5 * (b[j] - lo[j]));
      double* dcol = gd1_.data();
      for (int sgn = 0; sgn < 2 && have_h; ++sgn) {
        bt = b;
        bt[j] = b[j] + (sgn == 0 ? h : -h);
        double St = 0.0;
        if (!reduced(bt.data(), ua_.data(), ut_all_.data(), phit_.data(), St, false) ||
            !linearise(bt.data(), ut_all_.data())) {
          have_h = false;
          break;
        }
        for (int K = 0; K < nc; ++K)
          dcol[K] = sgn == 0 ? grad_[act[K]] : (dcol[K] - grad_[act[K]]) / (2.0 * h);
      }
      if (have_h)
        for (int K = 0; K < nc; ++K) hess_[K * nc + I] = dcol[K];
    }
    // The distance of each observation's curve point at its data x
    // (explicit models; -1: not formed).
    std::fill(pdata_.begin(), pdata_.end(), -1.0);
    if (!implicit_) {
      // The curve's points at the data x: those of the effective-variance
      // sum (its data x, its model values there).
      surrogate_ = true;
      double Sx = 0.0;
      const bool at_data = reduced(b.data(), ud_.data(), ut_all_.data(), phit_.data(), Sx, false);
      surrogate_ = false;
      if (at_data)
        for (std::size_t i = 0; i < n_; ++i)
          if (weighted(i)) pdata_[i] = distance(i, &ut_all_[i * d]);
    }
  }
  double degenerate_cond = 0.0;
  if (judged) {
    checks::EndPoint e;
    e.nc = nc;
    for (int I = 0; I < nc; ++I) {
      const int a = act[I], j = free_[a];
      e.names.push_back(pname(j));
      e.b.push_back(b[j]);
      e.g.push_back(gend_[a]);
      for (int K = 0; K < nc; ++K) e.m.push_back(Mend_[a * nf + act[K]]);
    }
    if (have_h) e.h.assign(hess_.begin(), hess_.begin() + nc * nc);
    e.s = S;
    e.n = n_;
    e.phi = phi_.data();
    e.phi_data = pdata_.data();
    e.weighted = has_weight_.data();
    for (std::size_t i = 0; i < n_; ++i)
      if (jumped_[i]) e.branch_jumps.push_back(i);
    out.warnings = checks::judge(e, out.digits);
    // Nearly degenerate parameters that kept the iterations to their
    // limit: the data hardly determine a combination of them, which the
    // iterations chased. That is the end to report, not the limit.
    if (end == End::IterationLimit) {
      degenerate_cond = checks::scaled_condition(nc, e.m);
      if (degenerate_cond > checks::DEGENERATE) {
        end = End::Singular;
        why = Why::Degenerate;
        std::fill(out.sd.begin(), out.sd.end(), 0.0);
        std::fill(out.covariance.begin(), out.covariance.end(), 0.0);
        std::fill(out.covariance_unscaled.begin(), out.covariance_unscaled.end(), 0.0);
      }
    }
  } else if (O_->end_checks) {
    for (std::size_t i = 0; i < n_; ++i)
      if (jumped_[i]) {
        out.warnings.push_back(Warning{
            "adjustment",
            "observation " + std::to_string(i + 1) +
                " ended on another branch of the model than the one nearest its data",
            "look at that point: the model may have a pole or several branches between it and "
            "the curve"});
        break;
      }
  }
  out.end = end;
  out.stop = why;
  // The end in words, written into the summary's own string (which keeps
  // its memory from one solve to the next).
  char words[400];
  auto say = [&](const char* fmt, auto... args) {
    std::snprintf(words, sizeof words, fmt, args...);
    out.message.assign(words);
  };
  switch (why) {
    case Why::None: say("converged"); break;
    case Why::NoFree: say("converged: no free parameters"); break;
    case Why::SZero: say("converged: S is zero"); break;
    case Why::AllHeld: say("converged: every free parameter is held on its bound"); break;
    case Why::Gradient: say("converged: the scaled gradient is below %.6g", O_->gradient_tolerance); break;
    case Why::FallOfS:
      say("converged: the relative fall of S, actual and predicted, is below %.6g",
          O_->function_tolerance);
      break;
    case Why::Step: say("converged: the scaled step is below %.6g", O_->step_tolerance); break;
    case Why::IterationLimit: say("the iteration limit %d was reached", O_->max_iterations); break;
    case Why::NoProgress:
      say("no progress: the trust region shrank to rounding without a fall of S");
      break;
    case Why::Edge:
      say("no progress: the model has no value along every step that would lower S (the edge of "
          "its domain)");
      break;
    case Why::NoDerivative:
      say("the model has no derivative next to the parameters reached (observation %zu)",
          why_obs + 1);
      break;
    case Why::NoValueEnd:
      say("the model has no value at the parameters reached (observation %zu)", why_obs + 1);
      break;
    case Why::NoDerivativeEnd:
      say("the model has no derivative at the parameters reached (observation %zu)", why_obs + 1);
      break;
    case Why::Singular:
      out.message = "singular: the data do not determine " + pname(why_par) +
                    " (the matrix of the effective residuals is singular there)";
      break;
    case Why::Degenerate:
      say("singular: the parameters are nearly degenerate (the matrix of the effective "
          "residuals, scaled, has condition %.6g): the iterations reached their limit %d along a "
          "combination of them that the data hardly determine",
          degenerate_cond, O_->max_iterations);
      break;
  }
  out.b = b;
  out.s = S;
  out.iterations = iter;
  for (std::size_t i = 0; i < n_; ++i) {
    for (int k = 0; k < m; ++k) {
      out.x_adjusted[i * m + k] = ua_[i * d + k];
      out.delta[i * m + k] = ua_[i * d + k] - ud_[i * d + k];
    }
    for (int r = 0; r < q; ++r) {
      out.y_adjusted[i * q + r] = ua_[i * d + m + r];
      out.epsilon[i * q + r] = ua_[i * d + m + r] - ud_[i * d + m + r];
    }
    if (jumped_[i]) out.branch_jumps.push_back(i);
  }
  for (const Scratch& w : scratch_) {
    out.evaluations += w.evals;
    out.calls += w.calls;
  }
}

}  // namespace

struct Workspace::Impl {
  Engine engine;
  Summary summary;
  Options options;  // of adjusted_sum
};

Workspace::Workspace() : impl_(std::make_unique<Impl>()) {}
Workspace::~Workspace() = default;

bool adjusted_sum(const Problem& problem, const std::vector<double>& b, double& S,
                  std::vector<double>* x_adjusted, Workspace& workspace) {
  try {
    if (b.size() != problem.start.size()) return false;
    Engine& e = workspace.impl_->engine;
    e.bind(workspace.impl_->options, problem);
    if (!e.setup().empty()) return false;
    return e.adjusted_sum(b.data(), S, x_adjusted);
  } catch (...) {
    return false;
  }
}

bool adjusted_sum(const Problem& problem, const std::vector<double>& b, double& S,
                  std::vector<double>* x_adjusted) {
  try {
    Workspace w;
    return adjusted_sum(problem, b, S, x_adjusted, w);
  } catch (...) {
    return false;
  }
}

const Summary& solve(const Options& options, const Problem& problem, Workspace& workspace) {
  Summary& s = workspace.impl_->summary;
  try {
    Engine& e = workspace.impl_->engine;
    e.bind(options, problem);
    e.run(s);
  } catch (const std::bad_alloc&) {
    s = Summary{};
    s.end = End::Invalid;
    s.message = "not enough memory for the problem";
  } catch (const std::exception& ex) {
    // An exception of the model's own ends the fit as a model without a
    // value would.
    s = Summary{};
    s.end = End::NoValue;
    s.message = std::string("the model failed: ") + ex.what();
  } catch (...) {
    s = Summary{};
    s.end = End::NoValue;
    s.message = "the model failed";
  }
  return s;
}

Summary solve(const Options& options, const Problem& problem) {
  try {
    Workspace w;
    return solve(options, problem, w);
  } catch (const std::bad_alloc&) {
    Summary s;
    s.end = End::Invalid;
    s.message = "not enough memory for the problem";
    return s;
  }
}

const char* end_name(End end) {
  switch (end) {
    case End::Converged: return "converged";
    case End::IterationLimit: return "iteration_limit";
    case End::NoProgress: return "no_progress";
    case End::NoValue: return "no_value";
    case End::Singular: return "singular";
    case End::Invalid: return "invalid";
  }
  return "invalid";
}

}  // namespace drelk::solver

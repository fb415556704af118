// The general errors-in-variables engine: options and a problem in, a
// summary out.
//
//   drelk::solver::Problem pb;      // n observations of m x values and q responses
//   pb.model = &my_model;           // a ModelFunction
//   ...
//   drelk::solver::Summary s = drelk::solver::solve(drelk::solver::Options{}, pb);
//
// It minimises over the parameters b (within bounds lo <= b <= hi, some
// held fixed)
//
//   S(b) = sum over i of min over the adjusted point of d_i
//
// where d_i is the weighted squared distance of observation i's adjusted
// point from its data. Explicit models y = f(x; b): the m adjusted x values
// are the unknowns of observation i, its y values are f there. Implicit
// models g(x, y; b) = 0: the m x values and q y values are all adjusted,
// subject to the q constraints g = 0. The adjustment of each observation
// is a small problem of its own, solved to convergence for every b the
// method tries (variable projection); the trust-region method runs on
// S(b) alone.
//
// The method (src/solver/solver.cpp has the details):
//  - Each adjustment: damped Newton on the free x, the model's curvature
//    estimated from its slopes (explicit models),
//    Gauss-Newton on the constraint (implicit models), to convergence,
//    started from the last position moved as its linearisation predicts,
//    and from the data as well (the lower kept) where that warm start is
//    suspect (the last adjustment ended more than 3 SDs from the data, or
//    had no value) and at the end point; an observation whose adjustment
//    from its data ended elsewhere and higher there is listed in
//    Summary::branch_jumps.
//  - The adjustments of a block of observations run in lockstep, one
//    model call per round for all of its active observations (a model
//    that is not thread-safe gets all n in one block).
//  - The gradient of S by the envelope theorem and the Gauss-Newton matrix
//    of the effective residuals, both from the linearised projection of
//    each observation at its adjusted point; MINPACK's lmder on them
//    (scaled trust region, Levenberg-Marquardt parameter by Moré's
//    iteration). A trial point where the model has no value is a failed
//    step (the region shrinks), never an end.
//  - From a poor start the method first runs on the effective-variance
//    sum of the data points (Options::effective_variance_start).
//  - Bounds: an active set with projection. A parameter on its bound whose
//    gradient points out of the box is held for the step; each trial point
//    is projected onto the box. A parameter that ends on its bound is
//    reported (at_lower, at_upper); the covariance is that of the other
//    free parameters. A start outside the box is End::Invalid.
//  - Convergence: the scaled gradient, the scaled step, the relative fall
//    of S (actual and predicted), as lmder tests them, so that parameters
//    at or near 0 converge; every end is named in Summary::message.
//  - A zero weight is no weight: DOF counts the response components with
//    a nonzero weight (for an implicit model, q per observation with any
//    weight) minus the free parameters off their bounds.
//  - The per-observation work runs on Options::executor's workers where
//    one is given and the problem has 512 observations or more (else on
//    the calling thread), its sums in observation order: the digits are
//    the same for any count of workers and any block size. Nothing is
//    allocated between the first and the last model call.
//
// solve() prints nothing, writes no file, keeps no state between calls,
// never throws for a problem it is given (a problem that cannot be solved
// ends with End::Invalid and a message naming the field), and may be
// called from many threads at once on different problems.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace drelk::solver {

// A model of all n observations at once. Its inputs per observation are
// u = (x_1..x_m) for an explicit model, u = (x_1..x_m, y_1..y_q) for an
// implicit one (d = m or m + q inputs); its outputs are q values: the
// responses f(x; b), or the constraint values g(x, y; b).
//
// The engine calls it with blocks of points (every active observation of
// a block, with the central differences' moved points where it has no
// jacobians): u holds n_block * d values, point by point; out holds
// n_block * q values, point by point. Where a call returns false, each
// point without a finite value is asked again alone.
class ModelFunction {
 public:
  virtual ~ModelFunction() = default;

  // out[i*q + r] = output r at observation i. False when the model has no
  // value there (an exception of its own, a domain error); non-finite
  // values may also be returned: the engine treats both as "no value".
  virtual bool values(const double* b, const double* u, std::size_t n_block, double* out) = 0;

  // Whether jacobians() gives the derivatives; when false the engine
  // forms them by central differences with Richardson extrapolation.
  virtual bool has_jacobians() const { return false; }

  // jb[(i*q + r)*p + j] = d out_r / d b_j and ju[(i*q + r)*d + k] =
  // d out_r / d u_k at observation i; either pointer may be null (not
  // wanted). False as for values().
  virtual bool jacobians(const double* b, const double* u, std::size_t n_block, double* jb,
                         double* ju) {
    (void)b, (void)u, (void)n_block, (void)jb, (void)ju;
    return false;
  }

  // Whether several threads may call this model at once (an expression
  // model: yes; a Python function: no, the engine then calls it from one
  // thread at a time).
  virtual bool thread_safe() const { return true; }
};

// Workers the caller owns, on which the engine runs its per-observation
// work (the library passes the process's pool; drelk::fit makes one from
// Method::threads). The engine hands them blocks of observations of a
// fixed size and adds their sums in block order, so the digits are the
// same for any count of workers, and for none.
class Executor {
 public:
  virtual ~Executor() = default;
  // Workers that run tasks; the worker index of a task is below it.
  virtual int size() const = 0;
  // task(context, index, worker) for every index in [0, count), each once,
  // concurrently; returns when every call has returned.
  virtual void run(int count, void (*task)(void* context, int index, int worker),
                   void* context) = 0;
};

// How each observation's errors are weighted.
enum class WeightForm {
  Diagonal,  // wx[i*m + k], wy[i*q + r]: 1/sigma**2 of each component (0: no weight)
  Full,      // wxx[i*m*m + k*m + l] (m x m), wyy[i*q*q + r*q + s] (q x q), symmetric
  Joint,     // m = q = 1 with correlated x and y errors: wj[i*4 + 0..3], the 2 x 2
             // inverse covariance of (dx, dy), row by row
};

struct Problem {
  std::size_t n = 0;  // observations
  int m = 1;          // x variables per observation
  int q = 1;          // responses (or constraints) per observation
  bool implicit = false;
  ModelFunction* model = nullptr;  // not owned

  // The parameters: their names (p of them, for messages), starting
  // values, bounds (-inf / +inf: none) and which are held fixed.
  std::vector<std::string> names;
  std::vector<double> start, lower, upper;
  std::vector<bool> fixed;  // empty: none fixed

  // The data: x[i*m + k], y[i*q + r].
  std::vector<double> x, y;

  WeightForm weight_form = WeightForm::Diagonal;
  std::vector<double> wx, wy;    // Diagonal
  std::vector<double> wxx, wyy;  // Full
  std::vector<double> wj;        // Joint

  // x values held exact: fixed_x[i*m + k] true (empty: none).
  std::vector<bool> fixed_x;
  // Initial adjustments of x (delta0[i*m + k], empty: zero).
  std::vector<double> delta0;
};

// One trial point of the trust-region method (Options::observer): the
// outer iteration it belongs to (from 1), whether the model had a value
// at every adjustment there, S there, the ratio of the actual to the
// predicted fall of S, the region's radius after its update, and whether
// the step was taken.
struct Trial {
  int iteration = 0;
  bool has_value = false;
  double s = 0.0, ratio = 0.0, radius = 0.0;
  bool taken = false;
};

// Told of every trial point of every run of the method (the starts'
// runs too), from the thread that called solve(), between model calls.
// It must not call solve() again on the same problem.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual void trial(const Trial& t) = 0;
};

struct Options {
  int max_iterations = 200;      // outer trust-region iterations
  double step_tolerance = 1e-12;      // scaled relative step (MINPACK xtol)
  double gradient_tolerance = 1e-12;  // scaled gradient (MINPACK gtol)
  double function_tolerance = 1e-20;  // relative fall of S, actual and predicted (MINPACK ftol)
  // The first trust region is this factor times the scaled size of the
  // start (MINPACK's factor; its 100 reached the minimum less often from
  // poor starts on the random problems of bench/, 0.1 costs the classic
  // examples no iteration).
  double initial_radius_factor = 0.1;
  // The Deming start: before anything else, at most this many
  // Gauss-Newton steps on the linearised problem (the first linearised at
  // the data points, the next at the adjusted points), each halved until
  // S falls; they end when S falls by less than 1E-6 of itself.
  bool deming_start = true;
  int deming_iterations = 20;
  // The effective-variance start: before the method runs on S it runs (at
  // most this many iterations) on the effective-variance sum of the data
  // points (each observation's linearised projection from its data, no
  // adjustment), and S starts from the lower of that end and the start.
  bool effective_variance_start = true;
  int effective_variance_iterations = 50;
  // The workers of the per-observation work (null: the calling thread).
  // A model whose thread_safe() is false is always called from one thread.
  Executor* executor = nullptr;
  int threads = 1;  // what the caller asked for (the engine runs on `executor`)
  // Observations per evaluation block (0: 256 for a model that may be
  // called from several threads, all n for one that may not). Each round
  // of the adjustments calls the model once per block; the digits do not
  // depend on it.
  std::size_t block = 0;
  // The checks of the end point (Summary::warnings, Summary::digits),
  // with their re-adjustments at shifted parameters; a caller that makes
  // checks of its own may leave them out.
  bool end_checks = true;
  Observer* observer = nullptr;  // null: none
};

enum class End {
  Converged,        // one of the tests below was met
  IterationLimit,   // max_iterations reached
  NoProgress,       // the trust region shrank below what rounding allows
  NoValue,          // the model has no value at the start
  Singular,         // a parameter the data do not determine
  Invalid,          // the problem cannot be solved; message names the field
};

// Which test or fault ended the iterations (Summary::message says it in
// words, with the tolerance).
enum class Stop {
  None,             // no iteration ran (an invalid problem, no value at the start)
  NoFree,           // converged: no free parameters
  SZero,            // converged: S is zero
  AllHeld,          // converged: every free parameter is held on its bound
  Gradient,         // converged: the scaled gradient is below gradient_tolerance
  FallOfS,          // converged: the relative fall of S is below function_tolerance
  Step,             // converged: the scaled step is below step_tolerance
  IterationLimit,   // max_iterations reached
  NoProgress,       // the region shrank to rounding without a fall of S
  Edge,             // the model has no value along every step that would lower S
  NoDerivative,     // no derivative next to the parameters reached
  NoValueEnd,       // no value at the parameters reached (the end's adjustments)
  NoDerivativeEnd,  // no derivative at the parameters reached (the end's matrix)
  Singular,         // the end point's matrix is singular
  Degenerate,       // nearly degenerate parameters kept the iterations to their limit
};

// A check of the end point that failed (src/solver/checks.h): the check
// ("curvature", "adjustment", "step", "accuracy"), what failed with its
// numbers, and what to do.
struct Warning {
  std::string check, message, advice;
};

struct Summary {
  End end = End::Invalid;
  Stop stop = Stop::None;
  std::string message;  // the end in words, with the test that was met

  std::vector<double> b;             // the parameters at the end
  std::vector<bool> at_lower, at_upper;  // bounds active at the end
  // Standard deviations and covariance of the free parameters (0 rows and
  // columns for fixed ones and those on an active bound): from the exact
  // Jacobian of the effective residuals at the end point. `covariance`
  // is scaled by S/DOF, `covariance_unscaled` is not. p x p, row by row.
  std::vector<double> sd, covariance, covariance_unscaled;
  // The end point's gradient of S (p) and Gauss-Newton matrix M = 2 J.J
  // of the effective residuals (p x p, row by row), over the free
  // parameters (zero for fixed ones); empty when the end point has none.
  std::vector<double> gradient, matrix;
  double s = 0;                // S at the end
  double dof = 0;              // weighted components minus free parameters
  int iterations = 0;
  long evaluations = 0;        // points asked of the model: the observations of every call
  long calls = 0;              // calls of the model (values() and jacobians())

  // Per observation, at the end: the adjusted x (n*m), the adjusted y or
  // model values (n*q), the adjustments delta = x_adj - x and
  // epsilon = y_adj - y.
  std::vector<double> x_adjusted, y_adjusted, delta, epsilon;
  // Observations whose adjustment ended on another branch of the model
  // than the one nearest their data (indices from 0).
  std::vector<std::size_t> branch_jumps;
  // The checks of the end point that failed (made when the iterations
  // ended converged, at the iteration limit or without progress, and the
  // end point has its matrix), and the estimated count of significant
  // digits of the parameters that are right (from one Newton correction
  // at the end point; 0 when no check was made).
  std::vector<Warning> warnings;
  double digits = 0;
};

Summary solve(const Options& options, const Problem& problem);

// The engine's memory, kept from one solve to the next: a problem no
// larger than one solved before on the same workspace (observations,
// parameters, workers) allocates nothing, its summary included (held in
// the workspace until the next call), where the end checks are left out
// (Options::end_checks = false; their report, when made, is made anew).
// One call at a time per workspace.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  friend const Summary& solve(const Options&, const Problem&, Workspace&);
  friend bool adjusted_sum(const Problem&, const std::vector<double>&, double&,
                           std::vector<double>*, Workspace&);
};

const Summary& solve(const Options& options, const Problem& problem, Workspace& workspace);

// S at b alone, with every observation adjusted to convergence from its
// data moved by Problem::delta0 and from its data, the lower kept (no
// iteration; Problem::start is not used but must be of b's size). False
// where the model has no value for an observation from both starts, or
// the problem is invalid. x_adjusted (null: not wanted) receives the
// adjusted x (n*m).
bool adjusted_sum(const Problem& problem, const std::vector<double>& b, double& S,
                  std::vector<double>* x_adjusted = nullptr);
bool adjusted_sum(const Problem& problem, const std::vector<double>& b, double& S,
                  std::vector<double>* x_adjusted, Workspace& workspace);

// The words of an End, for messages and JSON ("converged", ...).
const char* end_name(End end);

}  // namespace drelk::solver

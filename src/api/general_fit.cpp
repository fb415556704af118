// Requests of the general engine: the pure check of a request, the
// engine's problem built from it, the result from its summary.
//
// Weights. Standard deviations become weights 1/s**2 (a zero standard
// deviation of x: that x is exact, as fixed_x says; of y: a fault);
// weights are taken as they are (0: that component carries no weight);
// covariance matrices are inverted into the Full form; rxy with the
// standard deviations (or the weights, as 1/sqrt(w)) of x and y forms the
// 2 x 2 covariance of each observation, whose inverse is the Joint form.
// Without any of these every weight is 1.
#include "api/general_fit.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "drelk/solver.h"
#include "parallel/shared_pool.h"
#include "util/workers.h"
#if DRELK_HAVE_EXPRESSION_MODELS
#include "expr/expression_model.h"
#endif

namespace drelk {

namespace {

// Six significant digits: 0.1234567 prints as 0.123457. The longest text "%.6g" can make is far
// below the 40 characters of the buffer.
std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

std::string at(const char* field, std::size_t i) { return std::string(field) + "[" + std::to_string(i) + "]"; }

// `bad` receives the index of the first infinite or NaN entry and is left untouched on success, so
// a caller may read it only after false. An empty vector passes, which lets callers test both the
// single and the column form of an input without asking which one was given.
bool finite_all(const std::vector<double>& v, std::size_t& bad) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i])) {
      bad = i;
      return false;
    }
  return true;
}

// Cholesky of a symmetric d x d matrix: false when not positive definite.
bool positive_definite(const double* a, int d) {
  double L[64];
  // Rows are built top down, and entry (i, j) uses only the lower triangle of `a` and entries of L
  // already made. For {4, 2, 2, 3}: L00 = 2, L10 = 2/2 = 1, then the last pivot is 3 - 1 = 2,
  // positive, so the matrix passes.
  for (int i = 0; i < d; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = a[i * d + j];
      for (int k = 0; k < j; ++k) s -= L[i * d + k] * L[j * d + k];
      if (i == j) {
        // The pivot is measured against its own diagonal entry, so the test does not depend on the
        // units of the data. Written as a negated comparison so that a NaN pivot also fails. {1,
        // 1, 1, 1} leaves 1 - 1 = 0 as second pivot and is refused.
        if (!(s > 1.0E-14 * std::fabs(a[i * d + i]))) return false;
        L[i * d + i] = std::sqrt(s);
      } else {
        L[i * d + j] = s / L[j * d + j];
      }
    }
  return true;
}

// The inverse of a symmetric positive definite d x d matrix (Gauss-Jordan
// on a copy; d is small).
void invert(const double* a, int d, double* out) {
  double w[8 * 16];
  const int c2 = 2 * d;
  // The working array is the d x 2d block [a | I]. Row operations that turn the left half into the
  // identity turn the right half into the inverse.
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < c2; ++j) w[i * c2 + j] = j < d ? a[i * d + j] : (j - d == i ? 1.0 : 0.0);
  for (int c = 0; c < d; ++c) {
    // Partial pivoting: the row with the largest entry in column c is swapped up, which keeps the
    // divisor below as large as possible and limits rounding error.
    int best = c;
    for (int r = c + 1; r < d; ++r)
      if (std::fabs(w[r * c2 + c]) > std::fabs(w[best * c2 + c])) best = r;
    for (int j = 0; j < c2; ++j) std::swap(w[c * c2 + j], w[best * c2 + j]);
    // The pivot is copied first because the division loop overwrites its own entry at j = c;
    // dividing by the array element would use 1 from then on. The factor f below is copied for the
    // same reason.
    const double p = w[c * c2 + c];
    for (int j = 0; j < c2; ++j) w[c * c2 + j] /= p;
    for (int r = 0; r < d; ++r)
      if (r != c) {
        const double f = w[r * c2 + c];
        for (int j = 0; j < c2; ++j) w[r * c2 + j] -= f * w[c * c2 + j];
      }
  }
  // The right half now holds the inverse: {4, 2, 2, 3} gives {0.375, -0.25, -0.25, 0.5}. Rounding
  // can leave mirrored entries slightly different, which is why build() copies one triangle over
  // the other afterwards.
  for (int i = 0; i < d; ++i)
    for (int j = 0; j < d; ++j) out[i * d + j] = w[i * c2 + d + j];
}

// The shape of a general request.
struct Shape {
  std::size_t n = 0;
  int m = 1, q = 1;
};

// Empty column lists mean one variable taken from the plain x or y. n comes from x alone (the
// first column when there are several), and nothing is validated here: check_general compares the
// other lengths with it.
Shape shape_of(const FitRequest& r) {
  Shape s;
  s.m = r.x_columns.empty() ? 1 : static_cast<int>(r.x_columns.size());
  s.q = r.y_columns.empty() ? 1 : static_cast<int>(r.y_columns.size());
  s.n = r.x_columns.empty() ? r.x.size() : r.x_columns[0].size();
  return s;
}

// The first fault of a general request ("" when none).
std::string check_general(const FitRequest& r) {
  // The order of the tests matters: lengths are settled before values are indexed, and one return
  // ends the check, so a message names the first fault only. build() relies on these tests and
  // does not repeat them.
  const Shape sh = shape_of(r);
  const std::size_t n = sh.n;
  const std::size_t m = sh.m, q = sh.q;
  if (!r.x_columns.empty() && !r.x.empty()) return "x: give x or x_columns, not both";
  if (!r.y_columns.empty() && !r.y.empty()) return "y: give y or y_columns, not both";
  if (n == 0) return r.x_columns.empty() ? "x: no observations" : "x_columns: no observations";
  if (m > 16) return "x_columns: at most 16 x variables";
  if (q > 16) return "y_columns: at most 16 responses";
  for (std::size_t k = 0; k < r.x_columns.size(); ++k)
    if (r.x_columns[k].size() != n)
      return at("x_columns", k) + ": " + std::to_string(r.x_columns[k].size()) + " values, column 0 has " +
             std::to_string(n);
  if (r.y_columns.empty()) {
    if (r.y.size() != n) return "y: " + std::to_string(r.y.size()) + " values for " + std::to_string(n) + " observations";
  } else {
    for (std::size_t k = 0; k < r.y_columns.size(); ++k)
      if (r.y_columns[k].size() != n)
        return at("y_columns", k) + ": " + std::to_string(r.y_columns[k].size()) + " values for " +
               std::to_string(n) + " observations";
  }
  // One index shared by the finite_all calls below, including the one captured by cov_check; it is
  // meaningful only in the return right after a failed call.
  std::size_t bad = 0;
  if (!finite_all(r.x, bad)) return at("x", bad) + ": not a finite number";
  if (!finite_all(r.y, bad)) return at("y", bad) + ": not a finite number";
  for (std::size_t k = 0; k < r.x_columns.size(); ++k)
    if (!finite_all(r.x_columns[k], bad)) return at("x_columns", k) + "[" + std::to_string(bad) + "]: not a finite number";
  for (std::size_t k = 0; k < r.y_columns.size(); ++k)
    if (!finite_all(r.y_columns[k], bad)) return at("y_columns", k) + "[" + std::to_string(bad) + "]: not a finite number";
  // Standard deviations and weights: one source per axis.
  const bool sxc = !r.sx_columns.empty(), syc = !r.sy_columns.empty();
  const bool sx1 = !r.sx.empty(), sy1 = !r.sy.empty(), wx1 = !r.wx.empty(), wy1 = !r.wy.empty();
  if ((sxc || sx1) && wx1) return "wx: give standard deviations or weights of x, not both";
  if ((syc || sy1) && wy1) return "wy: give standard deviations or weights of y, not both";
  if (sxc && sx1) return "sx_columns: give sx or sx_columns, not both";
  if (syc && sy1) return "sy_columns: give sy or sy_columns, not both";
  if (!r.cov_x.empty() && (sxc || sx1 || wx1)) return "cov_x: give covariances or standard deviations of x, not both";
  if (!r.cov_y.empty() && (syc || sy1 || wy1)) return "cov_y: give covariances or standard deviations of y, not both";
  // Tests a set of columns: their number, then each length, then each value. The second letter of
  // `name` separates "sy_columns" from "sx_columns": a zero is refused for y, where 1/s**2 would
  // be infinite, and accepted for x, where build() turns it into a fixed x.
  auto column_check = [&](const std::vector<std::vector<double>>& cols, std::size_t want, const char* name,
                          bool sigma) -> std::string {
    if (cols.size() != want)
      return std::string(name) + ": " + std::to_string(want) + " columns needed, " + std::to_string(cols.size()) + " given";
    for (std::size_t k = 0; k < cols.size(); ++k) {
      if (cols[k].size() != n)
        return at(name, k) + ": " + std::to_string(cols[k].size()) + " values for " + std::to_string(n) + " observations";
      for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(cols[k][i]) || cols[k][i] < 0.0 || (sigma && cols[k][i] == 0.0 && name[1] == 'y'))
          return at(name, k) + "[" + std::to_string(i) + "]: " +
                 (sigma && name[1] == 'y' ? "a standard deviation of y must be finite and positive"
                                          : "must be finite and not negative");
    }
    return "";
  };
  // The same tests for a plain vector. Only sy is passed with ysigma true, so a zero is accepted
  // in sx (an exact x) and in wx and wy (no weight).
  auto one_check = [&](const std::vector<double>& v, std::size_t want, const char* name, bool ysigma) -> std::string {
    if (v.size() != want)
      return std::string(name) + ": " + std::to_string(v.size()) + " values for " + std::to_string(want) + " observations";
    for (std::size_t i = 0; i < v.size(); ++i)
      if (!std::isfinite(v[i]) || v[i] < 0.0 || (ysigma && v[i] == 0.0))
        return at(name, i) + ": " +
               (ysigma ? "a standard deviation of y must be finite and positive" : "must be finite and not negative");
    return "";
  };
  std::string e;
  // Each check runs only when its input was given, and e is assigned inside the condition so that
  // its text can be returned at once. Passing means that build() may index the columns by
  // component and observation.
  if (sxc && (e = column_check(r.sx_columns, m, "sx_columns", true)) != "") return e;
  if (syc && (e = column_check(r.sy_columns, q, "sy_columns", true)) != "") return e;
  // A plain vector has one value per observation and cannot say which of several components it
  // belongs to, so it is taken only with a single variable on that axis.
  if (sx1 && m != 1) return "sx: several x variables take sx_columns";
  if (sy1 && q != 1) return "sy: several responses take sy_columns";
  if (wx1 && m != 1) return "wx: several x variables take cov_x or sx_columns";
  if (wy1 && q != 1) return "wy: several responses take cov_y or sy_columns";
  if (sx1 && (e = one_check(r.sx, n, "sx", false)) != "") return e;
  if (sy1 && (e = one_check(r.sy, n, "sy", true)) != "") return e;
  if (wx1 && (e = one_check(r.wx, n, "wx", false)) != "") return e;
  if (wy1 && (e = one_check(r.wy, n, "wy", false)) != "") return e;
  // Size comes first because the entries are then indexed as a d x d block, and symmetry comes
  // before positive_definite because that function reads the lower triangle only and would miss a
  // differing upper one.
  auto cov_check = [&](const std::vector<std::vector<double>>& c, std::size_t d, const char* name) -> std::string {
    if (c.size() != n)
      return std::string(name) + ": " + std::to_string(c.size()) + " matrices for " + std::to_string(n) + " observations";
    for (std::size_t i = 0; i < n; ++i) {
      if (c[i].size() != d * d)
        return at(name, i) + ": " + std::to_string(d * d) + " values needed (" + std::to_string(d) + " x " +
               std::to_string(d) + "), " + std::to_string(c[i].size()) + " given";
      if (!finite_all(c[i], bad)) return at(name, i) + ": not finite";
      // Mirrored entries may differ by a relative 1e-12 of the sum of their sizes, to allow for
      // rounding in the caller's arithmetic. Two zeros pass, since 0 > 0 is false.
      for (std::size_t a = 0; a < d; ++a)
        for (std::size_t b = 0; b < a; ++b)
          if (std::fabs(c[i][a * d + b] - c[i][b * d + a]) >
              1.0E-12 * (std::fabs(c[i][a * d + b]) + std::fabs(c[i][b * d + a])))
            return at(name, i) + ": not symmetric";
      if (!positive_definite(c[i].data(), static_cast<int>(d))) return at(name, i) + ": not positive definite";
    }
    return "";
  };
  if (!r.cov_x.empty() && (e = cov_check(r.cov_x, m, "cov_x")) != "") return e;
  if (!r.cov_y.empty() && (e = cov_check(r.cov_y, q, "cov_y")) != "") return e;
  if (!r.rxy.empty()) {
    if (m != 1 || q != 1) return "rxy: an x-y correlation needs one x and one y";
    if (!r.cov_x.empty() || !r.cov_y.empty()) return "rxy: give the correlation with standard deviations, not covariances";
    if (!(sx1 || wx1) || !(sy1 || wy1)) return "rxy: needs the standard deviations (or weights) of x and y";
    if (r.rxy.size() != n) return "rxy: " + std::to_string(r.rxy.size()) + " values for " + std::to_string(n) + " observations";
    for (std::size_t i = 0; i < n; ++i) {
      // The covariance formed later has determinant sx**2 * sy**2 * (1 - r**2), so |r| = 1 would
      // make it singular and leave nothing to invert.
      if (!std::isfinite(r.rxy[i]) || std::fabs(r.rxy[i]) >= 1.0) return at("rxy", i) + ": |r| must be below 1";
      // These hold either standard deviations or weights, which is enough here because they are
      // only compared with zero. With r = 0 a zero is allowed, as build() then handles the
      // observation without inverting a matrix.
      const double sx = sx1 ? r.sx[i] : r.wx[i];
      const double sy = sy1 ? r.sy[i] : r.wy[i];
      if (r.rxy[i] != 0.0 && (sx == 0.0 || sy == 0.0))
        return at("rxy", i) + ": a correlation needs nonzero standard deviations (or weights) of x and y";
    }
  }
  // n values are one flag per observation, n*m values one flag per component in observation order.
  // With one x variable the two lengths coincide and mean the same.
  if (!r.fixed_x.empty() && r.fixed_x.size() != n && r.fixed_x.size() != n * m)
    return "fixed_x: " + std::to_string(n) + " or " + std::to_string(n * m) + " values needed, " +
           std::to_string(r.fixed_x.size()) + " given";
  if (!r.delta0.empty()) {
    if (r.delta0.size() != n * m)
      return "delta0: " + std::to_string(n * m) + " values needed (n*m), " + std::to_string(r.delta0.size()) + " given";
    if (!finite_all(r.delta0, bad)) return at("delta0", bad) + ": not a finite number";
  }
  // The model and its parameters.
  const Model& md = r.model;
  const std::size_t p = md.names.size();
  if (md.custom) {
    if (!md.exprs.empty() || !md.expr.empty()) return "model: give expressions or a custom model, not both";
  } else if (md.exprs.empty() && md.expr.empty()) {
    return "model: the general engine takes expressions (exprs or expr) or a custom model";
  } else if (!md.exprs.empty() && !md.expr.empty()) {
    return "model: give expr or exprs, not both";
  } else {
    const std::size_t ne = md.exprs.empty() ? 1 : md.exprs.size();
    if (ne != q) return "model.exprs: " + std::to_string(q) + " expressions needed (one per response), " +
                        std::to_string(ne) + " given";
  }
  if (md.ln_y) return "model.ln_y: not with the general engine";
  if (p == 0) return "model.names: no parameters";
  // Fixed parameters and bounds are matched to parameters by name, so a repeated name would make
  // one entry act on two parameters.
  for (std::size_t j = 0; j < p; ++j)
    for (std::size_t k = 0; k < j; ++k)
      if (md.names[j] == md.names[k]) return "model.names: " + md.names[j] + " twice";
  // The length has to match before the next test, which uses the index of a bad start value to
  // look up the parameter's name.
  if (r.start.size() != p)
    return "start: " + std::to_string(p) + " values needed (one per parameter), " + std::to_string(r.start.size()) + " given";
  if (!finite_all(r.start, bad)) return "start: " + md.names[bad] + " is not a finite number";
  // Position of a parameter by name, or -1 when there is none; callers must test for that before
  // using it as an index.
  auto index = [&](const std::string& name) -> long {
    for (std::size_t j = 0; j < p; ++j)
      if (md.names[j] == name) return static_cast<long>(j);
    return -1;
  };
  for (const std::string& f : r.fixed)
    if (index(f) < 0) return "fixed: no parameter named " + f;
  for (std::size_t k = 0; k < r.bounds.size(); ++k) {
    const Bound& b = r.bounds[k];
    const long j = index(b.name);
    if (j < 0) return "bounds: no parameter named " + b.name;
    for (std::size_t l = 0; l < k; ++l)
      if (r.bounds[l].name == b.name) return "bounds: " + b.name + " twice";
    // NaN needs its own test because the comparisons below are false for it and would let it
    // through. Infinite limits pass and mean no limit on that side.
    if (std::isnan(b.lower) || std::isnan(b.upper)) return "bounds: " + b.name + " is not a number";
    if (b.lower > b.upper) return "bounds: " + b.name + " has lower " + num(b.lower) + " above upper " + num(b.upper);
    const double s = r.start[static_cast<std::size_t>(j)];
    // Both limits are inclusive: with bounds [0, 10] a start of 10 is accepted and 10.5 refused.
    // Equal limits are allowed, and then the start must have that very value.
    if (s < b.lower || s > b.upper)
      return "start: " + b.name + " = " + num(s) + " lies outside its bounds [" + num(b.lower) + ", " + num(b.upper) + "]";
  }
  // The method settings the general engine takes.
  const Weighting& w = r.weighting;
  if (w.kind != WeightingKind::Data && w.kind != WeightingKind::None)
    return "weighting: the general engine takes the request's own standard deviations, weights or covariances";
  // rxy is not in this list because it was already refused above unless standard deviations or
  // weights of both x and y come with it.
  if (w.kind == WeightingKind::None && (sxc || syc || sx1 || sy1 || wx1 || wy1 || !r.cov_x.empty() || !r.cov_y.empty()))
    return "weighting: None with standard deviations or weights given";
  if (r.method.starts != 1) return "method.starts: several starts are not yet taken by the general engine";
  if (r.method.solution != 2) return "method.solution: the general engine fits the model (solution 2)";
  if (r.method.threads < 1) return "method.threads: must be at least 1";
  return "";
}

}  // namespace

namespace api {

// One such field is enough to choose the general engine. Fields shared with the other methods,
// such as sx, wx or a single expr, do not count: x, y and sx with one expr give false, and adding
// one bound gives true.
bool uses_general_engine(const FitRequest& r) {
  return !r.x_columns.empty() || !r.y_columns.empty() || !r.sx_columns.empty() || !r.sy_columns.empty() ||
         !r.cov_x.empty() || !r.cov_y.empty() || !r.rxy.empty() || !r.fixed_x.empty() || !r.delta0.empty() ||
         !r.bounds.empty() || !r.model.exprs.empty() || r.model.implicit || r.model.custom != nullptr;
}

namespace {

// The engine's problem from a checked request; `owned` keeps an
// expression model alive. "" or the fault of the model.
std::string build(const FitRequest& r, solver::Problem& P, std::unique_ptr<solver::ModelFunction>& owned) {
  // Needs a request that check_general has passed: sizes and names are used below without further
  // tests.
  const Shape sh = shape_of(r);
  const std::size_t n = sh.n, m = sh.m, q = sh.q;
  P.n = n;
  P.m = sh.m;
  P.q = sh.q;
  P.implicit = r.model.implicit;
  const std::size_t p = r.model.names.size();
  P.names = r.model.names;
  P.start = r.start;
  // Parameters are free and unbounded unless named below; the limits given overwrite these
  // infinities.
  P.lower.assign(p, -INFINITY);
  P.upper.assign(p, INFINITY);
  P.fixed.assign(p, false);
  for (std::size_t j = 0; j < p; ++j) {
    for (const std::string& f : r.fixed)
      if (f == r.model.names[j]) P.fixed[j] = true;
    for (const Bound& b : r.bounds)
      if (b.name == r.model.names[j]) {
        P.lower[j] = b.lower;
        P.upper[j] = b.upper;
      }
  }
  // Observations are stored one after another, with the components of each side by side: with m =
  // 2, component 1 of observation 3 is at 3*2 + 1 = 7. fixed_x, delta0 and the diagonal weights
  // use the same order.
  P.x.resize(n * m);
  P.y.resize(n * q);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < m; ++k) P.x[i * m + k] = r.x_columns.empty() ? r.x[i] : r.x_columns[k][i];
    for (std::size_t k = 0; k < q; ++k) P.y[i * q + k] = r.y_columns.empty() ? r.y[i] : r.y_columns[k][i];
  }
  // Must be filled before the weights are built, because those steps set further flags for x
  // values with zero standard deviation and a later assign would erase them.
  P.fixed_x.assign(n * m, false);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < m; ++k) {
      // One flag per observation is spread over all m components of that observation.
      if (r.fixed_x.size() == n) P.fixed_x[i * m + k] = r.fixed_x[i] != 0;
      else if (!r.fixed_x.empty()) P.fixed_x[i * m + k] = r.fixed_x[i * m + k] != 0;
    }
  P.delta0 = r.delta0;
  // The standard deviation (or -1: a weight w given) of x component k and
  // of y component k at observation i.
  auto sx_of = [&](std::size_t i, std::size_t k, double& w) {
    // The returned flag tells what w holds: true for a standard deviation, false for a weight.
    // With nothing given w is 1 as a standard deviation, which gives weight 1.
    if (!r.sx_columns.empty()) w = r.sx_columns[k][i];
    else if (!r.sx.empty()) w = r.sx[i];
    else if (!r.wx.empty()) return (w = r.wx[i]), false;
    else w = 1.0;
    return true;
  };
  auto sy_of = [&](std::size_t i, std::size_t k, double& w) {
    if (!r.sy_columns.empty()) w = r.sy_columns[k][i];
    else if (!r.sy.empty()) w = r.sy[i];
    else if (!r.wy.empty()) return (w = r.wy[i]), false;
    else w = 1.0;
    return true;
  };
  // x weight from a standard deviation: 0 is an exact x.
  auto wx_from = [&](std::size_t i, std::size_t k) {
    double v = 0.0;
    // A weight is passed on as it is, so a weight of 0 stays 0 and does not fix the x; only a
    // standard deviation of 0 does that.
    if (!sx_of(i, k, v)) return v;
    if (v == 0.0) {
      P.fixed_x[i * m + k] = true;
      // 1/0 would put an infinity into the weights. The component is held fixed instead, and a
      // finite 1 fills its place.
      return 1.0;
    }
    return 1.0 / (v * v);
  };
  auto wy_from = [&](std::size_t i, std::size_t k) {
    double v = 0.0;
    if (!sy_of(i, k, v)) return v;
    // No test for zero is needed, since the check refuses a zero standard deviation of y. A value
    // of 0.5 gives weight 4.
    return 1.0 / (v * v);
  };
  if (!r.rxy.empty()) {
    P.weight_form = solver::WeightForm::Joint;
    P.wj.resize(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      double sx = 0.0, sy = 0.0;
      // Weights are turned back into standard deviations so that one covariance formula serves
      // both inputs: w = 4 gives 0.5. A zero weight has no finite equivalent and is marked by 0,
      // which the branch below reads as no weight.
      if (!sx_of(i, 0, sx)) sx = sx > 0.0 ? 1.0 / std::sqrt(sx) : 0.0;
      if (!sy_of(i, 0, sy)) sy = sy > 0.0 ? 1.0 / std::sqrt(sy) : 0.0;
      const double rr = r.rxy[i];
      // Handled apart because a zero standard deviation or weight is allowed here, and the matrix
      // would then be singular.
      if (rr == 0.0) {
        // No correlation: the diagonal weights (0 where no weight).
        P.wj[i * 4 + 0] = sx > 0.0 ? 1.0 / (sx * sx) : 0.0;
        P.wj[i * 4 + 1] = P.wj[i * 4 + 2] = 0.0;
        P.wj[i * 4 + 3] = sy > 0.0 ? 1.0 / (sy * sy) : 0.0;
        // At this point sx = 0 can come from a standard deviation of 0 or from a weight of 0. The
        // test on r.sx tells them apart: the first fixes the x and gets a finite weight, the
        // second keeps weight 0. Indexing by i alone is right because this form has m = 1.
        if (sx == 0.0 && !r.sx.empty()) {
          P.fixed_x[i] = true;
          P.wj[i * 4 + 0] = 1.0;
        }
        continue;
      }
      // With sx = 1, sy = 2 and r = 0.5 this is {1, 1, 1, 4}, whose inverse is {4/3, -1/3, -1/3,
      // 1/3}. The check guarantees nonzero sx and sy whenever r is not zero.
      const double c[4] = {sx * sx, rr * sx * sy, rr * sx * sy, sy * sy};
      invert(c, 2, &P.wj[i * 4]);
      P.wj[i * 4 + 2] = P.wj[i * 4 + 1];  // exactly symmetric
    }
  } else if (!r.cov_x.empty() || !r.cov_y.empty()) {
    // A covariance on one axis is enough to choose this form. The other axis then gets a diagonal
    // block from its standard deviations, weights or the default of 1, so the blocks start from
    // zero to leave the off-diagonal entries right.
    P.weight_form = solver::WeightForm::Full;
    P.wxx.assign(n * m * m, 0.0);
    P.wyy.assign(n * q * q, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!r.cov_x.empty()) {
        invert(r.cov_x[i].data(), static_cast<int>(m), &P.wxx[i * m * m]);
      } else {
        for (std::size_t k = 0; k < m; ++k) P.wxx[i * m * m + k * m + k] = wx_from(i, k);
      }
      if (!r.cov_y.empty()) {
        invert(r.cov_y[i].data(), static_cast<int>(q), &P.wyy[i * q * q]);
      } else {
        for (std::size_t k = 0; k < q; ++k) P.wyy[i * q * q + k * q + k] = wy_from(i, k);
      }
      // Exactly symmetric.
      for (std::size_t a = 0; a < m; ++a)
        for (std::size_t b = 0; b < a; ++b) P.wxx[i * m * m + a * m + b] = P.wxx[i * m * m + b * m + a];
      for (std::size_t a = 0; a < q; ++a)
        for (std::size_t b = 0; b < a; ++b) P.wyy[i * q * q + a * q + b] = P.wyy[i * q * q + b * q + a];
    }
  } else {
    P.weight_form = solver::WeightForm::Diagonal;
    P.wx.resize(n * m);
    P.wy.resize(n * q);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < m; ++k) P.wx[i * m + k] = wx_from(i, k);
      for (std::size_t k = 0; k < q; ++k) P.wy[i * q + k] = wy_from(i, k);
    }
  }
  // The model.
  if (r.model.custom) {
    // P only borrows the model, so the request has to outlive the solve; `owned` stays empty in
    // this case.
    P.model = r.model.custom.get();
    return "";
  }
#if DRELK_HAVE_EXPRESSION_MODELS
  expr::ExpressionSource source;
  // A single expr becomes a list of one, so the model builder sees one form only.
  source.exprs = r.model.exprs.empty() ? std::vector<std::string>{r.model.expr} : r.model.exprs;
  source.names = r.model.names;
  source.m = sh.m;
  source.q = sh.q;
  source.implicit = r.model.implicit;
  std::string error;
  owned = expr::make_expression_model(source, error);
  if (!owned) return "model: " + error;
  // P holds a plain pointer into `owned`; the caller must keep that alive as long as P is used.
  P.model = owned.get();
  return "";
#else
  (void)owned;
  return "model: expression models of the general engine are not built into this library; give Model::custom";
#endif
}

// The process's pool of workers (src/parallel) as the engine's executor.
class LeasedWorkers final : public solver::Executor {
 public:
  explicit LeasedWorkers(int threads) : lease_(threads) {}
  // The size reported is that of the lease, not the number asked for in the constructor.
  int size() const override { return lease_.size(); }
  void run(int count, void (*task)(void*, int, int), void* context) override {
    // The engine passes a plain function with a context pointer, while the pool takes a callable;
    // this lambda joins the two and moves the context to the front. It is a named local, so it
    // exists for the whole of the run below.
    auto call = [task, context](int index, int worker) { task(context, index, worker); };
    lease_.run(count, TaskRef(call));
  }

 private:
  PoolLease lease_;
};

// P must be the problem that was solved, since its weights are used again here to split S.
FitResult read_summary(const FitRequest& r, const solver::Problem& P, const solver::Summary& s) {
  FitResult out;
  out.method = MethodRun::engine;
  out.end_reason = s.message;
  switch (s.end) {
    case solver::End::Converged: out.status = Status::converged; break;
    case solver::End::IterationLimit:
    case solver::End::NoProgress: out.status = Status::not_converged; break;
    case solver::End::Singular: out.status = Status::singular; break;
    case solver::End::NoValue: out.status = Status::stopped; break;
    case solver::End::Invalid: out.status = Status::invalid; break;
  }
  if (s.end != solver::End::Converged) out.message = s.message;
  // Nothing beyond status and texts is read from the summary of an invalid problem.
  if (s.end == solver::End::Invalid) return out;
  const std::size_t p = P.start.size(), n = P.n, m = P.m, q = P.q;
  out.m = P.m;
  out.q = P.q;
  out.implicit = P.implicit;
  out.names = r.model.names;
  out.params = s.b;
  out.fixed = P.fixed;
  out.at_lower = s.at_lower;
  out.at_upper = s.at_upper;
  out.s = s.s;
  out.dof = s.dof;
  // With no degrees of freedom the quotient is undefined, so 0 is stored. S = 12 with 3 degrees of
  // freedom gives 2.
  out.sf = s.dof > 0 ? std::sqrt(s.s / s.dof) : 0.0;
  out.iterations = s.iterations;
  out.branch_jumps = s.branch_jumps;
  // After a singular or valueless end the standard deviations, covariances and correlations stay
  // empty, while parameters and adjusted points are still copied. Readers should test for empty
  // before indexing them.
  const bool stats = s.end == solver::End::Converged || s.end == solver::End::IterationLimit ||
                     s.end == solver::End::NoProgress;
  if (stats && !s.covariance.empty()) {
    out.sd = s.sd;
    out.rsd.resize(p);
    // A parameter of exactly 0 has no relative deviation; 0 is stored in place of a division by
    // zero.
    for (std::size_t j = 0; j < p; ++j) out.rsd[j] = s.b[j] != 0.0 ? s.sd[j] / std::fabs(s.b[j]) : 0.0;
    out.covariance.assign(p, std::vector<double>(p, 0.0));
    out.covariance_unscaled.assign(p, std::vector<double>(p, 0.0));
    out.correlation.assign(p, std::vector<double>(p, 0.0));
    for (std::size_t a = 0; a < p; ++a)
      for (std::size_t b = 0; b < p; ++b) {
        out.covariance[a][b] = s.covariance[a * p + b];
        out.covariance_unscaled[a][b] = s.covariance_unscaled[a * p + b];
        // Variances of 4 and 9 with covariance 3 give 3 / 6 = 0.5. A parameter with zero variance
        // gets 0 throughout its row and column, its diagonal included, rather than 0/0.
        const double den = std::sqrt(s.covariance[a * p + a] * s.covariance[b * p + b]);
        out.correlation[a][b] = den > 0.0 ? s.covariance[a * p + b] / den : 0.0;
      }
  }
  out.adjusted_x = s.x_adjusted;
  out.adjusted_y = s.y_adjusted;
  out.delta = s.delta;
  out.epsilon = s.epsilon;
  // S in its x and y parts (for the Joint form the cross term of the
  // correlation belongs to neither: s = s_x + s_y + that term).
  for (std::size_t i = 0; i < n; ++i) {
    const double* dx = &s.delta[i * m];
    const double* dy = &s.epsilon[i * q];
    switch (P.weight_form) {
      case solver::WeightForm::Diagonal:
        // A weight of 4 and a deviation of 0.5 add 4 * 0.25 = 1 to the x part.
        for (std::size_t k = 0; k < m; ++k) out.s_x += P.wx[i * m + k] * dx[k] * dx[k];
        for (std::size_t k = 0; k < q; ++k) out.s_y += P.wy[i * q + k] * dy[k] * dy[k];
        break;
      case solver::WeightForm::Full:
        // The full quadratic form of the observation: off-diagonal weights contribute twice, once
        // for (a, b) and once for (b, a).
        for (std::size_t a = 0; a < m; ++a)
          for (std::size_t b = 0; b < m; ++b) out.s_x += dx[a] * P.wxx[i * m * m + a * m + b] * dx[b];
        for (std::size_t a = 0; a < q; ++a)
          for (std::size_t b = 0; b < q; ++b) out.s_y += dy[a] * P.wyy[i * q * q + a * q + b] * dy[b];
        break;
      case solver::WeightForm::Joint:
        // With weights {4/3, -1/3, -1/3, 1/3} and both deviations 1, the parts are 4/3 and 1/3;
        // the cross term 2 * (-1/3) is left out, so the two parts add to 5/3 while the whole form
        // is 1.
        out.s_x += P.wj[i * 4] * dx[0] * dx[0];
        out.s_y += P.wj[i * 4 + 3] * dy[0] * dy[0];
        break;
    }
  }
  // For one x and one y, the fields of the dialogue's methods too.
  if (m == 1 && q == 1) {
    out.x_adjusted = s.x_adjusted;
    out.y_calc = s.y_adjusted;
    out.rx.resize(n);
    out.ry.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      // rx and ry have the opposite sign to delta and epsilon. A caller mixing the two sets has to
      // allow for that.
      out.rx[i] = -s.delta[i];
      out.ry[i] = -s.epsilon[i];
    }
  }
  bool any_bound = false;
  for (std::size_t j = 0; j < p; ++j) any_bound = any_bound || s.at_lower[j] || s.at_upper[j];
  if (any_bound) {
    std::string which;
    // One warning names all parameters at a bound, separated by commas, in the order of the
    // model's names.
    for (std::size_t j = 0; j < p; ++j)
      if (s.at_lower[j] || s.at_upper[j]) which += (which.empty() ? "" : ", ") + r.model.names[j];
    out.warnings.push_back(FitWarning{
        "bound", "the fit ended on the bound of " + which + "; the standard deviations are those of the other free parameters",
        "widen the bound if the parameter may lie beyond it"});
  }
  // The engine's checks of its end point (branch jumps among them).
  for (const solver::Warning& w : s.warnings)
    out.warnings.push_back(FitWarning{w.check, w.message, w.advice});
  return out;
}

}  // namespace

FitResult general_fit(const FitRequest& request) {
  try {
    FitResult bad;
    bad.method = MethodRun::engine;
    bad.status = Status::invalid;
    // The check has to come before build(), which indexes the inputs on the strength of it. A
    // fault goes into both message and end_reason.
    bad.message = check(request);
    if (!bad.message.empty()) {
      bad.end_reason = bad.message;
      return bad;
    }
    solver::Problem P;
    // Holds an expression model for P.model. It lives at this level, not inside build(), so that
    // the pointer is still valid during the solve.
    std::unique_ptr<solver::ModelFunction> owned;
    bad.message = build(request, P, owned);
    if (!bad.message.empty()) {
      bad.end_reason = bad.message;
      return bad;
    }
    solver::Options o;
    o.threads = request.method.threads;
    // The process's pool of that many workers, borrowed for this fit.
    std::unique_ptr<LeasedWorkers> workers;
    // With one thread no executor is set and no lease is taken. Otherwise `workers` must stay
    // alive until solve returns, because the options keep only a plain pointer to it.
    if (request.method.threads > 1) {
      workers = std::make_unique<LeasedWorkers>(request.method.threads);
      o.executor = workers.get();
    }
    const solver::Summary s = solver::solve(o, P);
    return read_summary(request, P, s);
  } catch (const std::bad_alloc&) {
    FitResult r;
    r.method = MethodRun::engine;
    r.status = Status::invalid;
    r.message = "not enough memory for this fit";
    return r;
  } catch (const std::exception& e) {
    FitResult r;
    r.method = MethodRun::engine;
    r.status = Status::stopped;
    r.message = std::string("internal error: ") + e.what();
    return r;
  }
}

}  // namespace api

std::string check(const FitRequest& request) {
  // For a request of the other methods an empty answer means only that these checks do not apply,
  // not that the request was examined.
  if (!api::uses_general_engine(request)) return "";
  return check_general(request);
}

}  // namespace drelk

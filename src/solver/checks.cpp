#include "solver/checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace drelk::solver::checks {

namespace {

constexpr double EPSM = std::numeric_limits<double>::epsilon();
// A negative eigenvalue of the scaled curvature matrix counts when it is
// below -CURV_TOL times the largest one (the differences of the gradient
// resolve far less than that; rounding leaves about 1E-13).
constexpr double CURV_TOL = 1.0E-6;
// A distance above the curve's at the data x by more than this share.
constexpr double ADJ_TOL = 1.0E-8;
// The remaining predicted fall of S, relative, that rounding allows (as
// the flat steps of the iterations count it).
constexpr double FALL_TOL = 1.0E3 * EPSM;
// Fewer than four significant digits: a relative correction above this.
constexpr double DIGITS_TOL = 1.0E-4;

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

// Solves the symmetric positive definite system a s = r (n x n) by
// Cholesky; false when a pivot is not positive.
bool spd_solve(int n, std::vector<double> a, std::vector<double> r, std::vector<double>& s) {
  for (int j = 0; j < n; ++j) {
    double d = a[j * n + j];
    for (int k = 0; k < j; ++k) d -= a[j * n + k] * a[j * n + k];
    if (!(d > 0.0)) return false;
    d = std::sqrt(d);
    a[j * n + j] = d;
    for (int i = j + 1; i < n; ++i) {
      double t = a[i * n + j];
      for (int k = 0; k < j; ++k) t -= a[i * n + k] * a[j * n + k];
      a[i * n + j] = t / d;
    }
  }
  for (int i = 0; i < n; ++i) {
    double t = r[i];
    for (int k = 0; k < i; ++k) t -= a[i * n + k] * r[k];
    r[i] = t / a[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    double t = r[i];
    for (int k = i + 1; k < n; ++k) t -= a[k * n + i] * r[k];
    r[i] = t / a[i * n + i];
  }
  s = r;
  return true;
}

}  // namespace

std::vector<double> eigenvalues(int n, std::vector<double> a) {
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int i = 0; i < n; ++i) {
      diag += a[i * n + i] * a[i * n + i];
      for (int j = i + 1; j < n; ++j) off += a[i * n + j] * a[i * n + j];
    }
    if (off <= EPSM * EPSM * diag * 1.0E-4 || off == 0.0) break;
    for (int p = 0; p < n; ++p)
      for (int q = p + 1; q < n; ++q) {
        const double apq = a[p * n + q];
        if (apq == 0.0) continue;
        const double theta = (a[q * n + q] - a[p * n + p]) / (2.0 * apq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (int k = 0; k < n; ++k) {
          const double akp = a[k * n + p], akq = a[k * n + q];
          a[k * n + p] = c * akp - s * akq;
          a[k * n + q] = s * akp + c * akq;
        }
        for (int k = 0; k < n; ++k) {
          const double apk = a[p * n + k], aqk = a[q * n + k];
          a[p * n + k] = c * apk - s * aqk;
          a[q * n + k] = s * apk + c * aqk;
        }
      }
  }
  std::vector<double> ev(n);
  for (int i = 0; i < n; ++i) ev[i] = a[i * n + i];
  std::sort(ev.begin(), ev.end());
  return ev;
}

double scaled_condition(int nc, const std::vector<double>& m) {
  if (nc < 2) return 1.0;
  std::vector<double> ms(nc * nc);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j < nc; ++j) {
      const double d = std::sqrt(m[i * nc + i] * m[j * nc + j]);
      ms[i * nc + j] = d > 0.0 ? m[i * nc + j] / d : 0.0;
    }
  const std::vector<double> ev = eigenvalues(nc, ms);
  return ev.front() > 0.0 ? ev.back() / ev.front() : HUGE_VAL;
}

std::vector<Warning> judge(const EndPoint& e, double& digits) {
  std::vector<Warning> out;
  digits = 16.0;
  const int nc = e.nc;
  // The scale of each parameter: the column norms of the matrix of the
  // effective residuals (that matrix then has a unit diagonal).
  std::vector<double> sc(nc, 0.0);
  for (int i = 0; i < nc; ++i) sc[i] = e.m[i * nc + i] > 0.0 ? 1.0 / std::sqrt(e.m[i * nc + i]) : 0.0;

  // --- curvature ---
  bool saddle = false;
  if (nc > 0 && static_cast<int>(e.h.size()) == nc * nc) {
    std::vector<double> hs(nc * nc);
    for (int i = 0; i < nc; ++i)
      for (int j = 0; j < nc; ++j)
        hs[i * nc + j] = 0.5 * (e.h[i * nc + j] + e.h[j * nc + i]) * sc[i] * sc[j];
    bool finite = true;
    for (double v : hs) finite = finite && std::isfinite(v);
    if (finite) {
      const std::vector<double> ev = eigenvalues(nc, hs);
      const double top = std::fmax(std::fabs(ev.front()), std::fabs(ev.back()));
      if (ev.front() < -CURV_TOL * top) {
        saddle = true;
        out.push_back(Warning{
            "curvature",
            "the exact curvature matrix of S is not positive definite: S is not at a minimum "
            "(its smallest eigenvalue, scaled, is " + num(ev.front()) + " against a largest of " +
                num(ev.back()) + ")",
            "other starting values; the standard deviations are not valid"});
      }
    }
  }
  if (!saddle && nc > 1) {
    const double cond = scaled_condition(nc, e.m);
    if (cond > DEGENERATE) {
      // The parameter that leads the flattest direction is not named: a
      // nearly degenerate set moves several at once.
      out.push_back(Warning{
          "curvature",
          "the parameters are nearly degenerate: the matrix of the effective residuals, scaled, "
          "has condition " + num(cond) +
              ", so a combination of the parameters is hardly determined by the data (its "
              "digits and the standard deviations along it are uncertain)",
          "fix a parameter or reparametrise the model (the correlation matrix shows which "
          "parameters move together)"});
    }
  }

  // --- adjustment ---
  if (e.phi != nullptr && e.phi_data != nullptr) {
    std::size_t count = 0, first = 0;
    double worst = 0.0, worst_data = 0.0;
    for (std::size_t i = 0; i < e.n; ++i) {
      if (e.weighted != nullptr && !e.weighted[i]) continue;
      const double pd = e.phi_data[i];
      if (pd < 0.0) continue;
      if (e.phi[i] > pd * (1.0 + ADJ_TOL) + 1.0E-15 * e.s) {
        if (count == 0) {
          first = i;
          worst = e.phi[i];
          worst_data = pd;
        }
        ++count;
      }
    }
    if (count > 0)
      out.push_back(Warning{
          "adjustment",
          std::to_string(count) +
              " adjusted point(s) farther from their data than the curve at the data x (the "
              "first: observation " + std::to_string(first + 1) + ", weighted distance " +
              num(worst) + " against " + num(worst_data) + ")",
          "other starting values, or look at those points: the model may have several branches "
          "there"});
  }
  if (!e.branch_jumps.empty()) {
    out.push_back(Warning{
        "adjustment",
        std::to_string(e.branch_jumps.size()) +
            " observation(s) ended on another branch of the model than the one nearest their data "
            "(the first: observation " + std::to_string(e.branch_jumps[0] + 1) + ")",
        "look at those points: the model may have a pole or several branches between them and "
        "the curve"});
  }

  // --- step and accuracy: the Gauss-Newton (Newton) correction ---
  if (nc > 0 && e.s > 0.0) {
    std::vector<double> ms(nc * nc), gs(nc), ds;
    for (int i = 0; i < nc; ++i) {
      gs[i] = -e.g[i] * sc[i];
      for (int j = 0; j < nc; ++j) ms[i * nc + j] = e.m[i * nc + j] * sc[i] * sc[j];
    }
    if (spd_solve(nc, ms, gs, ds)) {
      // The predicted fall -(g.s + s.M.s/2) at s = -M^-1 g is g.M^-1.g/2
      // (gs holds -g and ds -M^-1 g, scaled), relative to S.
      double fall = 0.0;
      for (int i = 0; i < nc; ++i) fall += 0.5 * gs[i] * ds[i];
      fall /= e.s;
      if (fall > FALL_TOL)
        out.push_back(Warning{
            "step",
            "the steps at the end were too small to trust: the Gauss-Newton step from the end "
            "point still predicts a relative fall of S of " + num(fall) +
                " (the iterations stopped on the size of the trust region)",
            "other starting values, or more iterations"});
      double worst = 0.0;
      int which = -1;
      for (int i = 0; i < nc; ++i) {
        if (e.b[i] == 0.0) continue;
        const double rel = std::fabs(ds[i] * sc[i] / e.b[i]);
        if (rel > worst) {
          worst = rel;
          which = i;
        }
      }
      if (which >= 0 && worst > 0.0) digits = std::fmin(16.0, -std::log10(worst));
      if (which >= 0 && worst > DIGITS_TOL)
        out.push_back(Warning{
            "accuracy",
            "fewer than four significant digits of the parameters are right: a Newton correction "
            "from the end point changes " + e.names[which] + " by a relative " + num(worst),
            "other starting values, or more iterations"});
    }
  }
  return out;
}

}  // namespace drelk::solver::checks

// The step of the trust-region method: see lm_step.h.
#include "solver/lm_step.h"

#include <cmath>
#include <limits>

namespace drelk::solver {

namespace {
// Keeps the damping par above zero when the bounds in lm_step give no positive value.
constexpr double DWARF = std::numeric_limits<double>::min();
}  // namespace

bool damped_solve(const double* M, int nf, const int* act, int n, const double* D, double par,
                  const double* r, double* y, double* L) {
  for (int I = 0; I < n; ++I) {
    for (int J = 0; J <= I; ++J) {
      // M and D are indexed by parameter, but L, r and y by position in act, so the active rows
      // are solved as a packed n x n system.
      const int a = act[I], c = act[J];
      double sum = M[a * nf + c] + ((I == J) ? par * D[a] * D[a] : 0.0);
      for (int K = 0; K < J; ++K) sum -= L[I * n + K] * L[J * n + K];
      if (I == J) {
        const double diag = M[a * nf + a] + par * D[a] * D[a];
        // The damping is part of the diagonal compared here, so a larger par can make a singular M
        // pass.
        if (!(sum > 1.0E-14 * diag) || !std::isfinite(sum)) return false;
        L[I * n + I] = std::sqrt(sum);
      } else {
        L[I * n + J] = sum / L[J * n + J];
      }
    }
  }
  for (int I = 0; I < n; ++I) {
    double sum = r[I];
    for (int K = 0; K < I; ++K) sum -= L[I * n + K] * y[K];
    y[I] = sum / L[I * n + I];
  }
  for (int I = n - 1; I >= 0; --I) {
    double sum = y[I];
    for (int K = I + 1; K < n; ++K) sum -= L[K * n + I] * y[K];
    y[I] = sum / L[I * n + I];
  }
  return true;
}


double scaled_norm(const double* D, const int* act, int n, const double* v) {
  double s = 0.0;
  for (int I = 0; I < n; ++I) s += (D[act[I]] * v[I]) * (D[act[I]] * v[I]);
  return std::sqrt(s);
}

void lm_step(const double* M, const double* G, const double* D, int nf, const int* act, int n,
             double delta, double& par, double* step, StepScratch& w) {
  double* neg = w.neg.data();
  double* wa = w.wa.data();
  double* y = w.y.data();
  double* L = w.L.data();
  for (int I = 0; I < n; ++I) neg[I] = -G[act[I]];
  const bool gn = damped_solve(M, nf, act, n, D, 0.0, neg, step, L);
  // An infinite length makes fp infinite, which rules out the undamped step below.
  double dxnorm = gn ? scaled_norm(D, act, n, step) : HUGE_VAL;
  double fp = dxnorm - delta;
  if (gn && fp <= 0.1 * delta) {
    par = 0.0;
    return;
  }
  double parl = 0.0;
  if (gn && dxnorm > 0.0) {
    for (int I = 0; I < n; ++I) wa[I] = D[act[I]] * (D[act[I]] * step[I]) / dxnorm;
    if (damped_solve(M, nf, act, n, D, 0.0, wa, y, L)) {
      double t = 0.0;
      // The scaled length falls with par at the rate dxnorm * t, which gives the Newton correction
      // (fp / delta) / t. With M = D = 1, G = -4 and delta = 1, the undamped length is 4, fp is 3
      // and t is 1, so parl = 3, and the damped step 4 / (1 + 3) = 1 fits exactly.
      for (int I = 0; I < n; ++I) t += wa[I] * y[I];
      if (t > 0.0) parl = (fp / delta) / t;
    }
  }
  double gnorm = 0.0;
  for (int I = 0; I < n; ++I) gnorm += (G[act[I]] / D[act[I]]) * (G[act[I]] / D[act[I]]);
  gnorm = std::sqrt(gnorm);
  // For a positive semidefinite M the scaled length is at most gnorm / par, so at paru the step
  // cannot exceed delta.
  double paru = gnorm / delta;
  if (paru == 0.0) paru = DWARF / std::fmin(delta, 0.1);
  par = std::fmax(par, parl);
  par = std::fmin(par, paru);
  if (par == 0.0) par = (gn && dxnorm > 0.0 && std::isfinite(dxnorm)) ? gnorm / dxnorm : paru;
  for (int iter = 1; iter <= 10; ++iter) {
    if (par == 0.0) par = std::fmax(DWARF, 0.001 * paru);
    if (!damped_solve(M, nf, act, n, D, par, neg, step, L)) {
      // A par that fails to factorise is too small: it becomes the lower bound, and the next try
      // is at least ten times larger.
      parl = std::fmax(parl, par);
      par = std::fmax(10.0 * par, 0.5 * (parl + paru));
      continue;
    }
    dxnorm = scaled_norm(D, act, n, step);
    const double fpold = fp;
    fp = dxnorm - delta;
    // The second test accepts a step that is already inside the region and not growing when there
    // is no lower bound, as can happen with a singular M. The tenth pass accepts whatever length
    // it has.
    if (std::fabs(fp) <= 0.1 * delta || (parl == 0.0 && fp <= fpold && fpold < 0.0) ||
        iter == 10 || dxnorm == 0.0)
      return;
    for (int I = 0; I < n; ++I) wa[I] = D[act[I]] * (D[act[I]] * step[I]) / dxnorm;
    double t = 0.0;
    if (damped_solve(M, nf, act, n, D, par, wa, y, L))
      for (int I = 0; I < n; ++I) t += wa[I] * y[I];
    const double parc = (t > 0.0) ? (fp / delta) / t : 0.0;
    // Length falls as par rises, so a step too long raises the lower bound and one too short
    // lowers the upper bound.
    if (fp > 0.0) parl = std::fmax(parl, par);
    if (fp < 0.0) paru = std::fmin(paru, par);
    par = std::fmax(parl, par + parc);
  }
  // The last par failed to factorise: the steepest-descent step that fits.
  if (!damped_solve(M, nf, act, n, D, par, neg, step, L)) {
    // Dividing by D squared gives the descent direction in scaled variables, then stretched or cut
    // to length delta; a zero gradient leaves a zero step.
    for (int I = 0; I < n; ++I) step[I] = -G[act[I]] / (D[act[I]] * D[act[I]]);
    const double l = scaled_norm(D, act, n, step);
    if (l > 0.0)
      for (int I = 0; I < n; ++I) step[I] *= delta / l;
  }
}

}  // namespace drelk::solver

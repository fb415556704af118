// The step of the trust-region method (MINPACK's lmpar on the normal
// equations), on its own so that it can be tested against closed forms.
#pragma once

#include <cstddef>
#include <vector>

namespace drelk::solver {

// The scratch of the step (lm_step), sized once per fit.
struct StepScratch {
  std::vector<double> neg, wa, y, L, Dr;
  void size(int nf) {
    neg.assign(nf, 0.0);
    wa.assign(nf, 0.0);
    y.assign(nf, 0.0);
    L.assign(static_cast<std::size_t>(nf) * nf, 0.0);
    Dr.assign(nf, 0.0);
  }
};

// Solves (M + par D^2) y = r over the n rows listed in act (indices into
// the nf x nf matrix M, row by row), with L (n x n) as scratch. False when
// not positive definite to working precision.
bool damped_solve(const double* M, int nf, const int* act, int n, const double* D, double par,
                  const double* r, double* y, double* L);

// |D v| over the active rows (v holds the n active entries).
double scaled_norm(const double* D, const int* act, int n, const double* v);

// The step of the trust region delta over the active rows of the model
// S + G.s + s.M.s/2 scaled by D: the Gauss-Newton step -M**-1 G when it
// lies within 1.1 delta, else the Levenberg-Marquardt step
// -(M + par D^2)**-1 G whose scaled length is within 10 % of delta, par by
// Moré's safeguarded Newton iteration between parl and paru (at most 10
// steps). par comes in as the last value and leaves as the one used (0:
// the Gauss-Newton step). step receives the n active entries.
void lm_step(const double* M, const double* G, const double* D, int nf, const int* act, int n,
             double delta, double& par, double* step, StepScratch& w);

}  // namespace drelk::solver

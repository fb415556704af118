// The checks of the general engine's end point: what makes a result that
// reports convergence one to trust, judged from the numbers the engine
// forms at its end (src/solver/solver.cpp forms them, these functions
// only judge and put the verdicts into words).
//
//  curvature    the exact curvature matrix of S (central differences of
//               the envelope gradient, every observation re-adjusted to
//               convergence at b +- h, h 1E-2 of each parameter's scale)
//               has an eigenvalue below zero beyond the resolution of its
//               differences: S is not at a minimum there (a saddle, a
//               ridge); or the matrix of the effective residuals is so
//               ill-conditioned that a combination of the parameters is
//               hardly determined (the parameters nearly degenerate).
//  adjustment   an adjusted point is farther from its data than the curve
//               at its data x (explicit models), or its adjustment from
//               the data ended on another branch of the model.
//  step         the Gauss-Newton step from the end point still predicts a
//               fall of S beyond rounding: the iterations stopped because
//               the trust region had shrunk, not because S was at its
//               minimum.
//  accuracy     one Newton correction from the end point, M^-1 g, says
//               fewer than four significant digits of a parameter are
//               right.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "drelk/solver.h"

namespace drelk::solver::checks {

// The numbers of the end point, over the nc parameters of the covariance
// (free and off their bounds), in their order.
struct EndPoint {
  int nc = 0;
  std::vector<std::string> names;  // nc
  std::vector<double> b;           // nc values
  double s = 0;                    // S
  std::vector<double> m;           // nc x nc: 2 J^T J of the effective residuals
  std::vector<double> g;           // nc: the gradient of S
  std::vector<double> h;           // nc x nc: the exact curvature matrix (empty: not formed)
  // Per observation (n): the kept adjustment's distance and the distance
  // of the curve's point at the data x (negative: not formed, e.g. an
  // implicit model or no value there); weighted observations only.
  std::size_t n = 0;
  const double* phi = nullptr;
  const double* phi_data = nullptr;
  const char* weighted = nullptr;
  std::vector<std::size_t> branch_jumps;
};

// The verdicts, in the order curvature, adjustment, step, accuracy.
// `digits` receives the estimated count of significant digits of the
// parameters that are right (the smallest over the nonzero ones; 16 when
// the correction is below rounding).
std::vector<Warning> judge(const EndPoint& e, double& digits);

// The condition above which the parameters count as nearly degenerate:
// beyond it fewer than six of the sixteen digits of the arithmetic are
// left to a combination of the parameters.
constexpr double DEGENERATE = 1.0E10;

// The condition of m (nc x nc, the matrix of the effective residuals)
// scaled to a unit diagonal: its largest over its smallest eigenvalue
// (infinite where the smallest is not positive; 1 for nc < 2).
double scaled_condition(int nc, const std::vector<double>& m);

// The eigenvalues of the symmetric n x n matrix a (row by row) by cyclic
// Jacobi rotations, ascending.
std::vector<double> eigenvalues(int n, std::vector<double> a);

}  // namespace drelk::solver::checks

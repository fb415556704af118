// The classic examples of the errors-in-variables literature as problems
// of the general engine, with the data of tests/reference/solver_references.py
// (which prints their 40-digit references into references.h).
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "drelk/solver.h"
#include "solver/models.h"

namespace drelk::solver::testing {

struct Classic {
  std::string name;
  Problem problem;
  std::shared_ptr<LambdaModel> model;
};

// The implicit ellipse of the ODRPACK user guide: unit weights.
inline Classic ellipse() {
  Classic c{"ellipse", {}, nullptr};
  c.model = std::make_shared<LambdaModel>(
      2, 1,
      [](const double* B, const double* u, double* o) {
        const double a = u[0] - B[0], e = u[1] - B[1];
        o[0] = B[2] * a * a + 2 * B[3] * a * e + B[4] * e * e - 1;
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        const double a = u[0] - B[0], e = u[1] - B[1];
        const double ga = 2 * B[2] * a + 2 * B[3] * e, ge = 2 * B[3] * a + 2 * B[4] * e;
        if (jb) {
          jb[0] = -ga;
          jb[1] = -ge;
          jb[2] = a * a;
          jb[3] = 2 * a * e;
          jb[4] = e * e;
        }
        if (ju) {
          ju[0] = ga;
          ju[1] = ge;
        }
      });
  c.model->p = 5;
  Problem& P = c.problem;
  P.x = {0.5, 1.2, 1.6, 1.86, 2.12, 2.36, 2.44, 2.36, 2.06, 1.74, 1.34, 0.9, -0.28, -0.78, -1.36,
         -1.9, -2.5, -2.88, -3.18, -3.44};
  P.y = {-0.12, -0.6, -1., -1.4, -2.54, -3.36, -4., -4.75, -5.25, -5.64, -5.97, -6.32, -6.44,
         -6.44, -6.41, -6.25, -5.88, -5.5, -5.24, -4.86};
  P.n = P.x.size();
  P.implicit = true;
  P.model = c.model.get();
  P.start = {-1.0, -3.0, 0.09, 0.02, 0.08};
  P.wx.assign(P.n, 1.0);
  P.wy.assign(P.n, 1.0);
  return c;
}

// The two-response model of the ODRPACK user guide: 2 x 2 correlated
// response weights, x weights 1E-4/x**2, x exact below 100, no weight at
// x = 100 and 150, initial adjustments of x. Its derivatives are left to
// the engine's differences.
inline Classic multi() {
  Classic c{"multi", {}, nullptr};
  c.model = std::make_shared<LambdaModel>(1, 2, [](const double* B, const double* u, double* o) {
    if (u[0] < 0.0) return false;
    const double th = M_PI * B[3] / 2, ct = std::cos(th), st = std::sin(th);
    const double om = std::pow(2 * M_PI * u[0] * std::exp(-B[2]), B[3]);
    const double ph = std::atan2(om * st, 1 + om * ct);
    const double r = (B[0] - B[1]) *
                     std::pow(std::sqrt((1 + om * ct) * (1 + om * ct) + (om * st) * (om * st)), -B[4]);
    o[0] = B[1] + r * std::cos(B[4] * ph);
    o[1] = r * std::sin(B[4] * ph);
    return true;
  });
  c.model->p = 5;
  Problem& P = c.problem;
  P.x = {30.0, 50.0, 70.0, 100.0, 150.0, 200.0, 300.0, 500.0, 700.0, 1000.0, 1500.0, 2000.0,
         3000.0, 5000.0, 7000.0, 10000.0, 15000.0, 20000.0, 30000.0, 50000.0, 70000.0, 100000.0,
         150000.0};
  const double y1[] = {4.22, 4.167, 4.132, 4.038, 4.019, 3.956, 3.884, 3.784, 3.713, 3.633, 3.54, 3.433,
                       3.358, 3.258, 3.193, 3.128, 3.059, 2.984, 2.934, 2.876, 2.838, 2.798, 2.759};
  const double y2[] = {0.136, 0.167, 0.188, 0.212, 0.236, 0.257, 0.276, 0.297, 0.309, 0.311, 0.314, 0.311,
                       0.305, 0.289, 0.277, 0.255, 0.24, 0.218, 0.202, 0.182, 0.168, 0.153, 0.139};
  P.n = P.x.size();
  P.m = 1;
  P.q = 2;
  P.model = c.model.get();
  P.start = {4., 2., 7., .4, .5};
  P.weight_form = WeightForm::Full;
  for (std::size_t i = 0; i < P.n; ++i) {
    const double x = P.x[i];
    P.y.push_back(y1[i]);
    P.y.push_back(y2[i]);
    P.wxx.push_back(1.0 / 10000.0 / (x * x));
    const bool none = (x == 100.0 || x == 150.0);
    for (double w : {559.6, -1634.0, -1634.0, 8397.0}) P.wyy.push_back(none ? 0.0 : w);
    P.fixed_x.push_back(x < 100.0);
    double d0 = 0.0;
    if (x > 150.0 && x <= 1000.0) d0 = 25.0;
    else if (x > 1000.0 && x <= 10000.0) d0 = 560.0;
    else if (x > 10000.0 && x <= 100000.0) d0 = 9500.0;
    else if (x > 100000.0) d0 = 144000.0;
    P.delta0.push_back(d0);
  }
  return c;
}

// Two x variables and two responses, linear: the errors of scipy.odr's
// ticket 11800 (sx = 0.01, sy = 0.05) on two distinct x variables.
inline Classic plane2() {
  Classic c{"plane2", {}, nullptr};
  c.model = std::make_shared<LambdaModel>(
      2, 2,
      [](const double* B, const double* u, double* o) {
        o[0] = B[0] + B[1] * u[0] + B[2] * u[1];
        o[1] = B[3] + B[4] * u[0] + B[5] * u[1];
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        if (jb) {
          const double r0[] = {1, u[0], u[1], 0, 0, 0}, r1[] = {0, 0, 0, 1, u[0], u[1]};
          for (int j = 0; j < 6; ++j) {
            jb[j] = r0[j];
            jb[6 + j] = r1[j];
          }
        }
        if (ju) {
          ju[0] = B[1];
          ju[1] = B[2];
          ju[2] = B[4];
          ju[3] = B[5];
        }
      });
  c.model->p = 6;
  const double bt[] = {1.0, 2.3, 1.1, -1.0, 1.3, 0.5};
  const double xe0[] = {0.00063445, 0.00515731, 0.00162719, 0.01022866, -0.01624845, 0.00482652, 0.00275988,
                        -0.00714734, -0.00929201, -0.00687301};
  const double xe1[] = {-0.00831623, -0.00821211, -0.00203459, 0.00938266, -0.00701829, 0.0032169, 0.00259194,
                        -0.00581017, -0.0030283, 0.01014164};
  const double ye0[] = {0.05275304, 0.04519563, -0.07524086, 0.03575642, 0.04745194, 0.03806645, 0.07061601,
                        -0.00753604, -0.02592543, -0.02394929};
  const double ye1[] = {0.03632366, 0.06642266, 0.08373122, 0.03988822, -0.0092536, -0.03750469, -0.03198903,
                        0.01642066, 0.01293648, -0.05627085};
  Problem& P = c.problem;
  P.n = 10;
  P.m = 2;
  P.q = 2;
  P.model = c.model.get();
  const double xt1[] = {3.0, 7.0, 1.0, 9.0, 4.0, 10.0, 2.0, 6.0, 8.0, 5.0};
  for (int k = 0; k < 10; ++k) {
    const double xt = 1 + 9 * k / 9.0;
    P.x.push_back(xt + xe0[k]);
    P.x.push_back(xt1[k] + xe1[k]);
    P.y.push_back(bt[0] + bt[1] * xt + bt[2] * xt1[k] + ye0[k]);
    P.y.push_back(bt[3] + bt[4] * xt + bt[5] * xt1[k] + ye1[k]);
  }
  for (double v : bt) P.start.push_back(0.9 * v);
  P.wx.assign(20, 1.0 / (0.01 * 0.01));
  P.wy.assign(20, 1.0 / (0.05 * 0.05));
  return c;
}

// The inverse of a symmetric 2 x 2 matrix, row by row.
inline std::vector<double> inverse2(double a, double b, double d) {
  const double det = a * d - b * b;
  return {d / det, -b / det, -b / det, a / det};
}

// The same plane with correlated errors: x1 and x2 errors correlated by
// 0.5, the two responses' errors by -0.3 (the Full form).
inline Classic plane2_correlated() {
  Classic c = plane2();
  c.name = "plane2_correlated";
  Problem& P = c.problem;
  P.weight_form = WeightForm::Full;
  P.wx.clear();
  P.wy.clear();
  const double vx = 0.01 * 0.01, vy = 0.05 * 0.05;
  const std::vector<double> wxx = inverse2(vx, 0.5 * vx, vx), wyy = inverse2(vy, -0.3 * vy, vy);
  for (std::size_t i = 0; i < P.n; ++i) {
    P.wxx.insert(P.wxx.end(), wxx.begin(), wxx.end());
    P.wyy.insert(P.wyy.end(), wyy.begin(), wyy.end());
  }
  return c;
}

// The explicit example of the ODRPACK user guide: x exact at the first
// two and the last points; unit weights.
inline Classic explicit_fixed_x() {
  Classic c{"explicit_fixed_x", {}, nullptr};
  c.model = std::make_shared<LambdaModel>(
      1, 1,
      [](const double* B, const double* u, double* o) {
        const double e = std::exp(B[2] * u[0]) - 1.0;
        o[0] = B[0] + B[1] * e * e;
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        const double ex = std::exp(B[2] * u[0]), e = ex - 1.0;
        if (jb) {
          jb[0] = 1;
          jb[1] = e * e;
          jb[2] = B[1] * 2 * e * ex * u[0];
        }
        if (ju) ju[0] = B[1] * 2 * e * ex * B[2];
      });
  c.model->p = 3;
  Problem& P = c.problem;
  P.x = {0., 0., 5., 7., 7.5, 10., 16., 26., 30., 34., 34.5, 100.};
  P.y = {1265., 1263.6, 1258., 1254., 1253., 1249.8, 1237., 1218., 1220.6, 1213.8, 1215.5, 1212.};
  P.n = 12;
  P.model = c.model.get();
  P.start = {1500.0, -50.0, -0.1};
  P.wx.assign(12, 1.0);
  P.wy.assign(12, 1.0);
  P.fixed_x = {true, true, false, false, false, false, false, false, false, false, false, true};
  return c;
}

// Exponential growth y = b0 exp(b1 x) with b1 <= 0.9: the data follow
// b1 = 1, so the bound is active at the minimum.
inline Classic growth_bounded() {
  Classic c{"growth_bounded", {}, nullptr};
  c.model = std::make_shared<LambdaModel>(
      1, 1,
      [](const double* B, const double* u, double* o) {
        o[0] = B[0] * std::exp(B[1] * u[0]);
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        const double e = std::exp(B[1] * u[0]);
        if (jb) {
          jb[0] = e;
          jb[1] = B[0] * u[0] * e;
        }
        if (ju) ju[0] = B[0] * B[1] * e;
      });
  c.model->p = 2;
  Problem& P = c.problem;
  P.x = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0};
  P.y = {1.05, 1.62, 2.71, 4.52, 7.31, 12.3, 20.0, 33.4, 54.2};
  P.n = 9;
  P.model = c.model.get();
  P.start = {1.0, 0.5};
  P.lower = {-INFINITY, -INFINITY};
  P.upper = {INFINITY, 0.9};
  for (std::size_t i = 0; i < P.n; ++i) {
    P.wx.push_back(1.0 / (0.05 * 0.05));
    const double sy = 0.05 * P.y[i] + 0.02;
    P.wy.push_back(1.0 / (sy * sy));
  }
  return c;
}

// York's straight line: Pearson's data with York's weights and a
// correlation of the x and y errors per point (the Joint form).
inline Classic york() {
  Classic c{"york", {}, nullptr};
  c.model = std::make_shared<LambdaModel>(
      1, 1,
      [](const double* B, const double* u, double* o) {
        o[0] = B[0] + B[1] * u[0];
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        if (jb) {
          jb[0] = 1;
          jb[1] = u[0];
        }
        if (ju) ju[0] = B[1];
      });
  c.model->p = 2;
  Problem& P = c.problem;
  P.x = {0.0, 0.9, 1.8, 2.6, 3.3, 4.4, 5.2, 6.1, 6.5, 7.4};
  P.y = {5.9, 5.4, 4.4, 4.6, 3.5, 3.7, 2.8, 2.8, 2.4, 1.5};
  const double wx[] = {1000., 1000., 500., 800., 200., 80., 60., 20., 1.8, 1.};
  const double wy[] = {1., 1.8, 4., 8., 20., 20., 70., 70., 100., 500.};
  const double r[] = {0.0, 0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8, 0.9};
  P.n = 10;
  P.model = c.model.get();
  P.start = {6.0, -0.5};
  P.weight_form = WeightForm::Joint;
  for (int i = 0; i < 10; ++i) {
    // The inverse of [[sx^2, r sx sy], [r sx sy, sy^2]].
    const double sx = 1 / std::sqrt(wx[i]), sy = 1 / std::sqrt(wy[i]);
    const double det = sx * sx * sy * sy * (1 - r[i] * r[i]);
    P.wj.push_back(sy * sy / det);
    P.wj.push_back(-r[i] * sx * sy / det);
    P.wj.push_back(-r[i] * sx * sy / det);
    P.wj.push_back(sx * sx / det);
  }
  return c;
}

}  // namespace drelk::solver::testing

// What the general engine asks of the model: its evaluations per
// observation on the fits of bench/bench_engine_odr.cpp (a line,
// Michaelis-Menten and two exponentials with errors in x and y), and
// the closed-form projection of one x and one y against the KKT system
// it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "solver/models.h"

namespace drelk::solver::testing {
namespace {

double spread(double v) { return std::sqrt(12.0) * (v - std::floor(v) - 0.5); }

struct Curve {
  const char* name;
  int p;
  std::vector<double> truth, start;
  double x0, x1, sx, sy;
  double (*f)(const double* b, double x);
  double (*fx)(const double* b, double x);                // df/dx
  void (*fb)(const double* b, double x, double* jb);      // df/db
  double per_observation;  // evaluations per observation at most
};

// The curves and data of bench/bench_engine_odr.cpp (sx and sy constant
// here), and a sine. The bounds are the engine's counts per observation
// (69.5, 104.8, 125.4 and 176.9) with room of about 1 %, less than what
// each of its economies saves, so that losing one fails:
//                          line   Michaelis-Menten   exponentials   sine
//   no kept slopes         90.5        129.8            157.4       209.9
//   no Newton moves        69.5        134.1            137.3       476.7
//   no corrected starts    69.5        107.2            128.3       181.4
//   no resumed lanes       71.5        106.8            127.4       178.9
//   no joined data starts  70.5        107.3            127.7       179.1
// (Tight on purpose: a change of the engine that changes them should
// say so here.)
const Curve kCurves[] = {
    {"line", 2, {2.5, 0.75}, {2.0, 0.9}, 0.0, 15.0, 0.05, 0.1,
     [](const double* b, double x) { return b[0] + b[1] * x; },
     [](const double* b, double) { return b[1]; },
     [](const double*, double x, double* jb) {
       jb[0] = 1.0;
       jb[1] = x;
     },
     70.0},
    {"michaelis_menten", 2, {1.85, 0.155}, {2.0, 0.3}, 0.05, 5.0, 0.03, 0.03,
     [](const double* b, double x) { return b[0] * x / (b[1] + x); },
     [](const double* b, double x) { return b[0] * b[1] / ((b[1] + x) * (b[1] + x)); },
     [](const double* b, double x, double* jb) {
       jb[0] = x / (b[1] + x);
       jb[1] = -b[0] * x / ((b[1] + x) * (b[1] + x));
     },
     106.0},
    {"two_exponentials", 4, {3.0, 0.5, 2.0, 0.05}, {3.3, 0.45, 1.8, 0.055}, 0.0, 15.0, 0.01, 0.01,
     [](const double* b, double x) { return b[0] * std::exp(-b[1] * x) + b[2] * std::exp(-b[3] * x); },
     [](const double* b, double x) {
       return -b[0] * b[1] * std::exp(-b[1] * x) - b[2] * b[3] * std::exp(-b[3] * x);
     },
     [](const double* b, double x, double* jb) {
       jb[0] = std::exp(-b[1] * x);
       jb[1] = -b[0] * x * std::exp(-b[1] * x);
       jb[2] = std::exp(-b[3] * x);
       jb[3] = -b[2] * x * std::exp(-b[3] * x);
     },
     126.8},
    // A sine over four periods, its errors large beside its curvature:
    // Gauss-Newton alone converges slowly in the adjustments (477 per
    // observation), and Newton's matrix is indefinite at some of them
    // (Gauss-Newton's is taken there).
    {"sine", 2, {1.0, 1.3}, {1.1, 1.28}, 0.0, 15.0, 0.25, 0.2,
     [](const double* b, double x) { return b[0] * std::sin(b[1] * x); },
     [](const double* b, double x) { return b[0] * b[1] * std::cos(b[1] * x); },
     [](const double* b, double x, double* jb) {
       jb[0] = std::sin(b[1] * x);
       jb[1] = b[0] * x * std::cos(b[1] * x);
     },
     178.3},
};

void PrintTo(const Curve& c, std::ostream* os) { *os << c.name; }

std::shared_ptr<LambdaModel> model_of(const Curve& c) {
  auto m = std::make_shared<LambdaModel>(
      1, 1,
      [&c](const double* b, const double* u, double* o) {
        o[0] = c.f(b, u[0]);
        return std::isfinite(o[0]);
      },
      [&c](const double* b, const double* u, double* jb, double* ju) {
        if (jb) c.fb(b, u[0], jb);
        if (ju) ju[0] = c.fx(b, u[0]);
      });
  m->p = c.p;
  return m;
}

Problem problem_of(const Curve& c, ModelFunction* model, std::size_t n) {
  Problem P;
  P.n = n;
  P.model = model;
  P.start = c.start;
  for (std::size_t i = 0; i < n; ++i) {
    const double xt = c.x0 + (c.x1 - c.x0) * double(i) / double(n - 1);
    P.x.push_back(xt + c.sx * spread(0.6180339887498949 * double(i + 1)));
    P.y.push_back(c.f(c.truth.data(), xt) + c.sy * spread(1.4142135623730951 * double(i + 1)));
    P.wx.push_back(1.0 / (c.sx * c.sx));
    P.wy.push_back(1.0 / (c.sy * c.sy));
  }
  return P;
}

class EvaluationsTest : public ::testing::TestWithParam<Curve> {};

// Few evaluations per observation, and the minimum they reach is the one
// the engine reaches by its differences (another path through every
// part of it: no kept slopes, slopes from values).
TEST_P(EvaluationsTest, FewPerObservationAtTheSameMinimum) {
  const Curve& c = GetParam();
  auto model = model_of(c);
  const std::size_t n = 151;
  const Summary s = solve(Options{}, problem_of(c, model.get(), n));
  ASSERT_EQ(s.end, End::Converged) << s.message;
  EXPECT_LE(double(s.evaluations), c.per_observation * double(n));
  for (const Warning& w : s.warnings) ADD_FAILURE() << w.check << ": " << w.message;

  auto differenced = model_of(c);
  differenced->analytic = false;
  const Summary d = solve(Options{}, problem_of(c, differenced.get(), n));
  ASSERT_EQ(d.end, End::Converged) << d.message;
  EXPECT_NEAR(s.s, d.s, 1e-12 * d.s);
  for (int j = 0; j < c.p; ++j) {
    EXPECT_NEAR(s.b[j], d.b[j], 1e-9 * std::fabs(d.b[j])) << "b" << j;
    EXPECT_NEAR(s.sd[j], d.sd[j], 1e-6 * d.sd[j]) << "sd" << j;
  }
  // Each adjusted point is the nearest on the curve: the gradient of its
  // distance, g = wx (x - xd) + wy (f - yd) f', vanishes there, to within
  // the engine's last move (1E-12 of the scale of x): |g| / (wx + wy f'^2).
  const Problem P = problem_of(c, model.get(), n);
  double xscale = 0.0;
  for (double x : P.x) xscale = std::fmax(xscale, std::fabs(x));
  for (std::size_t i = 0; i < n; ++i) {
    const double xa = s.x_adjusted[i], a = c.fx(s.b.data(), xa);
    const double g = P.wx[i] * (xa - P.x[i]) + P.wy[i] * (s.y_adjusted[i] - P.y[i]) * a;
    const double h = P.wx[i] + P.wy[i] * a * a;
    EXPECT_LE(std::fabs(g) / h, 1e-11 * (std::fabs(xa) + xscale)) << "observation " << i;
    EXPECT_EQ(s.y_adjusted[i], c.f(s.b.data(), xa)) << "observation " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Curves, EvaluationsTest, ::testing::ValuesIn(kCurves),
                         [](const ::testing::TestParamInfo<Curve>& i) { return std::string(i.param.name); });

// One x and one y with independent errors: the engine projects in closed
// form. The same fit with a second x held exact at 0 (which the model
// ignores) goes through the KKT system's LU factors instead; both reach
// the same minimum, matrix and adjustments, with both weights, with x
// without weight at some observations (a free x: the curve's point at
// the data y) and with y without weight at others.
TEST(Evaluations, ClosedFormProjectionIsTheKKTSolution) {
  const Curve& c = kCurves[1];
  struct Weights {
    const char* name;
    int zero_wx_every, zero_wy_every;  // 0: none
  };
  const Weights cases[] = {{"both", 0, 0}, {"no x weight", 5, 0}, {"no y weight", 0, 7}};
  for (const Weights& wc : cases) {
    SCOPED_TRACE(wc.name);
    auto one = model_of(c);
    Problem P1 = problem_of(c, one.get(), 41);
    for (std::size_t i = 0; i < P1.n; ++i) {
      if (wc.zero_wx_every && i % wc.zero_wx_every == 2) P1.wx[i] = 0.0;
      if (wc.zero_wy_every && i % wc.zero_wy_every == 3) P1.wy[i] = 0.0;
    }
    auto two = std::make_shared<LambdaModel>(
        2, 1,
        [&c](const double* b, const double* u, double* o) {
          o[0] = c.f(b, u[0]);
          return true;
        },
        [&c](const double* b, const double* u, double* jb, double* ju) {
          if (jb) c.fb(b, u[0], jb);
          if (ju) {
            ju[0] = c.fx(b, u[0]);
            ju[1] = 0.0;
          }
        });
    two->p = c.p;
    Problem P2 = P1;
    P2.model = two.get();
    P2.m = 2;
    P2.x.clear();
    P2.wx.clear();
    for (std::size_t i = 0; i < P1.n; ++i) {
      P2.x.insert(P2.x.end(), {P1.x[i], 0.0});
      P2.wx.insert(P2.wx.end(), {P1.wx[i], 1.0});
      P2.fixed_x.insert(P2.fixed_x.end(), {false, true});
    }
    const Summary a = solve(Options{}, P1), b = solve(Options{}, P2);
    ASSERT_EQ(a.end, End::Converged) << a.message;
    ASSERT_EQ(b.end, End::Converged) << b.message;
    EXPECT_EQ(a.dof, b.dof);
    EXPECT_NEAR(a.s, b.s, 1e-13 * b.s);
    for (int j = 0; j < c.p; ++j) {
      EXPECT_NEAR(a.b[j], b.b[j], 1e-11 * std::fabs(b.b[j])) << "b" << j;
      EXPECT_NEAR(a.sd[j], b.sd[j], 1e-9 * b.sd[j]) << "sd" << j;
    }
    for (std::size_t i = 0; i < P1.n; ++i) {
      EXPECT_NEAR(a.x_adjusted[i], b.x_adjusted[2 * i], 1e-10) << "observation " << i;
      EXPECT_EQ(b.x_adjusted[2 * i + 1], 0.0);
    }
  }
}

}  // namespace
}  // namespace drelk::solver::testing

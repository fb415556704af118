// Whole fits through the user-defined model slots: the engine sees a
// user model exactly as a built-in one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "engine/engine.h"
#include "driver/test_dir.h"
#include "models/capture.h"
#include "state/problem.h"
#include "usermodels/user_models.h"

namespace drelk {
namespace {

// A fit-ready problem: data as read and in use, sigmas, weights, default
// settings, weighting choice 2 (the data's own sigmas).
void set_up(Problem& P, const double* x, const double* y, const double* sx,
            const double* sy, int n) {
  P.N = n;
  // The caller's arrays count from 0 and the problem's from 1, hence the i - 1. Each adjusted
  // abscissa XA starts on its datum XD.
  for (int i = 1; i <= n; ++i) {
    P.XA(i) = P.XD(i) = x[i - 1];
    P.YD(i) = P.YIN(i) = P.YCALC(i) = y[i - 1];
    P.SIGXI(i) = P.SIGXIN(i) = sx[i - 1];
    P.SIGYI(i) = P.SIGYIN(i) = sy[i - 1];
    P.VX(i) = sx[i - 1] * sx[i - 1];
    P.VY(i) = sy[i - 1] * sy[i - 1];
    // Weights are inverse variances: a sigma of 0.02 gives VX = 4E-4 and WX = 2500. A sigma of
    // zero would make the weight infinite, so every sigma passed in must be positive.
    P.WX(i) = 1.0 / P.VX(i);
    P.WY(i) = 1.0 / P.VY(i);
  }
  convergence_defaults(P);
  print_defaults(P);
  // Set after the two calls above, so these values hold whatever the defaults put there.
  P.IWT = 2;
  P.NOUT = 0;
}

std::string models_file(const std::string& text) {
  const std::string path = testing::own_test_dir() + "fit.models";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(UserModelFit, MichaelisMentenOnExactDataReturnsTheGeneratingParameters) {
  const double VMAX = 2.5, KM = 0.8;
  double x[12], y[12], sx[12], sy[12];
  for (int i = 0; i < 12; ++i) {
    x[i] = 0.1 * std::pow(1.45, i);  // 0.1 .. 6
    // The data lie on the curve without noise, so S at the minimum is zero up to rounding.
    y[i] = VMAX * x[i] / (KM + x[i]);
    sx[i] = 0.02 * x[i] + 0.005;
    sy[i] = 0.03;
  }
  UserModels models;
  models.load(models_file("7  A1*X/(A2+X)\n"));
  Problem P;
  set_up(P, x, y, sx, sy, 12);
  models.install(P);
  // NF picks the slot by the number that begins the line in the models file.
  P.NF = 7;
  P.NP = 2;
  P.A(1) = 2.0;
  P.A(2) = 1.1;
  // One over the degrees of freedom: 12 points less 2 parameters.
  P.RDF = 1.0 / 10.0;
  EngineState E;
  testing::Capture cap;
  DEMGLS(P, cap.io(), E);
  ASSERT_EQ(P.IERR, 0) << cap.console();
  EXPECT_NEAR(P.A(1), VMAX, 1e-7);
  EXPECT_NEAR(P.A(2), KM, 1e-7);
  EXPECT_LT(P.SXYE, 1e-12);
}

TEST(UserModelFit, PowerLawSlotMatchesTheBuiltInPowerLaw) {
  // y = 1.5 + 0.75 x^1.6 with noise in both variables.
  const double x[8] = {0.52, 1.03, 1.49, 2.02, 2.55, 2.98, 3.51, 4.04};
  const double y[8] = {1.78, 2.26, 2.96, 3.79, 4.88, 5.75, 7.13, 8.47};
  const double sx[8] = {0.02, 0.02, 0.03, 0.03, 0.03, 0.04, 0.04, 0.04};
  const double sy[8] = {0.05, 0.05, 0.05, 0.06, 0.06, 0.07, 0.08, 0.08};
  // Both fits start from the same data and parameters, each with its own Problem and EngineState,
  // so nothing carries over.
  auto fit = [&](int nf, const UserModels* models) {
    Problem P;
    set_up(P, x, y, sx, sy, 8);
    if (models != nullptr) models->install(P);
    P.NF = nf;
    P.NP = 3;
    P.A(1) = 1.0;
    P.A(2) = 1.0;
    P.A(3) = 1.5;
    P.RDF = 1.0 / 5.0;
    EngineState E;
    testing::Capture cap;
    DEMGLS(P, cap.io(), E);
    // EXPECT, because ASSERT returns without a value and this lambda returns a Problem.
    EXPECT_EQ(P.IERR, 0) << cap.console();
    return P;
  };
  UserModels models;
  models.load(models_file("8  A1 + A2*X^A3\n"));
  const Problem builtin = fit(5, nullptr);
  const Problem user = fit(8, &models);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_NEAR(user.A(k), builtin.A(k), 1e-12 * std::abs(builtin.A(k))) << k;
    EXPECT_NEAR(user.SDA(k), builtin.SDA(k), 1e-9 * builtin.SDA(k)) << k;
  }
  EXPECT_NEAR(user.SXYE, builtin.SXYE, 1e-12 * builtin.SXYE);
  EXPECT_EQ(user.ITER, builtin.ITER);
  // The fit itself is sound: near the generating values.
  EXPECT_NEAR(builtin.A(3), 1.6, 0.1);
}

}  // namespace
}  // namespace drelk

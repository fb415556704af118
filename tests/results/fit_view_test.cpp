// What the result writers read from a fit: the model formulas and the PW
// line's adjusted points and residuals in closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "view/fit_view.h"

namespace drelk::results {
namespace {

TEST(FitView, FormulasOfTheBuiltInModels) {
  struct Case {
    int nf, np;
    const char* name;
    const char* formula;
  };
  for (const Case& c :
       {Case{1, 3, "polynomial", "y = A1 + A2*x + A3*x^2"},
        Case{1, 1, "polynomial", "y = A1"},
        Case{2, 4, "sum of exponentials exp(-A*x)", "y = A1*exp(-A2*x) + A3*exp(-A4*x)"},
        Case{3, 2, "sum of exponentials exp(-x/A)", "y = A1*exp(-x/A2)"},
        Case{4, 8, "rational function", "y = (1 + A2 + A3*x + A4*x^2 + A5*x^3)/(A6 + A7*x + A8*x^2)"},
        Case{5, 3, "power law", "y = A1 + A2*x^A3"},
        Case{7, 2, "undefined user function", "no model in this slot"}}) {
    Problem P;
    P.NF = c.nf;
    P.NP = c.np;
    EXPECT_EQ(model_name(P), c.name) << c.nf;
    EXPECT_EQ(model_formula(P), c.formula) << c.nf;
  }
}

// The names of the parameters: A1..ANP, except where the user model of the
// slot names them (through the hook); a parameter beyond its names is Ak.
TEST(FitView, ParameterNamesFromTheUserModelOrAk) {
  Problem P;
  P.NF = 1;
  P.NP = 3;
  EXPECT_EQ(parameter_names(P), (std::vector<std::string>{"A1", "A2", "A3"}));
  P.USERM.param_name = [](const void*, int slot, int k) -> const char* {
    if (slot != 8) return nullptr;
    return k == 1 ? "Vmax" : k == 2 ? "Km" : nullptr;
  };
  EXPECT_EQ(parameter_names(P), (std::vector<std::string>{"A1", "A2", "A3"}));  // NF = 1
  P.NF = 8;
  EXPECT_EQ(parameter_names(P), (std::vector<std::string>{"Vmax", "Km", "A3"}));
  P.NF = 7;
  EXPECT_EQ(parameter_names(P), (std::vector<std::string>{"A1", "A2", "A3"}));
}

// The line y = x with unit variances: the point (0, 2) moves to (1, 1),
// the nearest point of the line; (3, 3) lies on it. The composite residual
// of (0, 2) is sqrt(1 + 1) with the sign of RY + B*RX = 1 - 1 = 0 (plus).
TEST(FitView, PwLineAdjustedPointsAreTheNearestPointsOfTheLine) {
  Problem P;
  P.N = 3;
  const double x[] = {0.0, 3.0, 4.0}, y[] = {2.0, 3.0, 2.0};
  for (int I = 1; I <= 3; ++I) {
    P.XD(I) = x[I - 1];
    P.YIN(I) = y[I - 1];
    P.YD(I) = y[I - 1];
    P.SIGXI(I) = P.SIGYI(I) = 1.0;
    P.VX(I) = P.VY(I) = 1.0;
  }
  // The third point has a y variance of 4 (sigma 2): with D = 1 + 4 = 5 and
  // e = 2 - 4 = -2 it moves by rx = -1*1*(-2)/5 = 0.4, ry = 4*(-2)/5 = -1.6.
  P.SIGYI(3) = 2.0;
  P.VY(3) = 4.0;
  EngineState E;
  LineResults L;
  L.C(1) = 0.0;
  L.B(1) = 1.0;
  const ObservationView v = observations(FitReport{FitEnd::StraightLineOnly, P, E, L, true});
  ASSERT_TRUE(v.have_fit);
  ASSERT_EQ(v.n, 3);
  EXPECT_DOUBLE_EQ(v.x_adjusted[0], 1.0);
  EXPECT_DOUBLE_EQ(v.y_calc[0], 1.0);
  EXPECT_DOUBLE_EQ(v.rx[0], -1.0);
  EXPECT_DOUBLE_EQ(v.ry[0], 1.0);
  EXPECT_DOUBLE_EQ(v.composite[0], std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(v.x_adjusted[1], 3.0);
  EXPECT_DOUBLE_EQ(v.composite[1], 0.0);
  EXPECT_NEAR(v.rx[2], 0.4, 1e-15);
  EXPECT_NEAR(v.ry[2], -1.6, 1e-15);
  EXPECT_NEAR(v.x_adjusted[2], 3.6, 1e-15);
  EXPECT_NEAR(v.y_calc[2], 3.6, 1e-15);
  // RY + B*RX = -1.2 < 0; SI = 0.16 + 0.64 = 0.8 = e^2/D.
  EXPECT_NEAR(v.composite[2], -std::sqrt(0.8), 1e-15);

  // A failed fit has no fitted quantities; an undefined line neither.
  EXPECT_FALSE(observations(FitReport{FitEnd::Singular, P, E, L, false}).have_fit);
  L.UNDEF = true;
  EXPECT_FALSE(observations(FitReport{FitEnd::StraightLineOnly, P, E, L, true}).have_fit);
}

TEST(FitView, TheCurveIsEvaluatedWithoutActingOnTheSession) {
  Problem P;
  P.NF = 2;  // A1*exp(-A2*x): the exponent guard stops the run beyond 200
  P.NP = 2;
  P.A(1) = 3.0;
  P.A(2) = 1.0;
  EngineState E;
  LineResults L;
  CurveEvaluator f(FitReport{FitEnd::Converged, P, E, L, false});
  EXPECT_DOUBLE_EQ(f(0.0), 3.0);
  EXPECT_DOUBLE_EQ(f(1.0), 3.0 * std::exp(-1.0));
  EXPECT_TRUE(std::isnan(f(250.0)));  // a gap, not a stop
  EXPECT_DOUBLE_EQ(f(2.0), 3.0 * std::exp(-2.0));
}

}  // namespace
}  // namespace drelk::results

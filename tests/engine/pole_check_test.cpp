// The trust-region method's part of check 2: an adjusted abscissa across a
// pole of the curve from its data x. The bound of check 2 (the distance of
// the curve at the data x) does not see it: at the data x the curve is on
// the other branch, far from the point as well.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/trust_region.h"
#include "engine_fixture.h"

namespace drelk::test {
namespace {

// y = A1/(X - A2): a pole at A2. Or y = A1*(X - A2): a zero there.
struct PoleModel {
  bool pole = true;
  static bool eval(const void* ctx, int, double x, const double* a, double* value) {
    const auto* m = static_cast<const PoleModel*>(ctx);
    *value = m->pole ? a[0] / (x - a[1]) : a[0] * (x - a[1]);
    return true;  // a value that is not finite: no value (ModelValueError)
  }
};

class PoleCheck : public EngineTest {
 protected:
  void use(PoleModel& m) {
    set_data({0.9, 1.5, 2.0, 3.0}, {-10.0, 2.0, 1.0, 0.5}, 1.0, 1.0);
    set_model(7, {1.0, 1.0});
    P.USERM.eval = &PoleModel::eval;
    P.USERM.ctx = &m;
  }
};

TEST_F(PoleCheck, AnAdjustedPointAcrossThePole) {
  PoleModel m;
  use(m);
  P.XA(1) = 1.1;  // data x 0.9 on the left branch, adjusted onto the right one
  int first = 0;
  EXPECT_EQ(trust_region_poles(P, io(), first), 1);
  EXPECT_EQ(first, 1);
  // No sample on the pole itself: the bisection of the change of sign.
  P.XA(1) = 1.13;
  EXPECT_EQ(trust_region_poles(P, io(), first), 1);
  // Both on the same branch: none.
  P.XA(1) = 0.8;
  EXPECT_EQ(trust_region_poles(P, io(), first), 0);
  EXPECT_EQ(first, 0);
}

TEST_F(PoleCheck, AZeroOfTheCurveIsNoPole) {
  PoleModel m;
  m.pole = false;
  use(m);
  P.XA(1) = 1.1;  // the curve changes sign at 1, through 0
  int first = 0;
  EXPECT_EQ(trust_region_poles(P, io(), first), 0);
}

// Each abscissa's adjustment starts from its last position and from its
// data x, the lower distance kept: a point whose last position lies on
// the far branch, across the pole, comes back (from the last position
// alone it went on along the right branch, to S = 650 instead of 0.012,
// reported as converged). The data of the
// pole case of tests/reference/honest_references.py, B1 held at 1.01.
TEST_F(PoleCheck, AnAbscissaOnTheFarBranchComesBack) {
  PoleModel m;
  std::vector<double> x, y;
  for (int k = 0; k < 40; ++k) {
    const double xk = 0.51 + 0.05 * k;
    x.push_back(std::round(xk * 1.0E4) / 1.0E4);
    y.push_back(std::round((1.0 / (xk - 1.0) + 0.05 * std::sin(7.0 * k)) * 1.0E6) / 1.0E6);
  }
  set_data(x, y, 1.0, 1.0);
  set_model(7, {1.01, 0.9985207}, {1});
  P.USERM.eval = &PoleModel::eval;
  P.USERM.ctx = &m;
  P.TRUST_REGION = true;
  P.INODEM = 1;  // no Deming steps: the general method from these abscissae
  // Observation 10 (x = 0.96, y = -25: the left branch) starts across the
  // pole on the right branch.
  ASSERT_LT(P.XD(10), 0.9985207);
  P.XA(10) = 1.02;
  fit();
  ASSERT_EQ(P.IERR, 0);
  EXPECT_NEAR(P.SXYE, 0.01208429109617439796, 1.0E-8);
  EXPECT_LT(P.XA(10), 0.9985207);
  EXPECT_FALSE(E.VERDICT.failed(Check::Adjustment));
}

}  // namespace
}  // namespace drelk::test

// The trust-region method's part of check 2: an adjusted abscissa across a
// pole of the curve from its data x. The bound of check 2 (the distance of
// the curve at the data x) does not see it: at the data x the curve is on
// the other branch, far from the point as well.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace drelk::test

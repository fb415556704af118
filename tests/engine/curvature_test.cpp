// Check 1 tells a saddle from an ill-conditioned minimum: inverse
// curvature matrices built from chosen eigenvalues and directions, the
// eigenvalue routine against them, and the records of the verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/curvature.h"
#include "engine/engine.h"
#include "support/temp_console.h"

namespace drelk {
namespace {

// A rotation of the three axes (orthonormal columns, by construction).
Matrix rotation3() {
  const double c1 = std::cos(0.7), s1 = std::sin(0.7), c2 = std::cos(-0.4), s2 = std::sin(-0.4);
  // R = Rz(0.7) * Rx(-0.4)
  Matrix R;
  R(1, 1) = c1, R(1, 2) = -s1 * c2, R(1, 3) = s1 * s2;
  R(2, 1) = s1, R(2, 2) = c1 * c2, R(2, 3) = -c1 * s2;
  R(3, 1) = 0.0, R(3, 2) = s2, R(3, 3) = c2;
  return R;
}

// CINV = R diag(1/c) R^T: the inverse of the curvature matrix with
// curvatures c along the columns of R.
Matrix inverse_of(const std::vector<double>& c, const Matrix& R) {
  Matrix Q;
  const int n = static_cast<int>(c.size());
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += R(i, k) * R(j, k) / c[static_cast<std::size_t>(k - 1)];
      Q(i, j) = s;
    }
  return Q;
}

TEST(Curvature, JacobiEigenvaluesOfAKnownMatrix) {
  const Matrix R = rotation3();
  Matrix Q = inverse_of({0.5, -2.0, 0.125}, R);  // eigenvalues 2, -0.5, 8
  Matrix V;
  ParArray W;
  symmetric_eigen(Q, 3, W, V);
  EXPECT_NEAR(W(1), -0.5, 1.0E-13);
  EXPECT_NEAR(W(2), 2.0, 1.0E-13);
  EXPECT_NEAR(W(3), 8.0, 1.0E-13);
  // The eigenvector of -0.5 is the second column of R (up to its sign).
  const double dot = V(1, 1) * R(1, 2) + V(2, 1) * R(2, 2) + V(3, 1) * R(3, 2);
  EXPECT_NEAR(std::fabs(dot), 1.0, 1.0E-12);
}

TEST(Curvature, SaddlesAreWarnedAndIllConditionedMinimaNoted) {
  const double TOL = 1.0E3 * 2.2E-16, REL = 1.0E-5;
  struct Case {
    const char* what;
    std::vector<double> c;  // scaled curvatures (S = 1, every step 1)
    bool rotated;
    bool saddle, direction, note;
  };
  const Case cases[] = {
      // The false alarm of the curvature check: positive definite at the
      // certified minimum, where differences give -6E-9 next to 7E+6. The
      // inverse has a negative diagonal element, yet no curvature is
      // negative beyond the resolution 1E-5 * 7E+6: a note.
      {"ill-conditioned minimum", {-6.0E-9, 5.0E-2, 7.0E+6}, true, false, false, true},
      // The same curvatures but all positive: nothing to say.
      {"positive definite", {6.0E-9, 5.0E-2, 7.0E+6}, true, false, false, false},
      // A real saddle, well resolved: warned.
      {"saddle", {-0.5, 1.0, 2.0}, true, true, false, false},
      // A saddle next to a large curvature, beyond the resolution.
      {"resolved saddle of an ill-conditioned matrix", {-2.0E+2, 5.0E-2, 7.0E+6}, true, true,
       false, false},
      // A saddle on the axes: the inverse's diagonal says so directly.
      {"saddle along a parameter", {1.0, -3.0, 2.0}, false, true, false, false},
  };
  const Matrix R = rotation3();
  Matrix I;
  for (int k = 1; k <= 3; ++k) I(k, k) = 1.0;
  IntPar FREE;
  ParArray H;
  for (int k = 1; k <= 3; ++k) FREE(k) = k, H(k) = 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Matrix CINV = inverse_of(c.c, c.rotated ? R : I);
    const CurvatureFinding f = classify_curvature(CINV, FREE, 3, H, 1.0, TOL, REL);
    EXPECT_EQ(f.parameter != 0, c.saddle);
    EXPECT_EQ(f.condition > 0.0, c.note);
    if (c.saddle && !c.rotated) {
      EXPECT_EQ(f.parameter, 2);
    }
  }
  // The false alarm really was one of the old rule: a diagonal element of
  // the inverse is negative.
  const Matrix CINV = inverse_of({-6.0E-9, 5.0E-2, 7.0E+6}, R);
  EXPECT_TRUE(CINV(1, 1) < 0.0 || CINV(2, 2) < 0.0 || CINV(3, 3) < 0.0);
  // And the note gives the condition, 7E+6 / 6E-9, to the few per cent
  // that the inverse of a matrix of that condition still holds.
  EXPECT_NEAR(classify_curvature(CINV, FREE, 3, H, 1.0, TOL, REL).condition, 7.0E6 / 6.0E-9,
              0.05 * 7.0E6 / 6.0E-9);
}

TEST(Curvature, ASaddleWithPositiveDiagonalNamesItsDirection) {
  // Curvatures 1 and -8 along (1, 1)/sqrt2 and (1, -1)/sqrt2: the inverse
  // has the diagonal (1 - 1/8)/2 > 0 everywhere, so only the eigenvalues
  // show the saddle.
  Matrix R;
  const double r = std::sqrt(0.5);
  R(1, 1) = r, R(2, 1) = r, R(1, 2) = r, R(2, 2) = -r;
  Matrix CINV;
  const double mu1 = 1.0, mu2 = -1.0 / 8.0;  // the inverses of the curvatures
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) CINV(i, j) = R(i, 1) * R(j, 1) * mu1 + R(i, 2) * R(j, 2) * mu2;
  ASSERT_GT(CINV(1, 1), 0.0);
  ASSERT_GT(CINV(2, 2), 0.0);
  IntPar FREE;
  ParArray H;
  FREE(1) = 1, FREE(2) = 2, H(1) = H(2) = 1.0;
  const CurvatureFinding f = classify_curvature(CINV, FREE, 2, H, 1.0, 2.2E-13, 1.0E-5);
  EXPECT_NE(f.parameter, 0);
  EXPECT_TRUE(f.direction);
}

TEST(Curvature, RecordsOfTheNoteTheDirectionAndTheMethod) {
  test::TempConsole con;
  Verdict V;
  V.checked = true;
  V.trust_region = true;
  V.trust_end = TrustEnd::Steps;
  V.curvature_condition = 1.25E+15;
  write_verdict(*con.io, Unit::Console, V);
  V.curvature_condition = 0.0;
  V.curvature_parameter = 2;
  V.curvature_direction = true;
  V.trust_end = TrustEnd::Region;
  write_verdict(*con.io, Unit::Console, V);
  const std::string out = con.console();
  EXPECT_NE(out.find("    GENERAL METHOD WITH A TRUST REGION (--trust-region): THE SCALED STEP "
                     "IS BELOW ITS TOLERANCE\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    NOTE: CURVATURE MATRIX ILL-CONDITIONED, CONDITION  1.25E+15\r\n"
                     "          ITS FLATTEST DIRECTION IS WITHIN THE RESOLUTION OF THE "
                     "DIFFERENCE STEPS\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("THE TRUST REGION IS TOO SMALL TO MOVE S"), std::string::npos);
  EXPECT_NE(out.find("    *** WARNING: CURVATURE MATRIX NOT POSITIVE DEFINITE: S IS NOT AT A "
                     "MINIMUM\r\n        NEGATIVE CURVATURE, MOSTLY ALONG PARAMETER  2\r\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace drelk

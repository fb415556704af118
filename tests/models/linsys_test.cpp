/*
 * Checks the linear algebra: LUDEC factors a matrix in place with scaled row pivoting, LUSUB
 * solves for one right-hand side from those factors and the pivot list, and LINSYS delivers a
 * whole inverse. Small matrices with hand-worked factors fix the pivot choice, the handling of
 * zero pivots and zero rows, and the limits on the order. ISING reports failure by 1 and success
 * by 0, and the console text is compared alongside it.
 */
#include <cmath>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "models/capture.h"
#include "models/linsys.h"

namespace drelk {
namespace {

using testing::Capture;
using testing::on_console;

// Fills the upper left corner, 1-based. The remaining elements keep their initial value, which
// matters where whole matrices are compared.
Matrix from_rows(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix M;
  int I = 1;
  for (const auto& r : rows) {
    int J = 1;
    for (double v : r) M(I, J++) = v;
    ++I;
  }
  return M;
}

TEST(Linsys, OneByOne) {
  Capture cap;
  Matrix A = from_rows({{4}});
  Matrix B;
  // A value that is neither 0 nor 1, so the routine has to set ISING itself.
  int ISING = 7;
  LINSYS(A, 1, B, ISING, cap.io());
  EXPECT_EQ(B(1, 1), 0.25);
  EXPECT_EQ(ISING, 0);
  EXPECT_EQ(cap.console(), "");
}

TEST(Linsys, InverseOfASymmetricMatrix) {
  Capture cap;
  // A0 is kept for the product A0 * B below, because the factoring works inside the matrix it is
  // given.
  const Matrix A0 = from_rows({{4, -2, 1}, {-2, 4, -2}, {1, -2, 4}});
  Matrix A = A0;
  Matrix B;
  B.fill(-1.0);  // everything outside the 3x3 block stays as it was
  int ISING = 0;
  LINSYS(A, 3, B, ISING, cap.io());
  EXPECT_EQ(ISING, 0);
  for (int I = 1; I <= 3; ++I) {
    for (int J = 1; J <= 3; ++J) {
      double s = 0;
      for (int K = 1; K <= 3; ++K) s += A0(I, K) * B(K, J);
      EXPECT_NEAR(s, I == J ? 1.0 : 0.0, 1.0E-14) << I << "," << J;
    }
  }
  EXPECT_EQ(B(4, 1), -1.0);
  EXPECT_EQ(B(1, 4), -1.0);
  EXPECT_EQ(cap.console(), "");
}

TEST(Linsys, TieTakesTheLastRowAndAZeroPivotBecomesTiny) {
  Capture cap;
  // The scaled candidates of column 1 are 1/2 and 2/4, a tie, so row 2 moves up. The multiplier is
  // 1/2 = 0.5 and the second pivot 2 - 0.5*4 = 0, which is replaced by 1.0E-20. The matrix is
  // therefore not reported as singular.
  Matrix A = from_rows({{1, 2}, {2, 4}});
  IntPar IPIV;
  int ISING = 5;
  LUDEC(A, 2, 10, IPIV, ISING, cap.io());
  // IPIV(J) is the row exchanged with row J at column J, so 2, 2 means one exchange and then none.
  EXPECT_EQ(IPIV(1), 2);
  EXPECT_EQ(IPIV(2), 2);
  EXPECT_EQ(A(1, 1), 2.0);
  EXPECT_EQ(A(1, 2), 4.0);
  EXPECT_EQ(A(2, 1), 0.5);
  EXPECT_EQ(A(2, 2), 1.0E-20);
  EXPECT_EQ(ISING, 0);

  // A fresh copy, since LUDEC has overwritten A with its factors.
  Matrix A2 = from_rows({{1, 2}, {2, 4}});
  Matrix B;
  LINSYS(A2, 2, B, ISING, cap.io());
  EXPECT_EQ(ISING, 0);
  // For the first unit vector the exchange gives (0, 1), so x2 = 1 / 1.0E-20 = 1.0E+20 and x1 = (0
  // - 4*x2) / 2 = -2.0E+20. The huge entries are the only sign that the matrix has no inverse.
  EXPECT_DOUBLE_EQ(B(1, 1), -2.0E+20);
  EXPECT_DOUBLE_EQ(B(2, 1), 1.0E+20);
  EXPECT_DOUBLE_EQ(B(1, 2), 1.0E+20);
  EXPECT_DOUBLE_EQ(B(2, 2), -0.5E+20);
  EXPECT_EQ(cap.console(), "");
}

// Rows (1, 0, 2), (0, 1, 0), (1, 1, 0) have scale factors 1/2, 1, 1.
// Column 1 pivots on row 3 (scaled 1 against 0.5), which swaps rows 1
// and 3 and hands row 3 the factor 1/2 of the row now stored there. In
// column 2 the candidates are 1 (row 2, scaled 1) and -1 (row 3, scaled
// 0.5): row 2 stays the pivot. Row 3 keeping its old factor 1 would tie
// and take row 3.
TEST(Linsys, ScaleFactorMovesWithItsRow) {
  Capture cap;
  Matrix A = from_rows({{1, 0, 2}, {0, 1, 0}, {1, 1, 0}});
  IntPar IPIV;
  int ISING = 0;
  LUDEC(A, 3, 10, IPIV, ISING, cap.io());
  EXPECT_EQ(IPIV(1), 3);
  EXPECT_EQ(IPIV(2), 2);
  EXPECT_EQ(IPIV(3), 3);
  // L = ((1), (0, 1), (1, -1, 1)), U = ((1, 1, 0), (1, 0), (2)).
  EXPECT_EQ(A, from_rows({{1, 1, 0}, {0, 1, 0}, {1, -1, 2}}));
  EXPECT_EQ(ISING, 0);
  EXPECT_EQ(cap.console(), "");
}

TEST(Linsys, ZeroRowsAreReportedOneByOne) {
  struct ZeroCase {
    int N;
    Matrix A;
    int zero_rows;
  };
  const std::vector<ZeroCase> cases = {
      {2, from_rows({{0, 0}, {1, 2}}), 1},
      {3, from_rows({{0, 0, 0}, {1, 2, 3}, {0, 0, 0}}), 2},
      {1, from_rows({{0}}), 1},
  };
  for (const auto& c : cases) {
    Capture cap;
    Matrix A = c.A;
    Matrix B;
    int ISING = 0;
    LINSYS(A, c.N, B, ISING, cap.io());
    EXPECT_EQ(ISING, 1);
    // One record for each zero row, then a single closing warning however many there were.
    std::vector<std::string> recs(static_cast<std::size_t>(c.zero_rows), " Singular matrix.");
    recs.push_back(" !!!** SINGULAR MATRIX - Beware  *!!!");
    EXPECT_EQ(cap.console(), on_console(recs)) << c.N;
  }
}

TEST(Linsys, IdentityOfOrderTenIsItsOwnInverse) {
  Capture cap;
  Matrix I10;
  for (int J = 1; J <= 10; ++J) I10(J, J) = 1.0;
  Matrix A = I10;
  IntPar IPIV;
  int ISING = 0;
  LUDEC(A, 10, 10, IPIV, ISING, cap.io());
  for (int J = 1; J <= 10; ++J) EXPECT_EQ(IPIV(J), J);
  EXPECT_EQ(A, I10);

  Matrix A2 = I10;
  Matrix B;
  // Order 10 fills the whole storage, so no 3.0 may remain when B is compared with the identity.
  B.fill(3.0);
  LINSYS(A2, 10, B, ISING, cap.io());
  EXPECT_EQ(B, I10);
  EXPECT_EQ(ISING, 0);
  EXPECT_EQ(cap.console(), "");
}

TEST(Linsys, OrderOutsideTheStorageIsRefused) {
  // Zero, one above the largest order and a negative one. A and B are compared with copies, since
  // a refused call must touch neither.
  for (const int N : {0, 11, -3}) {
    Capture cap;
    Matrix A = from_rows({{1, 2}, {3, 4}});
    const Matrix A0 = A;
    Matrix B;
    B.fill(8.0);
    const Matrix B0 = B;
    int ISING = 0;
    LINSYS(A, N, B, ISING, cap.io());
    EXPECT_EQ(ISING, 1);
    EXPECT_EQ(A, A0);
    EXPECT_EQ(B, B0);
    char num[16];
    std::snprintf(num, sizeof num, "%11d", N);
    EXPECT_EQ(cap.console(), on_console({std::string(" MATRIX ORDER OUT OF RANGE:") + num}));
  }
}

TEST(Lusub, LeadingNegligibleElementsStayOutOfTheSums) {
  // Factors of ((1, 0), (1, 1)) without interchanges.
  Matrix LU = from_rows({{1, 0}, {1, 1}});
  // A pivot list naming each row itself means no exchanges, so the right-hand side keeps its
  // order.
  IntPar IPIV;
  IPIV(1) = 1;
  IPIV(2) = 2;
  // The two right-hand sides lie on either side of the cutoff for a negligible element, without
  // fixing where it is. BC is 0-based, unlike the matrix.
  double BC[2] = {1.0E-250, 2.0E-250};
  LUSUB(LU, 2, 10, IPIV, BC);
  EXPECT_EQ(BC[0], 1.0E-250);
  EXPECT_EQ(BC[1], 2.0E-250);  // not 2.0E-250 - 1.0E-250

  // Now the first element counts: 2.0E-199 - 1 * 1.0E-199 = 1.0E-199.
  double BD[2] = {1.0E-199, 2.0E-199};  // significant: the sum is taken
  LUSUB(LU, 2, 10, IPIV, BD);
  EXPECT_EQ(BD[0], 1.0E-199);
  EXPECT_DOUBLE_EQ(BD[1], 1.0E-199);
}

}  // namespace
}  // namespace drelk

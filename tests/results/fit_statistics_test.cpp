// The statistics of S under the chi-square law and the values written
// with their standard deviations, against closed forms and by their text.
#include "results/fit_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "records/io.h"
#include "state/problem.h"

namespace drelk::results {
namespace {

TEST(ValueWithSd, TwoDigitsOfTheSdAndTheValueToTheirPlace) {
  struct Case {
    double value, sd;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {0.252036, 0.0921, "0.252 ± 0.092"},
      {2.49639, 0.0198605, "2.496 ± 0.020"},
      // An SD that rounds up to a new first digit: 0.0996 is 0.10.
      {0.5, 0.0996, "0.50 ± 0.10"},
      {-3.14159, 1.0, "-3.1 ± 1.0"},
      {12345.6, 123.0, "12350 ± 120"},
      {42.0, 95.0, "42 ± 95"},
      {1234.5, 9.96, "1235 ± 10"},
      // Large values and small SDs with a common power of ten.
      {2.4964e7, 1.986e5, "(2.496 ± 0.020) × 1E+07"},
      {3.0e-6, 2.2e-7, "(3.00 ± 0.22) × 1E-06"},
      // No usable SD: the value to 6 significant digits.
      {1.5, 0.0, "1.5"},
      {0.123456789, nan, "0.123457"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_with_sd(c.value, c.sd), c.text) << c.value;
}

TEST(ChiSquare, PValueInClosedForm) {
  // Two degrees of freedom: P(chi2 >= S) = exp(-S/2); one: erfc(sqrt(S/2)).
  for (double S : {0.0, 0.5, 2.0, 9.0, 60.0}) {
    const ChiSquare two = chi_square(S, 2.0);
    ASSERT_TRUE(two.available);
    EXPECT_NEAR(two.p_value, std::exp(-S / 2.0), 1e-14 * std::exp(-S / 2.0) + 1e-300) << S;
    EXPECT_DOUBLE_EQ(two.per_dof, S / 2.0);
    const ChiSquare one = chi_square(S, 1.0);
    EXPECT_NEAR(one.p_value, std::erfc(std::sqrt(S / 2.0)), 1e-13 * std::erfc(std::sqrt(S / 2.0)))
        << S;
  }
  EXPECT_FALSE(chi_square(3.0, 0.0).available);
  EXPECT_FALSE(chi_square(-1.0, 4.0).available);
  EXPECT_FALSE(chi_square(std::numeric_limits<double>::infinity(), 4.0).available);
}

TEST(ChiSquare, OnlyDataWithStandardDeviationsOfTheirOwn) {
  struct Case {
    int IWT, ITYPE;
    bool weighted;
  };
  // 2: the data's own (layouts 2 to 4, none in layout 1), 3: constant
  // SDs, 4: a constant ratio, 5: the general weighting.
  const Case cases[] = {{2, 1, false}, {2, 2, true}, {2, 4, true}, {3, 1, true},
                        {4, 2, false}, {5, 2, false}};
  for (const Case& c : cases) {
    Problem P;
    P.IWT = c.IWT;
    P.ITYPE = c.ITYPE;
    EXPECT_EQ(sigma_weighted(P), c.weighted) << c.IWT << " " << c.ITYPE;
  }
}

// The report names the points held exact by a zero standard deviation in
// the data (stored as 1.0E-36), x and y apart, and none elsewhere.
TEST(ReportStatistics, NamesThePointsHeldExact) {
  auto P = std::make_unique<Problem>();
  size_observations(*P, 12);
  P->N = 12;
  P->ITYPE = 2;
  P->IWT = 2;
  for (int K = 1; K <= 12; ++K) P->SIGXIN(K) = P->SIGYIN(K) = 0.1 + 1.0E-36;
  P->SIGXIN(3) = 1.0E-36;
  for (int K = 1; K <= 12; ++K)
    if (K != 5) P->SIGYIN(K) = 1.0E-36;
  std::string text;
  {
    Io io(nullptr, nullptr, "");
    io.capture_console(&text);
    write_report_statistics(*P, io, Unit::Console);
    io.flush();
  }
  EXPECT_NE(text.find("X HELD EXACT (A ZERO STANDARD DEVIATION) AT OBSERVATION 3\r\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("Y HELD EXACT (A ZERO STANDARD DEVIATION) AT OBSERVATIONS 1, 2, 3, 4, 6, "
                      "7, 8, 9, 10, 11 AND 1 MORE"),
            std::string::npos) << text;
  // Constant standard deviations replace the data's: nothing is held.
  P->IWT = 3;
  std::string constant;
  {
    Io io(nullptr, nullptr, "");
    io.capture_console(&constant);
    write_report_statistics(*P, io, Unit::Console);
    io.flush();
  }
  EXPECT_EQ(constant.find("HELD EXACT"), std::string::npos) << constant;
}

}  // namespace
}  // namespace drelk::results

// The results report in its four forms, with six parameters so that the
// sensitivity line and the correlation rows continue on a second line.
#include "engine_fixture.h"

namespace drelk::test {
namespace {

// Checks the report text line by line against fixed records. SetUp fills the parameter arrays,
// report() passes them to RESOUT with a flag, and each test joins kHead, kStats and kSep in the
// order expected for that flag. Console output is compared through on_console, while file records
// are compared as they stand, control character included. The expected blocks are literal text, so
// changing an input value or a format means editing them as well.
class ResoutTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const double a[6] = {1.5, -2.0, 1000.0, 0.001, 7.0, 8.0};
    // The last increment is non-zero because rows hold four values: -0.25 must appear second on
    // the continuation line.
    const double da[6] = {0.5, 0.0, 0.0, 0.0, 0.0, -0.25};
    const double asda[6] = {0.5, -1.0, 2.0, 0.0, 1.25, -3.0};
    for (int i = 1; i <= 6; ++i) {
      A(i) = a[i - 1];
      DA(i) = da[i - 1];
      ASDA(i) = asda[i - 1];
      SDA(i) = 0.1 * i;
      // Deliberately not SDA/|A|, which would be about 0.067 for the first parameter: the report
      // must print the values it is given, not derive them.
      RSDA(i) = i;
      for (int j = 1; j <= 6; ++j) CORM(i, j) = (i == j) ? 1.0 : 0.0;
    }
    // Set in both triangles to keep the matrix symmetric. With five values to a row, CORM(1, 6)
    // lands alone on the continuation line, while CORM(6, 1) opens the last row.
    CORM(1, 6) = CORM(6, 1) = -0.5;
  }
  void report(int flag) {
    // The third number is the sum of the first two, 1.5 + 2.25 = 3.75, and is passed in
    // separately; the final 6 is the parameter count.
    RESOUT(io(), 1.5, 2.25, 3.75, A, DA, SDA, RSDA, CORM, ASDA, flag, 6);
  }

  ParArray A, DA, SDA, RSDA, ASDA;
  Matrix CORM;
};

// Records (with their control character) written from the layouts.
const std::vector<std::string> kHead = {
    "    (A/S)*(DS/DA):   5.00E-01  -1.00E+00   2.00E+00   0.00E+00   1.25E+00",
    "    (A/S)*(DS/DA):  -3.00E+00",
    "",
    "     S(X) =    1.5000000D+00",
    "     S(Y) =    2.2500000D+00",
    "     S(X) + S(Y) =    3.75000000000D+00",
    "",
    "",
    "     PARAMETER VALUES",
    "    1.500000000D+00 -2.000000000D+00  1.000000000D+03  1.000000000D-03",
    "    7.000000000D+00  8.000000000D+00",
    "     INCREMENTS",
    "        5.00000D-01      0.00000D+00      0.00000D+00      0.00000D+00",
    "        0.00000D+00     -2.50000D-01",
};
const std::vector<std::string> kSep = {"", "     *-*-*-*-*-*-*-*-* "};
const std::vector<std::string> kStats = {
    "",
    "",
    "     STANDARD DEVIATIONS OF PARAMETERS",
    "        1.00000E-01      2.00000E-01      3.00000E-01      4.00000E-01",
    "        5.00000E-01      6.00000E-01",
    "",
    "",
    "     RELATIVE STANDARD DEVIATIONS OF PARAMETERS",
    "        1.00000E+00      2.00000E+00      3.00000E+00      4.00000E+00",
    "        5.00000E+00      6.00000E+00",
    "",
    "",
    "     PARAMETER CORRELATION MATRIX",
    "        1.0000E+00   0.0000E+00   0.0000E+00   0.0000E+00   0.0000E+00",
    "       -5.0000E-01",
    "        0.0000E+00   1.0000E+00   0.0000E+00   0.0000E+00   0.0000E+00",
    "        0.0000E+00",
    "        0.0000E+00   0.0000E+00   1.0000E+00   0.0000E+00   0.0000E+00",
    "        0.0000E+00",
    "        0.0000E+00   0.0000E+00   0.0000E+00   1.0000E+00   0.0000E+00",
    "        0.0000E+00",
    "        0.0000E+00   0.0000E+00   0.0000E+00   0.0000E+00   1.0000E+00",
    "        0.0000E+00",
    "       -5.0000E-01   0.0000E+00   0.0000E+00   0.0000E+00   0.0000E+00",
    "        1.0000E+00",
};

// Joins the blocks in argument order, so a block may be repeated, as kSep is in the long console
// form.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> v;
  for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

TEST_F(ResoutTest, ShortFormEndsWithSeparatorAfterIncrements) {
  report(0);
  EXPECT_EQ(console(), on_console(cat({kHead, kSep})));
}

TEST_F(ResoutTest, LongConsoleFormAddsStatisticsAndWritesNoFile) {
  report(1);
  EXPECT_EQ(console(), on_console(cat({kHead, kSep, kStats, kSep})));
  EXPECT_FALSE(io().is_open(Unit::DRKOUTF));
}

TEST_F(ResoutTest, FileFormHasNoSeparatorAfterIncrements) {
  report(2);
  // A console that received nothing reads back as one empty line, not as an empty vector.
  EXPECT_EQ(console(), std::vector<std::string>{""});
  EXPECT_EQ(file_lines(Unit::DRKOUTF), cat({kHead, kStats, kSep}));
}

TEST_F(ResoutTest, NegativeFlagWritesLongConsoleThenFileBlock) {
  report(-1);
  // The expectations equal those of flag 1 on the console and flag 2 in the file, so the separator
  // after the increments appears only on the console.
  EXPECT_EQ(console(), on_console(cat({kHead, kSep, kStats, kSep})));
  EXPECT_EQ(file_lines(Unit::DRKOUTF), cat({kHead, kStats, kSep}));
}

}  // namespace
}  // namespace drelk::test

// The dialogue's part of the honest answers: a negative standard deviation
// in the data file is an input error before menu 1; a fit whose parameters
// are not finite numbers does not converge (it goes back to menu 2).
#include <gtest/gtest.h>

#include <string>

#include "support/files.h"
#include "support/in_process.h"
#include "driver/test_dir.h"

namespace drelk {
namespace {

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Layout 2 (x, sigma x, y, sigma y) and layout 3 (the values, then the
// uncertainties): the line and the column of the negative one.
TEST(HonestDialogue, ANegativeSigmaIsAnInputError) {
  struct Case {
    const char* layout;
    const char* data;
    const char* message;
  };
  const Case cases[] = {
      {"2\n", "Line\n1 0.1 2.1 0.2\n2 0.1 3.9 0.2\n3 -0.011 6.2 0.2\n4 0.1 7.8 0.2\n",
       ", line 4, column 2: the standard deviation of x is -0.011, negative; standard deviations "
       "must be zero (an exact x) or positive"},
      {"2\n", "Line\n1 0.1 2.1 0.2\n2 0.1 3.9 -0.5\n3 0.1 6.2 0.2\n4 0.1 7.8 0.2\n",
       ", line 3, column 4: the standard deviation of y is -0.5, negative"},
      {"3\n", "Line\n1 2.1\n2 3.9\n3 6.2\n0.1 0.2\n0.1 0.2\n0.1 -0.2\n",
       ", line 7, column 2: the standard deviation of y is -0.2, negative"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    const std::string dir = testing::own_test_dir();
    test::write_file(dir + "data.dat", c.data);
    const test::RunResult r = test::run_in_process({dir + "data.dat"}, c.layout, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "drelk: input error: " + dir + "data.dat" + c.message)) << r.err;
    EXPECT_FALSE(contains(r.out, "MENU #1")) << r.out;
  }
}

// The power law with FAC = 0.2 (menu 1A answer 7), unit sigmas:
// the general method reached NaN parameters and said "CONVERGENCE
// ACHIEVED"; now the fit does not converge and the dialogue is back at
// menu 2.
TEST(HonestDialogue, NotFiniteParametersDoNotConverge) {
  const std::string dir = testing::own_test_dir();
  test::write_file(dir + "pow.dat", "Power law\n1 3\n2 3.9\n3 4.5\n4 5\n5 5.5\n6 5.9\n7 6.3\n"
                                    "8 6.6\n9 7\n10 7.3\n");
  // Layout 1; menu 1A: FAC = 0.2; menu 2: function 5 with 3 parameters
  // (the start-up values); menu 3 answer 2; then, back at menu 2, the
  // end of the answers.
  const test::RunResult r = test::run_in_process(
      {"--threads", "1", dir + "pow.dat"}, "1\n2\n7\n0.2\n11\n4\n1\n5\n2\n3\n5\n2\n", dir);
  EXPECT_TRUE(contains(r.out, "!!$$$**  NO CONVERGENCE: A PARAMETER OR S IS NOT A FINITE NUMBER"))
      << r.out;
  EXPECT_FALSE(contains(r.out, "CONVERGENCE ACHIEVED")) << r.out;
  const std::size_t at = r.out.find("NOT A FINITE NUMBER");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(r.out.find("MENU #2: CHANGE SOME INPUT VALUES", at), std::string::npos);
}

}  // namespace
}  // namespace drelk

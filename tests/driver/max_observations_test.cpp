// --max-observations: whole sessions in every layout with more
// observations than the layouts held before, read up to exactly the
// capacity, and fitted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/test_dir.h"
#include "support/in_process.h"

namespace drelk {
namespace {

// A data file of `count` observations on the exact line y = 1 + 2x
// (integers, so every value and the fitted line are exact).
std::string exact_line(int layout, int count) {
  std::string t = "exact line\n";
  for (int i = 1; i <= count; ++i) {
    const std::string x = std::to_string(i), y = std::to_string(1 + 2 * i);
    if (layout == 1) t += x + " " + y + "\n";
    if (layout == 2) t += x + " 0.5 " + y + " 0.25\n";
    if (layout >= 3) t += x + " " + y + "\n";
  }
  // Layouts 3 and 4: the second block (sigmas, or weights).
  for (int i = 1; layout >= 3 && i <= count; ++i) t += layout == 3 ? "0.5 0.25\n" : "4 16\n";
  return t;
}

using Session = test::RunResult;

Session run(const std::vector<std::string>& options, int layout, const std::string& data) {
  const std::string dir = testing::own_test_dir();
  std::ofstream(dir + "data.dat", std::ios::binary) << data;
  // Straight line (NF = 1, NP = 2), input listing, constant sigmas, the
  // PW/GM lines then the Deming and general methods, stop.
  const std::string typed = std::to_string(layout) + "\n4\n1\n1\n2\n2\n5\n3\n3\n0.05 0.1\n8\n";
  std::vector<std::string> args = options;
  args.push_back(dir + "data.dat");
  return test::run_in_process(args, typed, dir);
}

TEST(MaxObservations, EveryLayoutReadsUpToTheCapacityAndFits) {
  struct Case {
    int layout, capacity, in_file;
  };
  // Beyond 151 (layouts 1, 2) and 100 (layouts 3, 4); layouts 1 and 2
  // also with more rows than the capacity, of which only the capacity is
  // read.
  const Case cases[] = {{1, 236, 236}, {1, 300, 320}, {2, 300, 301}, {3, 250, 250}, {4, 250, 250}};
  for (const Case& c : cases) {
    const Session s =
        run({"--max-observations", std::to_string(c.capacity)}, c.layout, exact_line(c.layout, c.in_file));
    const std::string what = "layout " + std::to_string(c.layout) + ", capacity " +
                             std::to_string(c.capacity);
    EXPECT_EQ(s.status, EXIT_ORDERLY) << what << ": " << s.err;
    EXPECT_NE(s.out.find("NUMBER OF OBSERVATIONS =  " + std::to_string(c.capacity)),
              std::string::npos)
        << what;
    // The exact line, found by the general method in no iteration.
    EXPECT_NE(s.out.find("CONVERGENCE ACHIEVED IN  0 ITERATIONS"), std::string::npos) << what;
    EXPECT_NE(s.out.find("PARAMETER VALUES\r\n   1.000000000D+00  2.000000000D+00"),
              std::string::npos)
        << what;
    // The rows beyond the capacity are named on standard error.
    const std::string warning = "layout " + std::to_string(c.layout) + " holds at most " +
                                std::to_string(c.capacity) + " observations; the first " +
                                std::to_string(c.capacity) + " rows were read (to line " +
                                std::to_string(c.capacity + 1) + ")";
    EXPECT_EQ(s.err.find(warning) != std::string::npos, c.in_file > c.capacity) << what << s.err;
  }
}

// A capacity of one observation is named in the singular.
TEST(MaxObservations, ACapacityOfOneIsNamedInTheSingular) {
  const Session s = run({"--max-observations", "1"}, 1, exact_line(1, 3));
  EXPECT_NE(s.err.find("layout 1 holds at most 1 observation; the first row was read (to line 2) "
                       "and the rest of the file was not"),
            std::string::npos)
      << s.err;
}

// Without the option the capacities stay at 151 and 100 observations.
TEST(MaxObservations, WithoutTheOptionTheOldCapacitiesHold) {
  const Session one = run({}, 1, exact_line(1, 236));
  EXPECT_NE(one.out.find("NUMBER OF OBSERVATIONS =  151"), std::string::npos);
  const Session three = run({}, 3, exact_line(3, 100));
  EXPECT_NE(three.out.find("NUMBER OF OBSERVATIONS =  100"), std::string::npos);
}

// A capacity below the data: only that many observations.
TEST(MaxObservations, ASmallCapacityReadsOnlyThatMany) {
  const Session s = run({"--max-observations=5"}, 2, exact_line(2, 40));
  EXPECT_EQ(s.status, EXIT_ORDERLY) << s.err;
  EXPECT_NE(s.out.find("NUMBER OF OBSERVATIONS =    5"), std::string::npos);
}

}  // namespace
}  // namespace drelk

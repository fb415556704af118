// Numeric extremes through whole sessions: degenerate data, no degrees of
// freedom, exact data, settings at zero, huge and tiny magnitudes,
// capacities and indices, overflowing powers, models out of range. Each
// run must end in its defined output (a clear message, or NaN/Infinity
// where a value has none) with the expected status and no hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/session_support.h"

namespace drelk::rel {
namespace {

struct Extreme {
  const char* name;
  const char* data;
  const char* answers;
  int status;
  std::vector<const char*> texts;  // each must appear on the console
  const char* err = "";            // the whole of standard error
};

// Layout 1, menu 1 to menu 2, list, constant sigmas 0.1 and 0.1 with the
// straight lines and the iterative fit.
#define LINE_FIT "1\n4\n5\n3\n3\n0.1 0.1\n"
// After a failed fit (menu 2): list, menu 3, exit.
#define THEN_EXIT "5\n6\n"

const char* const kUndefinedLines =
    "STRAIGHT-LINE SOLUTIONS UNDEFINED: ALL X EQUAL OR NO X-Y COVARIANCE";
const char* const kSingular = "SINGULAR MATRIX !!: TRY DIFFERENT PARAMETER CHOICES";
const char* const kStop = "Stop - Program terminated.";
const char* const kTwelve =
    "T\n1 1.1\n2 2.1\n3 2.9\n4 4.2\n5 5.1\n6 5.8\n7 7.2\n8 8.1\n9 8.8\n10 10.1\n11 11.2\n12 11.9\n";
const char* const kFive = "T\n1 2.1\n2 3.9\n3 6.2\n4 8.1\n5 9.8\n";

class Extremes : public ::testing::TestWithParam<Extreme> {};

TEST_P(Extremes, EndInDefinedOutput) {
  const Extreme& c = GetParam();
  SessionSpec spec;
  spec.data = c.data;
  spec.answers = c.answers;
  const SessionRun r = run_drelk(spec);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, c.status) << r.err;
  // Standard error names the observations read, and then only a stop
  // the fit raised.
  EXPECT_EQ(r.err.rfind("drelk: read ", 0), 0u) << r.err;
  EXPECT_EQ(after_read_line(r.err), c.err);
  for (const char* t : c.texts) EXPECT_NE(r.console.find(t), std::string::npos) << t;
}

INSTANTIATE_TEST_SUITE_P(
    Session, Extremes,
    ::testing::Values(
        Extreme{"all_x_equal", "T\n2 1\n2 2\n2 3\n2 4\n", LINE_FIT THEN_EXIT, 0,
                {kUndefinedLines, kSingular, kStop}},
        // Every y equal: no x-y covariance for the closed forms; the
        // iterative fit drives S towards 0 and its scaled matrix blows up.
        Extreme{"all_y_equal", "T\n1 3\n2 3\n3 3\n4 3\n", LINE_FIT THEN_EXIT, 0,
                {kUndefinedLines, kSingular, kStop}},
        Extreme{"no_observation", "T\n", LINE_FIT THEN_EXIT, 0,
                {kUndefinedLines, kSingular, kStop}},
        Extreme{"one_observation_line", "T\n1 2\n", LINE_FIT THEN_EXIT, 0,
                {kUndefinedLines, kSingular, kStop}},
        // One observation and a constant: no degrees of freedom, the
        // entropy of one residual, a plot whose ranges are empty.
        Extreme{"one_observation_constant", "T\n1 2\n",
                "1\n4\n2\n1\n5\n3\n2\n0.1 0.1\n5\n4\n1\n\n8\n8\n", 0,
                {"NO DEGREES OF FREEDOM (N-NP+NOUT=0): STANDARD DEVIATIONS SHOWN AS 0",
                 "Y-PART: SSE =    .0000E+00", "XMIN= 1.00D+00   XMAX= 1.00D+00",
                 "YRANGE/XRANGE=      NaN", kStop}},
        Extreme{"two_observations_no_dof", "T\n1 2\n2 4.1\n", LINE_FIT "5\n8\n", 0,
                {"NO DEGREES OF FREEDOM (N-NP+NOUT=0): STANDARD DEVIATIONS SHOWN AS 0",
                 "STANDARD DEVIATIONS ARE ZERO: CORRELATIONS UNDEFINED, SHOWN AS 1 ON THE "
                 "DIAGONAL AND 0 ELSEWHERE",
                 "   -1.000000000D-01   2.100000000D+00", kStop}},
        Extreme{"exact_data", "T\n1 3\n2 5\n3 7\n", LINE_FIT "5\n8\n", 0,
                {"SUM OF SQUARES =   0.000000000D+00", "    1.000000000D+00   2.000000000D+00",
                 "CONVERGENCE ACHIEVED IN  0 ITERATIONS",
                 "WEIGHTED SUM OF SQUARES, S =    0.0000000E+00", kStop}},
        // G = 0 keeps MAXD and MAXG and makes every step zero: the fit
        // stops at its starting values.
        Extreme{"g_zero", kFive, "1\n2\n6\n0\n11\n4\n5\n3\n2\n0.05 0.1\n8\n", 0,
                {"G =  0.000E+00 GIVES NO INTEGER MAXDO/G OR MAXGO/G;",
                 "MAXD AND MAXG KEPT AT         10 AND         36",
                 "G = CONVERGENCE FACTOR = 0.000E+00", "   1.000000000D-01  1.000000000D+00",
                 "       0.00000D+00      0.00000D+00", kStop}},
        Extreme{"fac_zero", kFive, "1\n2\n7\n0\n11\n4\n5\n3\n2\n0.05 0.1\n8\n", 0,
                {"FAC = 0 GIVES NO DERIVATIVE STEP; FAC KEPT AT  1.000E-04",
                 "CONVERGENCE ACHIEVED", kStop}},
        Extreme{"huge_values", "T\n1E300 2E300\n2E300 3.9E300\n3E300 6.2E300\n4E300 8.1E300\n",
                LINE_FIT THEN_EXIT, 0, {kUndefinedLines, kSingular, kStop}},
        Extreme{"tiny_values",
                "T\n1E-300 2E-300\n2E-300 3.9E-300\n3E-300 6.2E-300\n4E-300 8.1E-300\n",
                LINE_FIT THEN_EXIT, 0, {kUndefinedLines, kSingular, kStop}},
        Extreme{"np_beyond_capacity", kFive, "1\n4\n2\n11\n2\n0\n2\n-5\n" THEN_EXIT, 0,
                {"NP MUST BE FROM 1 TO 10; NP KEPT AT   2",
                 "NUMBER OF OBSERVATIONS =    5   NUMBER OF PARAMETERS =   2", kStop}},
        // NP = 10 on twelve points: the general method runs out of its
        // iterations, the user is sent back to menu 2.
        Extreme{"np_at_capacity", kTwelve, "1\n4\n2\n10\n5\n3\n2\n0.1 0.1\n" THEN_EXIT, 0,
                {"NUMBER OF PARAMETERS =  10", "N0 CONVERGENCE IN 37 ITERATIONS", kStop}},
        Extreme{"nout_beyond_capacity_and_bad_indices", kFive,
                "1\n4\n3\n11\n3\n-1\n3\n2\n0 3\n" THEN_EXIT, 0,
                {"NOUT MUST BE FROM 0 TO 10; NOUT KEPT AT   0",
                 "EVERY FIXED INDEX MUST BE FROM 1 TO NP =  2; NO PARAMETER FIXED (NOUT = 0)",
                 "NUMBER OF FIXED PARAMETERS =   0", kStop}},
        // All ten parameters fixed: nothing moves, the fit ends at once.
        Extreme{"nout_at_capacity", kTwelve,
                "1\n4\n2\n10\n3\n10\n1 2 3 4 5 6 7 8 9 10\n5\n3\n2\n0.1 0.1\n8\n", 0,
                {"PARAMETER 10 IS FIXED AT THE VALUE    1.0000000E-10",
                 "CONVERGENCE ACHIEVED IN  0 ITERATIONS", kStop}},
        Extreme{"weighting_power_overflows", kFive, "1\n4\n5\n5\n0 0\n1 1\n500 0.5\n6\n", 0,
                {"GENERAL WEIGHTING GIVES NO FINITE POSITIVE VARIANCE FOR POINT   3",
                 "VX =    Infinity    VY =   3.100E+00; CHOOSE OTHER CONSTANTS", kStop}},
        Extreme{"weighting_zero_to_negative_power", "T\n0 1\n1 2.1\n2 3.9\n3 6.2\n",
                "1\n4\n5\n5\n0 0\n1 1\n-1 0.5\n6\n", 0,
                {"GENERAL WEIGHTING GIVES NO FINITE POSITIVE VARIANCE FOR POINT   1",
                 "VX =    Infinity    VY =   1.000E-01; CHOOSE OTHER CONSTANTS", kStop}},
        // Near the overflow: every starting variance is finite, the fit
        // goes on and ends in a defined failure.
        Extreme{"weighting_power_near_overflow", kFive, "1\n4\n5\n5\n0 0\n1 1\n220.5 0.5\n" THEN_EXIT,
                0, {kSingular, kStop}},
        Extreme{"exponential_out_of_range", "T\n1 2\n2 1\n3 0.5\n",
                "1\n4\n1\n2\n4\n1 300\n5\n3\n2\n0.1 0.1\n8\n", 4,
                {"PARAMETER OUT OF RANGE; RESTA                       RT PROGRAM WITH BETTER "
                 "CHOICE",
                 kStop},
                "drelk: stop at a fault of the model or the data: PARAMETER OUT OF RANGE\n"},
        // A zero abscissa last takes its step from the one before it; only
        // a file of zero abscissae leaves DERXE without a step.
        Extreme{"zero_abscissa_last", "T\n1 2\n2 3\n0 1\n", "1\n4\n5\n3\n2\n0.1 0.1\n8\n", 0,
                {"CONVERGENCE ACHIEVED", kStop}},
        Extreme{"zero_abscissae_only", "T\n0 2\n0 3\n0 1\n", "1\n4\n5\n3\n2\n0.1 0.1\n8\n", 4,
                {"ERROR IN DERXE", kStop},
                "drelk: stop at a fault of the model or the data: ERROR IN DERXE\n"},
        Extreme{"iteration_limits_at_32_bits", "T\n1 3\n2 5\n3 7\n",
                "1\n2\n1\n2147483647\n2\n2147483647\n11\n4\n5\n3\n2\n0.1 0.1\n8\n", 0,
                {"CONVERGENCE ACHIEVED", kStop}}),
    [](const ::testing::TestParamInfo<Extreme>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace drelk::rel

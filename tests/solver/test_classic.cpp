// The general engine on the classic examples of the field against their
// 40-digit references (tests/reference/solver_references.py).
#include <gtest/gtest.h>

#include <cmath>

#include "solver/classic_problems.h"
#include "solver/references.h"

namespace drelk::solver::testing {
namespace {

// One fit with its reference results. The vectors b and sd are held by address and read only when
// a test runs, while s and dof are copied into the table.
struct Case {
  const char* name;
  Classic (*make)();
  const std::vector<double>* b;
  const std::vector<double>* sd;
  double s, dof;
  bool analytic;     // the model's own derivatives (else the engine's differences)
  double btol;       // relative tolerance of b
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name << (c.analytic ? " analytic" : " differences"); }

class ClassicTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClassicTest, MatchesTheReference) {
  const Case& c = GetParam();
  // The model's flag has to be set before solve, as it decides whether the slopes come from the
  // model or from differences.
  Classic k = c.make();
  k.model->analytic = c.analytic;
  const Summary s = solve(Options{}, k.problem);
  ASSERT_EQ(s.end, End::Converged) << s.message;
  // The loop below indexes the reference vectors by the size of s.b, so a mismatch must stop the
  // test here.
  ASSERT_EQ(s.b.size(), c.b->size());
  for (std::size_t j = 0; j < s.b.size(); ++j) {
    // The tolerance is relative: with btol 1e-8 a reference of 250 allows 2.5e-6, and a reference
    // of 0 would demand an exact 0.
    EXPECT_NEAR(s.b[j], (*c.b)[j], c.btol * std::fabs((*c.b)[j])) << "b" << j;
    if ((*c.sd)[j] == 0.0)
      EXPECT_EQ(s.sd[j], 0.0) << "sd" << j;
    else
      EXPECT_NEAR(s.sd[j], (*c.sd)[j], 1e-3 * (*c.sd)[j]) << "sd" << j;
  }
  // The sum s is held to a relative 1e-9 whatever btol is; the degrees of freedom must agree
  // exactly.
  EXPECT_NEAR(s.s, c.s, 1e-9 * c.s);
  EXPECT_EQ(s.dof, c.dof);
  EXPECT_TRUE(s.branch_jumps.empty());
  // At these minima every check of the end point holds, and the
  // estimated digits are those the references confirm.
  for (const Warning& w : s.warnings) ADD_FAILURE() << w.check << ": " << w.message;
  // The engine's own estimate must claim at least the digits tested above: btol 1e-8 asks for 8,
  // 1e-10 for 10.
  EXPECT_GE(s.digits, -std::log10(c.btol));
}

// Each problem runs with analytic slopes and with differences, except multi, which runs with
// differences only. A name may appear twice only if the analytic flag differs, since the two
// together name the test.
const Case kCases[] = {
    {"ellipse", ellipse, &ref::ellipse_b, &ref::ellipse_sd, ref::ellipse_s, ref::ellipse_dof, true, 1e-8},
    {"ellipse", ellipse, &ref::ellipse_b, &ref::ellipse_sd, ref::ellipse_s, ref::ellipse_dof, false, 1e-8},
    {"multi", multi, &ref::multi_b, &ref::multi_sd, ref::multi_s, ref::multi_dof, false, 1e-8},
    {"plane2", plane2, &ref::plane2_b, &ref::plane2_sd, ref::plane2_s, ref::plane2_dof, true, 1e-8},
    {"plane2", plane2, &ref::plane2_b, &ref::plane2_sd, ref::plane2_s, ref::plane2_dof, false, 1e-8},
    {"plane2_correlated", plane2_correlated, &ref::plane2_correlated_b, &ref::plane2_correlated_sd,
     ref::plane2_correlated_s, ref::plane2_correlated_dof, true, 1e-8},
    {"plane2_correlated", plane2_correlated, &ref::plane2_correlated_b, &ref::plane2_correlated_sd,
     ref::plane2_correlated_s, ref::plane2_correlated_dof, false, 1e-8},
    {"explicit_fixed_x", explicit_fixed_x, &ref::explicit_fixed_x_b, &ref::explicit_fixed_x_sd,
     ref::explicit_fixed_x_s, ref::explicit_fixed_x_dof, true, 1e-8},
    {"explicit_fixed_x", explicit_fixed_x, &ref::explicit_fixed_x_b, &ref::explicit_fixed_x_sd,
     ref::explicit_fixed_x_s, ref::explicit_fixed_x_dof, false, 1e-8},
    {"growth_bounded", growth_bounded, &ref::growth_bounded_b, &ref::growth_bounded_sd,
     ref::growth_bounded_s, ref::growth_bounded_dof, true, 1e-8},
    {"growth_bounded", growth_bounded, &ref::growth_bounded_b, &ref::growth_bounded_sd,
     ref::growth_bounded_s, ref::growth_bounded_dof, false, 1e-8},
    {"york", york, &ref::york_b, &ref::york_sd, ref::york_s, ref::york_dof, true, 1e-10},
    {"york", york, &ref::york_b, &ref::york_sd, ref::york_s, ref::york_dof, false, 1e-10},
};

INSTANTIATE_TEST_SUITE_P(Classic, ClassicTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // GoogleTest requires unique test names of letters, digits and
                           // underscores, hence a suffix such as ellipse_analytic here and not the
                           // space that PrintTo writes.
                           return std::string(i.param.name) + (i.param.analytic ? "_analytic" : "_differences");
                         });

}  // namespace
}  // namespace drelk::solver::testing

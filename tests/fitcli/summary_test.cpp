// The summary and the exit status of drelk fit for results that the small
// end-to-end files do not reach: the re-weighting limit, a fixed
// parameter, a name too long for its column, the distinct minima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "fitcli/fit_command.h"

namespace drelk::fitcli {
namespace {

// Builds fit results by hand, without running a fit, and checks what fit_status and summary_text
// make of them. The summary tests start from the result of two_parameters(), set its status and
// pass it on with a command, a parsed model and a context. They then search the returned text for
// exact fragments, so spacing and line breaks count.
TEST(FitStatus, EveryStatusName) {
  struct Case {
    Status status;
    bool warning;
    int exit;
  };
  // Converged stands here twice: the same status gives 0 without warnings and EXIT_FIT_WARNINGS
  // with one. The re-weighting limit gives that code even with an empty warning list.
  const Case cases[] = {
      {Status::converged, false, 0},
      {Status::converged, true, EXIT_FIT_WARNINGS},
      {Status::straight_line_only, false, 0},
      {Status::reweighting_limit, false, EXIT_FIT_WARNINGS},
      {Status::not_converged, false, EXIT_FIT_FAILED},
      {Status::singular, false, EXIT_FIT_FAILED},
      {Status::stopped, false, 4},
      {Status::invalid, false, 2},
  };
  for (const Case& c : cases) {
    FitResult r;
    r.status = c.status;
    if (c.warning) r.warnings.push_back(FitWarning{"curvature", "m", "a"});
    EXPECT_EQ(fit_status(r), c.exit) << c.status << " " << c.warning;
  }
}

// The numbers agree with each other, so keep them in step: S = 1 + 2 = 3, SF = sqrt(3/8) =
// 0.61237, and the relative deviation of k is 0.01/0.25 = 0.04. The caller must still set the
// status.
FitResult two_parameters() {
  FitResult r;
  r.names = {"amplitude_of_the_fast_term", "k"};
  r.params = {1.5, -0.25};
  r.sd = {0.0, 0.01};
  r.rsd = {0.0, 0.04};
  r.fixed = {true, false};
  r.correlation = {{1.0, 0.0}, {0.0, 1.0}};
  r.s = 3.0;
  r.s_x = 1.0;
  r.s_y = 2.0;
  r.dof = 8;
  r.sf = 0.6123724356957945;
  r.iterations = 4;
  return r;
}

TEST(Summary, ReweightingLimitFixedParameterAndLongName) {
  FitCommand c;
  c.weights = parse_weights("general:0,0,1,1,0.5,1");
  c.g = 0.5;
  const ModelSpec m = parse_model("amplitude_of_the_fast_term*exp(-k*X)");
  SummaryContext ctx{"d.dat", 10, "t", "v", "", false, false, "", {}, {}};
  FitResult r = two_parameters();
  r.status = Status::reweighting_limit;
  const std::string s = summary_text(c, m, ctx, r);
  // Each fragment is searched for on its own, so their order is not checked. The correlation table
  // cuts the 26-character name to its first 10 characters and a tilde.
  for (const char* part :
       {"weighting  general, re-weighted during the fit: UX = 0, UY = 0, PX = 1, PY = 1,\n"
        "           XIX = 0.5, XIY = 1\n",
        "settings   G = 0.5\n",
        // The long name on its own line, its values below; the fixed one
        // without deviations.
        "amplitude_of_the_fast_term\n             1.500000000E+00   fixed\n",
        "k           -2.500000000E-01          1.00000E-02   4.00000E-02\n",
        "S = 3.0000000E+00   (S(X) = 1.0000000E+00, S(Y) = 2.0000000E+00)\n",
        "DOF = 8   SF = 6.12372E-01\n",
        " 1 amplitude_~    1.0000\n 2 k              0.0000   1.0000\n",
        "status     reweighting_limit (converged, but the re-weighting passes ran out)\n"})
    EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
  // getline drops the line end, so a line of exactly 80 characters passes.
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Summary, DistinctMinimaOfTheStarts) {
  FitCommand c;
  c.weights = parse_weights("none");
  c.starts = 8;
  c.seed = 3;
  const ModelSpec m = parse_model("amplitude_of_the_fast_term*exp(-k*X)");
  FitResult r = two_parameters();
  r.status = Status::converged;
  // The counts add up to the 8 starts, 6 + 2.
  r.minima = {Minimum{3.0, 6, {1.5, -0.25}}, Minimum{7.5, 2, {1.0, 0.5}}};
  const std::string s = summary_text(c, m, SummaryContext{"d.dat", 10, "t", "v", "", false, false, "", {}, {}}, r);
  // The seed goes on a second line because the first has 78 characters, and " (seed 3)" would make
  // it 87.
  EXPECT_NE(s.find("method     Deming steps, then the general method; trust-region steps; 8 starts\n"
                   "           (seed 3)\n"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find("distinct minima of the starts\n  S = 3.0000000E+00   reached by 6 starts\n"
                   "  S = 7.5000000E+00   reached by 2 starts\n"),
            std::string::npos)
      << s;
}

TEST(Summary, ChiSquareOfSigmaWeightedData) {
  // S = 3 with DOF = 8: S/DOF = 0.375, and for an even DOF the p-value in
  // closed form, P(chi2(8) >= 3) = exp(-1.5) (1 + 1.5 + 1.5^2/2 + 1.5^3/6)
  // = 0.934358...; data without standard deviations of their own get
  // neither, only the line of what SF scales.
  FitCommand c;
  const ModelSpec m = parse_model("a*exp(-k*X)");
  FitResult r = two_parameters();
  r.status = Status::converged;
  const double p = std::exp(-1.5) * (1.0 + 1.5 + 1.125 + 0.5625);
  // The finished text has 127 characters and fills this buffer with its final null; snprintf would
  // silently cut a longer one.
  char want[128];
  std::snprintf(want, sizeof want,
                "DOF = 8   SF = 6.12372E-01\nchi2/DOF = 3.75000E-01 (reduced chi-square, MSWD)"
                "   p = %.4g\nSDs        scaled by SF: the standard",
                p);
  // Checks the closed form against a literal before the summary is compared with it.
  EXPECT_NE(std::strstr(want, "   p = 0.9344\n"), nullptr) << want;
  SummaryContext ctx{"d.dat", 10, "t", "v", "st and sv", false, true, "scaled by SF: the standard", {}, {}};
  std::string s = summary_text(c, m, ctx, r);
  EXPECT_NE(s.find(want), std::string::npos) << s;
  ctx.sigma_weighted = false;
  s = summary_text(c, m, ctx, r);
  EXPECT_EQ(s.find("chi2"), std::string::npos) << s;
  // The SDs line must follow the DOF line directly, with no blank line left for chi2.
  EXPECT_NE(s.find("DOF = 8   SF = 6.12372E-01\nSDs        scaled by SF"), std::string::npos) << s;
}

}  // namespace
}  // namespace drelk::fitcli

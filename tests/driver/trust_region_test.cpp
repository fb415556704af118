// --trust-region on whole sessions: the problems of the seven kinds of
// failure of the default method from poor starts (tests/support/
// convergence_cases.h, minima from an independent 40-digit minimiser),
// the agreement with the default method where that converges, and the
// records that say which method was used.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "driver/test_dir.h"
#include "support/convergence_cases.h"
#include "support/in_process.h"

namespace drelk {
namespace {

using test::CONVERGENCE_CASES;
using test::ConvergenceCase;

// A number as the reports print it: 1.234D-03, 1.234E+05, or, with a
// three-digit exponent, 1.234+179.
double number(const std::string& t) {
  std::size_t k = 1;
  while (k < t.size() && t[k] != 'D' && t[k] != 'E' && t[k] != '+' && t[k] != '-') ++k;
  const double m = std::stod(t.substr(0, k));
  if (k >= t.size()) return m;
  const std::size_t e = (t[k] == 'D' || t[k] == 'E') ? k + 1 : k;
  return m * std::pow(10.0, std::stoi(t.substr(e)));
}

struct Report {
  bool found = false;
  double S = 0.0;
  std::vector<double> A;
};

// The last results report of the console: S(X) + S(Y) and the parameters.
Report last_report(const std::string& out) {
  Report r;
  const std::size_t i = out.rfind("S(X) + S(Y) =");
  if (i == std::string::npos) return r;
  const std::size_t j = out.find("PARAMETER VALUES", i);
  const std::size_t k = out.find("INCREMENTS", j);
  if (j == std::string::npos || k == std::string::npos) return r;
  const std::size_t b = out.find_first_not_of(' ', i + 13);
  r.S = number(out.substr(b, out.find_first_of(" \r\n", b) - b));
  std::size_t p = j + 16;
  while (p < k) {
    const std::size_t b = out.find_first_not_of(" \r\n", p);
    if (b == std::string::npos || b >= k) break;
    const std::size_t e = out.find_first_of(" \r\n", b);
    r.A.push_back(number(out.substr(b, e - b)));
    p = e;
  }
  r.found = true;
  return r;
}

std::string fixed(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// One fit of a case's user model from `start` (layout 2; menu 3 answer
// 2, the data's own sigmas, unless `weighting` types another), with
// `options` before the data file; `extra` is typed at menu 1 first,
// `after` once the fit is made.
test::RunResult fit(const ConvergenceCase& c, const double* start,
                    const std::vector<std::string>& options, const std::string& extra = "",
                    const std::string& after = "", const std::string& weighting = "2\n") {
  const std::string dir = testing::own_test_dir();
  {
    std::ofstream d(dir + "data.dat", std::ios::binary);
    d << c.name << "\n";
    for (int i = 0; i < c.n; ++i)
      d << fixed(c.data[i].x) << " " << fixed(c.data[i].sigx) << " " << fixed(c.data[i].y) << " "
        << fixed(c.data[i].sigy) << "\n";
    std::ofstream(dir + "fit.models", std::ios::binary) << "7 " << c.model << "\n";
  }
  std::string typed = "2\n" + extra + "4\n1\n7\n2\n" + std::to_string(c.np) + "\n4\n";
  for (int k = 0; k < c.np; ++k) typed += fixed(start[k]) + " ";
  typed += "\n5\n" + weighting + after;
  std::vector<std::string> args = {"--models", dir + "fit.models", "--threads", "1"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(dir + "data.dat");
  return test::run_in_process(args, typed, dir);
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Kinds 1 to 4, 6 and 7, from the poor start: the true minimum to at least
// six digits in S and in every parameter, converged, and no warning that S
// is not at a minimum. (Kind 5 is a local minimum that a local method
// keeps; its problem is here for the search from many starts.)
TEST(TrustRegion, ConvergesFromThePoorStartOfEveryKind) {
  for (const ConvergenceCase& c : CONVERGENCE_CASES) {
    if (c.kind == 5) continue;
    SCOPED_TRACE(c.name);
    const test::RunResult r = fit(c, c.start, {"--trust-region", "--accurate"});
    EXPECT_TRUE(contains(r.out, "** CONVERGENCE ACHIEVED IN")) << r.out.substr(r.out.size() - 3000);
    EXPECT_TRUE(contains(r.out, "GENERAL METHOD WITH A TRUST REGION (--trust-region): "));
    EXPECT_FALSE(contains(r.out, "CURVATURE MATRIX NOT POSITIVE DEFINITE"));
    // Kind 7: the ill-conditioned minimum whose inverse difference
    // matrix showed a negative diagonal element: the covariance of the
    // trust-region method comes from the Jacobian of the effective
    // residuals, positive definite, so there is neither the warning nor
    // the note any more.
    if (c.kind == 7) {
      EXPECT_FALSE(contains(r.out, "    NOTE: CURVATURE MATRIX ILL-CONDITIONED"));
    }
    const Report rep = last_report(r.out);
    ASSERT_TRUE(rep.found);
    EXPECT_LE(std::fabs(rep.S - c.s_min), 1.0E-6 * c.s_min) << rep.S;
    ASSERT_EQ(static_cast<int>(rep.A.size()), c.np);
    for (int k = 0; k < c.np; ++k) {
      const double got = (c.sign_free == k + 1) ? std::fabs(rep.A[k]) : rep.A[k];
      EXPECT_LE(std::fabs(got - c.a_min[k]), 1.0E-6 * std::fabs(c.a_min[k]))
          << "A" << k + 1 << " = " << rep.A[k] << ", minimum " << c.a_min[k];
    }
  }
}

// The default method, without options, fails on each of them from the
// same start (the reason the option exists): no convergence line, or a
// warning with it, or a minimum that is not the true one.
TEST(TrustRegion, TheDefaultMethodFailsFromThesePoorStarts) {
  for (const ConvergenceCase& c : CONVERGENCE_CASES) {
    if (c.kind == 5) continue;
    SCOPED_TRACE(c.name);
    const test::RunResult r = fit(c, c.start, {});
    const Report rep = last_report(r.out);
    const bool converged = contains(r.out, "** CONVERGENCE ACHIEVED IN");
    const bool warned = contains(r.out, "*** WARNING");
    const bool at_minimum =
        rep.found && std::fabs(rep.S - c.s_min) <= 1.0E-6 * c.s_min;
    EXPECT_TRUE(!converged || warned || !at_minimum) << r.out.substr(r.out.size() - 2000);
  }
}

// Where the default method converges to the true minimum (started 1 %
// off it, on the cases whose default fit from there is sound), both
// methods with --accurate reach the same parameters: the trust-region
// method the true minimum to 8 digits, the two to 2E-8 (the default's own
// error on the ill-conditioned thermistor model is 1.1E-8 in A1).
TEST(TrustRegion, AgreesWithTheDefaultMethodWhereThatConverges) {
  int compared = 0;
  for (const ConvergenceCase& c : CONVERGENCE_CASES) {
    SCOPED_TRACE(c.name);
    double start[8];
    for (int k = 0; k < c.np; ++k) start[k] = c.a_min[k] * (1.0 + 0.01 * (k % 2 == 0 ? 1 : -1));
    const test::RunResult d = fit(c, start, {"--accurate"});
    const Report rd = last_report(d.out);
    if (!rd.found || !contains(d.out, "** CONVERGENCE ACHIEVED IN") ||
        contains(d.out, "*** WARNING") || std::fabs(rd.S - c.s_min) > 1.0E-8 * c.s_min)
      continue;
    const test::RunResult t = fit(c, start, {"--accurate", "--trust-region"});
    const Report rt = last_report(t.out);
    ASSERT_TRUE(rt.found);
    ASSERT_EQ(rt.A.size(), rd.A.size());
    for (std::size_t k = 0; k < rd.A.size(); ++k) {
      const double a = (c.sign_free == static_cast<int>(k) + 1) ? std::fabs(rt.A[k]) : rt.A[k];
      EXPECT_LE(std::fabs(a - c.a_min[k]), 1.0E-8 * std::fabs(c.a_min[k]))
          << "A" << k + 1 << ": " << rt.A[k] << ", minimum " << c.a_min[k];
      EXPECT_LE(std::fabs(rt.A[k] - rd.A[k]), 2.0E-8 * std::fabs(rd.A[k]))
          << "A" << k + 1 << ": " << rt.A[k] << " and " << rd.A[k];
    }
    ++compared;
  }
  EXPECT_GE(compared, 5);
}

// The method is named in the input listing, after the convergence line of
// the console report and of the results file (menu 5 answer 7), and in the
// JSON line; without the option none of them mentions it.
TEST(TrustRegion, ListingReportsAndJsonSayWhichMethodWasUsed) {
  const ConvergenceCase& c = CONVERGENCE_CASES[0];
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    const std::string dir = testing::own_test_dir();
    std::vector<std::string> opts = {"--json", dir + "fits.jsonl"};
    if (on) opts.push_back("--trust-region");
    const double start[3] = {c.a_min[0], c.a_min[1], c.a_min[2]};
    const test::RunResult r = fit(c, start, opts, "", "7\n8\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contains(r.out, "    GENERAL METHOD WITH A TRUST REGION (--trust-region)\r\n"), on);
    EXPECT_EQ(contains(r.out, "    GENERAL METHOD WITH A TRUST REGION (--trust-region): "), on);
    const std::string f = test::read_file(dir + "DRKOUTF");
    EXPECT_EQ(contains(f, "    GENERAL METHOD WITH A TRUST REGION (--trust-region): "), on);
    const std::string j = test::read_file(dir + "fits.jsonl");
    EXPECT_EQ(contains(j, on ? "\"trust_region\":true" : "\"trust_region\":false"), true);
    EXPECT_EQ(contains(j, "\"trust_region_end\":\"") , on) << j.substr(0, 800);
    std::remove((dir + "fits.jsonl").c_str());
  }
}

// The general weighting re-weights with the default method: the option
// says so in one line and the fit is the default one, digit for digit.
TEST(TrustRegion, TheGeneralWeightingKeepsTheDefaultMethod) {
  const ConvergenceCase& c = CONVERGENCE_CASES[0];
  const std::string general = "5\n0 0.05\n0.01 0.02\n0 1\n";
  const test::RunResult t = fit(c, c.a_min, {"--trust-region"}, "", "", general);
  const test::RunResult d = fit(c, c.a_min, {}, "", "", general);
  const std::string note =
      "--trust-region: NOT WITH THE GENERAL WEIGHTING (MENU 3 ANSWER 5); THE DEFAULT GENERAL "
      "METHOD RE-WEIGHTS\r\n";
  const std::size_t at = t.out.find(note);
  ASSERT_NE(at, std::string::npos) << t.out.substr(t.out.size() - 3000);
  EXPECT_FALSE(contains(t.out, "GENERAL METHOD WITH A TRUST REGION (--trust-region): "));
  // Apart from the note and the listing's record, the same session.
  std::string rest = t.out;
  rest.erase(at, note.size());
  const std::string listed = "    GENERAL METHOD WITH A TRUST REGION (--trust-region)\r\n\r\n";
  const std::size_t l = rest.find(listed);
  ASSERT_NE(l, std::string::npos);
  rest.erase(l, listed.size());
  EXPECT_EQ(rest, d.out);
}

// A step into parameters where the model has no value is a rejected step
// with a smaller region, never the end of the fit: the saturating
// exponential from a rate ten times too large sends its first step to a
// negative rate, where exp(-A2*X) overflows.
TEST(TrustRegion, AStepWhereTheModelHasNoValueIsRejected) {
  const ConvergenceCase* c = nullptr;
  for (const ConvergenceCase& k : CONVERGENCE_CASES)
    if (std::string(k.name) == "saturation_rate_tenfold") c = &k;
  ASSERT_NE(c, nullptr);
  // Menu 1B answer 4 prints every trial step; the Deming steps are
  // skipped (answer 3) so that the first trial is the raw Gauss-Newton one.
  const test::RunResult r = fit(*c, c->start, {"--trust-region"}, "3\n3\n4\n6\n");
  EXPECT_TRUE(contains(r.out, "THE MODEL HAS NO VALUE THERE")) << r.out.substr(0, 4000);
  EXPECT_TRUE(contains(r.out, "** CONVERGENCE ACHIEVED IN"));
  const Report rep = last_report(r.out);
  ASSERT_TRUE(rep.found);
  EXPECT_LE(std::fabs(rep.S - c->s_min), 1.0E-6 * c->s_min);
  // The default method stops the fit on such a step.
  const test::RunResult d = fit(*c, c->start, {});
  EXPECT_TRUE(contains(d.out, "IS NOT FINITE AT X")) << d.out.substr(d.out.size() - 1500);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// One fit, one computation: the same digits on one worker and on several
// (the user model then runs on the pure kernels of each worker).
TEST(TrustRegionThreads, SameDigitsOnOneAndOnFourWorkers) {
  for (const ConvergenceCase& c : CONVERGENCE_CASES) {
    if (std::string(c.name) != "sigmoid_far" && std::string(c.name) != "thermistor_meyer") continue;
    SCOPED_TRACE(c.name);
    const test::RunResult one = fit(c, c.start, {"--trust-region", "--accurate"});
    const test::RunResult four =
        fit(c, c.start, {"--trust-region", "--accurate", "--threads", "4"});
    EXPECT_EQ(one.out, four.out);
  }
}

}  // namespace
}  // namespace drelk

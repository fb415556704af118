// Scratch that a fit leaves unfilled because it writes it before it reads
// it: filled with NaN first (fill_unfilled_with_nan), every fit gives the
// very doubles and the very text it gives on scratch as it comes. A read
// of an entry before its write would carry the NaN into S, the steps and
// the parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "util/array1.h"

namespace drelk {
namespace {

// Compares the bytes, not the values: 0.0 and -0.0 count as different, while two NaNs with the
// same bits count as equal. The sizes are checked first so that memcmp never reads past the
// shorter vector, and empty vectors skip it because their data() may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What differs between two results of the same request ("" when nothing).
std::string difference(const FitResult& a, const FitResult& b) {
  // The checks run in order and the first group that differs names the result, so a changed status
  // or message hides whatever differs after it.
  if (a.status != b.status || a.message != b.message) return "status";
  if (!same_bits(a.params, b.params) || !same_bits(a.sd, b.sd) || !same_bits(a.rsd, b.rsd))
    return "parameters";
  for (std::size_t i = 0; i < a.covariance.size() && i < b.covariance.size(); ++i)
    if (!same_bits(a.covariance[i], b.covariance[i])) return "covariance";
  if (!same_bits(a.s, b.s) || !same_bits(a.s_x, b.s_x) || !same_bits(a.s_y, b.s_y) ||
      !same_bits(a.sf, b.sf) || a.iterations != b.iterations)
    return "statistics";
  if (!same_bits(a.x_adjusted, b.x_adjusted) || !same_bits(a.y_calc, b.y_calc) ||
      !same_bits(a.composite, b.composite))
    return "observations";
  if (a.warnings.size() != b.warnings.size()) return "warnings";
  if (a.lines.size() != b.lines.size()) return "lines";
  for (std::size_t k = 0; k < a.lines.size(); ++k)
    if (!same_bits(a.lines[k].slope, b.lines[k].slope)) return "lines";
  if (a.minima.size() != b.minima.size()) return "minima";
  // The message text is compared whole. This has substance only because each request below turns
  // messages on.
  if (a.messages != b.messages) return "messages";
  return {};
}

// A straight line of 20 points with errors in both variables.
FitRequest line() {
  FitRequest q;
  for (int i = 0; i < 20; ++i) {
    // The remainder runs from 0 to 10, so noise lies between -1 and 1 and repeats exactly on every
    // run. For i = 0 it is -1, giving x = 1.0 and y = 0.7 + 1.3 - 0.05 = 1.95.
    const double noise = ((i * 7) % 11 - 5) / 5.0;
    q.x.push_back(1.0 + 0.5 * i);
    q.y.push_back(0.7 + 1.3 * q.x.back() + 0.05 * noise);
  }
  q.model = Model::builtin(1, 2);
  q.start = {0.5, 1.0};
  q.weighting.kind = WeightingKind::Constant;
  q.weighting.sigma_x = 0.02;
  q.weighting.sigma_y = 0.05;
  // The test asserts that the messages are not empty, so a request without this would stop it.
  q.method.messages = true;
  return q;
}

// Michaelis-Menten rates with standard deviations per point.
FitRequest michaelis() {
  FitRequest q;
  const double S[] = {0.1, 0.2, 0.4, 0.6, 0.9, 1.3, 1.9, 2.8, 4.0, 6.0};
  const double u[] = {0.3, -0.5, 0.8, -0.2, -0.7, 0.4, 0.1, -0.9, 0.6, -0.3};
  for (int i = 0; i < 10; ++i) {
    const double sx = 0.02 * S[i] + 0.005;
    // The index shifted by 3 gives x a different error from y at the same point. For i = 0, sx is
    // 0.007 and u[3] is -0.2, so x = 0.1 - 0.0007 = 0.0993.
    q.x.push_back(S[i] + 0.5 * u[(i + 3) % 10] * sx);
    q.y.push_back(2.5 * S[i] / (0.8 + S[i]) + u[i] * 0.03);
    q.sx.push_back(sx);
    q.sy.push_back(0.03);
  }
  q.model = Model::expression("Vmax*X/(Km+X)", {"Vmax", "Km"});
  q.start = {2.0, 1.0};
  q.method.messages = true;
  return q;
}

// A sum of two exponentials (a built-in function whose sums share their
// exponentials).
FitRequest decay() {
  FitRequest q;
  for (int i = 0; i < 30; ++i) {
    const double t = 0.2 * (i + 1);
    q.x.push_back(t);
    // The last term is a repeatable error between -0.009 and 0.009; at i = 0 it is -0.009.
    q.y.push_back(3 * std::exp(-0.5 * t) + std::exp(-0.05 * t) + 0.003 * (((i * 5) % 7) - 3));
  }
  q.model = Model::builtin(2, 4);
  // Each start value is 10 % above the value the data are made from: 3, 0.5, 1 and 0.05.
  q.start = {3.3, 0.55, 1.1, 0.055};
  q.weighting.kind = WeightingKind::Constant;
  q.weighting.sigma_x = 0.01;
  q.weighting.sigma_y = 0.003;
  q.method.messages = true;
  return q;
}

TEST(Scratch, UnfilledScratchFilledWithNaNGivesTheSameFits) {
  const auto classic = [](FitRequest& q) { q.method.algorithm = Method::Algorithm::Classic; };
  struct Case {
    const char* what;
    std::function<FitRequest()> make;
  };
  const Case cases[] = {
      {"line, trust region", line},
      {"line, classic",
       [&] {
         FitRequest q = line();
         classic(q);
         q.method.print_deming = true;
         q.method.print_iterations = true;
         return q;
       }},
      {"line and the straight lines",
       [] {
         FitRequest q = line();
         q.method.solution = 3;
         return q;
       }},
      {"expression, trust region", michaelis},
      {"expression, classic, accurate",
       [&] {
         FitRequest q = michaelis();
         classic(q);
         q.method.accurate = true;
         return q;
       }},
      {"expression, a parameter fixed",
       [] {
         FitRequest q = michaelis();
         // Km stays at its start value of 1.0, although the data are made with 0.8, so Vmax alone
         // is fitted.
         q.fixed = {"Km"};
         return q;
       }},
      {"expression, general weighting",
       [] {
         FitRequest q = michaelis();
         // The standard deviations per point are dropped, so the request describes its errors by
         // the general weighting constants alone.
         q.sx.clear();
         q.sy.clear();
         q.weighting.kind = WeightingKind::General;
         q.weighting.uy = 0.02;
         q.weighting.px = 0.01;
         q.weighting.py = 0.02;
         q.weighting.xiy = 1;
         return q;
       }},
      {"expression, 5 starts",
       [] {
         FitRequest q = michaelis();
         q.method.starts = 5;
         return q;
       }},
      {"two exponentials, classic",
       [&] {
         FitRequest q = decay();
         classic(q);
         return q;
       }},
      {"two exponentials, 2 threads",
       [] {
         FitRequest q = decay();
         q.method.threads = 2;
         return q;
       }},
  };
  for (const Case& c : cases) {
    // One constant request serves both fits, leaving the NaN fill as the one thing that differs
    // between them.
    const FitRequest q = c.make();
    const FitResult as_comes = fit(q);
    // Both assertions come before the flag is set, so a failure here leaves the test with the flag
    // still off.
    ASSERT_EQ(as_comes.status, Status::converged) << c.what << ": " << as_comes.message;
    ASSERT_FALSE(as_comes.messages.empty()) << c.what;
    fill_unfilled_with_nan = true;
    const FitResult nan = fit(q);
    // The flag outlives the call to fit, so it is cleared at once; otherwise the next case's
    // reference fit would also run on NaN-filled scratch.
    fill_unfilled_with_nan = false;
    EXPECT_EQ(difference(nan, as_comes), "") << c.what;
  }
}

}  // namespace
}  // namespace drelk

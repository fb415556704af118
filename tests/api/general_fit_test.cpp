// The library fit of the general engine's requests: check() names the
// faulty field, fit() routes every request with a general field to the
// engine and reads its summary into the result.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "drelk/fit.h"
#include "solver/classic_problems.h"
#include "solver/references.h"

namespace drelk {
namespace {

using solver::testing::LambdaModel;

// Builds the straight-line model with analytic derivatives, one response of one x. A new object is
// made at each call, so two requests built separately share no model, while copies of one request
// hold the same pointer.
std::shared_ptr<LambdaModel> line() {
  auto m = std::make_shared<LambdaModel>(
      1, 1,
      [](const double* B, const double* u, double* o) {
        o[0] = B[0] + B[1] * u[0];
        return true;
      },
      [](const double* B, const double* u, double* jb, double* ju) {
        // Either Jacobian may be left out by passing null, so both are tested before writing. For
        // one response, jb holds one row with the derivatives by B[0] and B[1], and ju the one
        // derivative by x, which is the slope.
        if (jb) {
          jb[0] = 1;
          jb[1] = u[0];
        }
        if (ju) ju[0] = B[1];
      });
  // The parameter count is set apart from the constructor's arguments and must match the two
  // entries of B read above and the two names and starts of the request.
  m->p = 2;
  return m;
}

// York's line as a request: sigmas from York's weights and rxy.
FitRequest york_request() {
  FitRequest q;
  q.x = {0.0, 0.9, 1.8, 2.6, 3.3, 4.4, 5.2, 6.1, 6.5, 7.4};
  q.y = {5.9, 5.4, 4.4, 4.6, 3.5, 3.7, 2.8, 2.8, 2.4, 1.5};
  const double wx[] = {1000., 1000., 500., 800., 200., 80., 60., 20., 1.8, 1.};
  const double wy[] = {1., 1.8, 4., 8., 20., 20., 70., 70., 100., 500.};
  // A weight is the inverse square of a standard deviation: the first x weight, 1000, gives a
  // sigma of about 0.0316, and the last, 1, gives 1.
  for (int i = 0; i < 10; ++i) {
    q.sx.push_back(1 / std::sqrt(wx[i]));
    q.sy.push_back(1 / std::sqrt(wy[i]));
  }
  q.rxy = {0.0, 0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8, 0.9};
  q.model.function = 0;
  q.model.names = {"a", "b"};
  q.model.custom = line();
  // Starts follow the order of the names: a = 6, b = -0.5.
  q.start = {6.0, -0.5};
  return q;
}

TEST(GeneralFit, YorksLineWithCorrelationsThroughTheRequest) {
  const FitRequest q = york_request();
  EXPECT_EQ(check(q), "");
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_EQ(r.method, drelk::MethodRun::engine);
  // Finding the word at position 0 is a prefix test, so text after "converged" may vary.
  EXPECT_EQ(r.end_reason.rfind("converged", 0), 0u) << r.end_reason;
  for (int j = 0; j < 2; ++j) {
    // The tolerance is relative. The absolute value keeps it positive for a negative parameter,
    // since a negative tolerance could not be met.
    EXPECT_NEAR(r.params[j], solver::testing::ref::york2004_b[j],
                1e-10 * std::fabs(solver::testing::ref::york2004_b[j]));
    EXPECT_NEAR(r.sd[j], solver::testing::ref::york_sd[j], 1e-3 * solver::testing::ref::york_sd[j]);
    EXPECT_NEAR(std::sqrt(r.covariance_unscaled[j][j]), solver::testing::ref::york2004_se[j],
                1e-6 * solver::testing::ref::york2004_se[j]);
  }
  // Ten observations less two free parameters.
  EXPECT_EQ(r.dof, 8);
  // The sizes are asserted, not just expected, because the loop below would read past the end of a
  // shorter vector.
  ASSERT_EQ(r.adjusted_x.size(), 10u);
  ASSERT_EQ(r.delta.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    // Fixes the sign of delta: adjusted less observed. The next check puts each adjusted point on
    // the fitted line.
    EXPECT_DOUBLE_EQ(r.adjusted_x[i] - q.x[i], r.delta[i]);
    EXPECT_NEAR(r.adjusted_y[i], r.params[0] + r.params[1] * r.adjusted_x[i], 1e-12);
  }
  EXPECT_EQ(r.value("b"), r.params[1]);
}

// The same observations as weights or as standard deviations, and a
// zero standard deviation of x as an exact x: the same fits.
TEST(GeneralFit, WeightsStandardDeviationsAndExactX) {
  const FitRequest s = york_request();
  FitRequest w = s;
  // The sigmas are emptied so that the copy carries its errors as weights alone; rxy stays, as it
  // applies to both forms.
  w.sx.clear();
  w.sy.clear();
  for (std::size_t i = 0; i < s.x.size(); ++i) {
    // Undoes york_request's conversion, so 0.0316 gives 1000 again but only to rounding; the two
    // fits are therefore compared to 1e-12 and not for equality.
    w.wx.push_back(1 / (s.sx[i] * s.sx[i]));
    w.wy.push_back(1 / (s.sy[i] * s.sy[i]));
  }
  const FitResult a = fit(s), b = fit(w);
  ASSERT_EQ(a.status, drelk::Status::converged) << a.message;
  ASSERT_EQ(b.status, drelk::Status::converged) << b.message;
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(a.params[j], b.params[j], 1e-12 * std::fabs(a.params[j]));

  FitRequest z = s, f = s;
  // The correlations go from both copies, because a correlation with an x that has no error has no
  // meaning.
  z.rxy.clear();
  f.rxy.clear();
  z.sx[4] = 0.0;                    // exact by a zero standard deviation
  f.fixed_x.assign(s.x.size(), 0);  // exact by fixed_x
  // Here sx[4] keeps its nonzero value, about 0.0707, and the flag alone holds the x; the other
  // nine flags are 0 and leave theirs free.
  f.fixed_x[4] = 1;
  const FitResult c = fit(z), d = fit(f);
  ASSERT_EQ(c.status, drelk::Status::converged) << c.message;
  ASSERT_EQ(d.status, drelk::Status::converged) << d.message;
  // Exactly zero, without a tolerance: a held x must not move at all.
  EXPECT_EQ(c.delta[4], 0.0);
  // (The same minimum, reached by paths that differ in the weight of the
  // exact x, which plays no part in the distance: within the engine's
  // convergence.)
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(c.params[j], d.params[j], 1e-10 * std::fabs(d.params[j]));
}

// A bound active at the end: reported, its SD 0, a warning says so.
TEST(GeneralFit, ActiveBoundIsReported) {
  solver::testing::Classic k = solver::testing::growth_bounded();
  FitRequest q;
  q.x = k.problem.x;
  q.y = k.problem.y;
  for (std::size_t i = 0; i < q.x.size(); ++i) {
    q.sx.push_back(1 / std::sqrt(k.problem.wx[i]));
    q.sy.push_back(1 / std::sqrt(k.problem.wy[i]));
  }
  q.model.function = 0;
  q.model.names = {"A", "k"};
  q.model.custom = k.model;
  q.start = {1.0, 0.5};
  // The infinite lower limit leaves that side open. The start of k, 0.5, must lie below 0.9, since
  // check() refuses a start outside its bounds.
  q.bounds = {Bound{"k", -INFINITY, 0.9}};
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  // The flags are indexed by parameter in the order of the names, so 1 is k; the next line makes
  // sure that no other limit is reported.
  EXPECT_TRUE(r.at_upper[1]);
  EXPECT_FALSE(r.at_lower[1] || r.at_lower[0] || r.at_upper[0]);
  EXPECT_EQ(r.sd[1], 0.0);
  EXPECT_NEAR(r.params[0], solver::testing::ref::growth_bounded_b[0], 1e-8 * r.params[0]);
  EXPECT_NEAR(r.sd[0], solver::testing::ref::growth_bounded_sd[0], 1e-3 * r.sd[0]);
  // Asserted first because the next line reads element 0.
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].check, "bound");
}

// Several responses with per-observation covariances of y: the same fit
// as the engine's with the inverse covariances as its weights.
TEST(GeneralFit, CovariancesOfYAreInvertedIntoWeights) {
  solver::testing::Classic k = solver::testing::plane2();
  FitRequest q;
  const std::size_t n = k.problem.n;
  q.x_columns.assign(2, std::vector<double>(n));
  q.y_columns.assign(2, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 2; ++c) {
      // The problem stores its values observation by observation, the request column by column:
      // observation 3, column 1 is read from index 7 and goes to x_columns[1][3].
      q.x_columns[c][i] = k.problem.x[i * 2 + c];
      q.y_columns[c][i] = k.problem.y[i * 2 + c];
    }
  q.sx_columns.assign(2, std::vector<double>(n, 0.01));
  // One 2x2 matrix per observation, with variances 0.0025 on the diagonal; its inverse has weights
  // of 400 there and zeros elsewhere.
  q.cov_y.assign(n, {0.05 * 0.05, 0.0, 0.0, 0.05 * 0.05});
  q.model.function = 0;
  q.model.names = {"b0", "b1", "b2", "b3", "b4", "b5"};
  q.model.custom = k.model;
  q.start = k.problem.start;
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  EXPECT_EQ(r.m, 2);
  EXPECT_EQ(r.q, 2);
  for (int j = 0; j < 6; ++j)
    EXPECT_NEAR(r.params[j], solver::testing::ref::plane2_b[j], 1e-8 * std::fabs(solver::testing::ref::plane2_b[j]));
  // The adjusted values come back in one flat vector with an entry for each observation and
  // column.
  EXPECT_EQ(r.adjusted_x.size(), 2 * n);
  EXPECT_EQ(r.epsilon.size(), 2 * n);
}

// Correlated x errors and correlated y errors as covariance matrices.
TEST(GeneralFit, CorrelatedCovariancesOfXAndY) {
  solver::testing::Classic k = solver::testing::plane2();
  FitRequest q;
  const std::size_t n = k.problem.n;
  q.x_columns.assign(2, std::vector<double>(n));
  q.y_columns.assign(2, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 2; ++c) {
      q.x_columns[c][i] = k.problem.x[i * 2 + c];
      q.y_columns[c][i] = k.problem.y[i * 2 + c];
    }
  const double vx = 0.01 * 0.01, vy = 0.05 * 0.05;
  // Off-diagonal entries are the correlation times the variance, as both columns share one
  // variance. With 0.5 the determinant is 0.75 vx squared and with -0.3 it is 0.91 vy squared, so
  // both matrices are positive definite.
  q.cov_x.assign(n, {vx, 0.5 * vx, 0.5 * vx, vx});
  q.cov_y.assign(n, {vy, -0.3 * vy, -0.3 * vy, vy});
  q.model.function = 0;
  q.model.names = {"b0", "b1", "b2", "b3", "b4", "b5"};
  q.model.custom = k.model;
  q.start = k.problem.start;
  const FitResult r = fit(q);
  ASSERT_EQ(r.status, drelk::Status::converged) << r.message;
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(r.params[j], solver::testing::ref::plane2_correlated_b[j],
                1e-8 * std::fabs(solver::testing::ref::plane2_correlated_b[j]));
    EXPECT_NEAR(r.sd[j], solver::testing::ref::plane2_correlated_sd[j], 1e-3 * solver::testing::ref::plane2_correlated_sd[j]);
  }
  EXPECT_NEAR(r.s, solver::testing::ref::plane2_correlated_s, 1e-9 * r.s);
}

// method.threads runs the engine on the process's pool: the same digits.
TEST(GeneralFit, ThreadsGiveTheSameDigits) {
  FitRequest q = york_request();
  // 400 observations: York's ten, shifted along the line forty times.
  const FitRequest one = q;
  // Starts at 1 because q already holds the unshifted ten; 39 copies add 390. The loop reads from
  // the copy, as q's own vectors grow meanwhile. Each shift of 8 in x and -4 in y follows a slope
  // of -0.5: (0, 5.9) becomes (8, 1.9).
  for (int r = 1; r < 40; ++r)
    for (std::size_t i = 0; i < one.x.size(); ++i) {
      q.x.push_back(one.x[i] + 8.0 * r);
      q.y.push_back(one.y[i] - 4.0 * r);
      q.sx.push_back(one.sx[i]);
      q.sy.push_back(one.sy[i]);
      q.rxy.push_back(one.rxy[i]);
    }
  const FitResult a = fit(q);
  q.method.threads = 4;
  const FitResult b = fit(q);
  ASSERT_EQ(a.status, drelk::Status::converged) << a.message;
  ASSERT_EQ(b.status, drelk::Status::converged) << b.message;
  for (int j = 0; j < 2; ++j) {
    // Compared for equality on purpose: a sum whose order depended on the threads could differ in
    // its last digits and would fail here.
    EXPECT_EQ(a.params[j], b.params[j]);
    EXPECT_EQ(a.sd[j], b.sd[j]);
  }
  EXPECT_EQ(a.s, b.s);
  EXPECT_EQ(a.adjusted_x, b.adjusted_x);
}

// A request without a general field is not the engine's.
TEST(GeneralFit, DialogueRequestsStayWithTheDialoguesMethods) {
  FitRequest q;
  q.x = {1, 2, 3, 4, 5};
  q.y = {2.1, 3.9, 6.2, 7.8, 10.1};
  q.model = Model::builtin(1, 2);
  q.weighting.kind = WeightingKind::None;
  EXPECT_EQ(check(q), "");
  // The library's default: the trust-region method of the dialogue's
  // engine; the classic method on request.
  const FitResult r = fit(q);
  // The method reported shows which route the request took, which a converged status alone would
  // not.
  EXPECT_EQ(r.method, drelk::MethodRun::trust_region);
  EXPECT_EQ(r.status, drelk::Status::converged) << r.message;
  q.method.algorithm = Method::Algorithm::Classic;
  const FitResult c = fit(q);
  EXPECT_EQ(c.method, drelk::MethodRun::deming_general);
  EXPECT_EQ(c.status, drelk::Status::converged) << c.message;
}

// The refused requests, each naming its field; fit() gives "invalid" with
// the same words.
struct Refusal {
  const char* what;
  // Edits a valid request in place. A plain function pointer is enough because the lambdas in the
  // table capture nothing.
  void (*spoil)(FitRequest&);
  const char* starts;
};

// The test library finds this by argument-dependent lookup, so it must stay in the namespace of
// Refusal; a failure then prints the label instead of raw bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.what; }

class RequestRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(RequestRefusal, NamesTheField) {
  // Each case starts from a fresh valid request, so the fault put in by spoil is the one that
  // check() has to name.
  FitRequest q = york_request();
  GetParam().spoil(q);
  const std::string e = check(q);
  // A prefix test again; an empty answer, meaning that the request was accepted, fails it too.
  EXPECT_EQ(e.rfind(GetParam().starts, 0), 0u) << e;
  const FitResult r = fit(q);
  EXPECT_EQ(r.status, drelk::Status::invalid);
  EXPECT_EQ(r.message, e);
}

// Indices in the expected messages count from 0. A case that gives data or errors in another form
// first clears the fields it replaces, so that the intended fault is what gets reported.
const Refusal kRefusals[] = {
    {"y shorter than x", [](FitRequest& q) { q.y.pop_back(); }, "y: 9 values for 10 observations"},
    {"x columns of different lengths",
     [](FitRequest& q) {
       q.rxy.clear();
       q.sx.clear();
       q.x_columns = {q.x, q.x};
       q.x_columns[1].pop_back();
       // Cleared last, since the columns are copied from it.
       q.x.clear();
     },
     "x_columns[1]: 9 values"},
    {"|r| = 1", [](FitRequest& q) { q.rxy[4] = 1.0; }, "rxy[4]: |r| must be below 1"},
    {"|r| > 1", [](FitRequest& q) { q.rxy[2] = -1.5; }, "rxy[2]: |r| must be below 1"},
    {"rxy of another length", [](FitRequest& q) { q.rxy.pop_back(); }, "rxy: 9 values"},
    {"a covariance not positive definite",
     [](FitRequest& q) {
       q.rxy.clear();
       q.sy.clear();
       // With one response each covariance is a 1x1 matrix, a single variance; a negative one in
       // observation 3 cannot be positive definite.
       q.cov_y.assign(10, {1.0});
       q.cov_y[3] = {-1.0};
     },
     "cov_y[3]: not positive definite"},
    {"a 2x2 covariance not positive definite",
     [](FitRequest& q) {
       q.rxy.clear();
       q.sx.clear();
       q.cov_x.assign(10, {1.0});
       q.cov_x[7] = {1.0, 2.0, 2.0, 1.0};
     },
     "cov_x[7]: 1 values needed"},
    {"lower above upper", [](FitRequest& q) { q.bounds = {Bound{"b", 1.0, -1.0}}; },
     "bounds: b has lower 1 above upper -1"},
    {"a start outside its bounds", [](FitRequest& q) { q.bounds = {Bound{"a", 0.0, 5.0}}; },
     "start: a = 6 lies outside its bounds [0, 5]"},
    {"a bound of no parameter", [](FitRequest& q) { q.bounds = {Bound{"c", 0.0, 5.0}}; },
     "bounds: no parameter named c"},
    {"a zero standard deviation of y", [](FitRequest& q) { q.sy[1] = 0.0; }, "sy[1]: a standard deviation of y"},
    {"start of another length", [](FitRequest& q) { q.start.pop_back(); }, "start: 2 values needed"},
    {"fixed_x of another length", [](FitRequest& q) { q.fixed_x = {1, 0}; }, "fixed_x: 10 or 10 values needed"},
    {"expressions for another count of responses",
     [](FitRequest& q) {
       // The custom model is removed so that the expressions define the model; two of them do not
       // fit the single y column.
       q.model.custom = nullptr;
       q.model.exprs = {"a+b*X", "a-b*X"};
     },
     "model.exprs: 1 expressions needed"},
    {"several starts", [](FitRequest& q) { q.method.starts = 5; }, "method.starts:"},
};

INSTANTIATE_TEST_SUITE_P(GeneralFit, RequestRefusal, ::testing::ValuesIn(kRefusals));

}  // namespace
}  // namespace drelk

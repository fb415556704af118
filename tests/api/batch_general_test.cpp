// drelk batch's keys of the general engine: lists of lists for several x
// or y values per observation, rxy and fix-x arrays, bounds as a string
// or an object, implicit models; the request each builds, and each fault
// in words.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "batch/request.h"

namespace drelk::batch {
namespace {

// Each test hands a JSON line to request_from_json and compares the BatchRequest it gets back; no
// fit is run. The line's keys end up as fields of the request's fit member, and an empty error
// means that the line was accepted. Accepted lines assert that first and then read the fields,
// while refused lines are judged by the error text alone. The tests share no state, so their order
// does not matter, but one of them reads data files from the source tree.
TEST(BatchGeneral, ListsOfListsAreColumns) {
  const BatchRequest r = request_from_json(
      R"({"id": 3, "x": [[1, 5], [2, 6], [3, 7]], "y": [[1.5, 0], [2.5, 1], [3.5, 0]],)"
      R"( "sx": [[0.1, 0.2], [0.1, 0.2], [0.1, 0.2]], "sy": [[0.3, 0.4], [0.3, 0.4], [0.3, 0.4]],)"
      R"( "model": "p0 + p1*X1; q0*X2", "start": {"p0": 1, "p1": 2, "q0": 3},)"
      R"( "bounds": {"p1": [0, null], "q0": [-1, 5]}})");
  // A refused line ends the test here with its message shown, before the vectors below are
  // indexed.
  ASSERT_EQ(r.error, "");
  const FitRequest& q = r.fit;
  EXPECT_EQ(r.id_json, "3");
  ASSERT_EQ(q.x_columns.size(), 2u);
  EXPECT_EQ(q.x_columns[0], (std::vector<double>{1, 2, 3}));
  // Entry j of each inner list goes to column j, so the second values of [1, 5], [2, 6] and [3, 7]
  // become 5, 6, 7.
  EXPECT_EQ(q.x_columns[1], (std::vector<double>{5, 6, 7}));
  ASSERT_EQ(q.y_columns.size(), 2u);
  EXPECT_EQ(q.y_columns[1], (std::vector<double>{0, 1, 0}));
  EXPECT_EQ(q.sx_columns[1], (std::vector<double>{.2, .2, .2}));
  EXPECT_EQ(q.sy_columns[0], (std::vector<double>{.3, .3, .3}));
  // The text is cut at the semicolon and the blank after it is dropped, which leaves one
  // expression per response.
  EXPECT_EQ(q.model.exprs, (std::vector<std::string>{"p0 + p1*X1", "q0*X2"}));
  // Starting values are held by position without their names, here for p0, p1 and q0.
  EXPECT_EQ(q.start, (std::vector<double>{1, 2, 3}));
  // Just the bounded parameters have an entry: three parameters, but p0 has no bounds, so two
  // remain. Each entry therefore carries its name.
  ASSERT_EQ(q.bounds.size(), 2u);
  EXPECT_EQ(q.bounds[0].name, "p1");
  EXPECT_EQ(q.bounds[0].lower, 0.0);
  // A null limit is stored as an infinite number; isinf does not check its sign.
  EXPECT_TRUE(std::isinf(q.bounds[0].upper));
  EXPECT_EQ(q.bounds[1].lower, -1.0);
  EXPECT_EQ(q.bounds[1].upper, 5.0);
  // The line has no key for threads, so this is the value a request gets by itself.
  EXPECT_EQ(q.method.threads, 1);
}

// Each block builds its own request, so a failed assertion in one also skips the blocks after it.
TEST(BatchGeneral, YorkImplicitAndFixedX) {
  {
    const BatchRequest r = request_from_json(
        R"({"x": [0, 0.9, 1.8], "y": [5.9, 5.4, 4.4], "wx": [1000, 1000, 500],)"
        R"( "wy": [1, 1.8, 4], "rxy": [0, 0.1, -0.2], "fix-x": [0, 1, 0],)"
        R"( "model": "a + b*X", "start": {"a": 6, "b": -0.5}})");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.fit.rxy, (std::vector<double>{0, 0.1, -0.2}));
    // One flag per observation; the 1 belongs to the second, x = 0.9.
    EXPECT_EQ(r.fit.fixed_x, (std::vector<std::uint8_t>{0, 1, 0}));
    EXPECT_EQ(r.fit.wy, (std::vector<double>{1, 1.8, 4}));
    EXPECT_EQ(r.fit.model.expr, "a + b*X");
  }
  {
    // A plain request with bounds given as the flag's string, and one
    // with an implicit model.
    const BatchRequest r = request_from_json(
        R"({"x": [1, 2, 3], "y": [2, 4, 6], "weights": "none", "model": "k*X",)"
        R"( "start": {"k": 1}, "bounds": "k=0:"})");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.fit.bounds.size(), 1u);
    // In the string form the limit before the colon is the lower one, so "k=0:" gives 0 and names
    // no upper limit.
    EXPECT_EQ(r.fit.bounds[0].lower, 0.0);
    const BatchRequest e = request_from_json(
        R"({"x": [1, 2, 3], "y": [2, 4, 6], "weights": "none", "implicit": "X^2 + Y^2 - R^2",)"
        R"( "start": {"R": 1}})");
    ASSERT_EQ(e.error, "");
    EXPECT_TRUE(e.fit.model.implicit);
    // The implicit expression is read from exprs even when it is alone, whereas the single
    // explicit model above is read from expr.
    EXPECT_EQ(e.fit.model.exprs, (std::vector<std::string>{"X^2 + Y^2 - R^2"}));
  }
  {
    // fix-x per observation and x variable.
    const BatchRequest r = request_from_json(
        R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "weights": "none", "fix-x": [[1, 0], [0, 1]],)"
        R"( "model": "a*X1 + X2", "start": {"a": 1}})");
    ASSERT_EQ(r.error, "");
    // The flags of two observations with two x variables share one flat vector of 2 * 2 = 4
    // entries, unlike the x values, which are split into columns.
    EXPECT_EQ(r.fit.fixed_x, (std::vector<std::uint8_t>{1, 0, 0, 1}));
  }
}

// With a file, the keys name its columns, several separated by commas.
TEST(BatchGeneral, ColumnsOfAFile) {
  const std::string file = std::string(DRELK_SOURCE_DIR) + "/tests/fitcli/general/york.dat";
  // The path is pasted into the JSON text unescaped, so the source directory's name must hold no
  // quote or backslash.
  const BatchRequest r = request_from_json(
      R"({"file": ")" + file +
      R"(", "x": "x", "y": "y", "wx": "wx", "wy": "wy", "rxy": "r", "model": "a + b*X",)"
      R"( "start": {"a": 6, "b": -0.5}})");
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.fit.rxy.size(), 10u);
  EXPECT_EQ(r.fit.rxy[9], 0.9);
  EXPECT_EQ(r.fit.data_file, file);
  const std::string plane = std::string(DRELK_SOURCE_DIR) + "/tests/fitcli/general/plane.dat";
  const BatchRequest p = request_from_json(
      R"({"file": ")" + plane +
      R"(", "x": "u,v", "y": "f,g", "sx": "su,sv", "sy": "sf,sg",)"
      R"( "model": "b0 + b1*X1; c0 + c1*X2", "start": {"b0": 1, "b1": 1, "c0": 1, "c1": 1}})");
  ASSERT_EQ(p.error, "");
  // "u,v" names two columns and so gives two x variables; "sf,sg" likewise gives one deviation
  // column for each of the responses f and g.
  EXPECT_EQ(p.fit.x_columns.size(), 2u);
  EXPECT_EQ(p.fit.sy_columns.size(), 2u);
}

// Covariance matrices per observation: lists of lists of lists (or each
// matrix as its values row by row).
TEST(BatchGeneral, CovarianceMatrices) {
  const BatchRequest r = request_from_json(
      R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "cov-x": [[[1, 0.5], [0.5, 2]], [1, 0.1, 0.1, 3]],)"
      R"( "sy": [0.1, 0.2], "model": "a*X1 + X2", "start": {"a": 1}})");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.fit.cov_x.size(), 2u);
  // The nested matrix is flattened to the same four-value layout as the second one, which was
  // given flat, so both forms can be mixed in one list.
  EXPECT_EQ(r.fit.cov_x[0], (std::vector<double>{1, 0.5, 0.5, 2}));
  EXPECT_EQ(r.fit.cov_x[1], (std::vector<double>{1, 0.1, 0.1, 3}));
  EXPECT_EQ(r.fit.sy, (std::vector<double>{0.1, 0.2}));
  const BatchRequest e = request_from_json(
      R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "cov-x": [[1, 0.5, 0.5], [1, 0.1, 0.1]],)"
      R"( "sy": [0.1, 0.2], "model": "a*X1 + X2", "start": {"a": 1}})");
  // Two x variables need 2 * 2 = 4 values per matrix. Three are refused, not completed by
  // symmetry.
  EXPECT_EQ(e.error, "cov-x: 3 values per observation for 2 x variables: a 2 x 2 matrix each");
}

TEST(BatchGeneral, FaultsInWords) {
  struct Case {
    const char* line;
    const char* error;
  };
  // Positions in the messages count from 0: in the first case x[1] is the second observation, [2],
  // which has one value where [1, 5] has two. A flat sx is not spread over two x variables but
  // refused.
  const Case cases[] = {
      {R"({"x": [[1, 5], [2]], "y": [1, 2], "weights": "none", "model": "a*X1", "start": {"a": 1}})",
       "x[1] holds 1 value, 2 expected"},
      {R"({"x": [[1, 5], [2, 6]], "y": [1, 2, 3], "weights": "none", "model": "a*X1", "start": {"a": 1}})",
       "y holds 3 observations and x 2: every array needs one entry per observation"},
      {R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "sx": [0.1, 0.1], "sy": [1, 1], "model": "a*X1",)"
       R"( "start": {"a": 1}})",
       "sx: 1 value per observation, 2 expected"},
      {R"({"x": [[1, 5], [2, "a"]], "y": [1, 2], "weights": "none", "model": "a*X1", "start": {"a": 1}})",
       "x[1]: a number was expected, not \"a\""},
      {R"({"x": [[1, 5], 2], "y": [1, 2], "weights": "none", "model": "a*X1", "start": {"a": 1}})",
       "x[1]: every entry a list of numbers, or every one a number"},
      {R"({"x": [1, 2], "y": [1, 2], "weights": "none", "rxy": [0, 0.5], "model": "a*X",)"
       R"( "start": {"a": 1}, "bounds": {"a": [0]}})",
       "bounds: a needs [lower, upper] (null for no bound), not [0]"},
      {R"({"x": [1, 2], "y": [1, 2], "weights": "none", "rxy": [0, 0.5], "model": "a*X",)"
       R"( "start": {"a": 1}, "bounds": {"a": ["0", 1]}})",
       "bounds: a needs [lower, upper] of numbers or null, not \"0\""},
      {R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "weights": "none", "fix-x": [[1, 0, 1], [0, 1, 1]],)"
       R"( "model": "a*X1", "start": {"a": 1}})",
       "fix-x: 3 values per observation for 2 x variables: one per observation (every x of it) "
       "or one per x variable"},
      {R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "weights": "none", "json": "out.jsonl",)"
       R"( "model": "a*X1", "start": {"a": 1}})",
       "--json: a request writes no file of its own; the batch writes one line per request"},
      {R"({"x": [[1, 5], [2, 6]], "y": [1, 2], "weights": "none", "model": "a*X1; b*X2",)"
       R"( "start": {"a": 1, "b": 1}})",
       "--model: 2 expressions for 1 response (--y y): one expression per response, separated "
       "by ';'"},
  };
  for (const Case& c : cases) {
    const BatchRequest r = request_from_json(c.line);
    // The whole message is compared, so a change of wording must be made here too. A line that is
    // accepted by mistake fails as well, since its error is empty, and the loop goes on to the
    // remaining cases.
    EXPECT_EQ(r.error, c.error) << c.line;
  }
}

}  // namespace
}  // namespace drelk::batch

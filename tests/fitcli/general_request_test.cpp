// The general engine's flags of drelk fit: the request's general fields
// they build from a data table, and every fault naming its flag.
#include "fitcli/general_request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fitcli/command.h"

namespace drelk::fitcli {
namespace {

// "a b 'c d' e" -> a, b, "c d", e: the words of a command line, single
// quotes holding blanks.
std::vector<std::string> words(const std::string& s) {
  // Splits on the blank character alone, and quotes cannot be escaped. A quote left open keeps
  // every later blank in the word, up to the end of the string.
  std::vector<std::string> v;
  std::string w;
  // `any` records that a word has begun, which `w.empty()` could not tell for a quoted empty word.
  // With it, `--rxy '' --start K=1` keeps an empty word after `--rxy`; without it the word after
  // `--rxy` would be `--start`.
  bool quoted = false, any = false;
  for (char c : s) {
    // The quote itself is dropped and does not end the word, so quoted and unquoted text that
    // touch become one word: `a'b c'd` gives `ab cd`.
    if (c == '\'') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      // In a run of blanks only the first one finds `any` set, so no empty words are pushed
      // between arguments.
      if (any) v.push_back(w);
      w.clear();
      any = false;
    } else {
      w += c;
      any = true;
    }
  }
  // The last word has no blank after it to push it.
  if (any) v.push_back(w);
  return v;
}

// A table of 4 rows: a, b (x), u, v (y), sa, sb, su, sv, r, f (0/1), h (0.5).
DataTable table() {
  // Values are stored by column, `values[column][row]`, in the order of `names`. A column added to
  // one list has to be added at the same place in the other, since `columns` is counted from
  // `names` alone.
  DataTable t;
  t.file = "t.dat";
  t.names = {"a", "b", "u", "v", "sa", "sb", "su", "sv", "r", "f", "h"};
  t.columns = static_cast<int>(t.names.size());
  t.values = {{1, 2, 3, 4},     {5, 6, 7, 8},     {1.5, 2.5, 3.5, 4.5}, {0, 1, 0, 1},
              {.1, .1, .1, .1}, {.2, .2, .2, .2}, {.3, .3, .3, .3},     {.4, .4, .4, .4},
              {0, .5, -.5, .9}, {1, 0, 0, 1},     {0, .5, 1, 0}};
  t.lines = {2, 3, 5, 6};
  return t;
}

// Takes the flags through parsing, the model, the parameter check and the build, in that order.
// The word `t.dat` only fills the place of the data file: the rows come from `table()` and no file
// is read here. A UsageError from one of the steps goes through to the caller, which the fault
// test relies on.
FitRequest request(const std::string& args) {
  const FitCommand c = parse_fit_command(words("t.dat " + args));
  // EXPECT rather than ASSERT, as ASSERT cannot return from a function with a result; after a
  // failure the remaining steps still run.
  EXPECT_TRUE(is_general(c)) << args;
  const GeneralModel m = parse_general_model(c);
  check_general_parameters(c, m);
  return build_general_request(c, m, table());
}

TEST(GeneralRequest, SeveralXAndResponsesAreColumns) {
  const FitRequest q = request(
      "--x a,b --y u,v --sx sa,sb --sy su,sv --model 'p0 + p1*X1 + p2*X2; q0 + q1*X1*X2' "
      "--start p0=1,p1=2,p2=3,q0=4,q1=5 --fix q0");
  // With several columns the single vectors `x` and `y` stay empty and the data are in `x_columns`
  // and `y_columns`, in the order of the flags: `--x a,b` puts b at index 1.
  EXPECT_TRUE(q.x.empty());
  EXPECT_TRUE(q.y.empty());
  ASSERT_EQ(q.x_columns.size(), 2u);
  EXPECT_EQ(q.x_columns[1], (std::vector<double>{5, 6, 7, 8}));
  ASSERT_EQ(q.y_columns.size(), 2u);
  EXPECT_EQ(q.y_columns[0], (std::vector<double>{1.5, 2.5, 3.5, 4.5}));
  ASSERT_EQ(q.sx_columns.size(), 2u);
  EXPECT_EQ(q.sx_columns[1], (std::vector<double>{.2, .2, .2, .2}));
  ASSERT_EQ(q.sy_columns.size(), 2u);
  EXPECT_EQ(q.sy_columns[1], (std::vector<double>{.4, .4, .4, .4}));
  // The text is cut at ';' and the blank after it is trimmed, while the blanks inside an
  // expression stay.
  EXPECT_EQ(q.model.exprs, (std::vector<std::string>{"p0 + p1*X1 + p2*X2", "q0 + q1*X1*X2"}));
  EXPECT_TRUE(q.model.expr.empty());
  EXPECT_FALSE(q.model.implicit);
  EXPECT_EQ(q.model.names, (std::vector<std::string>{"p0", "p1", "p2", "q0", "q1"}));
  // `start[i]` belongs to `model.names[i]`, so the two lists have to keep one order.
  EXPECT_EQ(q.start, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(q.fixed, (std::vector<std::string>{"q0"}));
  EXPECT_EQ(q.weighting.kind, WeightingKind::Data);
  EXPECT_TRUE(is_general(q));
}

TEST(GeneralRequest, ImplicitRxyFixXAndBounds) {
  {
    // `R=0:` leaves the upper side empty, which becomes an infinite bound and not a zero one.
    const FitRequest q =
        request("--x a --y u --weights none --implicit '(X-c)^2 + (Y-d)^2 - R^2' "
                "--start c=0,d=0,R=1 --bounds 'R=0:,c=-1:1'");
    EXPECT_TRUE(q.model.implicit);
    EXPECT_EQ(q.model.exprs, (std::vector<std::string>{"(X-c)^2 + (Y-d)^2 - R^2"}));
    EXPECT_EQ(q.model.names, (std::vector<std::string>{"c", "d", "R"}));
    EXPECT_EQ(q.x, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(q.weighting.kind, WeightingKind::None);
    // Bounds keep the order of the flag, not that of the parameters: R is first here but last in
    // `model.names`. An entry therefore has to be matched by its name, not by its index.
    ASSERT_EQ(q.bounds.size(), 2u);
    EXPECT_EQ(q.bounds[0].name, "R");
    EXPECT_EQ(q.bounds[0].lower, 0.0);
    EXPECT_TRUE(std::isinf(q.bounds[0].upper));
    EXPECT_EQ(q.bounds[1].lower, -1.0);
    EXPECT_EQ(q.bounds[1].upper, 1.0);
  }
  {
    // York's line: weights, a correlation per observation, x exact where
    // f is 1; one explicit response stays Model::expr.
    const FitRequest q = request(
        "--x a --y u --wx sa --wy su --rxy r --fix-x f --model 'A + B*X' --start A=1,B=0");
    EXPECT_EQ(q.model.expr, "A + B*X");
    EXPECT_TRUE(q.model.exprs.empty());
    EXPECT_EQ(q.wx, (std::vector<double>{.1, .1, .1, .1}));
    EXPECT_EQ(q.rxy, (std::vector<double>{0, .5, -.5, .9}));
    EXPECT_EQ(q.fixed_x, (std::vector<std::uint8_t>{1, 0, 0, 1}));
  }
  {
    // Constant standard deviations become columns; --fix-x per x column.
    const FitRequest q = request(
        "--x a,b --y u --weights constant:0.5,2 --fix-x f,v --model 'A*X1 + B*X2' --start A=1,B=0");
    // In `constant:0.5,2` the 0.5 is for x and is repeated for both x columns; the 2 is for y,
    // whose single column goes to `sy`.
    ASSERT_EQ(q.sx_columns.size(), 2u);
    EXPECT_EQ(q.sx_columns[0], (std::vector<double>{.5, .5, .5, .5}));
    EXPECT_EQ(q.sy, (std::vector<double>{2, 2, 2, 2}));
    // The flags run observation by observation, not column by column: x column j of observation i
    // is at `2*i + j`. With f = 1,0,0,1 and v = 0,1,0,1 the pairs are (1,0), (0,1), (0,0), (1,1).
    // Column order would give 1,0,0,1,0,1,0,1 instead.
    EXPECT_EQ(q.fixed_x, (std::vector<std::uint8_t>{1, 0, 0, 1, 0, 0, 1, 1}));
  }
}

TEST(GeneralRequest, EveryFaultNamesItsFlag) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=1 --bounds K=1",
       "--bounds needs NAME=LO:HI,... (either side may be empty), not 'K=1'"},
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=1 --bounds K=2:1",
       "--bounds K: the lower bound 2 is above the upper bound 1"},
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=1 --bounds K=a:",
       "--bounds K: the lower bound 'a' is not a finite number"},
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=1 --bounds K=0:1,K=2:3",
       "--bounds gives K twice"},
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=1 --bounds L=0:",
       "--bounds L: not a parameter of the model (its parameters are K)"},
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=20 --bounds K=0:10",
       "--start K=20 is outside its --bounds 0:10"},
      {"--x a --y u --sx sa --sy su --model 'K*X + L' --start K=1 --bounds K=0:",
       "--start has no value for L (every parameter of the model needs one; fixed ones are held "
       "at it)"},
      {"--x a,b --y u --sx sa --sy su --model 'K*X1 + X2' --start K=1",
       "--sx names 1 column for 2 x columns (--x a,b): one standard deviation column per x "
       "column"},
      {"--x a --y u,v --sx sa --sy su,sv --model 'K*X' --start K=1",
       "--model: 1 expression for 2 responses (--y u,v): one expression per response, "
       "separated by ';'"},
      {"--x a --y u,v --weights none --implicit 'X^2 + Y1^2 - K' --start K=1",
       "--implicit: 1 constraint for 2 y columns (--y u,v): one equation g = 0 per y variable, "
       "separated by ';'"},
      {"--x a --y u --sx sa --sy su --model line --bounds A1=0:",
       "--model line: the general engine (several columns, --rxy, --fix-x, --bounds, "
       "--implicit) takes the model as an expression, e.g. 'A1 + A2*X' for line"},
      {"--x a --y u --sx sa --sy su --model 'K*X' --start K=1 --fix-x h",
       "--fix-x h: t.dat, line 3: 0.5 is not 0 or 1 (1: the x of that observation is exact)"},
      {"--x a,b --y u --sx sa,sb --sy su --model 'K*X1' --start K=1 --rxy r",
       "--rxy: the correlation of the x and y errors needs one x and one y column (--x a,b, "
       "--y u)"},
      {"--x a,b --y u --sx sa,sb --sy su --model 'K*X1' --start K=1 --fix-x f,f,f",
       "--fix-x names 3 columns for 2 x columns: one column (every x of an observation) or one "
       "per x column"},
      {"--x a --y u --weights ratio:2 --model 'K*X' --start K=1 --bounds K=0:",
       "--weights ratio:2: the general engine takes the standard deviations of the data (--sx, "
       "--sy), constant ones (constant:SX,SY) or none"},
      {"--x a,,b --y u --weights none --model 'K*X1' --start K=1",
       "--x a,,b: an empty column name (the columns are separated by commas)"},
      {"--x a,zz --y u --weights none --model 'K*X1' --start K=1",
       "--x zz: no column named 'zz'; the columns are a, b, u, v, sa, sb, su, sv, r, f, h"},
      {"--x a,b --y u --wx sa --wy su --model 'K*X1' --start K=1",
       "--wx, --wy: weight columns serve one x and one y; with several columns give their "
       "standard deviations (--sx, --sy)"},
      {"--x a --y u --weights none --model 'K*X; ' --start K=1",
       "--model 'K*X; ': expression 2 is empty (the expressions are separated by ';')"},
      {"--x a --y u --weights none --model 'K*x' --start K=1 --bounds K=0:",
       "--model 'K*x': the variables are X and Y (upper case); 'x' would be a parameter"},
      {"--x a --y u --weights none --model 'K*X' --start K=1 --fix K --bounds K=0:",
       "--fix: every parameter of the model would be fixed"},
  };
  for (const Case& k : cases) {
    // Stays empty when nothing is thrown, so a fault that goes unnoticed fails the comparison
    // below. An exception of another type is not caught here and fails the whole test.
    std::string got;
    try {
      (void)request(k.args);
    } catch (const UsageError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, k.error) << k.args;
  }
  // Faults of the command line itself.
  const Case line[] = {
      {"--x a --y u --weights none --model 'K*X' --implicit 'X-Y*K' --start K=1",
       "--implicit with --model: an implicit model g(X, Y) = 0 takes the place of --model; give "
       "one of them"},
      {"--x a --y u --weights none --implicit ' ; ' --start K=1",
       "--implicit needs the model g(X, Y) = 0 as an expression in X and Y"},
      {"--x a --y u --weights none --model 'K*X' --rxy '' --start K=1",
       "--rxy needs a column (a number or a header name)"},
  };
  // These are thrown by `parse_fit_command` itself, so the loop calls it alone, without a model or
  // a table.
  for (const Case& k : line) {
    std::string got;
    try {
      (void)parse_fit_command(words("t.dat " + std::string(k.args)));
    } catch (const UsageError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, k.error) << k.args;
  }
}

// What drelk::check says by the request's fields, in the words of the
// flags, with the file's line of an observation.
TEST(GeneralRequest, CheckFaultsInTheWordsOfTheFlags) {
  // No request is built or checked in this test: the messages are written out by hand, and only
  // their translation by `flag_words` is tested.
  const FitCommand c = parse_fit_command(
      words("t.dat --x a --y u --weights none --implicit 'X - K*Y' --start K=1"));
  const GeneralModel m = parse_general_model(c);
  const DataTable t = table();
  // The index counts observations from 0 and is replaced by the file line: `rxy[2]` is the third
  // row, and `lines[2]` is 5.
  EXPECT_EQ(flag_words("rxy[2]: |r| >= 1", c, m, &t),
            "--rxy, the observation on line 5 of t.dat: |r| >= 1");
  EXPECT_EQ(flag_words("x_columns: 3 columns of 4, 4 and 2 values", c, m, &t),
            "--x: 3 columns of 4, 4 and 2 values");
  // The field `model` becomes the flag that gave the model, which is `--implicit` for this
  // command.
  EXPECT_EQ(flag_words("model: the model does not use Y", c, m, &t),
            "--implicit: the model does not use Y");
  // The table has 4 rows, so index 9 has no file line; the flag is still named and the index is
  // kept as it is.
  EXPECT_EQ(flag_words("fixed_x[9]: beyond", c, m, &t), "--fix-x[9]: beyond");
  EXPECT_EQ(flag_words("method.starts: several starts are not taken", c, m, &t),
            "--starts: several starts are not taken");
  // A message that does not start with a known field comes back unchanged.
  EXPECT_EQ(flag_words("something else", c, m, &t), "something else");
}

}  // namespace
}  // namespace drelk::fitcli

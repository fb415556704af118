/*
 * Checks UserModels, which takes models for slots 7 to 10 from a text file or from define() and
 * evaluates them directly, through the hook that install() sets in a Problem, or per worker. The
 * fixture gives each test a temporary folder; write() puts a models file there and returns the
 * path for load(). Parameters go in as an array filled from A(1) on. Tests that go through FITFUN
 * install first, then set NF, NP, A and XF, and compare the console text a Capture collected.
 * Faults arrive as UserModelError, whose text is compared, and models loaded before a failed load
 * must still answer.
 */
#include "usermodels/user_models.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <array>

#include "models/capture.h"
#include "models/models.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using drelk::testing::Capture;
using drelk::testing::on_console;

// A temporary folder holding the models file under test.
class ModelsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name are both part of the folder name, so tests run in
    // parallel processes, or one after the other in one process, do not meet each other's files.
    dir_ = fs::temp_directory_path() /
           ("drelk-usermodels-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  // Removes the folder with everything written into it; gtest calls this after a failed ASSERT as
  // well.
  void TearDown() override { fs::remove_all(dir_); }

  // A second call with the same name replaces the first file. A test that needs two files side by
  // side passes a name for one of them.
  std::string write(const std::string& text, const std::string& name = "fit.models") {
    const std::string path = (dir_ / name).string();
    // Binary mode keeps "\r\n" and a lone "\r" as the test spells them. The stream is a temporary,
    // destroyed at the end of this statement, so the file is flushed and closed before its path is
    // handed to load().
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The message of the UserModelError the file gives ("" if it loads).
  std::string load_error(const std::string& text) {
    // A new object for each text, so that no slot filled by an earlier text can influence the
    // result.
    UserModels m;
    try {
      // Only a UserModelError is turned into text; another exception leaves this function and
      // fails the test.
      m.load(write(text));
    } catch (const UserModelError& e) {
      return e.what();
    }
    return "";
  }

  fs::path dir_;
};

// If eval refuses, the EXPECT records it and the test goes on with -12345.0, a value no test here
// expects, so the comparison at the caller fails too.
double eval_or_die(const UserModels& m, int slot, double x, const ParArray& A) {
  double v = -12345.0;
  EXPECT_TRUE(m.eval(slot, x, A.data(), &v)) << "slot " << slot;
  return v;
}

// Sets every element to 0 first, then numbers the values from 1: params({2.5, 0.8}) gives A(1) =
// 2.5, A(2) = 0.8 and zeros after them. The list must not be longer than the array; the longest
// one here has ten values.
ParArray params(std::initializer_list<double> a) {
  ParArray A;
  A.fill(0.0);
  int k = 1;
  for (double v : a) A(k++) = v;
  return A;
}

// One text mixes line ends, tabs, indented comments and blank lines. "09" must be read as slot 9,
// and the model on the last line counts although no line break follows it. text() gives the
// expression without the blanks around it but with those inside it.
TEST_F(ModelsFile, ReadsAllFourSlotsAroundCommentsBlanksAndWhitespace) {
  UserModels m;
  m.load(write(
      "# enzyme kinetics\r\n"
      "\r\n"
      "7  A1*X/(A2+X)\r\n"
      "   # indented comment\n"
      "\t8\tA1*(1-exp(-A2*X)) + A3   \n"
      "   \n"
      "  09 A1\n"
      "10 A1 + A2*X^A3")); /* no final line break */
  for (int slot : {7, 8, 9, 10}) EXPECT_TRUE(m.has(slot)) << slot;
  EXPECT_STREQ(m.text(7), "A1*X/(A2+X)");
  EXPECT_STREQ(m.text(8), "A1*(1-exp(-A2*X)) + A3");
  EXPECT_STREQ(m.text(9), "A1");
  EXPECT_STREQ(m.text(10), "A1 + A2*X^A3");

  const ParArray A = params({2.0, 0.5, 0.25});
  EXPECT_DOUBLE_EQ(eval_or_die(m, 8, 3.0, A), 2.0 * (1.0 - std::exp(-1.5)) + 0.25);
  EXPECT_DOUBLE_EQ(eval_or_die(m, 9, 3.0, A), 2.0);
}

// If CR alone did not end a line, the comment "# k" would run on to the next LF: the third text
// would then fill no slot, the fourth would lose slot 7.
TEST_F(ModelsFile, LinesEndInLfCrLfOrCrAlone) {
  // The same three models with each kind of line end, and all mixed.
  for (const char* text : {"# k\n7 A1*X\n\n8 A1+X\n9 A2\n", "# k\r\n7 A1*X\r\n\r\n8 A1+X\r\n9 A2\r\n",
                           "# k\r7 A1*X\r\r8 A1+X\r9 A2\r", "# k\r7 A1*X\n\r\n8 A1+X\r9 A2"}) {
    UserModels m;
    m.load(write(text));
    EXPECT_STREQ(m.text(7), "A1*X") << text;
    EXPECT_STREQ(m.text(8), "A1+X") << text;
    EXPECT_STREQ(m.text(9), "A2") << text;
    EXPECT_FALSE(m.has(10)) << text;
  }
}

TEST_F(ModelsFile, SlotsOutsideTheFileAndOutsideSevenToTenAreEmpty) {
  UserModels m;
  EXPECT_FALSE(m.has(7));  // nothing loaded yet
  m.load(write("# only one model\n8 A1*X\n"));
  double v = 99.0;
  // Slots 7, 9 and 10 are valid but empty, the others are out of range; both kinds must get the
  // same quiet refusal, without an exception.
  for (int slot : {0, 1, 6, 7, 9, 10, 11, -7}) {
    EXPECT_FALSE(m.has(slot)) << slot;
    EXPECT_EQ(m.text(slot), nullptr) << slot;
    // The temporary array lives until the end of the full expression, so the pointer from data()
    // holds for the whole call.
    EXPECT_FALSE(m.eval(slot, 1.0, params({1.0}).data(), &v)) << slot;
  }
  EXPECT_EQ(v, 99.0);  // an empty slot leaves the value alone
  EXPECT_TRUE(m.has(8));
}

// A file without a model is no fault: load() returns normally.
TEST_F(ModelsFile, FileOfCommentsOnlyLeavesEverySlotEmpty) {
  UserModels m;
  m.load(write("# nothing yet\n\n"));
  for (int slot : {7, 8, 9, 10}) EXPECT_FALSE(m.has(slot));
}

TEST_F(ModelsFile, MichaelisMentenValues) {
  UserModels m;
  m.load(write("7 A1*X/(A2+X)\n"));
  const ParArray A = params({2.5, 0.8});
  struct Case {
    double x, y;
  };
  // Worked by hand with A1 = 2.5 and A2 = 0.8: X = 0.8 gives 2.0/1.6 = 1.25, X = 7.2 gives 18/8 =
  // 2.25. The comparison allows a few units in the last place, because 0.8 has no exact binary
  // form.
  for (const Case c : {Case{0.0, 0.0}, Case{0.8, 1.25}, Case{3.2, 2.0}, Case{0.2, 0.5},
                       Case{7.2, 2.25}}) {
    EXPECT_DOUBLE_EQ(eval_or_die(m, 7, c.x, A), c.y) << "x = " << c.x;
  }
}

TEST_F(ModelsFile, ParametersBeyondTheFirstTwoAreReadToo) {
  UserModels m;
  m.load(write("7 A1+A2+A3+A4+A5+A6+A7+A8+A9+A10 + 1000*X\n"));
  // Powers of two make a parameter that is dropped or misread show in the sum: with A10 read as A1
  // it would be 1023 - 512 + 1 = 512. All values are whole numbers, so the exact comparison holds.
  const ParArray A = params({1, 2, 4, 8, 16, 32, 64, 128, 256, 512});
  EXPECT_EQ(eval_or_die(m, 7, 2.0, A), 1023.0 + 2000.0);
}

// The user's power law gives what the built-in NF = 5 model gives.
TEST_F(ModelsFile, PowerLawEqualsTheBuiltInModel) {
  UserModels m;
  m.load(write("8 A1 + A2*X^A3\n"));
  Capture cap;
  Problem P;
  m.install(P);
  P.NP = 3;
  struct Case {
    double x, a1, a2, a3;
  };
  for (const Case c : {Case{2.5, 1.0, 2.0, 0.5}, Case{0.3, -0.2, 1.7, -1.3},
                       Case{10.0, 0.0, 3.0, 2.0}, Case{1.0e-3, 5.0, 0.1, 3.7}}) {
    P.A = params({c.a1, c.a2, c.a3});
    P.XF = c.x;
    // Both models see the same Problem with the same A and XF; only NF changes between the two
    // calls. The built-in value is first checked against the formula, so the two cannot agree on a
    // wrong number.
    P.NF = 5;
    const double builtin = FITFUN(P, cap.io());
    EXPECT_DOUBLE_EQ(builtin, c.a1 + c.a2 * std::pow(c.x, c.a3));
    P.NF = 8;
    EXPECT_DOUBLE_EQ(FITFUN(P, cap.io()), builtin) << "x = " << c.x << ", A3 = " << c.a3;
  }
  // FITFUN must not have printed anything on the way, in particular no complaint about the choice
  // of function.
  EXPECT_EQ(cap.console(), "");
}

// eval itself reports success and hands infinities and NaN to its caller. Turning them into an
// error happens in FITFUN, as NonFiniteValueThroughFitfunIsAModelValueError shows.
TEST_F(ModelsFile, NonFiniteValuesAreReturnedAsSuch) {
  UserModels m;
  m.load(write("7 A1/X\n8 sqrt(X)\n9 ln(X)\n"));
  const ParArray A = params({1.0});
  EXPECT_EQ(eval_or_die(m, 7, 0.0, A), HUGE_VAL);
  EXPECT_TRUE(std::isnan(eval_or_die(m, 8, -1.0, A)));
  EXPECT_EQ(eval_or_die(m, 9, 0.0, A), -HUGE_VAL);
  EXPECT_DOUBLE_EQ(eval_or_die(m, 8, 4.0, A), 2.0);  // and finite ones still work
}

TEST_F(ModelsFile, InstallWiresFitfunToTheModels) {
  UserModels m;
  m.load(write("7 A1*X/(A2+X)\n"));
  Problem P;
  m.install(P);
  // ASSERT for both pointers, since the text hook is called through its pointer just below.
  ASSERT_NE(P.USERM.eval, nullptr);
  ASSERT_NE(P.USERM.text, nullptr);
  EXPECT_STREQ(P.USERM.text(P.USERM.ctx, 7), "A1*X/(A2+X)");
  EXPECT_EQ(P.USERM.text(P.USERM.ctx, 9), nullptr);

  Capture cap;
  P.NF = 7;
  P.NP = 2;
  P.A = params({2.5, 0.8});
  P.XF = 0.8;
  // 2.5*0.8/(0.8+0.8) = 1.25, and at X = 3.2 below 8/4 = 2.
  EXPECT_DOUBLE_EQ(FITFUN(P, cap.io()), 1.25);
  P.XF = 3.2;
  EXPECT_DOUBLE_EQ(FITFUN(P, cap.io()), 2.0);
  EXPECT_EQ(cap.console(), "");
}

TEST_F(ModelsFile, EmptySlotBehavesAsWithoutModels) {
  UserModels m;
  m.load(write("7 A1*X\n"));
  Problem P;
  m.install(P);
  Capture cap;
  P.NF = 9;
  P.NP = 2;
  P.A = params({2.0, 3.0});
  P.XF = 1.5;
  // The hook is installed but slot 9 is empty, so FITFUN gives 0 and prints its message. The
  // second call shows that the message comes on every call, not just the first.
  EXPECT_EQ(FITFUN(P, cap.io()), 0.0);
  EXPECT_EQ(FITFUN(P, cap.io()), 0.0);
  EXPECT_EQ(cap.console(), on_console({" BAD FUNCTION CHOICE", " BAD FUNCTION CHOICE"}));
}

TEST_F(ModelsFile, NonFiniteValueThroughFitfunIsAModelValueError) {
  UserModels m;
  m.load(write("10 A1/(X-A2)\n"));
  Problem P;
  m.install(P);
  Capture cap;
  P.NF = 10;
  P.NP = 2;
  P.A = params({1.0, 2.0});
  P.XF = 2.0;
  try {
    (void)FITFUN(P, cap.io());
    // Reached only when FITFUN returned, as the throw skips it.
    ADD_FAILURE() << "no ModelValueError";
  } catch (const ModelValueError& e) {
    // At X = 2 the model is 1/(2-2), an infinity; the error carries the slot and the abscissa that
    // caused it.
    EXPECT_EQ(e.slot, 10);
    EXPECT_EQ(e.x, 2.0);
  }
  // The same Problem goes on working after the exception: 1/(3-2) = 1.
  P.XF = 3.0;
  EXPECT_DOUBLE_EQ(FITFUN(P, cap.io()), 1.0);
  EXPECT_EQ(cap.console(), "");
}

// Every fault names the file, the line and the column, and says what is
// wrong.
TEST_F(ModelsFile, FaultsNameFileLineAndColumn) {
  struct Case {
    const char* text;
    const char* where;  // "line L, column C"
    const char* what;
  };
  // Columns count from 1 at the start of the line, not of the expression, and a tab counts as one:
  // the x of "8\tA1*x" is in column 6. A missing expression is reported just past the line's last
  // character, not counting the line end. Faults in a list of names point at its '[', whichever
  // name is wrong.
  const Case cases[] = {
      {"7 A1*X\n8\n", "line 2, column 2", "slot 8 has no expression"},
      {"7 A1*X\n8   \r\n", "line 2, column 5", "slot 8 has no expression"},
      {"A1*X/(A2+X)\n", "line 1, column 1",
       "expected 'slot expression' (slot 7 to 10, then the model), found \"A1*X/(A2+X)\""},
      {"# c\n\n7.5 X\n", "line 3, column 1",
       "expected 'slot expression' (slot 7 to 10, then the model), found \"7.5\""},
      {"-7 X\n", "line 1, column 1",
       "expected 'slot expression' (slot 7 to 10, then the model), found \"-7\""},
      {"# c\n\n6 X\n", "line 3, column 1", "slot 6 is not one of 7 to 10"},
      {"  11 X\n", "line 1, column 3", "slot 11 is not one of 7 to 10"},
      {"0 X\n", "line 1, column 1", "slot 0 is not one of 7 to 10"},
      {"99999999999999999999 X\n", "line 1, column 1",
       "slot 99999999999999999999 is not one of 7 to 10"},
      {"7 X\n\n 7 A1\n", "line 3, column 2", "slot 7 is given twice (first on line 1)"},
      {"10 X\n9 X\n010 X\n", "line 3, column 1", "slot 10 is given twice (first on line 1)"},
      {"7  A1*X/(A2+Y)\n", "line 1, column 13",
       "unknown name \"Y\" (a model may use X, A1 to A10 and muparser's built-in functions; "
       "names are case-sensitive)"},
      {"8\tA1*x\n", "line 1, column 6",
       "unknown name \"x\" (a model may use X, A1 to A10 and muparser's built-in functions; "
       "names are case-sensitive)"},
      {"# c\n9 A1 + A11*X\n", "line 2, column 8",
       "unknown name \"A11\" (a model may use X, A1 to A10 and muparser's built-in functions; "
       "names are case-sensitive)"},
      {"7 fmod(X, A1)\n", "line 1, column 3",
       "unknown name \"fmod\" (a model may use X, A1 to A10 and muparser's built-in functions; "
       "names are case-sensitive)"},
      {"7 A1 % 2\n", "line 1, column 6", "unexpected character '%'"},
      {"7 A1*X # Vmax\n", "line 1, column 8",
       "unexpected character '#' (a comment must be on a line of its own)"},
      {"10 A1*(X+1\n", "line 1, column 11", "Missing parenthesis"},
      {"7 A1 ** X\n", "line 1, column 7", "Unexpected operator \"*\" found"},
      {"7 A1*X)\n", "line 1, column 7", "Unexpected parenthesis \")\""},
      {"7 A1 +\n", "line 1, column 7", "Unexpected end of expression"},
      {"7 X = 2\n", "line 1, column 5", "'=' is not allowed in a model (use == to compare)"},
      {"7 A1*X, A2\n", "line 1, column 7",
       "a model is one expression, not a list separated by commas"},
      // Numbers a double cannot hold are named as such, not as a character.
      {"7 1e400*X\n", "line 1, column 3",
       "the number 1e400 is out of range (a number in a model is at most about 1.8E+308)"},
      {"8 A1 + 2.5E+309\n", "line 1, column 8",
       "the number 2.5E+309 is out of range (a number in a model is at most about 1.8E+308)"},
      // Old Mac line ends: CR alone ends a line, so the fault is on line 3.
      {"# c\r7 A1*X\r8 A1 +\r", "line 3, column 7", "Unexpected end of expression"},
      {"7 X\r\n\r8 Q\n", "line 3, column 3",
       "unknown name \"Q\" (a model may use X, A1 to A10 and muparser's built-in functions; "
       "names are case-sensitive)"},
      // Named parameters: the list, each name, and the names a model may
      // then use.
      {"7 [Vmax, Km Vmax*X/(Km+X)\n", "line 1, column 3",
       "the list of parameter names has no closing ']'"},
      {"7 [ , ] X\n", "line 1, column 3", "the list of parameter names is empty"},
      {"7 [Vmax, 2k] Vmax*X\n", "line 1, column 3",
       "parameter name \"2k\" does not begin with a letter"},
      {"7 [Vmax, k-m] Vmax*X\n", "line 1, column 3",
       "parameter name \"k-m\" holds '-' (names are letters, digits and '_')"},
      {"7 [X] X\n", "line 1, column 3", "parameter name \"X\" is the abscissa X"},
      {"7 [a, sin] a*sin(X)\n", "line 1, column 3",
       "parameter name \"sin\" is a function or constant of muparser"},
      {"7 [a, b, a] a*X + b\n", "line 1, column 3", "parameter name \"a\" is given twice"},
      {"7 [A2, A1] A2*X + A1\n", "line 1, column 3",
       "parameter name \"A2\" would be read as a parameter number; it may only name "
       "parameter 2"},
      {"7 [a, b, c, d, e, f, g, h, i, j, k] a*X\n", "line 1, column 3",
       "a model has at most 10 parameters, not 11"},
      {"7 [Vmax, Km] A1*X/(Km+X)\n", "line 1, column 14",
       "unknown name \"A1\" (a model may use X, Vmax, Km and muparser's built-in functions; "
       "names are case-sensitive)"},
      {"7 [Vmax, Km]\n", "line 1, column 13", "slot 7 has no expression"},
  };
  for (const Case& c : cases) {
    // Must be the default name in write(): load_error stores each text there, and the expected
    // message begins with this path.
    const std::string path = (dir_ / "fit.models").string();
    EXPECT_EQ(load_error(c.text), path + ", " + c.where + ": " + c.what) << c.text;
  }
}

// "[names]" before the expression binds the names to A(1), A(2), ...: the
// model gives the values of the same model written with A1, A2, ..., and
// says the names; a slot without names names nothing.
TEST_F(ModelsFile, NamedParametersAreTheParametersInOrder) {
  UserModels named, plain;
  // Names may be separated by commas, blanks or both, as slot 8's list shows.
  named.load(write("7 [Vmax, Km] Vmax*X/(Km+X)\n8 [c0 c1,c2] c0 + c1*X + c2*X^2\n9 A1*X\n"));
  plain.load(write("7 A1*X/(A2+X)\n8 A1 + A2*X + A3*X^2\n", "plain.models"));
  const ParArray A = params({2.5, 0.8, -0.25});
  for (double x : {0.0, 0.8, 3.2, -1.5}) {
    // Exact equality, because names only change how a parameter is found; the arithmetic must be
    // the same as in the plain model.
    EXPECT_EQ(eval_or_die(named, 7, x, A), eval_or_die(plain, 7, x, A)) << x;
    EXPECT_EQ(eval_or_die(named, 8, x, A), eval_or_die(plain, 8, x, A)) << x;
  }
  EXPECT_EQ(eval_or_die(named, 7, 3.2, A), 2.0);
  // The text is the expression alone, without the bracketed list.
  EXPECT_STREQ(named.text(7), "Vmax*X/(Km+X)");
  EXPECT_STREQ(named.param_name(7, 1), "Vmax");
  EXPECT_STREQ(named.param_name(7, 2), "Km");
  // A number beyond the list gives a null pointer, as do a slot without names and an empty slot
  // below; callers must test for it.
  EXPECT_EQ(named.param_name(7, 3), nullptr);
  EXPECT_STREQ(named.param_name(8, 3), "c2");
  EXPECT_EQ(named.param_name(9, 1), nullptr);
  EXPECT_EQ(named.param_name(10, 1), nullptr);
  // The workers' copies keep the names and the values.
  named.make_evaluators(2);
  double v = 0.0;
  ASSERT_TRUE(named.eval_on(1, 7, 3.2, A.data(), &v));
  EXPECT_EQ(v, 2.0);
  // Installed, the result writers find the names through the hook.
  Problem P;
  named.install(P);
  ASSERT_NE(P.USERM.param_name, nullptr);
  EXPECT_STREQ(P.USERM.param_name(P.USERM.ctx, 8, 2), "c1");
}

// A model defined in the program: the same checks as a models file, the
// fault at the column of the expression.
TEST_F(ModelsFile, DefinedModelsAreCheckedAsFileModels) {
  UserModels m;
  // The blanks around the expression are dropped, as they are for a line in a file.
  m.define(7, "  Vmax*X/(Km+X) ", {"Vmax", "Km"});
  EXPECT_STREQ(m.text(7), "Vmax*X/(Km+X)");
  EXPECT_EQ(eval_or_die(m, 7, 3.2, params({2.5, 0.8})), 2.0);
  EXPECT_STREQ(m.param_name(7, 2), "Km");
  struct Case {
    const char* expr;
    std::vector<std::string> names;
    const char* what;
  };
  // Without a file, the message quotes the expression and counts columns in it: the K of
  // "Vmax*X/(K+X)" is in column 9. Faults in the names, or an expression of blanks, have no
  // column.
  const Case cases[] = {
      {"Vmax*X/(K+X)", {"Vmax", "Km"},
       "model \"Vmax*X/(K+X)\", column 9: unknown name \"K\" (a model may use X, Vmax, Km "
       "and muparser's built-in functions; names are case-sensitive)"},
      {"a*X", {"a", "a"}, "parameter name \"a\" is given twice"},
      {"   ", {"a"}, "the model has no expression"},
      {"a = 2", {"a"}, "model \"a = 2\", column 3: '=' is not allowed in a model (use == to compare)"},
  };
  for (const Case& c : cases) {
    UserModels u;
    try {
      u.define(7, c.expr, c.names);
      ADD_FAILURE() << c.expr << " was accepted";
    } catch (const UserModelError& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
    // A refused definition must leave the slot empty.
    EXPECT_FALSE(u.has(7));
  }
}

TEST_F(ModelsFile, ComparisonsAndBuiltInFunctionsAreAllowed) {
  UserModels m;
  m.load(write("7 X >= A1 ? A2 : -A2\n8 min(X, A1) + abs(-A2) + _pi*0\n9 X == 2\n10 X != 2\n"));
  // With A1 = 1 and A2 = 3, X = 0.5 fails X >= A1 and gives -3, and slot 8 gives 0.5 + 3 + 0 =
  // 3.5. A comparison used as a value is 1 or 0, which slots 9 and 10 show from both sides.
  const ParArray A = params({1.0, 3.0});
  EXPECT_EQ(eval_or_die(m, 7, 2.0, A), 3.0);
  EXPECT_EQ(eval_or_die(m, 7, 0.5, A), -3.0);
  EXPECT_EQ(eval_or_die(m, 8, 0.5, A), 3.5);
  EXPECT_EQ(eval_or_die(m, 9, 2.0, A), 1.0);
  EXPECT_EQ(eval_or_die(m, 10, 2.0, A), 0.0);
}

TEST_F(ModelsFile, UnreadableFileIsNamed) {
  const std::string missing = (dir_ / "absent.models").string();
  UserModels m;
  try {
    m.load(missing);
    ADD_FAILURE() << "no UserModelError";
  } catch (const UserModelError& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": cannot be read (No such file or directory)");
  }
  try {
    // The folder exists, so a test for existence would pass it; loading it must still be an error
    // and not count as an empty file.
    m.load(dir_.string());
    ADD_FAILURE() << "no UserModelError for a folder";
  } catch (const UserModelError& e) {
    EXPECT_EQ(std::string(e.what()), dir_.string() + ": cannot be read (Is a directory)");
  }
}

// A line beyond 1 MiB, a file beyond 16 MiB, an endless device: errors
// naming the bound, with memory bounded by it.
TEST_F(ModelsFile, OverlongLinesAndOversizedFilesAreErrors) {
  // "# " and MAX_MODELS_LINE - 2 characters make a line of exactly the bound, which passes, and
  // slot 8 after it is still read. One character more, below, is refused.
  EXPECT_EQ(load_error("7 A1\n# " + std::string(MAX_MODELS_LINE - 2, 'c') + "\n8 A2\n"), "");
  const std::string path = (dir_ / "fit.models").string();
  EXPECT_EQ(load_error("7 A1\n# " + std::string(MAX_MODELS_LINE - 1, 'c') + "\n"),
            path + ", line 2: longer than 1048576 characters");
  // 17 lines of 1 MiB of comment: every line within its bound, the file not.
  std::string big;
  // Each line has 1048576 characters and its line break, so 17 of them make 17825809 bytes, over
  // the file's bound of 16777216.
  const std::string comment = "#" + std::string(MAX_MODELS_LINE - 1, ' ') + "\n";
  for (int k = 0; k < 17; ++k) big += comment;
  EXPECT_EQ(load_error(big), path + ": larger than 16777216 bytes; a models file holds a few lines");
  // Exactly 16 MiB is accepted.
  EXPECT_EQ(load_error(big.substr(0, MAX_MODELS_FILE)), "");
  // Skipped where the device does not exist. Its zero bytes hold no line break, so the bound on a
  // line is met long before the one on the file.
  if (fs::exists("/dev/zero")) {
    UserModels m;
    try {
      m.load("/dev/zero");
      ADD_FAILURE() << "no UserModelError for /dev/zero";
    } catch (const UserModelError& e) {
      EXPECT_STREQ(e.what(), "/dev/zero, line 1: longer than 1048576 characters");
    }
  }
}

// A bad file leaves the models loaded before as they were.
TEST_F(ModelsFile, FailedLoadKeepsThePreviousModels) {
  UserModels m;
  m.load(write("7 A1*X\n"));
  EXPECT_THROW(m.load(write("8 A1\n9 Y\n", "bad.models")), UserModelError);
  EXPECT_TRUE(m.has(7));
  EXPECT_FALSE(m.has(8));
  EXPECT_STREQ(m.text(7), "A1*X");
}

// The workers' evaluators: worker 0 evaluates with the models themselves,
// every other worker with a copy of its own (threads evaluating at once
// with different abscissae each get their own value), none beyond the
// count asked for; load and make_evaluators give the same.
TEST_F(ModelsFile, EveryWorkerEvaluatesTheModelsOnItsOwnCopy) {
  const std::string path = write("7 A1*X/(A2+X)\n9 A1*exp(-A2*X)+A3\n");
  const ParArray A = params({2.0, 0.5, 0.25});
  // The count of workers can be given to load() or to make_evaluators() afterwards; both ways must
  // pass the same checks.
  for (const bool in_load : {true, false}) {
    UserModels m;
    if (in_load) {
      m.load(path, 6);
    } else {
      m.load(path);
      m.make_evaluators(6);
    }
    Problem P;
    m.install(P);
    EXPECT_EQ(P.USERM.workers, 6);
    double v = -1.0;
    // With six evaluators the workers are 0 to 5; a number outside that range is refused with
    // false, as an empty slot is.
    EXPECT_FALSE(m.eval_on(6, 7, 1.0, A.data(), &v));
    EXPECT_FALSE(m.eval_on(-1, 7, 1.0, A.data(), &v));
    EXPECT_FALSE(m.eval_on(3, 8, 1.0, A.data(), &v));  // an empty slot
    std::vector<std::thread> threads;
    // One counter per worker: each thread writes its own element and the main thread reads them
    // after the joins, so no lock is needed.
    std::array<int, 6> wrong{};
    for (int w = 0; w < 6; ++w) {
      // w is captured by value because the loop changes it while the thread runs. The rest is
      // captured by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, w] {
        for (int k = 0; k < 2000; ++k) {
          // At the same k no two workers have the same x, as they start 0.25 apart. If they shared
          // one X, a worker could get the value at another's abscissa, and the exact comparisons
          // below would count it.
          const double x = 0.25 * w + 1.0E-3 * k;
          double f7 = 0.0, f9 = 0.0;
          if (!m.eval_on(w, 7, x, A.data(), &f7) || f7 != 2.0 * x / (0.5 + x)) ++wrong[w];
          if (!m.eval_on(w, 9, x, A.data(), &f9) || f9 != 2.0 * std::exp(-0.5 * x) + 0.25)
            ++wrong[w];
        }
      });
    }
    // Must come before the counters are read and before m, which the threads use, goes out of
    // scope.
    for (auto& t : threads) t.join();
    for (int w = 0; w < 6; ++w) EXPECT_EQ(wrong[w], 0) << "worker " << w << " in_load " << in_load;
  }
}

// A fault with workers asked for is the same fault, at the same place,
// and keeps the models and evaluators loaded before.
TEST_F(ModelsFile, FaultWithWorkersIsTheSameAndKeepsThePreviousEvaluators) {
  UserModels m;
  m.load(write("7 A1*X\n"), 4);
  const std::string bad = write("8 A1\n9 A1 + Y\n10 A1 +\n", "bad.models");
  std::string without, with;
  try {
    UserModels plain;
    plain.load(bad);
  } catch (const UserModelError& e) {
    without = e.what();
  }
  try {
    m.load(bad, 4);
  } catch (const UserModelError& e) {
    with = e.what();
  }
  // Pins the text itself: if neither load had failed, both strings would be empty and the equality
  // below would hold as well.
  EXPECT_NE(without.find("bad.models, line 2, column 8: unknown name \"Y\""), std::string::npos)
      << without;
  EXPECT_EQ(with, without);
  double v = 0.0;
  const ParArray A = params({3.0});
  // Each worker, not just worker 0, must still have the old model, 3*2 = 6, and nothing of the bad
  // file's slot 8.
  for (int w = 0; w < 4; ++w) {
    EXPECT_TRUE(m.eval_on(w, 7, 2.0, A.data(), &v)) << w;
    EXPECT_EQ(v, 6.0);
    EXPECT_FALSE(m.eval_on(w, 8, 2.0, A.data(), &v)) << w;
  }
}

// A model at muparser's length limit made of operators and names alone
// (a power tower) reads and evaluates like a short one.
TEST_F(ModelsFile, PowerTowerAtTheLengthLimit) {
  std::string tower = "A1";
  // Odd k adds ^X and even k adds ^A1, which gives A1^X^A1^X and so on, 3000 names in all.
  for (int k = 1; k < 3000; ++k) tower += k % 2 == 0 ? "^A1" : "^X";
  UserModels m;
  m.load(write("7 " + tower + "\n8 X^A1^X\n"), 3);
  // Right-associative: X^A1^X at X = 2, A1 = 3 is 2^9.
  const ParArray A = params({3.0});
  // Grouped from the left it would be (2^3)^2 = 64, so the value tells the two orders apart.
  EXPECT_EQ(eval_or_die(m, 8, 2.0, A), 512.0);
  // 1 to any power is 1; the tower starts A1^(X^...) = 3^1.
  double v = 0.0;
  // Worker 2 is the last of the three asked for, so this evaluates the long model on a copy.
  ASSERT_TRUE(m.eval_on(2, 7, 1.0, A.data(), &v));
  EXPECT_EQ(v, 3.0);
}

// muparser is quiet: loading, faults and evaluation write nothing to the
// program's own standard output or error.
TEST_F(ModelsFile, NothingIsWrittenToStdoutOrStderr) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  {
    // The models live in a block of their own, so their destruction also falls within the capture.
    UserModels m;
    m.load(write("7 A1*X/(A2+X)\n8 A1*exp(-A2*X)+A3*sin(X)\n"));
    double v = 0;
    const ParArray A = params({1.0, 2.0, 3.0});
    for (int k = 0; k < 100; ++k) {
      (void)m.eval(7, 0.1 * k, A.data(), &v);
      (void)m.eval(8, 0.1 * k, A.data(), &v);
    }
    // An open parenthesis, an unknown name, an assignment, a list and a wrong number of arguments;
    // each must surface as a UserModelError and nowhere else.
    for (const char* bad : {"7 A1*(X\n", "7 Q\n", "7 X=1\n", "7 1,2\n", "7 sin(X,2)\n"}) {
      EXPECT_THROW(m.load(write(bad, "bad.models")), UserModelError) << bad;
    }
  }
  // Both captures end before the first comparison, since a failing EXPECT prints its message to
  // standard output.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace drelk

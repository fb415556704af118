// The command line of drelk fit: models by name, parameter names of an
// expression, and every usage error naming its flag.
#include "fitcli/command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace drelk::fitcli {
namespace {

// Checks how a drelk fit command line becomes a fit request, without running a fit. A test writes
// its flags as one string, which words() cuts at whitespace into the argument list for
// parse_fit_command; a value therefore cannot contain a blank. The parsed command keeps the model
// as text, so parse_model turns that into a ModelSpec, check_parameters compares it with --start
// and --fix, and build_request joins command, model and data table. The failure tests follow the
// same order and expect a UsageError from the stage that first has enough information to see the
// fault.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> v;
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// np follows from the number in the name: poly:3 has 3 + 1 = 4 parameters, exp:2 has 2*2 = 4, and
// rational:3/4 has 6 + 4 = 10. A rational model keeps A1 to A5 in its list whatever P is, so A6 is
// the denominator's constant in every rational case here.
TEST(ModelSpec, BuiltInsByName) {
  struct Case {
    const char* text;
    int function, np;
    // One flag per parameter, in the order A1, A2 and so on. For rational:1/1 the true entries are
    // A1, A2, A4 and A5: the last two belong to X^2 and X^3, which a numerator of degree 1 does
    // not have.
    std::vector<bool> held;
    // A null pointer means that the case does not check the formula, as for the two ten-parameter
    // models whose text would be long.
    const char* formula;
  };
  const bool F = false, T = true;
  const Case cases[] = {
      {"line", 1, 2, {F, F}, "y = A1 + A2*X"},
      {"poly:0", 1, 1, {F}, "y = A1"},
      {"poly:3", 1, 4, {F, F, F, F}, "y = A1 + A2*X + A3*X^2 + A4*X^3"},
      {"poly:9", 1, 10, std::vector<bool>(10, F), nullptr},
      {"exp:1", 2, 2, {F, F}, "y = A1*exp(-A2*X)"},
      {"exp:2", 2, 4, {F, F, F, F}, "y = A1*exp(-A2*X) + A3*exp(-A4*X)"},
      {"expdecay:2", 3, 4, {F, F, F, F}, "y = A1*exp(-X/A2) + A3*exp(-X/A4)"},
      {"expdecay:5", 3, 10, std::vector<bool>(10, F), nullptr},
      {"power", 5, 3, {F, F, F}, "y = A1 + A2*X^A3"},
      // A1 never enters, A2 is held so that the numerator's constant is 1,
      // and the numerator stops at degree P.
      {"rational:1/1", 4, 7, {T, T, F, T, T, F, F}, "y = (1 + A3*X)/(A6 + A7*X)"},
      {"rational:3/4", 4, 10, {T, T, F, F, F, F, F, F, F, F},
       "y = (1 + A3*X + A4*X^2 + A5*X^3)/(A6 + A7*X + A8*X^2 + A9*X^3 + A10*X^4)"},
      {"rational:0/0", 4, 6, {T, T, T, T, T, F}, "y = (1)/(A6)"},
  };
  for (const Case& c : cases) {
    const ModelSpec m = parse_model(c.text);
    EXPECT_EQ(m.function, c.function) << c.text;
    EXPECT_EQ(m.np, c.np) << c.text;
    EXPECT_EQ(m.held, c.held) << c.text;
    // This must be an ASSERT: front() and back() below are undefined on an empty vector, and np is
    // at least 1 in every case.
    ASSERT_EQ(static_cast<int>(m.names.size()), c.np) << c.text;
    EXPECT_EQ(m.names.front(), "A1");
    EXPECT_EQ(m.names.back(), "A" + std::to_string(c.np));
    // Held parameters do not show in the formula by name; the held A2 of a rational model appears
    // as the constant 1.
    if (c.formula != nullptr) {
      EXPECT_EQ(m.formula, c.formula) << c.text;
    }
  }
}

// Names come in the order of their first appearance and without repeats: a_1 occurs twice in the
// second case but is listed once. That order matters because build_request arranges the start
// values by it.
TEST(ModelSpec, ExpressionParameterNames) {
  struct Case {
    const char* expr;
    std::vector<std::string> names;
  };
  // X alone is the abscissa, but X1 is an ordinary name, so the scan has to take whole
  // identifiers. The e of 1e-3 and the E of 2.5E+2 belong to their numbers.
  const Case cases[] = {
      {"Vmax*X/(Km+X)", {"Vmax", "Km"}},
      // Functions, constants, X and the exponent of a number are not names.
      {"a_1*exp(-k2 * X) + c*sin (X*_pi) + 1e-3*a_1 + 2.5E+2", {"a_1", "k2", "c"}},
      {"A1 + A2*X^A3", {"A1", "A2", "A3"}},
      {"X1*X + X", {"X1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(expression_parameters(c.expr), c.names) << c.expr;
  const ModelSpec m = parse_model("Vmax*X/(Km+X)");
  // Function 0 marks a model given as an expression; the built-in models above have the numbers 1
  // to 5.
  EXPECT_EQ(m.function, 0);
  EXPECT_EQ(m.np, 2);
  EXPECT_EQ(m.formula, "y = Vmax*X/(Km+X)");
}

TEST(Weights, Forms) {
  const WeightsSpec c = parse_weights("constant:0.5,2e-1");
  EXPECT_EQ(c.kind, WeightsKind::Constant);
  EXPECT_EQ(c.sx, 0.5);
  // EXPECT_EQ on doubles is exact, so 2e-1 must convert to the very double that the literal 0.2
  // gives.
  EXPECT_EQ(c.sy, 0.2);
  // The six numbers stand in the order UX,UY,PX,PY,XIX,XIY, so 0.1 is uy, 2 is py, and the last
  // two are xix and xiy.
  const WeightsSpec g = parse_weights("general:0,0.1,1,2,0.5,1");
  EXPECT_EQ(g.kind, WeightsKind::General);
  EXPECT_EQ(g.uy, 0.1);
  EXPECT_EQ(g.py, 2);
  EXPECT_EQ(g.xix, 0.5);
  EXPECT_EQ(g.xiy, 1);
  EXPECT_EQ(parse_weights("ratio:3").ratio, 3);
  EXPECT_EQ(parse_weights("none").kind, WeightsKind::None);
}

// A good command line: the data file and the flags in any order, values
// after '=' or as the next argument.
TEST(FitCommandLine, GoodLineBuildsTheRequest) {
  // --x and --sy use '=', the other values follow as separate arguments, and --damping and
  // --accurate take none. The lone '-' after --json has to pass as a value although it starts like
  // a flag.
  const FitCommand c = parse_fit_command(
      words("--x=conc d.dat --sx sconc --y 3 --sy=4 --model Vmax*X/(Km+X) --start Km=1,Vmax=2.5 "
            "--fix Km --max-general 72 --g 0.5 --damping --accurate --threads 3 --json - "
            "--title T"));
  EXPECT_EQ(c.data_file, "d.dat");
  // No --weights is given here: the --sx and --sy columns alone select the weighting by data.
  EXPECT_EQ(c.weights.kind, WeightsKind::Data);
  const ModelSpec m = parse_model(c.model_text);
  // Run before build_request, so that every parameter is known to have a start value when the
  // starts are put in order.
  check_parameters(c, m);
  DataTable t;
  t.file = "d.dat";
  t.columns = 4;
  t.names = {"conc", "sconc", "rate", "srate"};
  // One inner vector per column, not per row: this is a table of three observations with four
  // columns.
  t.values = {{1, 2, 3}, {0.1, 0.1, 0.1}, {5, 6, 7}, {0.2, 0.2, 0.2}};
  const FitRequest q = build_request(c, m, t);
  // The x column is found by its name conc, the y column by the number 3. Column numbers count
  // from 1, so 3 means values[2].
  EXPECT_EQ(q.x, t.values[0]);
  EXPECT_EQ(q.sx, t.values[1]);
  EXPECT_EQ(q.y, t.values[2]);
  EXPECT_EQ(q.sy, t.values[3]);
  // The command names no --wx or --wy column, so the weight vectors stay empty rather than being
  // filled with a default.
  EXPECT_TRUE(q.wx.empty());
  EXPECT_EQ(q.model.function, 0);
  EXPECT_EQ(q.model.expr, "Vmax*X/(Km+X)");
  EXPECT_EQ(q.model.names, (std::vector<std::string>{"Vmax", "Km"}));
  // Starts in the model's order, whatever the order of --start.
  EXPECT_EQ(q.start, (std::vector<double>{2.5, 1}));
  // Only what --fix names: an expression has no parameters held by the model itself.
  EXPECT_EQ(q.fixed, (std::vector<std::string>{"Km"}));
  EXPECT_EQ(q.weighting.kind, WeightingKind::Data);
  EXPECT_EQ(q.method.maxg, 72);
  // No flag on this line sets maxd. It stays without a value, which keeps "not given" apart from
  // any number the user could type.
  EXPECT_FALSE(q.method.maxd.has_value());
  EXPECT_EQ(q.method.g, 0.5);
  EXPECT_TRUE(q.method.damping);
  EXPECT_TRUE(q.method.accurate);
  EXPECT_EQ(q.method.threads, 3);
  // The value when --solution is absent.
  EXPECT_EQ(q.method.solution, 2);
  EXPECT_EQ(q.title, "T");
}

TEST(FitCommandLine, RationalHoldsItsUnusedParameters) {
  const FitCommand c = parse_fit_command(
      words("d.dat --x 1 --y 2 --weights none --model rational:1/1 --start A3=1,A6=2,A7=0.5"));
  const ModelSpec m = parse_model(c.model_text);
  check_parameters(c, m);
  DataTable t;
  t.file = "d.dat";
  t.columns = 2;
  t.values = {{1, 2, 3, 4}, {1, 2, 3, 4}};
  const FitRequest q = build_request(c, m, t);
  EXPECT_EQ(q.model.function, 4);
  // A3, A6 and A7 go to positions 2, 5 and 6 and get 1, 2 and 0.5. The held parameters get 0
  // without appearing in --start, and the vector still has all seven entries.
  EXPECT_EQ(q.start, (std::vector<double>{0, 0, 1, 0, 0, 2, 0.5}));
  // The parameters held by the model reach the request in the same list as those of --fix,
  // although this command has no --fix.
  EXPECT_EQ(q.fixed, (std::vector<std::string>{"A1", "A2", "A4", "A5"}));
  EXPECT_EQ(q.weighting.kind, WeightingKind::None);
  // Without --title the title is the name of the data file.
  EXPECT_EQ(q.title, "d.dat");
}

// Every fault of the command line is a usage error whose message starts
// with the flag (or says what is missing).
TEST(FitCommandLine, UsageErrorsNameTheFlag) {
  // Complete except for the weighting, so the bare string is itself a case and the others add the
  // part under test. The blank at the end keeps the appended flag from running into A2=1.
  const std::string base = "d.dat --x 1 --y 2 --model line --start A1=0,A2=1 ";
  struct Case {
    std::string args;
    const char* message_start;
  };
  const Case cases[] = {
      {"--x 1 --y 2 --model line --weights none --start A1=0,A2=1", "drelk fit needs a data file"},
      {"d.dat --y 2 --model line --weights none", "--x is missing"},
      {"d.dat --x 1 --model line --weights none", "--y is missing"},
      {"d.dat --x 1 --y 2 --weights none", "--model is missing"},
      {base, "--weights is missing"},
      {base + "--weights data", "--weights data needs the columns"},
      {base + "--sx 3 --sy 4 --weights ratio:2", "--weights ratio:2 with --sx, --sy"},
      {base + "--wx 3 --wy 4 --weights constant:1,1", "--weights constant:1,1 with --wx, --wy"},
      {base + "--sx 3 --sy 4 --weights none", "--weights none with --sx, --sy"},
      {base + "--sx 3", "--sx without --sy"},
      {base + "--wy 3", "--wy without --wx"},
      {base + "--sx 3 --sy 4 --wx 5 --wy 6", "--wx, --wy with --sx, --sy"},
      {base + "--weights ratio", "--weights ratio: the form is ratio:R"},
      {base + "--weights ratio:0", "--weights ratio:0: the ratio R must be positive"},
      {base + "--weights constant:1", "--weights constant:1: the form is constant:SX,SY"},
      {base + "--weights constant:1,-1", "--weights constant:1,-1: the standard deviations"},
      {base + "--weights general:0,0,1,1,0", "--weights general:0,0,1,1,0: the form is general"},
      {base + "--weights general:0,0,0,1,0,0", "--weights general:0,0,0,1,0,0: the constants PX"},
      {base + "--weights constant:1,nan", "--weights constant:1,nan: 'nan' is not a finite"},
      {base + "--weights equal", "--weights equal: the weighting is data, none"},
      {base + "--weights none --x 3", "--x is given twice"},
      {base + "--weights none --frobnicate", "unknown option '--frobnicate'"},
      {base + "--weights none other.dat", "a second data file 'other.dat'"},
      {base + "--weights none --max-general", "--max-general needs a value"},
      {base + "--weights none --max-general -1", "--max-general needs a whole number from 0"},
      {base + "--weights none --g 0", "--g needs a positive number, not '0'"},
      {base + "--weights none --eps-s -1e-3", "--eps-s needs a non-negative number"},
      {base + "--weights none --fac 1e", "--fac needs a finite number, not '1e'"},
      {base + "--weights none --threads 0", "--threads needs a whole number from 1 to 1024"},
      {base + "--weights none --starts 0", "--starts needs a whole number from 1"},
      {base + "--weights none --solution fast", "--solution is iterative, lines or both"},
      {base + "--weights none --plot fit.gif", "--plot needs a file name ending in .svg"},
      {base + "--weights none --report -", "--report needs a file name"},
      {base + "--weights none --json=", "--json needs a file name"},
      {base + "--weights none --quiet=yes", "--quiet takes no value"},
      {"d.dat --x 1 --y 2 --weights none --start A1=0,A2", "--start needs NAME=VALUE"},
      {"d.dat --x 1 --y 2 --weights none --start A1=0,A1=2", "--start gives A1 twice"},
      {"d.dat --x 1 --y 2 --weights none --fix A1,,A2", "--fix needs NAME,... without"},
  };
  for (const Case& c : cases) {
    try {
      // Parsing alone must find these faults, before any model is parsed or data file read. The
      // data file d.dat need not exist.
      parse_fit_command(words(c.args));
      // Reached only when nothing was thrown. ADD_FAILURE records the failure and lets the loop go
      // on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << "no error for: " << c.args;
    } catch (const UsageError& e) {
      // rfind with position 0 can match only at the start of the string, so a result of 0 means
      // that the message begins with the expected text. The rest of the message is free to change.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u)
          << c.args << "\n  -> " << e.what();
    }
  }
}

// Faults that need the model: --start, --fix, --model and --solution.
TEST(FitCommandLine, ParameterErrorsNameTheFlag) {
  struct Case {
    // Appended to a fixed line with data file, columns and weighting, so that the fault lies in
    // the model or its parameters.
    std::string tail;
    const char* message;
  };
  const Case cases[] = {
      {"--model Vmax*X/(Km+X) --start Vmax=2",
       "--start has no value for Km (every parameter of the model needs one; fixed ones are held "
       "at it)"},
      {"--model Vmax*X/(Km+X) --start Vmax=2,Km=1,K=3",
       "--start K: not a parameter of the model (its parameters are Vmax, Km)"},
      {"--model Vmax*X/(Km+X) --start Vmax=2,Km=1 --fix Kd",
       "--fix Kd: not a parameter of the model (its parameters are Vmax, Km)"},
      {"--model Vmax*X/(Km+X) --start Vmax=2,Km=1 --fix Km,Vmax",
       "--fix: every parameter of the model would be fixed"},
      {"--model power --start A1=0,A2=1", "--start has no value for A3 (every parameter of power "
                                          "needs one; fixed ones are held at it)"},
      {"--model rational:1/0 --start A1=1,A3=1,A6=1",
       "--start A1: rational:1/0 holds it fixed at 0; it takes no start value"},
      {"--model rational:1/0 --start A3=1,A6=1 --fix A4",
       "--fix A4: rational:1/0 holds it fixed at 0 already"},
      {"--model a*x --start a=1,x=1", "--model 'a*x': the abscissa is X (upper case); 'x' would "
                                      "be a parameter"},
      {"--model 2*X+1 --start a=1", "--model '2*X+1': the expression has no parameter to fit"},
      {"--model poly:10 --start A1=1", "--model poly:10: the degree K of poly:K must be a whole "
                                       "number from 0 to 9"},
      {"--model exp:0 --start A1=1", "--model exp:0: the number of terms K of exp:K must be a "
                                     "whole number from 1 to 5"},
      {"--model rational:4/1 --start A1=1", "--model rational:4/1: the numerator degree P must "
                                            "be a whole number from 0 to 3"},
      {"--model rational:2 --start A1=1", "--model rational:2: the form is rational:P/Q"},
      {"--model poly --start A1=1", "--model poly: the form is poly:K"},
      {"--model line:2 --start A1=1", "--model line:2: 'line' takes no ':' part"},
      {"--model a+b+c+d+e+f+g+h+i+j+k*X --start a=1",
       "--model 'a+b+c+d+e+f+g+h+i+j+k*X': 11 parameters"},
      {"--model poly:2 --start A1=1,A2=1,A3=1 --solution lines",
       "--solution lines: the PW and GM straight lines need --model line"},
  };
  for (const Case& c : cases) {
    try {
      const FitCommand cmd = parse_fit_command(words("d.dat --x 1 --y 2 --weights none " + c.tail));
      // The argument is evaluated first, so a malformed model such as poly:10 is reported before
      // its parameters are compared with --start. Either call may throw, and the one catch below
      // serves both.
      check_parameters(cmd, parse_model(cmd.model_text));
      ADD_FAILURE() << "no error for: " << c.tail;
    } catch (const UsageError& e) {
      // Compared as a prefix here too, which is why the case with 11 parameters can stop after the
      // count.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.tail << "\n  -> " << e.what();
    }
  }
  // The straight lines with a weighting they can use are accepted.
  const FitCommand ok = parse_fit_command(
      words("d.dat --x 1 --y 2 --weights ratio:2 --model line --start A1=0,A2=1 --solution both"));
  EXPECT_NO_THROW(check_parameters(ok, parse_model(ok.model_text)));
}

TEST(FitCommandLine, ColumnErrorsNameTheFlag) {
  DataTable t;
  t.file = "d.dat";
  t.columns = 2;
  t.names = {"t", "v"};
  t.values = {{1, 2, 3}, {1, 2, 3}};
  const FitCommand c =
      parse_fit_command(words("d.dat --x t --y rate --weights none --model line --start A1=0,A2=1"));
  try {
    // A column name can be checked only against a table: "--y rate" parses without complaint, and
    // the fault appears when build_request looks for rate among t and v.
    build_request(c, parse_model(c.model_text), t);
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "--y rate: no column named 'rate'; the columns are t, v");
  }
  // A column number beyond the table is worded differently from an unknown name. The y column v
  // exists, so the message can only concern --x.
  const FitCommand c3 =
      parse_fit_command(words("d.dat --x 3 --y v --weights none --model line --start A1=0,A2=1"));
  try {
    build_request(c3, parse_model(c3.model_text), t);
    FAIL();
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "--x 3: no column 3; the data file has 2 columns");
  }
}

}  // namespace
}  // namespace drelk::fitcli

// The built program run as `drelk fit` on small files: the same digits as
// the dialogue, the summary of a converged, a warned and a failed fit,
// the exit statuses, the JSON line on standard output, and no file of the
// dialogue.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/convergence_cases.h"
#include "support/files.h"
#include "support/run_process.h"

namespace drelk {
namespace {

const std::string SRC = DRELK_SOURCE_DIR;
const std::string EX = SRC + "/examples/";

// The flow meter calibration of the end-to-end sessions, two columns
// without a header.
const char* const FLOW =
    "0.49 2.876\n1.19 3.388\n1.95 4.079\n3.16 5.077\n4.45 6.165\n5.02 6.669\n"
    "6.22 7.841\n7.73 8.995\n8.12 9.196\n9.86 10.768\n11.42 12.085\n12.63 13.046\n";

class FitRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("drelk-fitcli-run");
    test::write_file(dir_ + "/michaelis.csv", test::read_file(EX + "michaelis.csv"));
  }
  void TearDown() override { test::remove_tree(dir_); }
  test::ProcessResult fit(const std::vector<std::string>& args) {
    std::vector<std::string> a{"fit"};
    a.insert(a.end(), args.begin(), args.end());
    return test::run_process(DRELK_BINARY, a, dir_, "", 60);
  }
  std::string file(const std::string& name, const std::string& content) {
    test::write_file(dir_ + "/" + name, content);
    return dir_ + "/" + name;
  }
  // No file of the dialogue in the folder of the run.
  void expect_no_dialogue_files() {
    for (const char* f : {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR", ".drelk.lock"})
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + f)) << f;
  }
  std::string dir_;
};

std::vector<std::string> mm(std::vector<std::string> more = {}) {
  std::vector<std::string> a{"michaelis.csv", "--x",     "conc",          "--sx",
                             "sconc",              "--y",     "rate",          "--sy",
                             "srate",              "--model", "Vmax*X/(Km+X)", "--start",
                             "Vmax=2,Km=1"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::string first_line(const std::string& path) {
  const std::string s = test::read_file(path);
  return s.substr(0, s.find('\n'));
}

// The report of drelk fit is the dialogue's DRKOUTF of the same fit, byte
// for byte: the README's Michaelis-Menten session against one command,
// and the pole example's search from 32 starts. The dialogue's models name
// their parameters A1..A3, and its title is the data file's first line.
TEST_F(FitRun, ReportIsTheDialoguesResultsFile) {
  struct Case {
    const char* name;
    std::vector<std::string> dialogue_args;  // before the data file
    std::vector<std::string> fit_args;       // after the data file
  };
  // --method classic is the dialogue's default method; drelk fit's own
  // default is the dialogue's --trust-region.
  const Case cases[] = {
      {"michaelis",
       {},
       {"--x", "1", "--sx", "2", "--y", "3", "--sy", "4", "--model", "A1*X/(A2+X)", "--start",
        "A1=2.0,A2=1.0", "--method", "classic"}},
      {"michaelis",
       {"--trust-region"},
       {"--x", "1", "--sx", "2", "--y", "3", "--sy", "4", "--model", "A1*X/(A2+X)", "--start",
        "A1=2.0,A2=1.0"}},
      {"pole",
       {"--starts", "32"},
       {"--x", "1", "--sx", "2", "--y", "3", "--sy", "4", "--model", "A1 + A2/(X - A3)",
        "--start", "A1=2,A2=3,A3=1.6", "--starts", "32", "--method", "classic"}},
      {"pole",
       {"--starts", "32", "--trust-region"},
       {"--x", "1", "--sx", "2", "--y", "3", "--sy", "4", "--model", "A1 + A2/(X - A3)",
        "--start", "A1=2,A2=3,A3=1.6", "--starts", "32", "--method", "trust-region"}},
  };
  for (const Case& c : cases) {
    const std::string name = c.name;
    const std::string dlg = dir_ + "/dialogue-" + name + std::to_string(c.dialogue_args.size());
    std::filesystem::create_directory(dlg);
    // The example's answers up to the fit, then menu 5 answers 7 and 8.
    std::string answers = test::read_file(EX + name + ".answers");
    std::size_t cut = 0;
    for (int k = 0; k < 10; ++k) cut = answers.find('\n', cut) + 1;
    test::write_file(dlg + "/answers", answers.substr(0, cut) + "7\n8\n");
    std::vector<std::string> da = c.dialogue_args;
    da.insert(da.end(), {"--models", EX + name + ".models", EX + name + ".dat"});
    const test::ProcessResult d = test::run_process(DRELK_BINARY, da, dlg, dlg + "/answers", 60);
    ASSERT_EQ(d.status, 0) << name << d.err;
    const std::string expected = test::read_file(dlg + "/DRKOUTF");
    ASSERT_NE(expected.find("PARAMETER VALUES"), std::string::npos) << name;

    // The observations of the example as columns: its file without the title.
    const std::string dat = test::read_file(EX + name + ".dat");
    file(name + "-columns.dat", dat.substr(dat.find('\n') + 1));
    std::vector<std::string> fa{name + "-columns.dat"};
    fa.insert(fa.end(), c.fit_args.begin(), c.fit_args.end());
    fa.insert(fa.end(), {"--title", first_line(EX + name + ".dat"), "--report",
                         name + "-report.txt", "--quiet"});
    const test::ProcessResult r = fit(fa);
    ASSERT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, "");
    // The dialogue's results block, record for record, then the
    // statistics of sigma-weighted data and what SF scales.
    const std::string report = test::read_file(dir_ + "/" + name + "-report.txt");
    ASSERT_GT(report.size(), expected.size()) << name;
    EXPECT_EQ(report.substr(0, expected.size()), expected) << name;
    if (name != "michaelis") continue;
    // Michaelis: 12 observations, 2 parameters, DOF = 10, for which the
    // chi-square law's upper tail has the closed form
    // exp(-S/2) (1 + (S/2) + (S/2)^2/2! + (S/2)^3/3! + (S/2)^4/4!).
    const std::string label = "WEIGHTED SUM OF SQUARES, S =";
    const std::size_t at = expected.rfind(label);
    ASSERT_NE(at, std::string::npos);
    const double S = std::strtod(expected.c_str() + at + label.size(), nullptr);
    const double h = S / 2.0;
    const double p = std::exp(-h) * (1.0 + h + h * h / 2.0 + h * h * h / 6.0 + h * h * h * h / 24.0);
    char chi[32], pv[32];
    std::snprintf(chi, sizeof chi, "%14.5E", S / 10.0);
    std::snprintf(pv, sizeof pv, "%14.5E", p);
    EXPECT_EQ(report.substr(expected.size()),
              std::string("\r\n     REDUCED CHI-SQUARE, S/DOF (MSWD) =") + chi +
                  "\r\n     P-VALUE OF S, CHI-SQUARE WITH    10 DOF =" + pv +
                  "\r\n\r\n     SCALED BY SF: THE STANDARD DEVIATIONS OF THE PARAMETERS (AND OF THE "
                  "STRAIGHT LINES)\r\n     NOT SCALED: THE DATA'S, AS GIVEN\r\n");
  }
  expect_no_dialogue_files();
}

// The search from several starts: the distinct minima in the summary.
TEST_F(FitRun, MinimaOfTheStarts) {
  const std::string dat = test::read_file(EX + "pole.dat");
  file("pole.dat", dat.substr(dat.find('\n') + 1));
  const test::ProcessResult r =
      fit({"pole.dat", "--x", "1", "--sx", "2", "--y", "3", "--sy", "4", "--model",
           "A1 + A2/(X - A3)", "--start", "A1=2,A2=3,A3=1.6", "--starts", "32", "--seed", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* part :
       {"method     Deming steps, then the general method; trust-region steps; 32 starts\n"
        "           (seed 1)\n",
        "A3          -5.000896551E-01", "distinct minima of the starts\n",
        "  S = 2.1387204E+01   reached by 11 starts\n"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
}

// The converged fit: every part of the summary, with the digits the
// README gives for this session (and the correlation it states, 0.83).
// The parameters are those of the 40-digit minimum to the ten digits shown,
// the standard deviations those of the Jacobian of the effective residuals
// (tests/reference/honest_references.py: Vmax 2.496393480434, Km
// 0.793501303866, SDs 1.98388366E-02 and 1.78614827E-02).
TEST_F(FitRun, ConvergedSummary) {
  const test::ProcessResult r = fit(mm());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const char* const lines[] = {
      "data       " /* the path, then */,
      "model      y = Vmax*X/(Km+X)\n",
      "weighting  the standard deviations of the data (sconc and srate)\n",
      "method     Deming steps, then the general method; trust-region steps\n",
      "parameter             value   standard deviation   relative SD\n",
      "Vmax         2.496393480E+00          1.98388E-02",
      "Km           7.935013039E-01          1.78615E-02",
      "S = 9.0568625E+00   (S(X) = ",
      "DOF = 10   SF = 9.51675E-01\n",
      "correlation matrix\n",
      " 2 Km             0.8327   1.0000\n",
      "warnings   none\n",
      "status     converged (3 general iterations)\n",
  };
  std::size_t at = 0;
  for (const char* l : lines) {
    const std::size_t k = r.out.find(l, at);
    ASSERT_NE(k, std::string::npos) << "missing or out of order: " << l << "\n" << r.out;
    at = k;
  }
  EXPECT_EQ(r.out.rfind("data       michaelis.csv: 12 observations, x = conc, y = rate\n", 0), 0u);
  // RSD = SD / value.
  EXPECT_NE(r.out.find(" 7.94700E-03\n"), std::string::npos);  // 1.98388E-02 / 2.496393480
  expect_no_dialogue_files();
}

// A fit with a warning of its checks (FAC too small: a step that changes
// S only within rounding) and a failed one (MAXG = 1), with their
// statuses; a stop of the model, and a singular system.
TEST_F(FitRun, WarnedFailedStoppedAndSingularFits) {
  const std::string flow = file("flow.dat", FLOW);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> shown, not_shown;
  };
  const Case cases[] = {
      {{"--fac", "1e-9", "--solution", "both", "--method", "classic"},
       6,
       {"settings   FAC = 1e-09\n", "PW line (lambda = 4.0000E+00)\n", "GM line",
        "warning    (step) A PARAMETER STEP CHANGES S ONLY WITHIN ROUNDING",
        "SET A LARGER FAC (--fac); STANDARD DEVIATIONS ARE NOT VALID\n",
        "status     converged (5 general iterations, 1 warning)\n"},
       {"warnings   none"}},
      {{"--max-general", "1", "--method", "classic"},
       7,
       {"settings   MAXG = 1\n", "parameter  last value (the fit did not finish",
        "status     not_converged (no convergence"},
       {"S = ", "SF = ", "correlation matrix", "standard deviation   relative SD"}},
      {{"--model", "a*b + c*X", "--start", "a=1,b=2,c=1"},
       7,
       {"status     singular (a singular system"},
       {"S = ", "correlation matrix"}},
      {{"--ln-y"},
       0,
       {"model      ln(y) = A1 + A2*X (the model fitted to ln y)\n", "status     converged"},
       {}},
      {{"--solution", "lines"},
       0,
       {"method     the PW and GM straight lines only\n", "PW line", "  slope      8.4348",
        "status     straight_line_only"},
       {"S = ", "parameter "}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a{flow, "--x", "1", "--y", "2", "--weights", "constant:0.05,0.1"};
    bool model = false;
    for (const std::string& s : c.args) model = model || s == "--model";
    if (!model) a.insert(a.end(), {"--model", "line"});
    a.insert(a.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = fit(a);
    EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.out << r.err;
    for (const std::string& s : c.shown)
      EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
    for (const std::string& s : c.not_shown)
      EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  }
  // The exponent guard of the dialogue ends the fit, not the program.
  const std::string fast = file("fast.dat", "0.5 40.0\n1.0 21.0\n2.0 5.9\n4.0 0.52\n8.0 0.004\n");
  const test::ProcessResult s = fit({fast, "--x", "1", "--y", "2", "--weights", "none", "--model",
                                     "exp:1", "--start", "A1=70,A2=60", "--method", "classic"});
  EXPECT_EQ(s.status, 4) << s.err;
  EXPECT_NE(s.out.find("status     stopped: PARAMETER OUT OF RANGE"), std::string::npos) << s.out;
  // The trust-region method finds no value of the model there and says so.
  const test::ProcessResult t = fit({fast, "--x", "1", "--y", "2", "--weights", "none", "--model",
                                     "exp:1", "--start", "A1=70,A2=60"});
  EXPECT_EQ(t.status, 4) << t.err;
  EXPECT_NE(t.out.find("status     stopped: THE MODEL HAS NO VALUE AT THE STARTING PARAMETERS; TRY\n"
                       "           OTHER STARTING VALUES"), std::string::npos) << t.out;
  expect_no_dialogue_files();
}

// --json - : the summary gives way to one JSON line, which a parser reads
// with the same numbers; --json FILE appends a line per run.
TEST_F(FitRun, JsonOnStandardOutput) {
  const test::ProcessResult r = fit(mm({"--json", "-"}));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["status"], "converged");
  EXPECT_EQ(j["model"]["formula"], "y = Vmax*X/(Km+X)");
  EXPECT_EQ(j["n"], 12);
  ASSERT_EQ(j["parameters"].size(), 2u);
  char b[32];
  std::snprintf(b, sizeof b, "%.9E", j["parameters"][0].get<double>());
  EXPECT_STREQ(b, "2.496393480E+00");
  std::snprintf(b, sizeof b, "%.5E", j["standard_deviations"][1].get<double>());
  EXPECT_STREQ(b, "1.78615E-02");
  EXPECT_EQ(j["settings"]["method"], "trust-region");
  EXPECT_EQ(j["dof"].get<double>(), 10.0);

  ASSERT_EQ(fit(mm({"--json", "fits.jsonl", "--quiet"})).status, 0);
  const test::ProcessResult q = fit(mm({"--json", "fits.jsonl", "--quiet"}));
  EXPECT_EQ(q.status, 0);
  EXPECT_EQ(q.out, "");  // --quiet
  const std::string lines = test::read_file(dir_ + "/fits.jsonl");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

TEST_F(FitRun, FigureOfTheFit) {
  const test::ProcessResult r = fit(mm({"--plot", "fit.svg", "--quiet"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(test::read_file(dir_ + "/fit.svg").find("<svg"), std::string::npos);
  // The figure flags of the dialogue's command line.
  const test::ProcessResult f = fit(mm({"--plot", "log.png", "--log-x", "--log-y", "--band",
                                        "prediction", "--xlabel", "S (mM)", "--quiet"}));
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(test::read_file(dir_ + "/log.png").substr(1, 3), "PNG");
  const test::ProcessResult w = fit(mm({"--plot", "w.svg", "--band", "wide"}));
  EXPECT_EQ(w.status, 2);
  EXPECT_EQ(w.err.rfind("drelk fit: --band needs none, confidence or prediction", 0), 0u) << w.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/w.svg"));
}

// Six parameters with names of 11 characters, a model too long for one
// line, and a warning: the summary still fits in 80 columns.
TEST_F(FitRun, SummaryFitsEightyColumns) {
  const std::string flow = file("flow.dat", FLOW);
  const test::ProcessResult r = fit(
      {flow, "--x", "1", "--y", "2", "--weights", "constant:0.05,0.1", "--model",
       "intercept_0+slope_lin_1*X+quadratic_2*X^2+cubic_coef3*X^3+quartic_co4*X^4+quintic_co5*X^5",
       "--start",
       "intercept_0=2,slope_lin_1=1,quadratic_2=0.01,cubic_coef3=0.001,quartic_co4=1e-4,"
       "quintic_co5=1e-5", "--method", "classic"});
  EXPECT_EQ(r.status, 6) << r.err;  // converged with the accuracy warning
  EXPECT_NE(r.out.find(" 6 quintic_co5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("quintic_co5 -4.3806"), std::string::npos) << r.out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The errors of the command line, the data file and the output files:
// their statuses and messages.
TEST_F(FitRun, ErrorStatusesAndMessages) {
  const std::string bad = file("bad.csv", "conc,rate\n0.1,0.3\n0.2,abc\n");
  file("data.csv", "x,y\n1,1\n2,2.1\n3,2.9\n");
  file("neg.csv", "x,y\n1,1\n# a comment line counts\n2,-0.5\n3,2.9\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_start;
    bool fitted = false;  // the fit was made (and its summary shown) before the file failed
  };
  const Case cases[] = {
      {{bad, "--x", "conc", "--y", "rate", "--weights", "none", "--model", "line"},
       1,
       "drelk fit: input error: " + bad + ", line 3, column 2 (rate): 'abc' is not a number\n"},
      {{"missing.csv", "--x", "1", "--y", "2", "--weights", "none", "--model", "line"},
       1,
       "drelk fit: input error: cannot open the data file 'missing.csv': No such file"},
      {{"neg.csv", "--x", "x", "--y", "y", "--weights", "none", "--model", "line", "--ln-y"},
       1,
       "drelk fit: input error: neg.csv, line 4, column 2 (y): -0.5 is not positive (--ln-y "
       "fits ln(y), which needs every y > 0)\n"},
      {{"data.csv", "--x", "x", "--y", "y", "--model", "line"},
       2,
       "drelk fit: --weights is missing"},
      {{"data.csv", "--x", "x", "--y", "v", "--weights", "none", "--model", "line"},
       2,
       "drelk fit: --y v: no column named 'v'; the columns are x, y\n"},
      {{"data.csv", "--x", "x", "--y", "y", "--weights", "none", "--model", "line", "--report",
        "no/such/folder/r.txt"},
       3,
       "drelk fit: output file error: --report: cannot create no/such/folder/r.txt: No such file",
       true},
      {{"data.csv", "--x", "x", "--y", "y", "--weights", "none", "--model", "line", "--json",
        "data.csv"},
       3,
       "drelk fit: output file error: --json 'data.csv' is the data file"},
      {{"data.csv", "--x", "x", "--y", "y", "--weights", "none", "--model", "line", "--json",
        "a.jsonl", "--report", "./a.jsonl"},
       3,
       "drelk fit: output file error: --json and --report name one file"},
  };
  for (const Case& c : cases) {
    const test::ProcessResult r = fit(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    EXPECT_EQ(r.out.empty(), !c.fitted) << r.out;
  }
  // A usage error points to the help.
  const test::ProcessResult u = fit({"data.csv", "--x", "x"});
  EXPECT_EQ(u.status, 2);
  EXPECT_NE(u.err.find("Try 'drelk fit --help' for the flags."), std::string::npos);
  // The data file is never written over, not even by the report.
  EXPECT_EQ(test::read_file(dir_ + "/data.csv"), "x,y\n1,1\n2,2.1\n3,2.9\n");
  expect_no_dialogue_files();
}

TEST_F(FitRun, ReportThroughALinkIsRefused) {
  file("data.csv", "x,y\n1,1\n2,2.1\n3,2.9\n");
  file("target.txt", "keep");
  std::filesystem::create_symlink("target.txt", dir_ + "/link.txt");
  const test::ProcessResult r = fit({"data.csv", "--x", "x", "--y", "y", "--weights", "none",
                                     "--model", "line", "--report", "link.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(test::read_file(dir_ + "/target.txt"), "keep");
  // The fit itself was made and its summary shown.
  EXPECT_NE(r.out.find("status     converged"), std::string::npos) << r.out;
}

// A fit after which the dialogue would not reach menu 5 has no report:
// the file is not made, and standard error says why.
TEST_F(FitRun, NoReportForAFailedFit) {
  const std::string flow = file("flow.dat", FLOW);
  const test::ProcessResult r =
      fit({flow, "--x", "1", "--y", "2", "--weights", "constant:0.05,0.1", "--model", "line",
           "--max-general", "1", "--method", "classic", "--report", "r.txt", "--quiet"});
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "drelk fit: --report r.txt: not written, the fit has no results "
                   "(not_converged)\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/r.txt"));
}

// --method: trust-region (the default) or classic, named in the summary's
// method line and the JSON settings; --trust-region stays accepted; the
// general weighting runs the classic method and says why.
TEST_F(FitRun, TheMethodThatRan) {
  const std::string flow = file("flow.dat", FLOW);
  const std::vector<std::string> base{flow, "--x", "1", "--y", "2", "--model", "line"};
  struct Case {
    std::vector<std::string> args;
    const char* method_line;
    const char* json_method;
  };
  const Case cases[] = {
      {{"--weights", "constant:0.05,0.1"},
       "method     Deming steps, then the general method; trust-region steps\n", "trust-region"},
      {{"--weights", "constant:0.05,0.1", "--trust-region"},
       "method     Deming steps, then the general method; trust-region steps\n", "trust-region"},
      {{"--weights", "constant:0.05,0.1", "--method", "trust-region"},
       "method     Deming steps, then the general method; trust-region steps\n", "trust-region"},
      {{"--weights", "constant:0.05,0.1", "--method=classic"},
       "method     Deming steps, then the general method; the classic steps (--method\n"
       "           classic)\n",
       "classic"},
      {{"--weights", "general:0.1,0.1,0.1,0.1,0,0"},
       "method     Deming steps, then the general method; the classic steps (the\n"
       "           general weighting re-weights with them)\n",
       "classic"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> a = base;
    a.insert(a.end(), c.args.begin(), c.args.end());
    const test::ProcessResult r = fit(a);
    EXPECT_NE(r.out.find(c.method_line), std::string::npos) << c.args.back() << "\n" << r.out;
    a.insert(a.end(), {"--json", "-"});
    const test::ProcessResult j = fit(a);
    ASSERT_FALSE(j.out.empty()) << j.err;
    const nlohmann::json doc = nlohmann::json::parse(j.out);
    EXPECT_EQ(doc["settings"]["method"], c.json_method) << c.args.back();
    EXPECT_EQ(doc["settings"]["trust_region"], std::string(c.json_method) == "trust-region");
  }
  for (const auto& [args, message] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--method", "lm"}, "drelk fit: --method is trust-region or classic, not 'lm'\n"},
           {{"--method", "classic", "--trust-region"},
            "drelk fit: --method classic with --trust-region: they name different general "
            "methods\n"}}) {
    std::vector<std::string> a = base;
    a.insert(a.end(), {"--weights", "none"});
    a.insert(a.end(), args.begin(), args.end());
    const test::ProcessResult r = fit(a);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
  }
}

// Sigmas: a negative one is an input error naming the file, line and
// column; a zero one is named in the summary's exact line and the JSON.
TEST_F(FitRun, SigmasChecked) {
  const std::string rows = "1 0.1 2.1 0.2\n2 0.1 3.9 0.2\n3 {sx} 6.2 {sy}\n4 0.1 7.8 0.2\n"
                           "5 0.1 10.1 0.2\n6 0.1 12.2 0.2\n";
  const auto data = [&](const std::string& name, const std::string& sx, const std::string& sy) {
    std::string t = "x sx y sy\n" + rows;
    t.replace(t.find("{sx}"), 4, sx);
    t.replace(t.find("{sy}"), 4, sy);
    return file(name, t);
  };
  const auto args = [](const std::string& f) {
    return std::vector<std::string>{f,      "--x", "x",   "--sx",    "sx",     "--y",
                                    "y",    "--sy", "sy", "--model", "line", "--start",
                                    "A1=0.5,A2=1"};
  };
  const test::ProcessResult neg = fit(args(data("neg.dat", "-0.011", "0.2")));
  EXPECT_EQ(neg.status, 1);
  EXPECT_EQ(neg.err, "drelk fit: input error: " + dir_ + "/neg.dat, line 4, column 2 (sx): "
                     "-0.011 is negative (a standard deviation is zero (an exact x) or "
                     "positive)\n");
  EXPECT_EQ(neg.out, "");

  const test::ProcessResult y0 = fit(args(data("y0.dat", "0.1", "0")));
  EXPECT_EQ(y0.status, 0) << y0.out;
  EXPECT_NE(y0.out.find("exact      y of observation 3 held exact (a zero standard "
                        "deviation)\n"),
            std::string::npos)
      << y0.out;
  std::vector<std::string> a = args(data("xy0.dat", "0", "0"));
  a.insert(a.end(), {"--json", "-"});
  const test::ProcessResult both = fit(a);
  EXPECT_EQ(both.status, 7);
  const nlohmann::json doc = nlohmann::json::parse(both.out);
  EXPECT_EQ(doc["weighting"]["held_exact_x"], nlohmann::json::array({3}));
  EXPECT_EQ(doc["weighting"]["held_exact_y"], nlohmann::json::array({3}));
  EXPECT_EQ(doc["status"], "singular");
  const test::ProcessResult s = fit(args(dir_ + "/xy0.dat"));
  EXPECT_NE(s.out.find("status     singular (observation 3 has zero standard deviations of "
                       "both x and\n           y:"),
            std::string::npos)
      << s.out;
}

// A fit whose parameters are not finite numbers is not converged: exit 7
// (the issue's power law with FAC = 0.2, which said "converged").
TEST_F(FitRun, NotFiniteIsNotConverged) {
  const std::string d = file("pow.dat", "1 3\n2 3.9\n3 4.5\n4 5\n5 5.5\n6 5.9\n7 6.3\n8 6.6\n"
                                         "9 7\n10 7.3\n");
  const test::ProcessResult r = fit({d, "--x", "1", "--y", "2", "--weights", "none", "--model",
                                     "power", "--fac", "0.2", "--method", "classic"});
  EXPECT_EQ(r.status, 7) << r.out;
  EXPECT_NE(r.out.find("status     not_converged (a parameter or S is not a finite number;"),
            std::string::npos)
      << r.out;
}

// The certified problems (tests/support/convergence_cases.h, minima from
// an independent 40-digit minimiser) from their poor starts: drelk fit
// with no method flag and --accurate reaches each minimum as the dialogue's
// --trust-region --accurate does (kind 5 is a local minimum that a local
// method keeps).
TEST_F(FitRun, TheDefaultMethodReachesTheCertifiedMinima) {
  for (const test::ConvergenceCase& c : test::CONVERGENCE_CASES) {
    if (c.kind == 5) continue;
    SCOPED_TRACE(c.name);
    std::string rows = "x sx y sy\n";
    char b[128];
    for (int i = 0; i < c.n; ++i) {
      std::snprintf(b, sizeof b, "%.17g %.17g %.17g %.17g\n", c.data[i].x, c.data[i].sigx,
                    c.data[i].y, c.data[i].sigy);
      rows += b;
    }
    std::string start;
    for (int k = 0; k < c.np; ++k) {
      std::snprintf(b, sizeof b, "%sA%d=%.17g", k == 0 ? "" : ",", k + 1, c.start[k]);
      start += b;
    }
    const test::ProcessResult r =
        fit({file(std::string(c.name) + ".dat", rows), "--x", "x", "--sx", "sx", "--y", "y",
             "--sy", "sy", "--model", c.model, "--start", start, "--accurate", "--json", "-"});
    ASSERT_FALSE(r.out.empty()) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["status"], "converged");
    EXPECT_EQ(j["settings"]["method"], "trust-region");
    EXPECT_LE(std::fabs(j["s"].get<double>() - c.s_min), 1.0E-6 * c.s_min);
    const auto names = j["model"]["parameter_names"].get<std::vector<std::string>>();
    ASSERT_EQ(static_cast<int>(names.size()), c.np);
    for (std::size_t k = 0; k < names.size(); ++k) {
      const int p = std::stoi(names[k].substr(1));  // A1..ANP, in the order of the model
      double got = j["parameters"][k].get<double>();
      if (c.sign_free == p) got = std::fabs(got);
      EXPECT_LE(std::fabs(got - c.a_min[p - 1]), 1.0E-6 * std::fabs(c.a_min[p - 1]))
          << names[k] << " = " << got;
    }
  }
}


// The files of the folder whose names start with a dot (the temporary
// files of a result written whole, a hidden figure), the lock file aside.
std::vector<std::string> hidden_files(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n[0] == '.' && n != ".drelk.lock") found.push_back(n);
  }
  return found;
}

// A result file onto the lock file of a folder is refused before the fit,
// as the dialogue refuses it: with a dialogue holding the lock (the JSON
// writer would wait for it for ever) and without one (the line would go
// into the lock file); the report would empty it, and a figure (here a
// hard link to it) would take its place.
TEST_F(FitRun, ResultFilesOntoTheLockFileAreRefused) {
  std::filesystem::create_directory(dir_ + "/sub");
  for (const std::string& lock : {dir_ + "/.drelk.lock", dir_ + "/sub/.drelk.lock"})
    test::write_file(lock, "");
  ASSERT_EQ(::link((dir_ + "/.drelk.lock").c_str(), (dir_ + "/fit.svg").c_str()), 0);
  const int holder = ::open((dir_ + "/.drelk.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;  // after "drelk fit: output file error: "
  };
  const Case cases[] = {
      {{"--json", ".drelk.lock"}, "--json '.drelk.lock' is the lock file of an output folder"},
      {{"--json", "sub/.drelk.lock"}, "--json 'sub/.drelk.lock' is the lock file"},
      {{"--report", ".drelk.lock"}, "--report '.drelk.lock' is the lock file"},
      {{"--plot", "fit.svg"}, "--plot 'fit.svg' is the lock file"},
  };
  for (const bool held : {true, false}) {
    if (held) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    for (const Case& c : cases) {
      const test::ProcessResult r = test::run_process(
          DRELK_BINARY, [&] {
            std::vector<std::string> a{"fit"};
            for (const std::string& s : mm(c.args)) a.push_back(s);
            return a;
          }(),
          dir_, "", 20);
      EXPECT_FALSE(r.timed_out) << c.args[1];
      EXPECT_EQ(r.status, 3) << c.args[1] << (held ? " held" : "") << r.err;
      EXPECT_EQ(r.err.rfind("drelk fit: output file error: " + c.message, 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
    }
    if (held) {
      ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    }
  }
  ::close(holder);
  for (const std::string& lock : {dir_ + "/.drelk.lock", dir_ + "/sub/.drelk.lock"})
    EXPECT_EQ(test::read_file(lock), "") << lock;
  EXPECT_EQ(std::filesystem::hard_link_count(dir_ + "/.drelk.lock"), 2u);
}

// A figure's name that is an extension alone, in the folder or in
// another: refused (status 3) as the dialogue refuses it, nothing written.
TEST_F(FitRun, FigureNameOfAnExtensionAloneIsRefused) {
  std::filesystem::create_directory(dir_ + "/sub");
  for (const std::string& name : {std::string(".svg"), std::string("sub/.png"), std::string("./.PDF")}) {
    const test::ProcessResult r = fit(mm({"--plot", name, "--quiet"}));
    EXPECT_EQ(r.status, 3) << name << r.err;
    EXPECT_EQ(r.err, "drelk fit: output file error: --plot '" + name +
                         "' is an extension without a name; a figure needs a name before it "
                         "(fit" + std::filesystem::path(name).filename().string() + ")\n");
  }
  EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{});
  EXPECT_EQ(hidden_files(dir_ + "/sub"), std::vector<std::string>{});
}

// A stop of the model or the data is named on standard error in one line,
// whatever standard output shows: the summary, nothing (--quiet), or the
// JSON line (--json -).
TEST_F(FitRun, StopIsNamedOnStandardErrorAlways) {
  const std::string fast = file("fast.dat", "0.5 40.0\n1.0 21.0\n2.0 5.9\n4.0 0.52\n8.0 0.004\n");
  for (const std::vector<std::string>& more :
       {std::vector<std::string>{}, {"--quiet"}, {"--json", "-"}}) {
    std::vector<std::string> a{fast, "--x", "1", "--y", "2", "--weights", "none", "--model",
                               "exp:1", "--start", "A1=70,A2=60", "--method", "classic"};
    a.insert(a.end(), more.begin(), more.end());
    const test::ProcessResult r = fit(a);
    const std::string which = more.empty() ? "summary" : more[0];
    EXPECT_EQ(r.status, 4) << which;
    EXPECT_EQ(r.err.rfind("drelk fit: stop at a fault of the model or the data: PARAMETER OUT "
                          "OF RANGE", 0), 0u) << which << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << which << ": " << r.err;
  }
}

// A JSON file that a killed run left in a cut line: the new line starts on
// a line of its own, and standard error says so, as in the dialogue.
TEST_F(FitRun, CutJsonLineIsMendedWithAWarning) {
  const std::string cut = "{\"program\":\"drelk\",\"status\":\"conv";
  file("fits.jsonl", cut);
  const test::ProcessResult r = fit(mm({"--json", "fits.jsonl", "--quiet"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "drelk fit: warning: fits.jsonl ended in a cut line (a run that did not "
                   "finish its line?); the new lines start after it, and the cut line is left "
                   "as it is\n");
  const std::string lines = test::read_file(dir_ + "/fits.jsonl");
  ASSERT_EQ(lines.rfind(cut + "\n{", 0), 0u) << lines;
  EXPECT_EQ(nlohmann::json::parse(lines.substr(cut.size() + 1))["status"], "converged");
  // A whole file: no warning.
  const test::ProcessResult again = fit(mm({"--json", "fits.jsonl", "--quiet"}));
  EXPECT_EQ(again.err, "");
}

// Control characters of the header's names (and the file's name) reach
// the summary as '?': no escape sequence goes to the terminal.
TEST_F(FitRun, ControlCharactersOfTheDataAreShownAsQuestionMarks) {
  file("esc\x07.csv", "x,\x1b[31mred\x1b[0m\n1,1\n2,2.1\n3,2.9\n4,4.2\n");
  const test::ProcessResult r =
      fit({"esc\x07.csv", "--x", "1", "--y", "2", "--weights", "none", "--model", "line"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("data       esc?.csv: 4 observations, x = x, y = ?[31mred?[0m\n", 0), 0u)
      << r.out;
  for (char ch : r.out) {
    const unsigned char u = static_cast<unsigned char>(ch);
    EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f)) << static_cast<int>(u);
  }
}

// The report is written whole or not at all: under a file-size limit
// (ulimit -f 1, 1024 bytes) the old report stays byte for byte, a new one
// is not made, and no temporary file is left.
TEST_F(FitRun, ReportIsWholeOrAbsentUnderAFileSizeLimit) {
  const std::string old = "the report of an earlier fit\r\n";
  file("r.txt", old);
  const auto limited = [&](const std::string& report) {
    std::vector<std::string> a{"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", DRELK_BINARY, "fit"};
    for (const std::string& s : mm({"--report", report, "--quiet"})) a.push_back(s);
    return test::run_process("/bin/bash", a, dir_, "", 60);
  };
  const test::ProcessResult r = limited("r.txt");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "drelk fit: output file error: --report: cannot write r.txt: File too large "
                   "(the report there is kept as it was)\n");
  EXPECT_EQ(test::read_file(dir_ + "/r.txt"), old);
  const test::ProcessResult n = limited("new.txt");
  EXPECT_EQ(n.status, 3) << n.err;
  EXPECT_NE(n.err.find("cannot write new.txt: File too large (no report is made)"),
            std::string::npos) << n.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/new.txt"));
  EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{});
  // Without the limit the report replaces the old one, with its mode.
  std::filesystem::permissions(dir_ + "/r.txt", std::filesystem::perms(0640));
  const test::ProcessResult w = fit(mm({"--report", "r.txt", "--quiet"}));
  EXPECT_EQ(w.status, 0) << w.err;
  EXPECT_NE(test::read_file(dir_ + "/r.txt").find("PARAMETER VALUES"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(dir_ + "/r.txt").permissions(), std::filesystem::perms(0640));
  EXPECT_EQ(hidden_files(dir_), std::vector<std::string>{});
}

// The convergence factor G has a floor: a smaller one ends the fit
// "converged" at its start (G = 1e-9: S = 3177.6 at Vmax = 2, Km = 1, where
// the minimum is 9.0569). The floor itself still reaches the minimum.
TEST_F(FitRun, ConvergenceFactorBelowItsFloorIsAUsageError) {
  for (const char* g : {"1e-9", "1e-300", "0.00099"}) {
    const test::ProcessResult r = fit(mm({"--g", g}));
    EXPECT_EQ(r.status, 2) << g;
    EXPECT_EQ(r.err.rfind(std::string("drelk fit: --g needs a convergence factor of at least "
                                      "0.001 (smaller steps pass the convergence test before "
                                      "the fit is near its minimum), not '") + g + "'\n", 0),
              0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const test::ProcessResult f = fit(mm({"--g", "0.001"}));
  EXPECT_EQ(f.status, 0) << f.err;
  // (the trust-region method: the 40-digit minimum, 9.0568625239)
  EXPECT_NE(f.out.find("S = 9.0568625E+00"), std::string::npos) << f.out;
}

// --help lists every flag of the command, in 80 columns.
TEST_F(FitRun, HelpListsEveryFlag) {
  const test::ProcessResult r = fit({"--help"});
  ASSERT_EQ(r.status, 0);
  for (const char* flag :
       {"--x", "--y", "--sx", "--sy", "--wx", "--wy", "--title", "--model", "--ln-y", "--start",
        "--fix", "--weights data", "--weights none", "constant:SX,SY", "ratio:R",
        "general:UX,UY,PX,PY,XIX,XIY", "--solution", "--max-deming", "--max-general",
        "--eps-deming", "--eps-general", "--g ", "--fac", "--eps-derivative", "--eps-s",
        "--damping", "--no-deming", "--accurate", "--method", "--trust-region", "--starts",
        "--seed",
        "--threads", "--json", "--plot", "--report", "--quiet", "--xlabel", "--ylabel",
        "--log-x", "--log-y", "--residuals", "--band", "--x-range", "--plot-size",
        "--font-scale", "line", "poly:K", "exp:K",
        "expdecay:K", "rational:P/Q", "power"})
    EXPECT_NE(r.out.find(flag), std::string::npos) << flag;
  for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  ", "  4  ", "  6  ", "  7  "})
    EXPECT_NE(r.out.find(status), std::string::npos) << status;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
}  // namespace drelk

// Whole runs of the program as a hostile script or environment would make
// them: answers at a pause the data raised, closed standard streams, a
// reader that goes away, size limits and full devices, output files that
// are links or input files, two runs in one folder, data beyond the
// capacities, unwritable help. Each must end with its message and status
// and keep every file it wrote complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "reliability/hostile_process.h"
#include "reliability/session_support.h"
#include "support/run_process.h"

namespace drelk::rel {

using namespace drelk::test;
namespace fs = std::filesystem;
namespace {

const char* const kLine = "LINE\n1 2.1\n2 3.9\n3 6.2\n4 8.1\n5 9.8\n";
// Layout 2, with a ratio of sigmas that varies.
const char* const kSigmas =
    "SIGMAS\n1 0.1 2.1 0.2\n2 0.1 3.9 0.1\n3 0.2 6.2 0.1\n4 0.1 8.1 0.3\n5 0.3 9.8 0.2\n";
// Layout 1 to the fit with constant sigmas: the menu 5 prompt follows.
const char* const kToMenu5 = "1\n4\n5\n3\n3\n0.05 0.1\n";
const char* const kMenu5Last = "8:  EXIT FROM PROGRAM";

const char* const kOutputFiles[] = {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR"};

// A fresh folder with a data file; the output files afterwards.
struct Folder {
  std::string dir = make_temp_dir("drelk-hostile");
  explicit Folder(const std::string& data = kLine) { write_file(dir + "/data.dat", data); }
  ~Folder() { remove_tree(dir); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path(const std::string& name) const { return dir + "/" + name; }
  bool exists(const std::string& name) const {
    struct stat st {};
    return lstat(path(name).c_str(), &st) == 0;
  }
  std::string file(const std::string& name) const { return read_file(path(name)); }
  std::map<std::string, std::string> outputs() const {
    std::map<std::string, std::string> m;
    for (const char* f : kOutputFiles)
      if (exists(f)) m[f] = file(f);
    return m;
  }
  HostileRun run(HostileSpec spec) const {
    spec.cwd = dir;
    if (spec.args.empty()) spec.args = {"data.dat"};
    return run_hostile(spec);
  }
};

// The output files of an undisturbed run of the same session.
std::map<std::string, std::string> complete_run(const std::string& data,
                                                const std::string& typed) {
  Folder f(data);
  HostileSpec spec;
  spec.typed = typed;
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  return f.outputs();
}

// --------------------------------------------------------------- pauses

// A pause raised by the data, answered from a pipe with a line meant for a
// later menu: nothing runs, the run ends as an input error, and the report
// written before keeps its content (as a command, "> DRKOUTF" would have
// emptied it).
TEST(HostilePause, AnswerAtADataRaisedPauseRunsNothingAndKeepsTheReport) {
  const std::string before = "2\n4\n5\n2\n7\n";  // layout 2, file sigmas, report
  const std::string annotated = "7  menu 5: append the second report -> DRKOUTF";
  const auto reported = complete_run(kSigmas, before + "8\n");
  Folder f(kSigmas);
  HostileSpec spec;
  // Menu 5 answer 3, menu 3 answer 4 (ratio of sigmas), menu 4 answer 2:
  // the ratio varies, so the program pauses.
  spec.typed = before + "3\n4\n2\n" + annotated + "\n8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk: read 5 observations from data.dat, layout 2: x, sigma(x), y, sigma(y)\n"
                   "drelk: input error: console: '" + annotated +
                       "' at a pause is not a blank line; a command typed at a pause runs only "
                       "when the console is a terminal\n");
  EXPECT_NE(r.out.find("WEIGHT CHOICE IS NOT VALID!!"), std::string::npos);
  EXPECT_EQ(r.out.find("Stop - Program terminated."), std::string::npos);
  ASSERT_EQ(reported.count("DRKOUTF"), 1u);
  EXPECT_EQ(f.file("DRKOUTF"), reported.at("DRKOUTF"));
}

struct PauseCase {
  const char* name;
  const char* data;
  const char* typed;  // up to the pause
};

class HostilePauses : public ::testing::TestWithParam<PauseCase> {};

TEST_P(HostilePauses, ACommandLineFromAFileNeverRuns) {
  const PauseCase& c = GetParam();
  Folder f(c.data);
  HostileSpec spec;
  spec.typed = std::string(c.typed) + "touch RAN\n8\n8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("'touch RAN' at a pause is not a blank line"), std::string::npos) << r.err;
  EXPECT_FALSE(f.exists("RAN"));
}

INSTANTIATE_TEST_SUITE_P(
    Session, HostilePauses,
    ::testing::Values(
        // Raised by the data: a y that is not positive for NF = 6.
        PauseCase{"ln_transformation", "T\n1 2\n2 -1\n", "1\n4\n1\n6\n"},
        // Raised by an answer (plot 1), but the console is not a terminal.
        PauseCase{"after_a_plot", kLine, "1\n4\n5\n3\n3\n0.05 0.1\n4\n1\n"}),
    [](const ::testing::TestParamInfo<PauseCase>& i) { return std::string(i.param.name); });

TEST(HostilePause, AtATerminalTheTypedCommandRuns) {
  Folder f;
  HostileSpec spec;
  spec.in = Stream::Terminal;
  spec.typed = std::string(kToMenu5) + "4\n1\ntouch RAN\n8\n8\n";
  const HostileRun r = f.run(spec);
  if (r.status == -1 && r.out.empty()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(f.exists("RAN"));
}

// ------------------------------------------------- a terminal's second chance

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// At a terminal a word where a number is asked for, a menu 0 answer that
// is no layout, and a pair of sigmas cut by a bad second one are each
// said, the prompt comes again, and the run goes on as if only the good
// answers had been typed: the same files, nothing logged of the bad ones.
TEST(HostileTerminal, BadAnswersAreAskedForAgainAndChangeNothing) {
  const std::string clean = std::string(kToMenu5) + "7\n8\n";
  const auto complete = complete_run(kLine, clean);
  Folder f;
  HostileSpec spec;
  spec.in = Stream::Terminal;
  spec.typed = "?\n7\n1.O\n1\n4\n5\n3\n3\n0.05 x\n0.05 0.1\n7\n8\n";
  const HostileRun r = f.run(spec);
  if (r.status == -1 && r.out.empty()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.outputs(), complete);
  EXPECT_EQ(r.err, "drelk: read 5 observations from data.dat, layout 1: x, y\n");
  const std::string said[] = {
      "  '?' is not a number; please type the answer again\r\n",
      "  7 is not a data format type; please type 1, 2, 3 or 4\r\n",
      "  '1.O' is not a number; please type the answer again\r\n",
      "  'x' is not a number; please type the answer again\r\n",
  };
  for (const std::string& s : said) EXPECT_EQ(occurrences(r.out, s), 1) << s << r.out;
  // Menu 0 three more times, the sigma prompt once more, each right
  // after what was said.
  const std::string menu0 = "\r\n  ENTER NUMBER TO MATCH INPUT DATA TYPE\r\n";
  EXPECT_EQ(occurrences(r.out, menu0), 4);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(r.out.find(said[k] + "  ENTER NUMBER TO MATCH INPUT DATA TYPE\r\n    1:  2 COLUMNS"),
              r.out.find(said[k]))
        << said[k];
  }
  EXPECT_NE(r.out.find(said[3] + "  ENTER CONSTANT SIGX; ENTER CONSTANT SIGY\r\n"),
            std::string::npos);
}

// At a terminal a typed file name that cannot be opened is said, and the
// prompt asks again.
TEST(HostileTerminal, AFileNameThatCannotBeOpenedIsAskedForAgain) {
  Folder f;
  HostileSpec spec;
  spec.in = Stream::Terminal;
  spec.args = {"  "};
  spec.typed = "nosuch.dat\n\ndata.dat\n" + std::string(kToMenu5) + "8\n";
  const HostileRun r = f.run(spec);
  if (r.status == -1 && r.out.empty()) GTEST_SKIP() << "no pseudo-terminal";
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prompt = "File name missing or blank - please enter file name\r\nUNIT 7? ";
  EXPECT_EQ(r.out.rfind(prompt + "\r\n  cannot open data file 'nosuch.dat': No such file or "
                                 "directory\r\n" + prompt + prompt + "\r\n\r\n LINE ",
                        0),
            0u)
      << r.out.substr(0, 400);
  EXPECT_EQ(r.err, "drelk: read 5 observations from data.dat, layout 1: x, y\n");
}

// From a pipe the same mistakes end the run as input errors, before any
// file is written, as a script must not go on with answers meant for
// other prompts.
TEST(HostileTerminal, FromAPipeTheSameMistakesAreInputErrors) {
  const struct {
    std::vector<std::string> args;
    const char* typed;
    const char* err;
  } cases[] = {
      {{}, "?\n1\n", "drelk: input error: console: '?' is not a number\n"},
      {{}, "7\n1\n",
       "drelk: input error: menu 0: 7 is not a data format type; the answer must be 1, 2, 3 or "
       "4\n"},
      {{" "}, "nosuch.dat\ndata.dat\n1\n",
       "drelk: input error: cannot open data file 'nosuch.dat': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    Folder f;
    HostileSpec spec;
    spec.args = c.args;
    spec.typed = c.typed;
    const HostileRun r = f.run(spec);
    EXPECT_EQ(r.status, 1) << c.typed;
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(f.outputs().empty()) << c.typed;
  }
  // Later in the run, likewise (the observations were read).
  Folder f;
  HostileSpec spec;
  spec.typed = "1\n4\n5\n3\n3\n0.05 x\n0.05 0.1\n8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk: read 5 observations from data.dat, layout 1: x, y\n"
                   "drelk: input error: console: 'x' is not a number\n");
}

// ------------------------------------------------------ standard streams

TEST(HostileStreams, ClosedStandardInputIsTheNullDeviceNotTheDataFile) {
  Folder f;
  HostileSpec spec;
  spec.in = Stream::Closed;
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk: input error: console: end of input while waiting for an answer\n");
  EXPECT_NE(r.out.find("MENU 0: DATA FORMAT TYPE"), std::string::npos);
  EXPECT_EQ(r.out.find("MENU 1"), std::string::npos);
  EXPECT_TRUE(f.outputs().empty());
}

TEST(HostileStreams, ClosedStandardOutputNeverSendsTheConsoleIntoAFile) {
  const std::string typed = std::string(kToMenu5) + "7\n8\n";
  const auto complete = complete_run(kLine, typed);
  Folder f;
  HostileSpec spec;
  spec.out = Stream::Closed;
  spec.typed = typed;
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.outputs(), complete);
}

TEST(HostileStreams, ClosedStandardErrorNeverSendsAMessageIntoAFile) {
  Folder f;
  HostileSpec spec;
  spec.err = Stream::Closed;
  spec.typed = "1\n4\nabc\n";  // DRKOUTC is open when the bad answer comes
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 1);
  ASSERT_TRUE(f.exists("DRKOUTC"));
  EXPECT_EQ(f.file("DRKOUTC").find("drelk"), std::string::npos) << f.file("DRKOUTC");
}

// ---------------------------------------------------------- failed writes

// The reader of the console goes away while the program waits for answer
// 7: the report is still written and closed complete, then the failed
// console write ends the run (no SIGPIPE).
TEST(HostileWrites, ReaderThatGoesAwayBeforeAnswer7LeavesTheReportComplete) {
  const auto complete = complete_run(kLine, std::string(kToMenu5) + "7\n8\n");
  Folder f;
  HostileSpec spec;
  spec.typed = kToMenu5;
  spec.wait_for = kMenu5Last;
  spec.close_out = true;
  spec.later = "7\n8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(after_read_line(r.err),
            "drelk: console error: cannot write the console output: Broken pipe\n");
  ASSERT_TRUE(f.exists("DRKOUTF"));
  EXPECT_EQ(f.file("DRKOUTF"), complete.at("DRKOUTF"));
  // The log has every answer (menu 5 answers are not logged).
  const std::string log = f.file("DRKOUTC");
  EXPECT_EQ(log, complete.at("DRKOUTC"));
}

struct WriteCase {
  const char* name;
  Stream out;
  long long size_limit;
  const char* message;  // the whole of standard error
  const char* failing;  // the output file that fails, or "" for the console
};

class HostileWriteFailures : public ::testing::TestWithParam<WriteCase> {};

TEST_P(HostileWriteFailures, EndWithTheMessageAndStatus3KeepingTheOtherFiles) {
  const WriteCase& c = GetParam();
  const std::string typed = std::string(kToMenu5) + "6\n7\n8\n";
  const auto complete = complete_run(kLine, typed);
  ASSERT_GT(complete.at("DRKOUTF").size(), 2000u);  // beyond the limit below
  Folder f;
  HostileSpec spec;
  spec.out = c.out;
  spec.file_size_limit = c.size_limit;
  spec.typed = typed;
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(after_read_line(r.err), c.message);
  EXPECT_EQ(r.out.find("Stop - Program terminated."), std::string::npos);
  // Every file holds a complete prefix of what the undisturbed run wrote,
  // the failing one up to the limit.
  for (const auto& [name, text] : f.outputs()) {
    ASSERT_EQ(complete.count(name), 1u) << name;
    EXPECT_EQ(complete.at(name).compare(0, text.size(), text), 0) << name;
    if (name == c.failing) {
      EXPECT_EQ(text.size(), static_cast<std::size_t>(c.size_limit));
    }
  }
  if (std::string(c.failing) == "DRKOUTF") {
    EXPECT_EQ(f.file("DRKOUTT"), complete.at("DRKOUTT"));  // written before, closed complete
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, HostileWriteFailures,
    ::testing::Values(
        WriteCase{"results_file_beyond_a_size_limit", Stream::Pipe, 2000,
                  "drelk: output file error: DRKOUTF: cannot write ./DRKOUTF: File too large\n",
                  "DRKOUTF"},
        WriteCase{"console_beyond_a_size_limit", Stream::File, 2000,
                  "drelk: console error: cannot write the console output: File too large\n", ""},
        WriteCase{"console_on_a_full_device", Stream::FullDevice, 0,
                  "drelk: console error: cannot write the console output: No space left on "
                  "device\n",
                  ""}),
    [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

TEST(HostileWrites, HelpAndVersionThatCannotBeWrittenExitNonZero) {
  for (const char* option : {"--help", "--version"}) {
    Folder f;
    HostileSpec spec;
    spec.args = {option};
    spec.out = Stream::FullDevice;
    const HostileRun r = f.run(spec);
    EXPECT_EQ(r.status, 3) << option;
    EXPECT_EQ(r.err, std::string("drelk: cannot write the ") +
                         (option[2] == 'h' ? "help text" : "version") +
                         ": No space left on device\n");
  }
}

// ------------------------------------------------------ refused outputs

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  // Makes the folder hostile; the data file is data.dat.
  void (*prepare)(const Folder&);
  const char* message;  // standard error after "drelk: output file error: "
  bool before_menu0;    // refused before anything is shown
  // Then the folder's entries afterwards, sorted (as prepared: nothing
  // added).
  std::vector<std::string> listing_after = {};
};

class HostileOutputFiles : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(HostileOutputFiles, AreRefusedWithStatus3AndNothingIsOverwritten) {
  const RefusedCase& c = GetParam();
  Folder f;
  write_file(f.path("precious"), "precious contents\n");
  c.prepare(f);
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(f.dir))
    if (e.is_regular_file()) before[e.path().filename().string()] = f.file(e.path().filename());
  HostileSpec spec;
  spec.args = c.args;
  spec.typed = std::string(kToMenu5) + "6\n7\n8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(after_read_line(r.err), "drelk: output file error: " + std::string(c.message) + "\n");
  if (c.before_menu0) {
    EXPECT_EQ(r.out, "");
  }
  // Every file that was there keeps its content.
  for (const auto& [name, text] : before) EXPECT_EQ(f.file(name), text) << name;
  // Refused before anything is written: not a file more than the lock
  // file where the lock was taken (no target of a dangling link, no
  // temporary file).
  if (c.before_menu0) {
    std::vector<std::string> now;
    for (const auto& e : fs::directory_iterator(f.dir)) now.push_back(e.path().filename());
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, c.listing_after);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, HostileOutputFiles,
    ::testing::Values(
        RefusedCase{"log_is_a_link",
                    {"data.dat"},
                    [](const Folder& f) {
                      ASSERT_EQ(symlink("precious", f.path("DRKOUTC").c_str()), 0);
                    },
                    "DRKOUTC: ./DRKOUTC is a symbolic link; an output file is never written "
                    "through a link",
                    false},
        RefusedCase{"data_file_named_DRKOUTF",
                    {"DRKOUTF"},
                    [](const Folder& f) { write_file(f.path("DRKOUTF"), kLine); },
                    "DRKOUTF: ./DRKOUTF is the data file 'DRKOUTF'; an output file never "
                    "overwrites an input of the run",
                    true, {".drelk.lock", "DRKOUTF", "data.dat", "precious"}},
        RefusedCase{"data_file_hard_linked_as_DRKOUTT",
                    {"data.dat"},
                    [](const Folder& f) {
                      ASSERT_EQ(link(f.path("data.dat").c_str(), f.path("DRKOUTT").c_str()), 0);
                    },
                    "DRKOUTT: ./DRKOUTT is the data file 'data.dat'; an output file never "
                    "overwrites an input of the run",
                    true, {".drelk.lock", "DRKOUTT", "data.dat", "precious"}},
        RefusedCase{"models_file_named_DRKOUTR",
                    {"--models", "DRKOUTR", "data.dat"},
                    [](const Folder& f) { write_file(f.path("DRKOUTR"), "7 A1*X\n"); },
                    "DRKOUTR: ./DRKOUTR is the models file 'DRKOUTR'; an output file never "
                    "overwrites an input of the run",
                    true, {".drelk.lock", "DRKOUTR", "data.dat", "precious"}},
        // The lock file of the folder as a result file: the JSON writer
        // would wait for the lock the run holds, for ever.
        RefusedCase{"json_is_the_folders_lock_file",
                    {"--json", ".drelk.lock", "data.dat"},
                    [](const Folder&) {},
                    "--json '.drelk.lock' is the lock file of an output folder; a result file "
                    "never takes its place",
                    true, {"data.dat", "precious"}},
        RefusedCase{"json_is_the_lock_file_of_the_output_dir",
                    {"--output-dir", "o", "--json", "o/.drelk.lock", "data.dat"},
                    [](const Folder& f) { fs::create_directory(f.path("o")); },
                    "--json 'o/.drelk.lock' is the lock file of an output folder; a result file "
                    "never takes its place",
                    true, {"data.dat", "o", "precious"}},
        // Another folder's lock (held by a run there) would hold this run.
        RefusedCase{"json_is_another_folders_lock_file",
                    {"--json", "other/.drelk.lock", "data.dat"},
                    [](const Folder& f) {
                      fs::create_directory(f.path("other"));
                      write_file(f.path("other/.drelk.lock"), "");
                    },
                    "--json 'other/.drelk.lock' is the lock file of an output folder; a result "
                    "file never takes its place",
                    true, {"data.dat", "other", "precious"}},
        RefusedCase{"plot_is_the_lock_file_by_another_name",
                    {"--plot", "fit.svg", "data.dat"},
                    [](const Folder& f) {
                      write_file(f.path(".drelk.lock"), "");
                      ASSERT_EQ(link(f.path(".drelk.lock").c_str(), f.path("fit.svg").c_str()), 0);
                    },
                    "--plot 'fit.svg' is the lock file of an output folder; a result file never "
                    "takes its place",
                    true, {".drelk.lock", "data.dat", "fit.svg", "precious"}},
        // Links in the place of a result file, to a file or to nothing.
        RefusedCase{"plot_is_a_link",
                    {"--plot", "p.svg", "data.dat"},
                    [](const Folder& f) { ASSERT_EQ(symlink("precious", f.path("p.svg").c_str()), 0); },
                    "--plot 'p.svg' is a symbolic link; a result file is never written through a "
                    "link",
                    true, {"data.dat", "p.svg", "precious"}},
        RefusedCase{"json_is_a_dangling_link",
                    {"--json", "p.jsonl", "data.dat"},
                    [](const Folder& f) { ASSERT_EQ(symlink("victim", f.path("p.jsonl").c_str()), 0); },
                    "--json 'p.jsonl' is a symbolic link; a result file is never written through "
                    "a link",
                    true, {"data.dat", "p.jsonl", "precious"}},
        // A name that is an extension alone: the second figure would have
        // no name to number.
        RefusedCase{"plot_is_an_extension_alone",
                    {"--plot", ".svg", "data.dat"},
                    [](const Folder&) {},
                    "--plot '.svg' is an extension without a name; a figure needs a name before "
                    "it (fit.svg)",
                    true, {"data.dat", "precious"}},
        RefusedCase{"plot_is_an_extension_alone_in_a_folder",
                    {"--plot", "figs/.PNG", "data.dat"},
                    [](const Folder& f) { fs::create_directory(f.path("figs")); },
                    "--plot 'figs/.PNG' is an extension without a name; a figure needs a name "
                    "before it (fit.PNG)",
                    true, {"data.dat", "figs", "precious"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return std::string(i.param.name); });

// A second run in a folder where a run is under way ends at once and
// writes nothing; the first run goes on undisturbed.
TEST(HostileOutputFolder, OneRunAtATimePerFolder) {
  const std::string typed = std::string(kToMenu5) + "7\n8\n";
  const auto complete = complete_run(kLine, typed);
  Folder f;
  HostileRun second;
  std::string log_while_first_waits;
  HostileSpec first;
  first.typed = "1\n";  // menu 0: the log is open, the program waits at menu 1
  first.wait_for = "CONTINUE TO MENU #2 - SET INPUT VALUES";
  first.on_wait = [&] {
    write_file(f.path("other.dat"), "OTHER\n1 1\n2 2\n3 3\n");
    HostileSpec spec;
    spec.cwd = f.dir;
    spec.args = {"other.dat"};
    spec.typed = typed;
    second = run_hostile(spec);
    log_while_first_waits = f.file("DRKOUTC");
  };
  first.later = typed.substr(2);
  const HostileRun r = f.run(first);
  EXPECT_EQ(second.status, 3);
  EXPECT_EQ(second.err, "drelk: output file error: the output folder '" +
                            fs::canonical(f.dir).string() +
                            "' is in use by another process (it holds the lock file "
                            "./.drelk.lock, as a run of drelk does); only one run at a time "
                            "writes into a folder\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(log_while_first_waits.find("OTHER"), std::string::npos);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.outputs(), complete);
  // The folder is free again after the run.
  HostileSpec third;
  third.typed = typed;
  EXPECT_EQ(f.run(third).status, 0);
}

// A lock file that another user left closed to this one (mode 0600): the
// message says it cannot be opened, and whose it is.
TEST(HostileOutputFolder, LockFileOfAnotherUserIsNamedWithItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  Folder f;
  write_file(f.path(".drelk.lock"), "");
  ASSERT_EQ(chmod(f.path(".drelk.lock").c_str(), 0600), 0);
  ASSERT_EQ(chmod(f.dir.c_str(), 0777), 0);
  HostileSpec spec;
  spec.unprivileged = true;
  spec.binary = f.path("drelk");
  fs::copy_file(DRELK_BINARY, spec.binary);
  ASSERT_EQ(chmod(spec.binary.c_str(), 0755), 0);
  spec.typed = std::string(kToMenu5) + "8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "drelk: output file error: the output folder '" +
                       fs::canonical(f.dir).string() +
                       "': cannot open the lock file ./.drelk.lock (owned by user root (uid 0)): "
                       "Permission denied\n");
  EXPECT_EQ(r.out, "");
}

// A link planted as a result file while the run waits at a menu (another
// user of a shared folder) is refused when the first fit would write it,
// and the file it points to stays as it was.
TEST(HostileOutputFiles, ALinkPlantedDuringTheRunIsNeverFollowed) {
  for (const char* option : {"--json", "--plot"}) {
    const std::string name = option[2] == 'j' ? "r.jsonl" : "fit.svg";
    Folder f;
    write_file(f.path("precious"), "precious contents\n");
    HostileSpec spec;
    spec.args = {option, name, "data.dat"};
    spec.typed = "1\n";  // menu 0: the program waits at menu 1
    spec.wait_for = "CONTINUE TO MENU #2 - SET INPUT VALUES";
    spec.on_wait = [&] { ASSERT_EQ(symlink("precious", f.path(name).c_str()), 0); };
    spec.later = std::string(kToMenu5).substr(2) + "8\n";
    const HostileRun r = f.run(spec);
    EXPECT_EQ(r.status, 3) << option;
    EXPECT_EQ(after_read_line(r.err), "drelk: output file error: " + name +
                                          ": refused: it is a symbolic link; a result file is "
                                          "never written through a link\n");
    EXPECT_EQ(f.file("precious"), "precious contents\n") << option;
  }
}

// ---------------------------------------------------------------- figures

// A figure that fails part-way (a file-size limit) is either whole or
// absent: an older figure of that name stays as it was, and no temporary
// file is left.
struct FigureFailure {
  const char* name;
  const char* figure;
  bool older;  // an older figure of that name is there
};

class HostileFigures : public ::testing::TestWithParam<FigureFailure> {};

TEST_P(HostileFigures, FailingPartWayLeaveTheOlderFigureOrNone) {
  const FigureFailure& c = GetParam();
  Folder f;
  const std::string older = "an older figure\n";
  if (c.older) write_file(f.path(c.figure), older);
  HostileSpec spec;
  spec.args = {"--plot", c.figure, "data.dat"};
  spec.typed = std::string(kToMenu5) + "8\n";
  spec.file_size_limit = 10240;  // every figure is larger
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(after_read_line(r.err), std::string("drelk: output file error: ") + c.figure +
                                        ": cannot write " + c.figure + ": File too large\n");
  EXPECT_EQ(f.exists(c.figure), c.older);
  if (c.older) {
    EXPECT_EQ(f.file(c.figure), older);
  }
  for (const auto& e : fs::directory_iterator(f.dir))
    EXPECT_NE(e.path().filename().string().rfind("." + std::string(c.figure), 0), 0u)
        << "left: " << e.path();
}

INSTANTIATE_TEST_SUITE_P(
    Session, HostileFigures,
    ::testing::Values(FigureFailure{"svg_over_an_older_one", "fit.svg", true},
                      FigureFailure{"png_over_an_older_one", "fit.png", true},
                      FigureFailure{"pdf_over_an_older_one", "fit.pdf", true},
                      FigureFailure{"new_svg", "fit.svg", false},
                      FigureFailure{"new_png", "fit.png", false}),
    [](const ::testing::TestParamInfo<FigureFailure>& i) { return std::string(i.param.name); });

// A figure whole under no limit keeps the mode of the figure it replaces.
TEST(HostileFigureFiles, AWholeFigureTakesThePlaceOfTheOlderOne) {
  Folder f;
  write_file(f.path("fit.svg"), "an older figure\n");
  ASSERT_EQ(chmod(f.path("fit.svg").c_str(), 0640), 0);
  HostileSpec spec;
  spec.args = {"--plot", "fit.svg", "data.dat"};
  spec.typed = std::string(kToMenu5) + "8\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(f.file("fit.svg").rfind("<?xml", 0), 0u);
  struct stat st {};
  ASSERT_EQ(stat(f.path("fit.svg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Few descriptors left: the figure cannot be opened, and the message says
// so with the system's reason, never that the driver is missing, and
// PLplot has nothing of its own to say. Every limit gives a whole figure
// or a message naming the limit.
TEST(HostileFigureFiles, ADescriptorLimitIsNamedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own (UndefinedBehaviorSanitizer "
                  "tests every virtual call's object through a pipe, and reports it as invalid "
                  "when no pipe can be had)";
#endif
  int refused = 0;
  for (long long limit = 5; limit <= 14; ++limit) {
    Folder f;
    HostileSpec spec;
    spec.args = {"--plot", "f.png", "data.dat"};
    spec.typed = std::string(kToMenu5) + "8\n";
    spec.open_files_limit = limit;
    const HostileRun r = f.run(spec);
    EXPECT_EQ(r.signal, 0) << limit;
    EXPECT_EQ(r.err.find("PLPLOT"), std::string::npos) << limit << ": " << r.err;
    EXPECT_EQ(r.err.find("not installed"), std::string::npos) << limit << ": " << r.err;
    if (r.status == 0) {
      EXPECT_EQ(f.file("f.png").substr(1, 3), "PNG") << limit;
      continue;
    }
    // With the fewest descriptors the data file cannot be read (status 1).
    EXPECT_TRUE(r.status == 3 || r.status == 1) << limit << ": " << r.err;
    EXPECT_NE(r.err.find(": Too many open files"), std::string::npos) << limit << ": " << r.err;
    EXPECT_FALSE(f.exists("f.png")) << limit;
    if (after_read_line(r.err) ==
        "drelk: output file error: f.png: cannot open the figure: the driver files of PLplot "
        "cannot be opened: Too many open files\n")
      ++refused;
  }
  EXPECT_GT(refused, 0);  // the limit that leaves too few for PLplot's driver files
}

// ------------------------------------------------------------ line ends

// A data file of old Mac line ends (CR alone) is the same session as with
// LF, and so is one with CR LF.
TEST(HostileInput, OldMacAndDosLineEndsReadAsTheSameSession) {
  const std::string typed = std::string(kToMenu5) + "6\n7\n8\n";
  const auto complete = complete_run(kLine, typed);
  for (const char* end : {"\r", "\r\n"}) {
    std::string data;
    for (const char* c = kLine; *c != '\0'; ++c) data += *c == '\n' ? std::string(end) : std::string(1, *c);
    Folder f(data);
    HostileSpec spec;
    spec.typed = typed;
    const HostileRun r = f.run(spec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.outputs(), complete) << (end[1] == '\0' ? "CR" : "CR LF");
  }
}

// ------------------------------------------------------------- capacity

std::string rows(int count, bool four_columns) {
  std::string s;
  for (int i = 1; i <= count; ++i)
    s += std::to_string(i) + (four_columns ? " 0.1 " : " ") + std::to_string(2 * i + 1) +
         (four_columns ? " 0.2\n" : "\n");
  return s;
}

TEST(HostileCapacity, RowsBeyondLayout1And2CapacityAreNamedOnStandardError) {
  for (int layout : {1, 2}) {
    Folder f("T\n" + rows(160, layout == 2));
    HostileSpec spec;
    spec.typed = std::to_string(layout) + "\n4\n5\n6\n";  // the listing, then the exit
    const HostileRun r = f.run(spec);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "drelk: warning: data.dat: layout " + std::to_string(layout) +
                         " holds at most 151 observations; the first 151 rows were read (to "
                         "line 152) and the rest of the file was not\n"
                         "drelk: read 151 observations from data.dat, layout " +
                         (layout == 1 ? "1: x, y\n" : "2: x, sigma(x), y, sigma(y)\n"));
    EXPECT_NE(r.out.find("NUMBER OF OBSERVATIONS =  151"), std::string::npos);
  }
}

TEST(HostileCapacity, Layout3WithMoreObservationsThanItHoldsIsAnInputError) {
  // 130 values, then 130 sigmas: read as 100 and 100, the sigmas of
  // observations 1 to 30 would be the values of 101 to 130.
  std::string data = "T\n";
  for (int i = 1; i <= 130; ++i) data += std::to_string(i) + " " + std::to_string(2 * i) + "\n";
  for (int i = 1; i <= 130; ++i) data += "0.1 0.2\n";
  Folder f(data);
  HostileSpec spec;
  spec.typed = "3\n4\n5\n6\n";
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "drelk: input error: data.dat: 260 rows (130 observations), more than layout 3 "
            "holds (100 observations in 200 rows); its standard deviations would be read from "
            "the wrong rows\n");
  EXPECT_TRUE(f.outputs().empty());
}

// ------------------------------------------------------------ resources

// A capacity the memory cannot hold is a message and a status, not an
// abort on an unhandled allocation failure.
TEST(HostileResources, CapacityBeyondTheMemoryIsAnInputError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
  Folder f;
  HostileSpec spec;
  spec.args = {"--max-observations", "10000000", "data.dat"};
  spec.typed = std::string(kToMenu5) + "8\n";
  spec.memory_limit = 1LL << 30;  // the arrays of 10,000,000 observations need about 2 GB
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "drelk: input error: --max-observations 10000000: not enough memory for the arrays "
            "of that many observations\n");
  EXPECT_TRUE(f.outputs().empty());
#endif
}

// A system that refuses threads (a process limit) leaves the fits on the
// threads it started, with a warning and the same results.
TEST(HostileResources, ThreadsTheSystemRefusesLeaveTheFitsOnFewerWithTheSameResults) {
  const std::string typed = std::string(kToMenu5) + "7\n8\n";
  Folder serial;
  HostileSpec one;
  one.args = {"--threads", "1", "data.dat"};
  one.typed = typed;
  const HostileRun want = serial.run(one);
  ASSERT_EQ(want.status, 0) << want.err;

  Folder f;
  HostileSpec spec;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(f.dir.c_str(), PROCESS_LIMIT_UID, PROCESS_LIMIT_UID), 0);
    // That user runs a copy of the program from its own folder.
    spec.binary = f.path("drelk");
    std::filesystem::copy_file(DRELK_BINARY, spec.binary);
    ASSERT_EQ(chmod(spec.binary.c_str(), 0755), 0);
  }
  spec.args = {"--threads", "64", "data.dat"};
  spec.typed = typed;
  spec.process_limit = 4;
  const HostileRun r = f.run(spec);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("drelk: warning: the system started only "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of the 64 threads asked for"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, want.out);
  EXPECT_EQ(f.outputs(), serial.outputs());
}

}  // namespace
}  // namespace drelk::rel

// The command-line conventions: --help, --version, unknown options,
// --models errors before any menu, and the data-file argument.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver/test_dir.h"
#include "support/in_process.h"

namespace drelk {
namespace {

using test::RunResult;
using test::stream_bytes;

RunResult run(const std::vector<std::string>& args, const std::string& typed = "") {
  return test::run_in_process(args, typed, testing::own_test_dir());
}

TEST(CommandLine, HelpPrintsUsageAndExitsZero) {
  const RunResult r = run({"--help"});
  EXPECT_EQ(r.status, EXIT_ORDERLY);
  EXPECT_EQ(r.out.rfind("usage: drelk [OPTIONS] [DATAFILE]\n", 0), 0u) << r.out;
  for (const char* word :
       {"--models FILE", "DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR", "Exit status:",
        "  0  the stop you chose", "  1  input error", "  3  an output file or the console",
        "  4  a stop raised by the fit", "Pause: a blank line continues", ".drelk.lock"}) {
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(r.err, "");
}

TEST(CommandLine, VersionPrintsTheVersion) {
  const RunResult r = run({"--version"});
  EXPECT_EQ(r.status, EXIT_ORDERLY);
  EXPECT_EQ(r.out, "drelk 1.0.0\n");
}

TEST(CommandLine, UnknownOptionsAreUsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--frobnicate"}, {"data.dat", "--verbose"}, {"--models"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, EXIT_USAGE) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("drelk: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("usage: drelk"), std::string::npos);
  }
}

// An empty file or folder name is refused, not taken as the option left
// out (before, --json= wrote no results and --output-dir= used the
// current folder, both with status 0).
TEST(CommandLine, EmptyNamesAreUsageErrors) {
  const std::pair<std::vector<std::string>, const char*> cases[] = {
      {{"--json=", "data.dat"}, "drelk: --json needs a file name\n"},
      {{"--json", "", "data.dat"}, "drelk: --json needs a file name\n"},
      {{"--models=", "data.dat"}, "drelk: --models needs a file name\n"},
      {{"--output-dir=", "data.dat"}, "drelk: --output-dir needs a folder name\n"},
      {{"--output-dir", "", "data.dat"}, "drelk: --output-dir needs a folder name\n"},
  };
  for (const auto& [args, message] : cases) {
    const RunResult r = run(args, "1\n4\n5\n6\n");
    EXPECT_EQ(r.status, EXIT_USAGE) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(message, 0), 0u) << r.err;
  }
}

TEST(CommandLine, BadModelsFileStopsBeforeAnyMenu) {
  const std::string path = testing::own_test_dir() + "bad.models";
  std::ofstream(path, std::ios::binary) << "7  A1*X/(A2+X)\n11 A1\n";
  const RunResult r = run({"--models", path, "data.dat"}, "1\n");
  EXPECT_EQ(r.status, EXIT_INPUT_ERROR);
  EXPECT_EQ(r.out, "");  // nothing shown: not even the data file was opened
  EXPECT_NE(r.err.find("drelk: models file error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2"), std::string::npos) << r.err;
  const RunResult missing = run({"--models", testing::own_test_dir() + "no-such.models", "data.dat"});
  EXPECT_EQ(missing.status, EXIT_INPUT_ERROR);
  EXPECT_NE(missing.err.find("no-such.models"), std::string::npos) << missing.err;
}

// The first argument names the data file (blanks around it removed); the
// choice log opens after the data file is read and begins with the title;
// the start-up defaults reach the listing; menu 3 answer 6 stops cleanly.
TEST(CommandLine, DataFileArgumentStartsTheRunAndMenu3Answer6EndsIt) {
  const std::string dir = testing::own_test_dir();
  std::filesystem::create_directories(dir);
  const std::string path = dir + "line.dat";
  std::ofstream(path, std::ios::binary) << "STARTUP LINE\n1 2\n2 4\n3 6\n";
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::fputs("1\n1\n6\n", in);
  std::rewind(in);
  const int status = run_session({"  " + path + " \t"}, in, out, err, dir);
  const std::string console = stream_bytes(out);
  EXPECT_EQ(status, EXIT_ORDERLY);
  EXPECT_EQ(stream_bytes(err), "drelk: read 3 observations from " + path + ", layout 1: x, y\n");
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);

  const std::string title = "STARTUP LINE" + std::string(66, ' ');
  // Title echo, then menu 0 right after it.
  EXPECT_EQ(console.rfind("\r\n " + title + "\r\n\r\n    \t##   MENU 0", 0), 0u) << console;
  // Console lines: each record without its first (control) character.
  for (const char* shown : {"\r\n    NUMBER OF OBSERVATIONS =    3   NUMBER OF PARAMETERS =   2\r\n",
                            "\r\n    FUNCTION CHOICE NUMBER =   1\r\n",
                            "\r\n       1.0000E-01   1.0000E+00\r\n"}) {
    EXPECT_NE(console.find(shown), std::string::npos) << shown;
  }
  const std::string stop = "Stop - Program terminated.\r\n";
  ASSERT_GE(console.size(), stop.size());
  EXPECT_EQ(console.substr(console.size() - stop.size()), stop);

  std::ifstream log(dir + "DRKOUTC", std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged, "\r\n  " + title + "\r\n" +
                        "  MENU 1: DEFAULT CHOICE =  1\r\n"
                        "  MENU 3:  WEIGHTING CHOICE =  6\r\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace drelk

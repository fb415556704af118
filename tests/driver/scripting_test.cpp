// The scripting conveniences: --echo, comment lines in the answers,
// --output-dir.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/test_dir.h"
#include "support/in_process.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using test::RunResult;


std::string file_text(const fs::path& p) { return test::read_file(p.string()); }

RunResult run(const std::vector<std::string>& args, const std::string& typed,
              const std::string& dir) {
  return test::run_in_process(args, typed, dir);
}

// Three points, layout 1; the answers accept the defaults (menu 1
// answer 1 lists the inputs) and leave at menu 3 with answer 6.
std::string data_file(const std::string& dir) {
  const std::string path = dir + "data.dat";
  std::ofstream(path, std::ios::binary) << "Scripted run\n1 2\n2 4\n3 7\n";
  return path;
}
const char* const ANSWERS = "1 layout\n1 defaults\n6 exit\n";

TEST(Echo, EveryLineReadAppearsAfterItsPrompt) {
  const std::string dir = testing::own_test_dir();
  const std::string data = data_file(dir);
  const RunResult plain = run({data}, ANSWERS, dir);
  const RunResult echoed = run({"--echo", data}, ANSWERS, dir);
  ASSERT_EQ(plain.status, EXIT_ORDERLY) << plain.err;
  ASSERT_EQ(echoed.status, EXIT_ORDERLY) << echoed.err;

  // Each answer stands on the line after the prompt's last line, as a
  // terminal shows what is typed; the next record then starts a new line.
  for (const char* around :
       {"X FOLLOWED BY WT(X); Y FOLLOWED BY WT(Y)\r\n\r\n1 layout\r\n\r\n",
        "4:  CONTINUE TO MENU #2 - SET INPUT VALUES\r\n\r\n1 defaults\r\n\r\n",
        "6:  EXIT PROGRAM\r\n6 exit\r\nStop - Program terminated.\r\n"}) {
    EXPECT_NE(echoed.out.find(around), std::string::npos) << around;
  }
  // Apart from the echoed lines the console is the same.
  std::string without = echoed.out;
  for (const char* line : {"1 layout\r\n", "1 defaults\r\n", "6 exit\r\n"}) {
    const std::size_t at = without.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    without.erase(at, std::string(line).size());
  }
  EXPECT_EQ(without, plain.out);
}

TEST(Echo, TheTypedFileNameStaysOnThePromptLine) {
  const std::string dir = testing::own_test_dir();
  const std::string data = data_file(dir);
  const RunResult r = run({"--echo"}, data + "\n" + ANSWERS, dir);
  EXPECT_EQ(r.status, EXIT_ORDERLY) << r.err;
  EXPECT_EQ(r.out.rfind("File name missing or blank - please enter file name\r\nUNIT 7? " +
                            data + "\r\n",
                        0),
            0u)
      << r.out.substr(0, 200);
}

TEST(CommentLines, AreSkippedWhereverAnAnswerIsRead) {
  const std::string dir = testing::own_test_dir();
  const std::string data = data_file(dir);
  const RunResult plain = run({data}, ANSWERS, dir);
  const std::string log = file_text(fs::path(dir) / "DRKOUTC");
  // Comment lines before the first answer, indented, with a tab, between
  // answers and before the last one.
  const RunResult commented =
      run({data}, "# menu 0: two columns\n1 layout\n   # menu 1\n\t# defaults\n1 defaults\n#\n6 exit\n",
          dir);
  EXPECT_EQ(commented.status, EXIT_ORDERLY) << commented.err;
  EXPECT_EQ(commented.out, plain.out);
  EXPECT_EQ(file_text(fs::path(dir) / "DRKOUTC"), log);
  // With --echo the comments show as read.
  const RunResult shown = run({"--echo", data}, "1 layout\n# menu 1 next\n1 defaults\n6 exit\n", dir);
  EXPECT_NE(shown.out.find("\r\n\r\n# menu 1 next\r\n1 defaults\r\n"), std::string::npos);
}

TEST(CommentLines, AHashAfterAnAnswerIsNoComment) {
  // Only a line that starts with '#' is a comment: "# 1" is skipped, but
  // in "1 # note" the rest of the line after the answer is ignored as
  // always, and a line made of a non-number is still an input error.
  const std::string dir = testing::own_test_dir();
  const std::string data = data_file(dir);
  const RunResult ok = run({data}, "1 # note\n1\n6\n", dir);
  EXPECT_EQ(ok.status, EXIT_ORDERLY) << ok.err;
  const RunResult bad = run({data}, "x#1\n", dir);
  EXPECT_EQ(bad.status, EXIT_INPUT_ERROR);
  EXPECT_EQ(bad.err, "drelk: input error: console: 'x#1' is not a number\n");
}

TEST(OutputDir, TheFourFilesGoIntoTheFolder) {
  const std::string dir = testing::own_test_dir();
  const std::string data = data_file(dir);
  fs::create_directories(fs::path(dir) / "results");
  const RunResult r = run({"--output-dir", "results", data}, ANSWERS, dir);
  EXPECT_EQ(r.status, EXIT_ORDERLY) << r.err;
  EXPECT_FALSE(fs::exists(fs::path(dir) / "DRKOUTC"));
  EXPECT_EQ(file_text(fs::path(dir) / "results" / "DRKOUTC"),
            "\r\n  Scripted run" + std::string(66, ' ') +
                "\r\n  MENU 1: DEFAULT CHOICE =  1\r\n  MENU 3:  WEIGHTING CHOICE =  6\r\n");
  // An absolute folder, given after '='.
  const fs::path abs = fs::absolute(fs::path(dir) / "abs");
  fs::create_directories(abs);
  EXPECT_EQ(run({"--output-dir=" + abs.string(), data}, ANSWERS, dir).status, EXIT_ORDERLY);
  EXPECT_TRUE(fs::exists(abs / "DRKOUTC"));
}

TEST(OutputDir, AMissingFolderIsAnOutputFileErrorBeforeAnything) {
  const std::string dir = testing::own_test_dir();
  const std::string data = data_file(dir);
  std::ofstream(dir + "plain-file") << "x";
  for (const std::string& name : {std::string("no-such-folder"), std::string("plain-file")}) {
    const RunResult r = run({"--output-dir", name, data}, ANSWERS, dir);
    EXPECT_EQ(r.status, EXIT_FILE_ERROR);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "drelk: output file error: --output-dir '" + name + "': " +
                         (name == "plain-file" ? "not a folder" : "no such folder") + "\n");
    EXPECT_FALSE(fs::exists(fs::path(dir) / name / "DRKOUTC"));
  }
}

}  // namespace
}  // namespace drelk

// The two harness settings of a session: the runner of commands typed at
// a pause, and the limit on model evaluations that ends a run whatever
// iteration limits are typed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "reliability/session_support.h"
#include "support/run_process.h"

namespace drelk::rel {

using namespace drelk::test;
namespace {

struct InProcess {
  std::string dir = make_temp_dir("drelk-harness");
  std::string err;
  ~InProcess() { remove_tree(dir); }

  int run(const std::string& data, std::string typed, const SessionOptions& options) {
    write_file(dir + "/data.dat", data);
    std::FILE* in = fmemopen(typed.data(), typed.size(), "rb");
    std::FILE* out = std::fopen("/dev/null", "wb");
    std::FILE* e = std::tmpfile();
    const int status = run_session({dir + "/data.dat"}, in, out, e, dir, options);
    std::rewind(e);
    char buf[512];
    while (std::fgets(buf, sizeof buf, e) != nullptr) err += buf;
    std::fclose(in);
    std::fclose(out);
    std::fclose(e);
    return status;
  }
};

const char* const kFive = "T\n1 2.1\n2 3.9\n3 6.2\n4 8.1\n5 9.8\n";
const char* const kTwelve =
    "T\n1 1.1\n2 2.1\n3 2.9\n4 4.2\n5 5.1\n6 5.8\n7 7.2\n8 8.1\n9 8.8\n10 10.1\n11 11.2\n12 11.9\n";

std::string* g_seen = nullptr;  // the commands the test runner received
int record_command(const char* command) {
  *g_seen += std::string(command) + "|";
  return 0;
}

// From a file or a pipe (fuzzing feeds a memory stream) a command typed
// at a pause reaches neither the shell nor the runner: the run ends as an
// input error. At a terminal the runner gets it (io_safety_test.cpp).
TEST(Harness, PauseCommandsFromAStreamReachNeitherTheShellNorTheRunner) {
  std::string seen;
  g_seen = &seen;
  InProcess s;
  SessionOptions options;
  options.command_runner = &record_command;
  // Plot 1 and its pause, answered with a command, then the stop.
  const std::string marker = s.dir + "/ran";
  const std::string typed =
      "1\n4\n5\n3\n3\n0.05 0.1\n4\n1\ntouch " + marker + "  \t\n8\n8\n";
  EXPECT_EQ(s.run(kFive, typed, options), EXIT_INPUT_ERROR) << s.err;
  EXPECT_EQ(seen, "");
  EXPECT_EQ(std::fopen(marker.c_str(), "r"), nullptr);  // nothing was run
  EXPECT_NE(s.err.find("a command typed at a pause runs only when the console is a terminal"),
            std::string::npos)
      << s.err;
  g_seen = nullptr;
}

TEST(Harness, EvaluationLimitEndsALongFitWithItsOwnStatusAndClosesTheFiles) {
  InProcess s;
  SessionOptions options;
  options.eval_limit = 100000;
  // Ten parameters on twelve points do not converge; with the largest
  // iteration limits the general method would run for a very long time.
  const std::string typed =
      "1\n2\n1\n2147483647\n2\n2147483647\n11\n4\n2\n10\n5\n3\n2\n0.1 0.1\n8\n";
  EXPECT_EQ(s.run(kTwelve, typed, options), EXIT_EVAL_LIMIT);
  EXPECT_EQ(after_read_line(s.err), "drelk: the limit of 100000 model evaluations is reached\n");
  // The log was closed with everything written, up to whole records.
  const std::string log = read_file(s.dir + "/DRKOUTC");
  EXPECT_NE(log.find("MENU 1: DEFAULT CHOICE = 11"), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
}

}  // namespace
}  // namespace drelk::rel

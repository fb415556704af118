// Whole runs that end in an input error or an output-file error: the
// message on standard error names the token and its place (the data
// file and line, or the console), or the output file; the exit status
// tells the kind; every other output file keeps what it had received.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/run_process.h"
#include "reliability/session_support.h"

namespace drelk::rel {

using namespace drelk::test;
namespace {

std::string session_file(const std::string& rel) {
  return read_file(std::string(DRELK_SOURCE_DIR) + "/tests/reliability/sessions/" + rel);
}

const char* const kLine = "LINE\n1 2.1\n2 3.9\n3 6.2\n4 8.1\n5 9.8\n";

struct InputCase {
  const char* name;
  const char* data;     // data.dat
  const char* answers;  // the console
  const char* message;  // the whole line on standard error
};

class InputErrors : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputErrors, NameTheTokenAndItsPlace) {
  const InputCase& c = GetParam();
  SessionSpec spec;
  spec.data = c.data;
  spec.answers = c.answers;
  const SessionRun r = run_drelk(spec);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after_read_line(r.err), std::string(c.message) + "\n");
  EXPECT_EQ(r.console.find("Stop - Program terminated."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Session, InputErrors,
    ::testing::Values(
        InputCase{"data_word", "T\n1 2\n3 abc\n", "1\n",
                  "drelk: input error: data.dat, line 3: 'abc' is not a number"},
        InputCase{"data_real_overflow", "T\n1 2\n3 1E400\n", "1\n",
                  "drelk: input error: data.dat, line 3: '1E400' is out of the range of real "
                  "numbers"},
        InputCase{"data_d_exponent_overflow", "T\n1 0 2 0\n1.0D+309 0 1 0\n", "2\n",
                  "drelk: input error: data.dat, line 3: '1.0D+309' is out of the range of "
                  "real numbers"},
        InputCase{"data_nan", "T\n1 2\n\nNaN 3\n", "1\n",
                  "drelk: input error: data.dat, line 4: 'NaN' is not a number"},
        InputCase{"data_infinity", "T\n1 2\n3 -inf\n", "1\n",
                  "drelk: input error: data.dat, line 3: '-inf' is not a number"},
        InputCase{"data_negative_weight", "T\n1 2\n3 4\n1 1\n-4 1\n", "4\n",
                  "drelk: input error: data.dat, line 5: a weight is negative; weights must "
                  "be zero or positive"},
        InputCase{"data_empty", "", "1\n",
                  "drelk: input error: data file 'data.dat' is empty: it has no title line"},
        InputCase{"console_word", kLine, "1\nfour\n",
                  "drelk: input error: console: 'four' is not a number"},
        InputCase{"console_int_beyond_32_bits", kLine, "1\n2147483648\n",
                  "drelk: input error: console: '2147483648' does not fit a 32-bit integer"},
        InputCase{"console_int_beyond_64_bits", kLine, "1\n4\n2\n-99999999999999999999\n",
                  "drelk: input error: console: '-99999999999999999999' does not fit a "
                  "32-bit integer"},
        InputCase{"console_real_where_integer", kLine, "1.5\n",
                  "drelk: input error: console: '1.5' is not an integer"},
        InputCase{"console_real_overflow", kLine, "1\n4\n5\n3\n3\n0.1 1E999\n",
                  "drelk: input error: console: '1E999' is out of the range of real numbers"},
        InputCase{"console_nan_start_value", kLine, "1\n4\n4\nnan 1\n",
                  "drelk: input error: console: 'nan' is not a number"},
        InputCase{"console_end_at_pause", kLine,
                  "1\n4\n5\n3\n3\n0.05 0.1\n4\n1\n",
                  "drelk: input error: console: end of input at a pause"}),
    [](const ::testing::TestParamInfo<InputCase>& i) { return std::string(i.param.name); });

TEST(InputErrors, MissingDataFileIsNamed) {
  SessionSpec spec;
  spec.args = {"no-such.dat"};
  const SessionRun r = run_drelk(spec);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "drelk: input error: cannot open data file 'no-such.dat': No such file or "
            "directory\n");
  EXPECT_TRUE(r.files.empty());
}

// Endless or binary input: a line beyond the longest accepted ends the run
// with a message (a device such as /dev/zero would otherwise hold it), and
// a long or binary token is shown cut, with its control characters as '?'.
TEST(InputErrors, OverlongLinesAndBinaryTokensEndWithAOneLineMessage) {
  SessionSpec data_line;
  data_line.data = "T\n1 2\n" + std::string(3u << 20, '7');
  data_line.answers = "1\n";
  SessionRun r = run_drelk(data_line);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk: input error: data.dat, line 3: longer than 1048576 characters\n");

  SessionSpec console_zeros;
  console_zeros.data = kLine;
  console_zeros.answers = "1\n" + std::string(3u << 20, '\0');
  r = run_drelk(console_zeros);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk: read 5 observations from data.dat, layout 1: x, y\n"
                   "drelk: input error: console: a line is longer than 1048576 characters\n");

  SessionSpec binary;
  binary.data = kLine;
  binary.answers = "1\n\x01\x02" + std::string(100, 'x') + "\n";
  r = run_drelk(binary);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(after_read_line(r.err), "drelk: input error: console: '??" + std::string(38, 'x') +
                                        "...' is not a number\n");
}

TEST(InputErrors, DeviceAsDataFileEndsTheRun) {
  SessionSpec spec;
  spec.args = {"/dev/zero"};
  spec.answers = "1\n";
  const SessionRun r = run_drelk(spec);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "drelk: input error: /dev/zero, line 1: longer than 1048576 characters\n");
}

// Output files that cannot be created or written. Running as root, a
// read-only folder stops nothing; a folder standing where the file should
// be cannot be opened by anyone, and a symbolic link in its place (here
// to /dev/full) is refused.
struct FileCase {
  const char* name;
  const char* file;     // the output file that fails
  bool full_device;     // a symlink to /dev/full instead of a folder
  const char* message;  // the line on standard error
};

class OutputFileErrors : public ::testing::TestWithParam<FileCase> {};

TEST_P(OutputFileErrors, NameTheFileKeepTheOthersAndExitWithStatus3) {
  const FileCase& c = GetParam();
  SessionSpec spec;
  spec.data = session_file("line.dat");
  spec.answers = answers(session_file("line.answers"));
  const SessionRun full = run_drelk(spec);
  ASSERT_EQ(full.status, 0);

  const std::string file = c.file;
  spec.prepare = [&](const std::string& dir) {
    const std::string path = dir + "/" + file;
    if (c.full_device) {
      ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    } else {
      ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
  };
  const SessionRun r = run_drelk(spec);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.console.find("Stop - Program terminated."), std::string::npos);
  EXPECT_EQ(r.files.count(file), 0u);
  // The other files hold what the complete run had written into them up
  // to the failure, closed with their content.
  for (const auto& [name, text] : r.files) {
    ASSERT_EQ(full.files.count(name), 1u) << name;
    EXPECT_EQ(full.files.at(name).compare(0, text.size(), text), 0) << name;
  }
  if (file != "DRKOUTC") {
    ASSERT_EQ(r.files.count("DRKOUTC"), 1u);
    EXPECT_EQ(r.files.at("DRKOUTC"), full.files.at("DRKOUTC"));
  }
  if (file == "DRKOUTF") {
    // Written at menu 5 answers 4 and 6, before the results file fails.
    EXPECT_EQ(r.files.at("DRKOUTR"), full.files.at("DRKOUTR"));
    EXPECT_EQ(r.files.at("DRKOUTT"), full.files.at("DRKOUTT"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Session, OutputFileErrors,
    ::testing::Values(
        FileCase{"log_is_a_folder", "DRKOUTC", false,
                 "drelk: output file error: DRKOUTC: cannot create ./DRKOUTC: Is a directory"},
        // A link is never followed, whatever it points to (a full disk
        // and a size limit are in hostile_test.cpp).
        FileCase{"log_is_a_link_to_a_full_device", "DRKOUTC", true,
                 "drelk: output file error: DRKOUTC: ./DRKOUTC is a symbolic link; an output "
                 "file is never written through a link"},
        FileCase{"plots_are_a_folder", "DRKOUTR", false,
                 "drelk: output file error: DRKOUTR: cannot create ./DRKOUTR: Is a directory"},
        FileCase{"tables_are_a_folder", "DRKOUTT", false,
                 "drelk: output file error: DRKOUTT: cannot create ./DRKOUTT: Is a directory"},
        FileCase{"results_are_a_link_to_a_full_device", "DRKOUTF", true,
                 "drelk: output file error: DRKOUTF: ./DRKOUTF is a symbolic link; an output "
                 "file is never written through a link"}),
    [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace drelk::rel

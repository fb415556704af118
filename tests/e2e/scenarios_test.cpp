// End-to-end sessions: every folder tests/e2e/<scenario>/ holds a data
// file, the typed answers ("input"), optionally the command-line
// arguments ("args", one per line; default "data.dat") and, under
// "expected/", the console text ("console"), the exit status ("status",
// default 0), optionally the error text ("stderr"), and every output file
// the run must leave. Output files not listed there must not exist.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace fs = std::filesystem;
using drelk::test::read_file;
using drelk::test::run_process;

namespace {

const char* const OUTPUT_FILES[] = {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR"};

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  const fs::path root = fs::path(DRELK_SOURCE_DIR) / "tests" / "e2e";
  for (const auto& e : fs::directory_iterator(root)) {
    if (e.is_directory() && fs::exists(e.path() / "expected")) {
      names.push_back(e.path().filename().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Shows where two texts first differ, with the line, so a failure can be
// read without a diff tool.
std::string first_difference(const std::string& want, const std::string& got) {
  std::size_t k = 0;
  while (k < want.size() && k < got.size() && want[k] == got[k]) ++k;
  const std::size_t line = static_cast<std::size_t>(std::count(want.begin(), want.begin() + static_cast<long>(k), '\n')) + 1;
  auto snippet = [](const std::string& s, std::size_t at) {
    const std::size_t b = at >= 40 ? at - 40 : 0;
    std::string t = s.substr(b, 80);
    std::string shown;
    for (char c : t) {
      if (c == '\r') shown += "\\r";
      else if (c == '\n') shown += "\\n";
      else if (c == '\t') shown += "\\t";
      else shown += c;
    }
    return shown;
  };
  return "first difference at byte " + std::to_string(k) + " (line " + std::to_string(line) +
         ")\n want: ..." + snippet(want, k) + "\n  got: ..." + snippet(got, k);
}

// Every scenario runs as it is (on the hardware threads), and again with
// --threads 1 (the serial loops) and --threads 8, and with --json and
// --plot, which add files of their own: the expected console and files
// are the same, digit for digit.
struct Run {
  std::string scenario;
  std::string threads;  // empty: no --threads option
  bool results = false;  // with --json and --plot
};

class Scenario : public ::testing::TestWithParam<Run> {};

std::vector<Run> runs() {
  std::vector<Run> out;
  for (const std::string& name : scenario_names()) {
    for (const char* t : {"", "1", "8"}) out.push_back({name, t});
    out.push_back({name, "", true});
  }
  return out;
}

TEST_P(Scenario, MatchesExpectedConsoleAndFiles) {
  const fs::path src = fs::path(DRELK_SOURCE_DIR) / "tests" / "e2e" / GetParam().scenario;
  const std::string work = drelk::test::make_temp_dir("drelk-e2e");
  for (const auto& e : fs::directory_iterator(src)) {
    const std::string name = e.path().filename().string();
    if (name == "expected" || name == "args" || name == "input") continue;
    fs::copy(e.path(), fs::path(work) / name, fs::copy_options::recursive);
  }
  std::vector<std::string> args{"data.dat"};
  if (fs::exists(src / "args")) args = lines_of(read_file((src / "args").string()));
  if (!GetParam().threads.empty()) args.insert(args.begin(), {"--threads", GetParam().threads});
  if (GetParam().results) args.insert(args.begin(), {"--json", "results.jsonl", "--plot", "fit.svg"});
  const std::string input = fs::exists(src / "input") ? (src / "input").string() : "";

  const auto r = run_process(DRELK_BINARY, args, work, input, 30.0);
  ASSERT_FALSE(r.timed_out) << "the run did not end";

  const fs::path exp = src / "expected";
  int want_status = 0;
  if (fs::exists(exp / "status")) want_status = std::stoi(read_file((exp / "status").string()));
  EXPECT_EQ(r.status, want_status) << "stderr: " << r.err;

  const std::string want_console = read_file((exp / "console").string());
  EXPECT_EQ(want_console, r.out) << first_difference(want_console, r.out);
  if (fs::exists(exp / "stderr")) {
    const std::string want_err = read_file((exp / "stderr").string());
    EXPECT_EQ(want_err, r.err) << first_difference(want_err, r.err);
  }
  for (const char* f : OUTPUT_FILES) {
    const fs::path got = fs::path(work) / f;
    if (fs::exists(exp / f)) {
      ASSERT_TRUE(fs::exists(got)) << f << " was not written";
      const std::string want = read_file((exp / f).string());
      const std::string have = read_file(got.string());
      EXPECT_EQ(want, have) << f << ": " << first_difference(want, have);
    } else {
      EXPECT_FALSE(fs::exists(got)) << f << " should not have been written";
    }
  }
  if (GetParam().results) {
    // Every fit writes its JSON line and its figure.
    EXPECT_EQ(fs::exists(fs::path(work) / "results.jsonl"), fs::exists(fs::path(work) / "fit.svg"));
  }
  drelk::test::remove_tree(work);
}

INSTANTIATE_TEST_SUITE_P(Sessions, Scenario, ::testing::ValuesIn(runs()),
                         [](const ::testing::TestParamInfo<Run>& info) {
                           std::string n = info.param.scenario;
                           if (!info.param.threads.empty()) n += "_threads" + info.param.threads;
                           if (info.param.results) n += "_json_plot";
                           for (char& c : n) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenario);

}  // namespace

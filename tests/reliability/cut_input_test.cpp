// The typed answers of complete sessions cut after every line (and inside
// the answers to pauses): every cut run ends quickly with the input-error
// status and message, and everything it wrote is a prefix of what the
// complete run wrote, so nothing written before the end of input is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_process.h"
#include "reliability/session_support.h"

namespace drelk::rel {

using namespace drelk::test;
namespace {

std::string source(const std::string& rel) {
  return read_file(std::string(DRELK_SOURCE_DIR) + "/tests/reliability/sessions/" + rel);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t nl = text.find('\n', p);
    v.push_back(text.substr(p, nl - p + 1));
    p = nl + 1;
  }
  return v;
}

bool is_prefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

// One cut of the answers: the first `lines` lines, then `tail` (a part of
// the next line without its line end, or nothing).
struct Cut {
  std::size_t lines;
  std::string tail;
};

class CutInput : public ::testing::TestWithParam<const char*> {};

TEST_P(CutInput, EveryCutEndsCleanlyAndKeepsAPrefixOfEveryOutput) {
  const std::string name = GetParam();
  SessionSpec spec;
  spec.data = source(name + ".dat");
  spec.answers = answers(source(name + ".answers"));
  const SessionRun full = run_drelk(spec);
  ASSERT_FALSE(full.timed_out);
  ASSERT_EQ(full.status, 0) << full.err;
  ASSERT_NE(full.console.find("Stop - Program terminated."), std::string::npos);

  const std::vector<std::string> lines = lines_of(spec.answers);
  std::vector<Cut> cuts;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    cuts.push_back({k, ""});
    // An answer to a pause that ends without its line end (blanks only).
    if (lines[k] == "\n") cuts.push_back({k, "  "});
  }
  int clean = 0;
  SessionRun previous;  // the run of the cut before: nothing it wrote may vanish
  for (const Cut& c : cuts) {
    SessionSpec cut = spec;
    cut.answers.clear();
    for (std::size_t k = 0; k < c.lines; ++k) cut.answers += lines[k];
    cut.answers += c.tail;
    cut.timeout = 1.0;
    const SessionRun r = run_drelk(cut);
    SCOPED_TRACE(name + ": cut after " + std::to_string(c.lines) + " lines" +
                 (c.tail.empty() ? "" : " and blanks"));
    bool ok = !r.timed_out && r.status == 1 &&
              r.err.find("drelk: input error: console: end of input") != std::string::npos &&
              is_prefix(r.console, full.console);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("drelk: input error: console: end of input"), std::string::npos) << r.err;
    EXPECT_TRUE(is_prefix(r.console, full.console));
    for (const auto& [file, text] : r.files) {
      const auto it = full.files.find(file);
      const bool prefix = it != full.files.end() && is_prefix(text, it->second);
      EXPECT_TRUE(prefix) << file << " is not a prefix of the complete run's";
      ok = ok && prefix;
    }
    // The log of answers is open from the start: a cut after the menu 0
    // answer still leaves the title in it.
    if (c.lines >= 1) {
      EXPECT_EQ(r.files.count("DRKOUTC"), 1u);
      ok = ok && r.files.count("DRKOUTC") == 1;
    }
    for (const auto& [file, text] : previous.files) {
      const auto it = r.files.find(file);
      const bool kept = it != r.files.end() && is_prefix(text, it->second);
      EXPECT_TRUE(kept) << file << " lost what a shorter cut had written";
      ok = ok && kept;
    }
    EXPECT_TRUE(is_prefix(previous.console, r.console));
    ok = ok && is_prefix(previous.console, r.console);
    previous = r;
    if (ok) ++clean;
  }
  std::printf("[ cut runs ] %s: %zu cut runs, %d ended cleanly\n", name.c_str(), cuts.size(),
              clean);
  EXPECT_EQ(clean, static_cast<int>(cuts.size()));
}

INSTANTIATE_TEST_SUITE_P(Sessions, CutInput,
                         ::testing::Values("line", "sigmas", "blocks", "weights"));

}  // namespace
}  // namespace drelk::rel

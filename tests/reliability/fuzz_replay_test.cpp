// Replays the committed fuzz corpus and every crash input found by the
// fuzzers through the same target bodies, without libFuzzer: each input
// must run to its end (a broken invariant aborts the test binary).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/targets.h"
#include "support/run_process.h"

namespace drelk::rel {

using namespace drelk::test;
namespace {

using Target = int (*)(const std::uint8_t*, std::size_t);

struct Case {
  // Serves as both the folder name under fuzz/corpus and fuzz/crashes and the test's name suffix,
  // so it must match the disk and use only letters, digits and underscores.
  const char* name;
  Target target;
};

// Lists regular files directly in both folders, for "layout" fuzz/corpus/layout and
// fuzz/crashes/layout; subfolders are not entered and the order is unspecified.
std::vector<std::string> inputs_of(const std::string& target) {
  std::vector<std::string> paths;
  for (const char* kind : {"corpus", "crashes"}) {
    const std::filesystem::path dir =
        std::filesystem::path(DRELK_SOURCE_DIR) / "fuzz" / kind / target;
    // With the error code, a folder that cannot be opened yields no entries instead of throwing,
    // so a target may have no crashes folder.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.is_regular_file()) paths.push_back(e.path().string());
  }
  return paths;
}

class FuzzReplay : public ::testing::TestWithParam<Case> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsThrough) {
  const Case c = GetParam();
  const std::vector<std::string> paths = inputs_of(c.name);
  // Without this check a misspelt name would pass, since the loop would run nothing.
  EXPECT_GT(paths.size(), 0u) << "no committed inputs for " << c.name;
  for (const std::string& p : paths) {
    SCOPED_TRACE(p);
    const std::string bytes = read_file(p);
    // An empty file still gives a non-null pointer, with size 0.
    EXPECT_EQ(c.target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0);
  }
}

// A target added here needs at least one input file, or its test fails.
INSTANTIATE_TEST_SUITE_P(
    Targets, FuzzReplay,
    ::testing::Values(Case{"data_reader", &fuzz::fuzz_data_reader},
                      Case{"free_reader", &fuzz::fuzz_free_reader},
                      Case{"layout", &fuzz::fuzz_layout}, Case{"session", &fuzz::fuzz_session},
                      Case{"session_data", &fuzz::fuzz_session_data},
                      Case{"models", &fuzz::fuzz_models},
                      Case{"batch_request", &fuzz::fuzz_batch_request},
                      Case{"data_table", &fuzz::fuzz_data_table}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace drelk::rel

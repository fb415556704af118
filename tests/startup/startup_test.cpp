// What the program loads when it starts: PLplot only when a figure is
// drawn, and, where they are linked statically, neither muparser nor the
// C++ runtime. A folder of unusable copies of those libraries put first
// on LD_LIBRARY_PATH shows it: a library the program loaded at start
// would stop it there ("file too short").

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_process.h"

#ifndef DRELK_PROGRAM_STATIC_MUPARSER
#error "DRELK_PROGRAM_STATIC_MUPARSER must be defined (0 or 1)"
#endif
#ifndef DRELK_PROGRAM_STATIC_RUNTIME
#error "DRELK_PROGRAM_STATIC_RUNTIME must be defined (0 or 1)"
#endif

namespace drelk::test {
namespace {

constexpr const char* kFive =
    "1 0.1 2.1 0.2\n2 0.1 3.9 0.2\n3 0.1 6.2 0.2\n4 0.1 7.8 0.2\n5 0.1 10.1 0.2\n";

class BrokenLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir("drelk-startup");
    write_file(dir_ + "/five.dat", kFive);
    std::filesystem::create_directory(dir_ + "/broken");
    write_file(dir_ + "/broken/libplplot.so.17", "");
    if (DRELK_PROGRAM_STATIC_MUPARSER) write_file(dir_ + "/broken/libmuparser.so.2", "");
    if (DRELK_PROGRAM_STATIC_RUNTIME) write_file(dir_ + "/broken/libstdc++.so.6", "");
    const char* old = ::getenv("LD_LIBRARY_PATH");
    had_path_ = old != nullptr;
    if (had_path_) old_path_ = old;
    ::setenv("LD_LIBRARY_PATH", (dir_ + "/broken").c_str(), 1);
  }
  void TearDown() override {
    if (had_path_) ::setenv("LD_LIBRARY_PATH", old_path_.c_str(), 1);
    else ::unsetenv("LD_LIBRARY_PATH");
    remove_tree(dir_);
  }
  ProcessResult run(const std::vector<std::string>& args) {
    return run_process(DRELK_BINARY, args, dir_, "", 60.0);
  }
  std::string dir_;

 private:
  bool had_path_ = false;
  std::string old_path_;
};

// An expression model exercises muparser; no figure is asked for.
const std::vector<std::string> kExpressionFit = {
    "fit", "five.dat", "--x", "1", "--y", "3", "--sx", "2", "--sy", "4",
    "--model", "A1*exp(A2*X)", "--start", "A1=2,A2=0.3"};

TEST_F(BrokenLibraries, TheProgramStartsAndFitsWithoutThem) {
  const ProcessResult v = run({"--version"});
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(v.out, "drelk 1.0.0\n");
  const ProcessResult fit = run(kExpressionFit);
  EXPECT_EQ(fit.status, 0) << fit.err;
  EXPECT_NE(fit.out.find("status     converged"), std::string::npos) << fit.out;
}

// The figure that needs PLplot fails as a figure that cannot be written
// (status 3, the loader's reason), leaves no file, and the fit's summary
// is still shown.
TEST_F(BrokenLibraries, AFigureWithoutPlplotIsAnOutputFileError) {
  std::vector<std::string> args = kExpressionFit;
  args.insert(args.end(), {"--plot", "fit.svg"});
  const ProcessResult r = run(args);
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.err, "drelk fit: output file error: figure: PLplot cannot be loaded: " + dir_ +
                       "/broken/libplplot.so.17: file too short\n");
  EXPECT_NE(r.out.find("status     converged"), std::string::npos) << r.out;
  // No figure, and no temporary file of one.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"broken", "five.dat"}));
}

}  // namespace
}  // namespace drelk::test

// A folder of its own for every test of this binary: CTest runs the
// tests in parallel processes, and output files such as DRKOUTC must not
// be shared between them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace drelk::testing {

inline std::string own_test_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string("drelk-driver-") + std::to_string(::getpid()) + "-" +
                           info->test_suite_name() + "-" + info->name();
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / name;
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

}  // namespace drelk::testing

// Runs the built program as a child process in a given folder, with a
// file on standard input and standard output and error captured in files.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace drelk::test {

struct ProcessResult {
  int status = -1;        // exit status, or -1 when killed or not run
  bool timed_out = false;
  std::string out;        // everything written to standard output
  std::string err;        // everything written to standard error
};

// stdin_path may be empty (standard input is then /dev/null).
ProcessResult run_process(const std::string& binary, const std::vector<std::string>& args,
                          const std::string& cwd, const std::string& stdin_path,
                          double timeout_seconds);

}  // namespace drelk::test

// A whole run of the program inside the test process: run_session with
// the typed answers on a temporary stream, standard output and standard
// error captured as bytes, the output files in the given folder.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "support/files.h"

namespace drelk::test {

struct RunResult {
  int status;
  std::string out, err;
};

inline RunResult run_in_process(const std::vector<std::string>& args, const std::string& typed,
                                const std::string& dir) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  if (in == nullptr || out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
  std::fputs(typed.c_str(), in);
  std::rewind(in);
  const int status = run_session(args, in, out, err, dir);
  RunResult r{status, stream_bytes(out), stream_bytes(err)};
  std::fclose(in);
  std::fclose(out);
  std::fclose(err);
  return r;
}

}  // namespace drelk::test

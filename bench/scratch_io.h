// A console on scratch streams for the benchmarks: the kernels and fits
// write (almost) nothing on this data, but they need somewhere to write to.
#pragma once

#include <cstdio>
#include <memory>

#include "records/io.h"

namespace drelk::bench {

struct ScratchIo {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::unique_ptr<Io> io = std::make_unique<Io>(in, out, "/tmp");
  ~ScratchIo() {
    io.reset();
    std::fclose(in);
    std::fclose(out);
  }
};

}  // namespace drelk::bench

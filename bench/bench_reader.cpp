// Reading a data file of 1,000,000 observations (layout 1, two columns)
// with read_data_file: once with no other thread in the process and once
// while a pool of workers exists (as in the program, where the pool is
// made before the data file is read).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "input/data_reader.h"
#include "parallel/thread_pool.h"
#include "records/io.h"
#include "state/problem.h"
#include "synthetic.h"

namespace {

constexpr int ROWS = 1000000;

const std::string& data_file() {
  static const std::string name = [] {
    const std::string path = "/tmp/drelk_bench_rows.dat";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fprintf(f, "BENCHMARK: %d ROWS OF X AND Y\n", ROWS);
    std::uint64_t s = 11;
    for (int i = 1; i <= ROWS; ++i) {
      const double x = 0.001 * i + 1.0e-4 * drelk::bench::noise(s);
      const double y = 2.5 + 0.75 * x + 0.1 * drelk::bench::noise(s);
      std::fprintf(f, "%.10g  %.12E\n", x, y);
    }
    std::fclose(f);
    return path;
  }();
  return name;
}

void BM_ReadDataFile(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0)) == 0
                          ? drelk::ThreadPool::hardware_threads()
                          : static_cast<int>(state.range(0));
  const std::string& name = data_file();
  drelk::ThreadPool pool(threads);
  auto P = std::make_unique<drelk::Problem>();
  drelk::size_observations(*P, ROWS);
  const drelk::ReaderCapacity cap{ROWS, 100};
  for (auto _ : state) {
    state.PauseTiming();
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fputs("1\n", in);
    std::rewind(in);
    {
      drelk::Io io(in, out, "/tmp");
      state.ResumeTiming();
      drelk::read_data_file(*P, io, name, cap);
      state.PauseTiming();
    }
    std::fclose(in);
    std::fclose(out);
    if (P->N != ROWS) state.SkipWithError("not every row was read");
    state.ResumeTiming();
  }
  state.counters["threads"] = pool.size();
  state.SetItemsProcessed(state.iterations() * ROWS);
}

BENCHMARK(BM_ReadDataFile)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

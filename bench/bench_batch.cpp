// drelk batch against the library calls it makes: 100,000 requests of
// 20-point straight-line fits and 10,000 of 50-point two-exponential fits,
// read from memory and written to /dev/null, on 1 worker and on every
// hardware thread; and the same requests fitted by a plain loop of
// drelk::fit, the library calls' own time (on 1 thread and shared out
// among every hardware thread). Reported as fits per second.
// BM_BatchToFile: one worker, the lines written to a file, with and
// without the observations (--observations none), beside BM_LibraryCalls
// on one thread: run them interleaved (--benchmark_filter=
// 'BM_BatchToFile|BM_LibraryCalls/line.exp2:./threads:1'
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true)
// and compare the medians. The batch beside separate processes is
// bench/bench_batch_processes.py.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "batch/batch.h"
#include "batch/request.h"
#include "drelk/fit.h"
#include "parallel/thread_pool.h"
#include "results/json_writer.h"

#include <nlohmann/json.hpp>

namespace {

// The request lines of one case: kind 0 the line, 1 two exponentials.
std::string requests(int kind, int count) {
  std::string text;
  char num[32];
  const auto put = [&](double v) {
    std::snprintf(num, sizeof num, "%.17g", v);
    text += num;
  };
  for (int k = 0; k < count; ++k) {
    const int n = kind == 0 ? 20 : 50;
    std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
    for (int i = 0; i < n; ++i) {
      const double noise = ((i * 7 + k * 3) % 11 - 5) / 5.0;
      if (kind == 0) {
        x[static_cast<std::size_t>(i)] = 1.0 + 0.5 * i;
        y[static_cast<std::size_t>(i)] = 0.7 + 1.3 * x[static_cast<std::size_t>(i)] + 0.05 * noise;
      } else {
        const double t = 0.2 * (i + 1);
        x[static_cast<std::size_t>(i)] = t;
        y[static_cast<std::size_t>(i)] = 3 * std::exp(-0.5 * t) + std::exp(-0.05 * t) + 0.003 * noise;
      }
    }
    text += "{\"id\":" + std::to_string(k) + ",\"x\":[";
    for (int i = 0; i < n; ++i) {
      if (i) text += ',';
      put(x[static_cast<std::size_t>(i)]);
    }
    text += "],\"y\":[";
    for (int i = 0; i < n; ++i) {
      if (i) text += ',';
      put(y[static_cast<std::size_t>(i)]);
    }
    text += kind == 0 ? "],\"weights\":\"constant:0.02,0.05\",\"model\":\"line\","
                        "\"start\":{\"A1\":0.5,\"A2\":1}}\n"
                      : "],\"weights\":\"constant:0.01,0.003\",\"model\":\"exp:2\","
                        "\"start\":{\"A1\":3.3,\"A2\":0.55,\"A3\":1.1,\"A4\":0.055}}\n";
  }
  return text;
}

int count_of(int kind) { return kind == 0 ? 100000 : 10000; }

const std::string& cached(int kind) {
  static const std::string line = requests(0, count_of(0));
  static const std::string exp2 = requests(1, count_of(1));
  return kind == 0 ? line : exp2;
}

void BM_Batch(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const int threads = state.range(1) == 0 ? drelk::ThreadPool::hardware_threads()
                                          : static_cast<int>(state.range(1));
  const std::string& text = cached(kind);
  std::FILE* sink = std::fopen("/dev/null", "w");
  int status = 0;
  for (auto _ : state) {
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    status = drelk::batch::run_batch({"--threads", std::to_string(threads)}, in, sink, stderr);
    std::fclose(in);
  }
  std::fclose(sink);
  if (status != 0) state.SkipWithError("some request did not converge");
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * count_of(kind));
}

void BM_BatchToFile(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool observations = state.range(1) != 0;
  const std::string& text = cached(kind);
  char path[] = "/tmp/drelk-bench-batch-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  ::close(fd);
  int status = 0;
  for (auto _ : state) {
    std::FILE* out = std::fopen(path, "w");
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    status = drelk::batch::run_batch(
        {"--threads", "1", "--observations", observations ? "all" : "none"}, in, out, stderr);
    std::fclose(in);
    std::fclose(out);
  }
  ::unlink(path);
  if (status != 0) state.SkipWithError("some request did not converge");
  state.SetItemsProcessed(state.iterations() * count_of(kind));
}

void BM_LibraryCalls(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const std::string& text = cached(kind);
  // The requests made once, outside the timing: what is timed is the
  // fits alone.
  std::vector<drelk::FitRequest> qs;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    drelk::batch::BatchRequest q = drelk::batch::request_from_json(text.substr(at, end - at));
    qs.push_back(std::move(q.fit));
    at = end + 1;
  }
  const int threads = state.range(1) == 0 ? drelk::ThreadPool::hardware_threads()
                                          : static_cast<int>(state.range(1));
  std::atomic<bool> ok{true};
  for (auto _ : state) {
    // The requests shared out among plain threads, one fit at a time each:
    // how far the fits themselves scale, without the batch's reading,
    // JSON and writing.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t k; (k = next.fetch_add(1)) < qs.size();)
        if (drelk::fit(qs[k]).status != drelk::Status::converged) ok = false;
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
  if (!ok) state.SkipWithError("some fit did not converge");
  state.counters["threads"] = threads;
  state.SetItemsProcessed(state.iterations() * count_of(kind));
}

// The numbers of result lines as text: nlohmann-json's to_chars (Grisu2,
// the dialogue's form) against std::to_chars' shortest form (the form of
// drelk fit --json and drelk batch), on 100,000 doubles of the sizes a
// fit's line holds (17-digit fitted values, short data values, whole
// numbers).
void BM_NumberText(benchmark::State& state) {
  const bool shortest = state.range(0) != 0;
  std::vector<double> v;
  std::uint64_t z = 88172645463325252ULL;
  for (int k = 0; k < 100000; ++k) {
    z ^= z << 13;
    z ^= z >> 7;
    z ^= z << 17;
    const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
    v.push_back(k % 3 == 0 ? std::round(u * 100) / 10            // data: 4.2
                : k % 3 == 1 ? (u - 0.5) * std::pow(10.0, k % 9 - 4)  // fitted values
                             : std::floor(u * 50));                   // counts, whole values
  }
  std::string out;
  out.reserve(3000000);
  nlohmann::json j;
  for (auto _ : state) {
    out.clear();
    if (shortest) {
      for (double x : v) drelk::results::append_shortest(out, x);
    } else {
      char buf[64];
      for (double x : v) {
        char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, x);
        out.append(buf, static_cast<std::size_t>(end - buf));
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes_per_number"] = static_cast<double>(out.size()) / 100000.0;
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_NumberText)->ArgNames({"shortest"})->Arg(0)->Arg(1);

BENCHMARK(BM_LibraryCalls)
    ->ArgNames({"line|exp2", "threads"})
    ->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BatchToFile)
    ->ArgNames({"line|exp2", "observations"})
    ->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Batch)
    ->ArgNames({"line|exp2", "threads"})
    ->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

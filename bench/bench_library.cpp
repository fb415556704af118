// The cost of the library: drelk::fit on a request against the dialogue's
// own fit of the same problem, for a straight line with constant sigmas
// and a sum of two exponentials, at N = 151 and N = 100,000, one thread.
//   BM_DialogueFit:    the state the menus leave (set up once by the
//                      menus themselves from typed answers), then the
//                      fit dispatch: DEMGLS, the report, the statistics.
//   BM_LibraryFit:     drelk::fit(request): the state built from the
//                      request, the same dispatch, the result read out.
//   BM_DialogueSession: the whole program in this process, start-up
//                      included: the data file read, the menus answered,
//                      the fit, its report, the files written and closed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "drelk/fit.h"
#include "driver/driver.h"
#include "engine/engine.h"
#include "input/data_reader.h"
#include "lines/linfit.h"
#include "menus/menus.h"
#include "post/post.h"
#include "records/io.h"
#include "state/problem.h"
#include "synthetic.h"

namespace {

using namespace drelk;

// One problem as data, as typed answers and as a request.
struct Problem2 {
  std::vector<double> x, y;
  std::string answers;  // after the data layout answer
  FitRequest request;
};

Problem2 make(int kind, int n) {
  Problem2 p;
  std::uint64_t s = 42;
  const bool line = kind == 0;
  const double x0 = 0.1, x1 = 15.1;
  const double sigx = line ? 0.05 : 0.001, sigy = line ? 0.1 : 0.05;
  for (int i = 0; i < n; ++i) {
    const double xt = x0 + (x1 - x0) * i / (n - 1);
    const double yt = line ? 2.5 + 0.75 * xt : 60.0 * std::exp(-1.5 * xt) + 15.0 * std::exp(-0.1 * xt);
    p.x.push_back(xt + sigx * bench::noise(s));
    p.y.push_back(yt + sigy * bench::noise(s));
  }
  char sig[64];
  std::snprintf(sig, sizeof sig, "%.17g %.17g\n", sigx, sigy);
  // Menu 1: 4; menu 2: the function, NP, the starting values; 5; menu 3:
  // constant sigmas; menu 4: 2; the sigmas; menu 5: 8 (stop).
  if (line) {
    p.answers = std::string("4\n1\n1\n2\n2\n4\n2.55 0.765\n5\n3\n2\n") + sig + "8\n";
    p.request.model = Model::builtin(1, 2);
    p.request.start = {2.55, 0.765};
  } else {
    p.answers = std::string("4\n1\n2\n2\n4\n4\n61.2 1.53 15.3 0.102\n5\n3\n2\n") + sig + "8\n";
    p.request.model = Model::builtin(2, 4);
    p.request.start = {61.2, 1.53, 15.3, 0.102};
  }
  p.request.x = p.x;
  p.request.y = p.y;
  p.request.weighting.kind = WeightingKind::Constant;
  p.request.weighting.sigma_x = sigx;
  p.request.weighting.sigma_y = sigy;
  return p;
}

std::string data_file(const Problem2& p, const std::string& dir) {
  const std::string path = dir + "/bench.dat";
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("benchmark data\n", f);
  for (std::size_t i = 0; i < p.x.size(); ++i) std::fprintf(f, "%.17g %.17g\n", p.x[i], p.y[i]);
  std::fclose(f);
  return path;
}

std::string temp_dir() {
  char t[] = "/tmp/drelk-bench-library-XXXXXX";
  return mkdtemp(t);
}

void BM_LibraryFit(benchmark::State& state) {
  const Problem2 p = make(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  FitResult r = fit(p.request);
  if (r.status != drelk::Status::converged) {
    state.SkipWithError(("fit: " + std::string(drelk::status_name(r.status)) + " " + r.message).c_str());
    return;
  }
  for (auto _ : state) {
    r = fit(p.request);
    benchmark::DoNotOptimize(r.params.data());
  }
  state.counters["ITER"] = r.iterations;
}

void BM_DialogueFit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const Problem2 p = make(static_cast<int>(state.range(0)), n);
  const std::string dir = temp_dir();
  const std::string path = data_file(p, dir);
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::fopen("/dev/null", "w");
  std::fputs(("1\n" + p.answers).c_str(), in);
  std::rewind(in);
  auto start = std::make_unique<Problem>();
  const int cap = n > MAXOBS ? n : MAXOBS;
  size_observations(*start, cap);
  auto E = std::make_unique<EngineState>();
  size_engine(*E, cap);
  auto L = std::make_unique<LineResults>();
  auto P = std::make_unique<Problem>();
  {
    // The dialogue's own set-up: the reader and the menus on the answers.
    Io io(in, out, dir);
    ReaderCapacity capacity;
    capacity.by_observation = cap;
    capacity.in_blocks = cap;
    read_data_file(*start, io, path, capacity);
    startup_init(*start);
    Screen s = Screen::Menu1;
    while (s != Screen::Dispatch) s = menus_step(s, *start, io);
    io.close_all();
  }
  Io io(nullptr, out, dir);
  io.no_files();
  *P = *start;
  (void)post_step(Screen::Dispatch, *P, io, *E, *L);
  if (P->IERR != 0) {
    state.SkipWithError("the dialogue's fit did not converge");
    return;
  }
  for (auto _ : state) {
    *P = *start;
    clear_engine(*E);
    (void)post_step(Screen::Dispatch, *P, io, *E, *L);
    io.flush();
    benchmark::DoNotOptimize(P->A);
  }
  state.counters["ITER"] = P->ITER;
  std::fclose(in);
  std::fclose(out);
  std::string rm = "rm -rf " + dir;
  (void)std::system(rm.c_str());
}

void BM_DialogueSession(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const Problem2 p = make(static_cast<int>(state.range(0)), n);
  const std::string dir = temp_dir();
  const std::string path = data_file(p, dir);
  const std::vector<std::string> args = {"--threads", "1", "--max-observations",
                                         std::to_string(n > MAXOBS ? n : MAXOBS), path};
  std::FILE* out = std::fopen("/dev/null", "w");
  std::FILE* err = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    std::FILE* in = std::tmpfile();
    std::fputs(("1\n" + p.answers).c_str(), in);
    std::rewind(in);
    const int status = run_session(args, in, out, err, dir);
    std::fclose(in);
    if (status != 0) {
      state.SkipWithError("the session failed");
      break;
    }
  }
  std::fclose(out);
  std::fclose(err);
  std::string rm = "rm -rf " + dir;
  (void)std::system(rm.c_str());
}

void args(benchmark::internal::Benchmark* b) {
  for (int n : {151, 100000})
    for (int kind = 0; kind < 2; ++kind) b->Args({kind, n});
}

BENCHMARK(BM_DialogueFit)->Apply(args)->ArgNames({"line|exp2", "N"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryFit)->Apply(args)->ArgNames({"line|exp2", "N"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogueSession)->Apply(args)->ArgNames({"line|exp2", "N"})->Unit(benchmark::kMillisecond);

}  // namespace

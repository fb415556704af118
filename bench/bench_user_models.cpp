// Start-up cost of a long user model: UserModels::load reads and parses
// the models file and parses one compiled copy for each worker of the
// fits. Two models at muparser's length limit (10,000 characters): a sum
// of 833 terms, and a power tower X^X^...^X of 4,990 terms. Arg: workers
// (0: one thread, the fits use the models themselves).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "usermodels/user_models.h"

namespace {

std::string long_sum() {
  std::string e;
  for (int k = 1;; ++k) {
    const std::string t = (e.empty() ? "" : "+") + std::string("A") + std::to_string(k % 10 + 1) +
                          "*sin(X/" + std::to_string(k) + ")";
    if (e.size() + t.size() > 9990) return e;
    e += t;
  }
}

std::string power_tower() {
  std::string e = "X";
  for (int k = 1; k < 4990; ++k) e += "^X";
  return e;
}

// The models file of one expression in slot 7, removed at the end.
struct ModelsFile {
  std::string path;
  explicit ModelsFile(const std::string& expression) {
    path = "/tmp/drelk-bench-models-" + std::to_string(::getpid()) + ".models";
    std::ofstream(path) << "7 " << expression << "\n";
  }
  ~ModelsFile() { std::remove(path.c_str()); }
};

void load(benchmark::State& state, const std::string& expression) {
  const ModelsFile file(expression);
  const int workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    drelk::UserModels models;
    models.load(file.path, workers);
    benchmark::DoNotOptimize(models.has(7));
  }
}

void BM_LoadLongSum(benchmark::State& state) { load(state, long_sum()); }
void BM_LoadPowerTower(benchmark::State& state) { load(state, power_tower()); }

}  // namespace

BENCHMARK(BM_LoadLongSum)->Arg(0)->Arg(15)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPowerTower)->Arg(0)->Arg(15)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime();

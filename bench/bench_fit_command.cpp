// `drelk fit` against the dialogue on the same problem, as whole runs of
// the program (start-up, reading the data, the fit, the output): the
// Michaelis-Menten rate law with standard deviations in x and y, N = 151
// and N = 100,000 observations, every processor (the default of both).
// The dialogue reads a layout 2 file and its answers (user model of slot
// 7, menu 3 answer 2, stop at menu 5); drelk fit reads the same numbers as
// named columns. Reported as time per run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_process.h"
#include "synthetic.h"

namespace {

using drelk::bench::noise;

struct Problem {
  std::string dir;
};

// The data of N observations, written once per N into a folder of its
// own: data.dat (title, then x, sx, y, sy), data.csv (with the header
// conc,sconc,rate,srate), the models file and the answers of the dialogue.
const std::string& problem_dir(int n) {
  static std::string dirs[2];
  std::string& d = dirs[n > 151 ? 1 : 0];
  if (!d.empty()) return d;
  d = drelk::test::make_temp_dir("drelk-bench-fitcmd");
  std::string dat = "Michaelis-Menten, synthetic\n", csv = "conc,sconc,rate,srate\n";
  std::uint64_t s = 7;
  char line[160];
  for (int i = 0; i < n; ++i) {
    const double xt = 0.05 + 8.0 * i / (n - 1);
    const double sx = 0.003 + 0.008 * xt, sy = 0.012 + 0.002 * xt;
    const double x = xt + sx * noise(s);
    const double y = 2.5 * xt / (0.8 + xt) + sy * noise(s);
    std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", x, sx, y, sy);
    dat += line;
    std::snprintf(line, sizeof line, "%.6f,%.6f,%.6f,%.6f\n", x, sx, y, sy);
    csv += line;
  }
  drelk::test::write_file(d + "/data.dat", dat);
  drelk::test::write_file(d + "/data.csv", csv);
  drelk::test::write_file(d + "/mm.models", "7 A1*X/(A2+X)\n");
  drelk::test::write_file(d + "/answers", "2\n4\n1\n7\n2\n2\n4\n2.0 1.0\n5\n2\n8\n");
  return d;
}

void run(benchmark::State& state, const std::vector<std::string>& args, const std::string& in) {
  const int n = static_cast<int>(state.range(0));
  const std::string& d = problem_dir(n);
  std::vector<std::string> a = args;
  if (n > 151 && a[0] != "fit") a.insert(a.begin(), {"--max-observations", std::to_string(n)});
  for (auto _ : state) {
    const drelk::test::ProcessResult r =
        drelk::test::run_process(DRELK_BINARY, a, d, in.empty() ? "" : d + "/" + in, 600);
    if (r.status != 0) {
      state.SkipWithError(("status " + std::to_string(r.status) + ": " + r.err).c_str());
      break;
    }
  }
}

void BM_RunDialogue(benchmark::State& state) {
  run(state, {"--models", "mm.models", "data.dat"}, "answers");
}
void BM_RunFitCommand(benchmark::State& state) {
  run(state,
      {"fit", "data.csv", "--x", "conc", "--sx", "sconc", "--y", "rate", "--sy", "srate",
       "--model", "Vmax*X/(Km+X)", "--start", "Vmax=2,Km=1", "--quiet"},
      "");
}

BENCHMARK(BM_RunDialogue)->Arg(151)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunFitCommand)->Arg(151)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The fixed costs of a small fit, for callgrind: instructions of one
// drelk::fit of a 20-point straight line (the line of bench_batch.cpp's
// BM_LibraryCalls: constant sigmas 0.02 and 0.05, start 0.5 and 1), or of
// one request line of that fit through drelk batch's own loop (read, fit,
// JSON line written to /dev/null).
//
//   drelk_fit_cost library|batch [fits]
//
// One fit (or one batch of one line) first, outside the measurement, so
// that what is counted is the cost of every further fit and not the
// first call's start-up (static tables, the first allocation of the
// heap); then `fits` more (default 10) inside measured(), the one function
// callgrind counts:
//
//   valgrind --tool=callgrind --toggle-collect='*measured*'
//       --callgrind-out-file=cost.out build/drelk_fit_cost library 10
//   callgrind_annotate --inclusive=yes cost.out | head -40
//
// The total divided by `fits` is the cost of one fit; the inclusive cost
// of a function over the same total is its share. bench/cost/cost.py runs
// both cases and prints the shares.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/request.h"
#include "drelk/fit.h"

namespace {

// The request line of a 20-point straight line, as BM_LibraryCalls makes
// its first one.
std::string line_request() {
  std::string text;
  char num[32];
  const auto put = [&](double v) {
    std::snprintf(num, sizeof num, "%.17g", v);
    text += num;
  };
  const int n = 20;
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    const double noise = ((i * 7) % 11 - 5) / 5.0;
    x[static_cast<std::size_t>(i)] = 1.0 + 0.5 * i;
    y[static_cast<std::size_t>(i)] = 0.7 + 1.3 * x[static_cast<std::size_t>(i)] + 0.05 * noise;
  }
  text += "{\"id\":0,\"x\":[";
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    put(x[static_cast<std::size_t>(i)]);
  }
  text += "],\"y\":[";
  for (int i = 0; i < n; ++i) {
    if (i) text += ',';
    put(y[static_cast<std::size_t>(i)]);
  }
  text += "],\"weights\":\"constant:0.02,0.05\",\"model\":\"line\",\"start\":{\"A1\":0.5,\"A2\":1}}\n";
  return text;
}

int library_fits(const drelk::FitRequest& q, int fits) {
  int converged = 0;
  for (int k = 0; k < fits; ++k)
    if (drelk::fit(q).status == drelk::Status::converged) ++converged;
  return converged;
}

int batch_lines(const std::string& lines, int count) {
  std::FILE* in = fmemopen(const_cast<char*>(lines.data()), lines.size(), "r");
  std::FILE* out = std::fopen("/dev/null", "w");
  if (in == nullptr || out == nullptr) std::exit(2);
  const int status = drelk::batch::run_batch({"--threads", "1"}, in, out, stderr);
  std::fclose(in);
  std::fclose(out);
  return status == 0 ? count : 0;
}

// The counted part (callgrind --toggle-collect='*measured*').
__attribute__((noinline)) int measured(bool batch, const drelk::FitRequest& q,
                                       const std::string& lines, int fits) {
  return batch ? batch_lines(lines, fits) : library_fits(q, fits);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "library";
  const int fits = argc > 2 ? std::atoi(argv[2]) : 10;
  if ((mode != "library" && mode != "batch") || fits < 1) {
    std::fprintf(stderr, "usage: drelk_fit_cost library|batch [fits]\n");
    return 2;
  }
  const bool batch = mode == "batch";
  const std::string one = line_request();
  drelk::batch::BatchRequest r = drelk::batch::request_from_json(one.substr(0, one.size() - 1));
  if (!r.error.empty()) {
    std::fprintf(stderr, "%s\n", r.error.c_str());
    return 2;
  }
  std::string lines;
  for (int k = 0; k < fits; ++k) lines += one;
  // The first call, not counted.
  const int warm = batch ? batch_lines(one, 1) : library_fits(r.fit, 1);
  const int done = measured(batch, r.fit, lines, fits);
  if (warm != 1 || done != fits) {
    std::fprintf(stderr, "a fit did not converge\n");
    return 1;
  }
  std::printf("%s: %d fits\n", mode.c_str(), fits);
  return 0;
}

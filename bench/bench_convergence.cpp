// How often a fit reaches the minimum on random errors-in-variables
// problems (random_problems.h: six families, 200 problems each, per-point
// sigmas on both axes, the data's sigmas; once with the families' typical
// standard deviations and once with four times them), with the default method and
// with --trust-region, from the true parameters and from starts off by a
// random factor up to 2, 5 and 20 in every parameter.
//
// A fit reaches the minimum when the engine converges (IERR = 0), check 1
// finds no fall of S, and its S is within a relative 1E-6 of the lowest S
// that any converged fit of the problem reached (both methods, every
// start). Run once; the table goes to standard output and the overall
// rates are the counters (in per cent).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "models/models.h"
#include "random_problems.h"
#include "scratch_io.h"
#include "usermodels/user_models.h"

namespace {

using namespace drelk;
using drelk::bench::families;

constexpr int PROBLEMS = 200;
constexpr double LEVELS[] = {1.0, 2.0, 5.0, 20.0};  // 1: from the true parameters
constexpr int NLEVELS = 4;

struct Outcome {
  bool ok = false;
  double S = 0;
};

// One whole fit of problem `base` from `start` with the chosen method.
Outcome fit_from(const Problem& base, const ParArray& start, bool trust_region, Problem& Q,
                 EngineState& E, Io& io) {
  Q = base;
  for (int I = 1; I <= Q.NP; ++I) Q.A(I) = start(I) + 1.0E-25;  // as menu 2 stores a start
  Q.TRUST_REGION = trust_region;
  clear_engine(E);
  Outcome o;
  try {
    DEMGLS(Q, io, E);
    o.ok = Q.IERR == 0 && std::isfinite(Q.SXYE) && !E.VERDICT.failed(Check::Curvature);
  } catch (const ModelValueError&) {
  } catch (const StopProgram&) {
  } catch (const InputError&) {
  }
  io.flush();
  o.S = Q.SXYE;
  return o;
}

void BM_ConvergenceRates(benchmark::State& state) {
  const double noise = static_cast<double>(state.range(0));
  const std::string models_file = "/tmp/drelk-bench-families.models";
  std::ofstream(models_file) << drelk::bench::family_models();
  UserModels models;
  models.load(models_file);
  drelk::bench::ScratchIo con;
  Io& io = *con.io;
  auto base = std::make_unique<Problem>();
  auto Q = std::make_unique<Problem>();
  auto E = std::make_unique<EngineState>();
  size_engine(*E, obs_capacity(*base));
  models.install(*base);

  // reached[method][level], per family and in all
  long total[2][NLEVELS] = {};
  long fits = 0;
  for (auto _ : state) {
    std::printf("\nstandard deviations %g times the typical ones\n", noise);
    std::printf("%-34s %-14s %7s %7s %7s %7s\n", "family", "method", "true", "x2", "x5", "x20");
    for (std::size_t fam = 0; fam < families().size(); ++fam) {
      long reached[2][NLEVELS] = {};
      for (int k = 0; k < PROBLEMS; ++k) {
        Problem& P = *base;
        startup_init(P);
        ParArray truth;
        auto model = [&](const ParArray& A, double x) {
          P.A = A;
          P.XF = x;
          return FITFUN(P, io);
        };
        drelk::bench::random_problem(P, static_cast<int>(fam), k, truth, model, noise);
        degrees_of_freedom(P);
        Outcome o[2][NLEVELS];
        double lowest = std::numeric_limits<double>::infinity();
        for (int m = 0; m < 2; ++m) {
          for (int l = 0; l < NLEVELS; ++l) {
            const ParArray start =
                drelk::bench::start_off(truth, P.NP, LEVELS[l], static_cast<int>(fam), k);
            o[m][l] = fit_from(P, start, m == 1, *Q, *E, io);
            ++fits;
            if (o[m][l].ok && o[m][l].S < lowest) lowest = o[m][l].S;
          }
        }
        for (int m = 0; m < 2; ++m)
          for (int l = 0; l < NLEVELS; ++l)
            if (o[m][l].ok && o[m][l].S <= lowest * (1 + 1.0E-6)) ++reached[m][l];
      }
      for (int m = 0; m < 2; ++m) {
        std::printf("%-34s %-14s", m == 0 ? families()[fam].name : "",
                    m == 0 ? "default" : "--trust-region");
        for (int l = 0; l < NLEVELS; ++l) {
          std::printf(" %6.1f%%", 100.0 * reached[m][l] / PROBLEMS);
          total[m][l] += reached[m][l];
        }
        std::printf("\n");
      }
    }
    const double all = static_cast<double>(PROBLEMS * families().size());
    for (int m = 0; m < 2; ++m) {
      std::printf("%-34s %-14s", m == 0 ? "all families" : "", m == 0 ? "default" : "--trust-region");
      for (int l = 0; l < NLEVELS; ++l) std::printf(" %6.1f%%", 100.0 * total[m][l] / all);
      std::printf("\n");
    }
    std::fflush(stdout);
    const char* names[NLEVELS] = {"true", "x2", "x5", "x20"};
    for (int m = 0; m < 2; ++m)
      for (int l = 0; l < NLEVELS; ++l)
        state.counters[std::string(m == 0 ? "default_" : "tr_") + names[l]] =
            100.0 * total[m][l] / all;
  }
  state.counters["fits"] = static_cast<double>(fits);
}

// The typical standard deviations, and four times them.
BENCHMARK(BM_ConvergenceRates)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("noise")
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

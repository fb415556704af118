// How often the general engine (src/solver) reaches the minimum on the
// random errors-in-variables problems of random_problems.h, beside the
// dialogue's --trust-region on the same problems and starts: six
// families, 200 problems each, per-point sigmas on both axes, from the
// true parameters and from starts off by a random factor up to 2, 5 and
// 20 in every parameter; with the families' typical standard deviations
// and with four times them.
//
// A fit reaches the minimum when it converges (--trust-region: IERR = 0
// and no failed curvature check; the engine: End::Converged, or Singular
// at a minimum where two parameters merge, which --trust-region counts as
// converged) and its S is
// within a relative 1E-6 of the lowest S any converged fit of the problem
// reached (both methods, every start). The engine fits the very model of
// the dialogue (FITFUN on a private state, derivatives by the engine's
// differences). Run once; the table goes to standard output, with the
// count of the engine's converged fits whose end point failed one of its
// checks, at the minimum and elsewhere.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "drelk/solver.h"
#include "engine/engine.h"
#include "models/models.h"
#include "random_problems.h"
#include "scratch_io.h"
#include "usermodels/user_models.h"

namespace {

using namespace drelk;
using drelk::bench::families;

constexpr int PROBLEMS = 200;
constexpr double LEVELS[] = {1.0, 2.0, 5.0, 20.0};
constexpr int NLEVELS = 4;

struct Outcome {
  bool ok = false;
  double S = 0;
  bool warned = false;  // the engine: a check of the end point failed
};

// The dialogue's model (FITFUN) as a model function of the engine.
class DialogueModel : public solver::ModelFunction {
 public:
  DialogueModel(Problem& P, Io& io) : P_(P), io_(io) {}
  bool values(const double* b, const double* u, std::size_t n, double* out) override {
    for (int I = 1; I <= P_.NP; ++I) P_.A(I) = b[I - 1];
    for (std::size_t i = 0; i < n; ++i) {
      P_.XF = u[i];
      if (!model_defined_at(P_, u[i])) return false;
      try {
        out[i] = FITFUN(P_, io_);
      } catch (const ModelValueError&) {
        return false;
      }
    }
    return true;
  }
  bool thread_safe() const override { return false; }

 private:
  Problem& P_;
  Io& io_;
};

Outcome trust_region_fit(const Problem& base, const ParArray& start, Problem& Q, EngineState& E, Io& io) {
  Q = base;
  for (int I = 1; I <= Q.NP; ++I) Q.A(I) = start(I) + 1.0E-25;
  Q.TRUST_REGION = true;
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

Outcome engine_fit(const Problem& base, const ParArray& start, Problem& M, Io& io) {
  M = base;
  DialogueModel model(M, io);
  solver::Problem pb;
  pb.n = static_cast<std::size_t>(base.N);
  pb.model = &model;
  for (int I = 1; I <= base.NP; ++I) pb.start.push_back(start(I) + 1.0E-25);
  for (int K = 1; K <= base.N; ++K) {
    pb.x.push_back(base.XD(K));
    pb.y.push_back(base.YD(K));
    pb.wx.push_back(base.WX(K));
    pb.wy.push_back(base.WY(K));
  }
  const solver::Summary s = solver::solve(solver::Options{}, pb);
  io.flush();
  // A singular end is the engine's verdict on a minimum where two
  // parameters merge (two equal exponents): --trust-region counts such a
  // minimum as converged, so it counts here too.
  const bool ended = s.end == solver::End::Converged || s.end == solver::End::Singular;
  return Outcome{ended && std::isfinite(s.s), s.s, !s.warnings.empty()};
}

void BM_EngineConvergence(benchmark::State& state) {
  const double noise = static_cast<double>(state.range(0));
  const std::string models_file = "/tmp/drelk-bench-engine-families.models";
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
  long total[2][NLEVELS] = {};
  // The engine's converged fits with a warning of its checks: at the
  // lowest S of their problem (false alarms, or a minimum that is one but
  // nearly degenerate) and elsewhere (caught), of how many.
  long warned_at = 0, fits_at = 0, warned_off = 0, fits_off = 0;
  double seconds[2] = {0, 0};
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
        for (int m = 0; m < 2; ++m)
          for (int l = 0; l < NLEVELS; ++l) {
            const ParArray start = drelk::bench::start_off(truth, P.NP, LEVELS[l], static_cast<int>(fam), k);
            const auto t0 = std::chrono::steady_clock::now();
            o[m][l] = m == 0 ? trust_region_fit(P, start, *Q, *E, io) : engine_fit(P, start, *Q, io);
            seconds[m] += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (o[m][l].ok && o[m][l].S < lowest) lowest = o[m][l].S;
          }
        for (int m = 0; m < 2; ++m)
          for (int l = 0; l < NLEVELS; ++l)
            if (o[m][l].ok && o[m][l].S <= lowest * (1 + 1.0E-6)) ++reached[m][l];
        for (int l = 0; l < NLEVELS; ++l) {
          const Outcome& e = o[1][l];
          if (!e.ok) continue;
          const bool at = e.S <= lowest * (1 + 1.0E-6);
          (at ? fits_at : fits_off) += 1;
          if (e.warned) (at ? warned_at : warned_off) += 1;
        }
      }
      for (int m = 0; m < 2; ++m) {
        std::printf("%-34s %-14s", m == 0 ? families()[fam].name : "", m == 0 ? "--trust-region" : "engine");
        for (int l = 0; l < NLEVELS; ++l) {
          std::printf(" %6.1f%%", 100.0 * reached[m][l] / PROBLEMS);
          total[m][l] += reached[m][l];
        }
        std::printf("\n");
      }
    }
    const double all = static_cast<double>(PROBLEMS * families().size());
    for (int m = 0; m < 2; ++m) {
      std::printf("%-34s %-14s", m == 0 ? "all families" : "", m == 0 ? "--trust-region" : "engine");
      for (int l = 0; l < NLEVELS; ++l) std::printf(" %6.1f%%", 100.0 * total[m][l] / all);
      std::printf("   %.1f s\n", seconds[m]);
    }
    std::printf("engine fits with a warning of the checks: %ld of %ld at the minimum, %ld of %ld "
                "converged elsewhere\n", warned_at, fits_at, warned_off, fits_off);
    std::fflush(stdout);
    const char* names[NLEVELS] = {"true", "x2", "x5", "x20"};
    for (int m = 0; m < 2; ++m)
      for (int l = 0; l < NLEVELS; ++l)
        state.counters[std::string(m == 0 ? "tr_" : "engine_") + names[l]] = 100.0 * total[m][l] / all;
  }
}

BENCHMARK(BM_EngineConvergence)->Arg(1)->Arg(4)->ArgName("noise")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

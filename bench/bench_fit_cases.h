// The whole-fit cases of the benchmarks: synthetic data with errors in x
// and y for a straight line (NF = 1, NP = 2), a cubic (NF = 1, NP = 4), a
// power law (NF = 5, NP = 3), a sum of two exponentials (NF = 2, NP = 4)
// and the Michaelis-Menten user model A1*X/(A2+X) (NF = 7, NP = 2), at
// any N, fitted by DEMGLS from starting values 2 % off.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "models/models.h"
#include "scratch_io.h"
#include "parallel/thread_pool.h"
#include "synthetic.h"
#include "usermodels/user_models.h"

namespace drelk::bench {

class FitCase {
 public:
  FitCase(int kind, int n, int threads) : threads_(threads) {
    size_observations(start_, n);
    pool_ = std::make_unique<ThreadPool>(threads);
    if (threads > 1) start_.WORKERS = pool_.get();
    Problem& P = start_;
    startup_init(P);
    P.N = n;
    P.IWT = 3;
    double truth[4] = {};
    double x0 = 0.1, x1 = 15.1, sigx = 0.01, sigy = 0.01;
    switch (kind) {
      case 0:  // straight line
        P.NF = 1, P.NP = 2;
        truth[0] = 2.5, truth[1] = 0.75;
        sigx = 0.05, sigy = 0.1;
        break;
      case 1:  // cubic
        P.NF = 1, P.NP = 4;
        truth[0] = 1.0, truth[1] = -0.5, truth[2] = 0.25, truth[3] = 0.125;
        x0 = -2.0, x1 = 2.0, sigx = 0.001, sigy = 0.01;
        break;
      case 2:  // power law
        P.NF = 5, P.NP = 3;
        truth[0] = 0.5, truth[1] = 2.0, truth[2] = 0.6;
        x0 = 0.5, x1 = 50.0, sigx = 0.02, sigy = 0.03;
        break;
      case 3:  // two exponentials
        P.NF = 2, P.NP = 4;
        truth[0] = 60.0, truth[1] = 1.5, truth[2] = 15.0, truth[3] = 0.1;
        sigx = 0.001, sigy = 0.05;
        break;
      default: {  // Michaelis-Menten, a user model
        const std::string file = "/tmp/drelk_bench_mm.models";
        std::ofstream(file) << "7 A1*X/(A2+X)\n";
        models_.load(file);
        models_.make_evaluators(threads);
        models_.install(P);
        P.NF = 7, P.NP = 2;
        truth[0] = 2.5, truth[1] = 0.8;
        x0 = 0.05, x1 = 5.0, sigx = 0.005, sigy = 0.02;
        break;
      }
    }
    for (int k = 1; k <= P.NP; ++k) P.A(k) = truth[k - 1];
    const double dx = n > 1 ? (x1 - x0) / (n - 1) : 0.0;
    synthetic_observations(P, *con_.io, x0, dx, 0.0, sigx, sigy);
    for (int k = 1; k <= P.NP; ++k) P.A(k) = truth[k - 1] * 1.02;
    degrees_of_freedom(P);
    P_ = std::make_unique<Problem>(start_);
    E_ = std::make_unique<EngineState>();
    size_engine(*E_, n);
  }

  // One whole fit from the starting state; true when it converged.
  bool fit() {
    Problem& P = *P_;
    reset_for_fit(P, start_);
    clear_engine(*E_);  // every engine value back to 0, the arrays kept
    DEMGLS(P, *con_.io, *E_);
    return P.IERR == 0;
  }

  // The model evaluations of one whole fit (counted on the serial loops).
  std::int64_t evaluations() {
    Problem& P = *P_;
    P.EVAL_LIMIT = INT64_MAX;
    P.EVALS = 0;
    fit();
    const std::int64_t n = P.EVALS;
    P.EVAL_LIMIT = 0;
    return n;
  }

  const Problem& P() const { return *P_; }
  int threads() const { return threads_; }

 private:
  int threads_;
  ScratchIo con_;
  UserModels models_;
  std::unique_ptr<ThreadPool> pool_;
  Problem start_;
  std::unique_ptr<Problem> P_;
  std::unique_ptr<EngineState> E_;
};

}  // namespace drelk::bench

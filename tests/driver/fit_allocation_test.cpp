// A whole fit, on one thread or on a pool of workers, allocates nothing:
// the global allocation functions of this test binary count every call,
// and the count must not move while DEMGLS runs, whether the sums run
// concurrently, the points of each sum are spread over the workers, or a
// user model is evaluated on the evaluators of the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "driver/test_dir.h"
#include "engine/engine.h"
#include "models/models.h"
#include "parallel/thread_pool.h"
#include "support/count_allocations.h"
#include "usermodels/user_models.h"

namespace drelk {
namespace {

struct FitSetup {
  int NF, NP, N;
  const char* user;
  bool trust_region = false;  // --trust-region
};

TEST(FitAllocation, AFitOnOneOrEightWorkersAllocatesNothing) {
  const FitSetup cases[] = {
      {2, 4, 200, nullptr}, {2, 4, 5000, nullptr}, {7, 2, 300, "A1*X/(A2+X)"},
      {2, 4, 200, nullptr, true}, {7, 2, 300, "A1*X/(A2+X)", true}};
  // The first round parses the layouts of the records the fits print
  // (once per run, at their first use); the second is measured.
  for (int round = 1; round <= 2; ++round) {
    for (const FitSetup& c : cases) {
      for (const int threads : {1, 8}) {
        auto P = std::make_unique<Problem>();
        auto E = std::make_unique<EngineState>();
        size_observations(*P, c.N);
        size_engine(*E, c.N);
        ThreadPool pool(threads);
        if (threads > 1) P->WORKERS = &pool;
        UserModels models;
        if (c.user != nullptr) {
          const std::string file = testing::own_test_dir() + "m.models";
          std::ofstream(file) << c.NF << " " << c.user << "\n";
          models.load(file);
          models.make_evaluators(threads);
          models.install(*P);
        }
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        {
          Io io(in, out, testing::own_test_dir());
          startup_init(*P);
          P->NF = c.NF;
          P->NP = c.NP;
          P->N = c.N;
          P->IWT = 3;
          P->TRUST_REGION = c.trust_region;
          const double truth[4] = {60, 1.5, 15, 0.1};
          for (int i = 1; i <= c.N; ++i) {
            const double x = 0.1 + 15.0 * (i - 1) / (c.N - 1);
            const double y = c.user != nullptr ? 2.5 * x / (0.8 + x)
                                               : truth[0] * std::exp(-truth[1] * x) +
                                                     truth[2] * std::exp(-truth[3] * x);
            P->XA(i) = P->XD(i) = x + 0.001 * ((i % 7) - 3);
            P->YD(i) = P->YIN(i) = y + 0.01 * ((i % 5) - 2);
            P->VX(i) = 1.0E-6;
            P->VY(i) = 1.0E-4;
            P->WX(i) = 1.0 / P->VX(i);
            P->WY(i) = 1.0 / P->VY(i);
          }
          if (c.user != nullptr) {
            P->A(1) = 2.4;
            P->A(2) = 0.85;
          } else {
            for (int k = 1; k <= 4; ++k) P->A(k) = truth[k - 1] * 1.02;
          }
          degrees_of_freedom(*P);
          const long before = test::allocations();
          DEMGLS(*P, io, *E);
          const long after = test::allocations();
          EXPECT_EQ(P->IERR, 0) << c.N;
          if (round == 2) {
            EXPECT_EQ(after, before) << "NF " << c.NF << ", N " << c.N << ", trust region "
                                     << c.trust_region << ", threads " << threads;
          }
        }
        std::fclose(in);
        std::fclose(out);
      }
    }
  }
}

}  // namespace
}  // namespace drelk

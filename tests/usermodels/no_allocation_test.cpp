// Evaluating a loaded model allocates nothing: the global allocation
// functions of this test binary count every call, and the count must not
// move over many evaluations after the first.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include <muParser.h>

#include "models/capture.h"
#include "models/models.h"
#include "support/count_allocations.h"
#include "usermodels/user_models.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;

using test::allocations;

class NoAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drelk-usermodels-alloc-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    path_ = (dir_ / "fit.models").string();
    // A short expression, a long one with functions, a comparison and a
    // conditional, and a power.
    std::ofstream(path_, std::ios::binary)
        << "7 A1*X/(A2+X)\n"
           "8 A1*exp(-A2*X) + A3*exp(-A4*X) + A5*sin(A6*X)/(1 + A7*X^2) + min(A8, X, A9)"
           " + (X > A10 ? ln(1 + X*X) : sqrt(abs(X)))\n"
           "9 A1 + A2*X^A3\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(NoAllocation, TheCounterSeesAllocations) {
  const long before = allocations();
  auto* p = new std::string(100, 'x');  // the string and its buffer
  delete p;
  EXPECT_GE(allocations() - before, 2);
  // ... and those made inside the muparser library as well.
  const long in_lib = allocations();
  {
    mu::Parser p;
    p.SetExpr("1+2");
    (void)p.Eval();
  }
  EXPECT_GT(allocations() - in_lib, 0);
}

TEST_F(NoAllocation, EvaluationAfterTheFirstAllocatesNothing) {
  UserModels m;
  m.load(path_);
  ParArray A;
  for (int k = 1; k <= 10; ++k) A(k) = 0.1 * k;
  double v = 0.0;
  for (int slot : {7, 8, 9}) ASSERT_TRUE(m.eval(slot, 0.5, A.data(), &v));

  const long before = allocations();
  double sum = 0.0;
  for (int i = 0; i < 20000; ++i) {
    const double x = 0.001 * i - 3.0;
    A(1) = 1.0 + 1.0e-4 * i;
    for (int slot : {7, 8, 9}) {
      (void)m.eval(slot, x, A.data(), &v);
      sum += v == v ? v : 0.0;
    }
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_NE(sum, 0.0);  // the evaluations really ran
}

TEST_F(NoAllocation, FitfunThroughTheHookAllocatesNothing) {
  UserModels m;
  m.load(path_);
  Problem P;
  m.install(P);
  drelk::testing::Capture cap;
  P.NP = 10;
  for (int k = 1; k <= 10; ++k) P.A(k) = 0.2 * k;
  for (int nf : {7, 8, 9}) {
    P.NF = nf;
    P.XF = 1.0;
    (void)FITFUN(P, cap.io());
  }

  const long before = allocations();
  double sum = 0.0;
  for (int i = 0; i < 20000; ++i) {
    P.XF = 0.5 + 0.001 * i;
    P.NF = 7 + i % 3;
    sum += FITFUN(P, cap.io());
  }
  EXPECT_EQ(allocations() - before, 0);
  EXPECT_NE(sum, 0.0);
}

}  // namespace
}  // namespace drelk

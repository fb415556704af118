// The same fit on one thread and on a pool of workers gives the same
// digits, the same messages and the same cells, whatever the model kind,
// the size of the data and the path the parallel loops take (per-point
// terms of a Deming step and of a sum, sums of a general iteration run
// concurrently), and a guard or message raised inside an evaluation acts
// exactly as in the serial run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driver/test_dir.h"
#include "engine/engine.h"
#include "models/models.h"
#include "parallel/thread_pool.h"
#include "records/io.h"
#include "support/files.h"
#include "support/serial_sums.h"
#include "usermodels/user_models.h"

namespace drelk {
namespace {

double noise(std::uint64_t& s) {
  s = s * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
}

struct Case {
  const char* name;
  int NF, NP, N;
  double truth[7];
  double start_factor;  // starting values: truth times this
  double x0, x1, sigx, sigy;
  int IWT = 3;          // 5: general weighting with re-weighting passes
  int fixed = 0;        // index of a fixed parameter (0: none)
  const char* user = nullptr;  // a user model for slot NF
  int zero_from = 0;    // abscissae from this observation on are 0
  int fixed2 = 0;       // a second fixed parameter
  int zero_at = 0;      // this abscissa is 0 (its slope borrows the next one's scale)
  bool accurate = false;  // the extrapolated gradient (--accurate)
};

// What one fit leaves: the console text, how it ended, and the state.
struct Outcome {
  std::string console, ended;
  std::unique_ptr<Problem> P;
  std::unique_ptr<EngineState> E;
};

// threads = 0: one thread on the serial routines FITFUN, DERXE, DERPAR,
// ADJUST themselves (an evaluation limit, which counts every evaluation
// in order, keeps the loops on them); otherwise the pure kernels, on that
// many workers.
Outcome fit(const Case& c, int threads) {
  Outcome out;
  out.P = std::make_unique<Problem>();
  out.E = std::make_unique<EngineState>();
  Problem& P = *out.P;
  const int cap = c.N > MAXOBS ? c.N : MAXOBS;
  size_observations(P, cap);
  size_engine(*out.E, cap);
  ThreadPool pool(threads);
  if (threads > 1) P.WORKERS = &pool;
  UserModels models;
  if (c.user != nullptr) {
    const std::string file = testing::own_test_dir() + "m.models";
    std::ofstream(file) << c.NF << " " << c.user << "\n";
    models.load(file);
    // An evaluator for every worker, also for one, as the driver makes
    // them: the user model then runs on the pure kernels on one thread.
    if (threads >= 1) models.make_evaluators(threads);
    models.install(P);
  }
  std::FILE* in = std::tmpfile();
  std::FILE* con = std::tmpfile();
  {
    Io io(in, con, testing::own_test_dir());
    startup_init(P);
    P.NF = c.NF;
    P.NP = c.NP;
    P.N = c.N;
    P.IWT = c.IWT;
    P.ACCURATE = c.accurate;
    P.IPRIT = 1;  // every step printed, so the console shows every digit
    P.IDQUIET = 0;
    for (int k = 1; k <= P.NP; ++k) P.A(k) = c.truth[k - 1];
    std::uint64_t s = 7;
    const double dx = (c.x1 - c.x0) / (c.N - 1);
    for (int i = 1; i <= P.N; ++i) {
      const double xt = c.x0 + dx * (i - 1);
      double yt = 0.0;
      if (c.user == nullptr) {
        P.XF = xt;
        yt = FITFUN(P, io);
      } else {
        yt = c.truth[0] * xt / (c.truth[1] + xt);
      }
      P.XA(i) = P.XD(i) = (c.zero_from > 0 && i >= c.zero_from) || i == c.zero_at
                              ? 0.0
                              : xt + c.sigx * noise(s);
      P.YD(i) = P.YIN(i) = yt + c.sigy * noise(s);
      P.SIGXI(i) = c.sigx;
      P.SIGYI(i) = c.sigy;
      P.VX(i) = c.sigx * c.sigx;
      P.VY(i) = c.sigy * c.sigy;
      P.WX(i) = 1.0 / P.VX(i);
      P.WY(i) = 1.0 / P.VY(i);
    }
    if (c.IWT == 5) {
      P.PX = P.PY = 1.0;
      P.PX2 = c.sigx * c.sigx;
      P.PY2 = c.sigy * c.sigy;
      P.XIY = 0.5;
      P.XIY2 = 1.0;
    }
    if (c.fixed > 0) {
      P.NOUT = 1;
      P.IOUT(1) = c.fixed;
    }
    if (c.fixed2 > 0) {
      P.NOUT = 2;
      P.IOUT(2) = c.fixed2;
    }
    for (int k = 1; k <= P.NP; ++k) P.A(k) = c.truth[k - 1] * c.start_factor;
    degrees_of_freedom(P);
    if (threads == 0) P.EVAL_LIMIT = INT64_MAX;
    try {
      DEMGLS(P, io, *out.E);
      out.ended = "IERR = " + std::to_string(P.IERR);
    } catch (const StopProgram&) {
      out.ended = "stop";
    } catch (const ModelValueError& e) {
      out.ended = "model value at x = " + std::to_string(e.x);
    } catch (const InputError& e) {
      out.ended = std::string("input error: ") + e.what();
    } catch (...) {
      out.ended = "another exception";
    }
    io.finish_console();
  }
  out.console = test::stream_bytes(con);
  std::fclose(in);
  std::fclose(con);
  P.WORKERS = nullptr;
  P.USERM = UserModelHook{};
  return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expect_same_array(const char* what, const ObsArray& a, const ObsArray& b, int n) {
  for (int i = 1; i <= n; ++i)
    ASSERT_TRUE(same_bits(a(i), b(i))) << what << "(" << i << "): " << a(i) << " vs " << b(i);
}

template <typename V>
void expect_same_params(const char* what, const V& a, const V& b) {
  for (int i = 1; i <= MAXPAR; ++i)
    ASSERT_TRUE(same_bits(a(i), b(i))) << what << "(" << i << "): " << a(i) << " vs " << b(i);
}

void expect_same(const Outcome& one, const Outcome& many, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(one.ended, many.ended);
  EXPECT_EQ(one.console, many.console);
  const Problem& a = *one.P;
  const Problem& b = *many.P;
  const int n = a.N;
  expect_same_params("A", a.A, b.A);
  expect_same_params("DA", a.DA, b.DA);
  expect_same_params("SDA", a.SDA, b.SDA);
  expect_same_params("ASDA", a.ASDA, b.ASDA);
  for (int i = 1; i <= MAXPAR; ++i)
    for (int j = 1; j <= MAXPAR; ++j) ASSERT_TRUE(same_bits(a.CORM(i, j), b.CORM(i, j)));
  expect_same_array("XA", a.XA, b.XA, n);
  expect_same_array("XN", a.XN, b.XN, n);
  expect_same_array("RX", a.RX, b.RX, n);
  expect_same_array("RY", a.RY, b.RY, n);
  expect_same_array("WY", a.WY, b.WY, n);
  expect_same_array("SIGYI", a.SIGYI, b.SIGYI, n);
  expect_same_array("XKEEP", one.E->XKEEP, many.E->XKEEP, n);
  expect_same_params("DFDA", one.E->DFDA, many.E->DFDA);
  for (double Problem::*cell : {&Problem::XF, &Problem::FM, &Problem::FP, &Problem::HX,
                                  &Problem::SSX, &Problem::SSY, &Problem::SXP, &Problem::DA1,
                                  &Problem::DA2, &Problem::SXE, &Problem::SYE, &Problem::SXYE})
    EXPECT_TRUE(same_bits(a.*cell, b.*cell)) << a.*cell << " vs " << b.*cell;
  // The checks made after the fit.
  const Verdict& va = one.E->VERDICT;
  const Verdict& vb = many.E->VERDICT;
  EXPECT_EQ(va.checked, vb.checked);
  EXPECT_EQ(va.curvature_parameter, vb.curvature_parameter);
  EXPECT_EQ(va.adjustment_count, vb.adjustment_count);
  EXPECT_EQ(va.step_parameter, vb.step_parameter);
  EXPECT_TRUE(same_bits(va.step_size, vb.step_size));
  EXPECT_TRUE(same_bits(va.accuracy, vb.accuracy));
  EXPECT_EQ(va.accuracy_parameter, vb.accuracy_parameter);
  for (std::size_t k = 0; k < va.error.size(); ++k)
    EXPECT_TRUE(same_bits(va.error[k], vb.error[k])) << "error " << k;
  EXPECT_EQ(a.IP1, b.IP1);
  EXPECT_EQ(a.IP2, b.IP2);
  EXPECT_EQ(a.ITER, b.ITER);
  EXPECT_EQ(a.ITD, b.ITD);
  EXPECT_EQ(a.KRW, b.KRW);
  EXPECT_EQ(a.IERR, b.IERR);
}

// N = 40 and 200 take the concurrent sums of the general iteration with
// per-point Deming terms (and, from 64 points, per-point terms of every
// single sum); N = 3000 spreads the points of every sum.
const Case CASES[] = {
    {"line", 1, 2, 200, {2.5, 0.75}, 1.02, 0.1, 15.1, 0.05, 0.1},
    {"line, 3000 points", 1, 2, 3000, {2.5, 0.75}, 1.02, 0.1, 15.1, 0.05, 0.1},
    {"cubic, one fixed", 1, 4, 200, {1.0, -0.5, 0.25, 0.125}, 1.02, -2, 2, 0.001, 0.01, 3, 3},
    {"cubic, a zero abscissa", 1, 4, 3001, {1.0, -0.5, 0.25, 0.125}, 1.02, -2, 2, 0.001, 0.01, 3,
     0, nullptr, 0, 0, 1501},
    {"power law", 5, 3, 151, {0.5, 2.0, 0.6}, 1.02, 0.5, 50, 0.02, 0.03},
    {"power law, 3000 points", 5, 3, 3000, {0.5, 2.0, 0.6}, 1.02, 0.5, 50, 0.02, 0.03},
    {"two exponentials", 2, 4, 200, {60, 1.5, 15, 0.1}, 1.02, 0.1, 15.1, 0.001, 0.05},
    {"two time constants", 3, 4, 40, {60, 0.6667, 15, 10}, 1.02, 0.1, 15.1, 0.001, 0.05},
    // (1 + A2 + A3*X + A4*X**2 + A5*X**3) / (A6 + A7*X) with A1 (unused)
    // and A6 (the scale) fixed.
    {"rational, two fixed", 4, 7, 120, {1.0, 0.5, 0.2, 0.05, 0.01, 1.0, 0.5}, 1.01, 0.0, 3.0,
     0.001, 0.01, 3, 1, nullptr, 0, 6},
    {"re-weighting", 2, 4, 151, {60, 1.5, 15, 0.1}, 1.02, 0.1, 15.1, 0.001, 0.05, 5},
    {"user model", 7, 2, 200, {2.5, 0.8}, 0.9, 0.05, 5, 0.005, 0.02, 3, 0, "A1*X/(A2+X)"},
    // The sums of a batch each added on a worker of its own, and a fixed
    // parameter in the accumulators of the Deming system added on the
    // workers.
    {"line, 20000 points, one fixed", 1, 2, 20000, {2.5, 0.75}, 1.02, 0.1, 15.1, 0.05, 0.1, 3, 1},
    // Enough observations for the adjusted abscissae to be copied on the
    // workers after the Deming steps and every general step.
    {"line, 70000 points", 1, 2, 70000, {2.5, 0.75}, 1.02, 0.1, 15.1, 0.05, 0.1},
    {"two exponentials, 5000 points, a rate fixed", 2, 4, 5000, {60, 1.5, 15, 0.1}, 1.02, 0.1,
     15.1, 0.001, 0.05, 3, 4},
    // The half steps: five values of every parameter in a batch.
    {"power law, extrapolated gradient", 5, 3, 151, {0.5, 2.0, 0.6}, 1.02, 0.5, 50, 0.02, 0.03, 3,
     0, nullptr, 0, 0, 0, true},
    // A guard inside the evaluations: the exponent argument passes 200
    // from some observation on; the first one in order prints and stops.
    {"exponent guard", 2, 2, 300, {5, 5}, 1.5, 0.1, 30, 0.001, 0.05},
    // A user model without a value beyond x = 3 ends the fit there.
    {"user model without a value", 7, 2, 200, {2.5, 0.8}, 1.0, 0.05, 5, 0.005, 0.02, 3, 0,
     "X < 3 ? A1*X/(A2+X) : sqrt(-1)"},
    // Zero abscissae to the end: their slopes borrow the scale of the
    // last non-zero abscissa before them.
    {"zero abscissae to the end", 1, 2, 100, {2.5, 0.75}, 1.02, 0.1, 15.1, 0.05, 0.1, 3, 0,
     nullptr, 90},
    // Every abscissa zero: "ERROR IN DERXE" at the first of them.
    {"zero abscissae only", 1, 2, 100, {2.5, 0.75}, 1.02, 0.1, 15.1, 0.05, 0.1, 3, 0, nullptr, 1},
};

TEST(Threads, OneAndEightThreadsGiveTheSameFit) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    const Outcome serial = fit(c, 0);
    const Outcome one = fit(c, 1);
    const Outcome eight = fit(c, 8);
    expect_same(serial, one, std::string(c.name) + ": serial routines against one thread");
    expect_same(serial, eight, std::string(c.name) + ": serial routines against 8 threads");
    ASSERT_FALSE(one.console.empty()) << c.name;
  }
}

// The guards do act (so that the case above compares real failures).
TEST(Threads, TheGuardCasesFailAsIntended) {
  for (const Case& c : CASES) {
    const Outcome o = fit(c, 8);
    const std::string name = c.name;
    if (name == "exponent guard" || name == "zero abscissae only") {
      EXPECT_EQ(o.ended, "stop") << name;
    } else if (name == "user model without a value") {
      EXPECT_EQ(o.ended.rfind("model value at x = 3", 0), 0u) << o.ended;
    } else {
      EXPECT_EQ(o.ended, "IERR = 0") << name << "\n" << o.console.substr(o.console.size() > 3000 ? o.console.size() - 3000 : 0);
    }
  }
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// A batch's problem: N observations of model NF off its curve, the
// weights varied from point to point.
void batch_problem(Problem& P, int NF, int NP, const double* A, int N, double x0, double x1) {
  size_observations(P, N);
  P.NF = NF;
  P.NP = NP;
  P.N = N;
  P.FAC = 1.0E-4;
  for (int k = 1; k <= NP; ++k) P.A(k) = A[k - 1];
  std::FILE* in = std::tmpfile();
  std::FILE* con = std::tmpfile();
  std::uint64_t s = 11;
  {
    Io io(in, con, testing::own_test_dir());
    for (int i = 1; i <= N; ++i) {
      const double x = x0 + (x1 - x0) * (i - 1) / (N - 1);
      P.XF = x;
      const double y = FITFUN(P, io);
      P.XA(i) = P.XD(i) = x + 0.001 * noise(s);
      P.YD(i) = y * (1.0 + 0.01 * noise(s));
      P.WX(i) = 1.0E4 * (1.5 + noise(s));
      P.WY(i) = 1.0E2 * (1.5 + noise(s));
    }
  }
  std::fclose(in);
  std::fclose(con);
  for (int k = 1; k <= NP; ++k) P.A(k) = A[k - 1] * 1.01;
}

// The sums of a general iteration: unmoved, every parameter up and down,
// every pair up and down together.
std::vector<SumSpec> iteration_sums(const Problem& P) {
  std::vector<SumSpec> b{SumSpec{1, 1, 0.0, 0.0, 0, 0}};
  for (int I = 1; I <= P.NP; ++I) {
    const double HI = std::fabs(P.A(I) * P.FAC + 1.0E-50);
    b.push_back(SumSpec{I, 1, HI, 0.0, 1, 0});
    b.push_back(SumSpec{I, 1, HI, 0.0, -1, 0});
    for (int J = I + 1; J <= P.NP; ++J) {
      const double HJ = std::fabs(P.A(J) * P.FAC + 1.0E-50);
      b.push_back(SumSpec{I, J, HI, HJ, 1, 1});
      b.push_back(SumSpec{I, J, HI, HJ, -1, -1});
    }
  }
  return b;
}

struct BatchOutcome {
  std::vector<SumSpec> sums;
  ObsArray keep, XN, RX, RY;
  std::string console;
  bool stopped = false;
};

// The batch on a pool of `threads` threads with `scratch` doubles, or
// (threads 0) one sum after the other on the serial routines.
BatchOutcome run_batch(const Problem& start, std::vector<SumSpec> sums, int threads,
                       std::size_t scratch) {
  BatchOutcome out;
  Problem P = start;
  ThreadPool pool(threads > 1 ? threads : 1);
  if (threads > 1) P.WORKERS = &pool;
  if (threads == 0) P.EVAL_LIMIT = INT64_MAX;
  out.keep.resize(P.N);
  std::FILE* in = std::tmpfile();
  std::FILE* con = std::tmpfile();
  {
    Io io(in, con, testing::own_test_dir());
    std::vector<double> room(scratch);
    try {
      if (threads == 0) {
        test::sums_one_after_the_other(P, io, sums, out.keep);
      } else {
        SSBATCH(P, io, sums, &out.keep, room);
      }
    } catch (const StopProgram&) {
      out.stopped = true;
    }
    io.finish_console();
  }
  out.console = test::stream_bytes(con);
  std::fclose(in);
  std::fclose(con);
  out.sums = sums;
  out.XN = P.XN;
  out.RX = P.RX;
  out.RY = P.RY;
  P.WORKERS = nullptr;
  return out;
}

void expect_same_batch(const BatchOutcome& a, const BatchOutcome& b, int N) {
  ASSERT_EQ(a.sums.size(), b.sums.size());
  for (std::size_t s = 0; s < a.sums.size(); ++s) {
    EXPECT_TRUE(same_bits(a.sums[s].SSX, b.sums[s].SSX)) << "SSX of sum " << s;
    EXPECT_TRUE(same_bits(a.sums[s].SSY, b.sums[s].SSY)) << "SSY of sum " << s;
  }
  for (int i = 1; i <= N; ++i) {
    ASSERT_TRUE(same_bits(a.keep(i), b.keep(i))) << "keep " << i;
    ASSERT_TRUE(same_bits(a.XN(i), b.XN(i))) << "XN " << i;
    ASSERT_TRUE(same_bits(a.RX(i), b.RX(i))) << "RX " << i;
    ASSERT_TRUE(same_bits(a.RY(i), b.RY(i))) << "RY " << i;
  }
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.stopped, b.stopped);
}

// A large batch on the pool (more terms than a row per observation
// holds): with room for the whole batch in one segment (its sums added on
// the workers), for fourteen observations and for one (segments of that
// many, added here), every sum has the digits of the sums one after the
// other.
TEST(Threads, ALargeBatchOnAPoolHasTheDigitsOfTheSumsOneAfterTheOther) {
  struct BatchCase {
    const char* name;
    int NF, NP, N;
    double A[4];
    double x0, x1;
  };
  const BatchCase cases[] = {
      {"line", 1, 2, 5000, {2.5, 0.75}, 0.1, 15.1},
      {"two exponentials", 2, 4, 1500, {60.0, 1.5, 15.0, 0.1}, 0.1, 15.1},
      {"power law", 5, 3, 2000, {0.5, 2.0, 0.6}, 0.5, 50.0},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Problem P;
    batch_problem(P, c.NF, c.NP, c.A, c.N, c.x0, c.x1);
    const std::vector<SumSpec> sums = iteration_sums(P);
    ASSERT_GE(sums.size() * static_cast<std::size_t>(c.N), 16384u);  // in segments, not in rows
    const BatchOutcome serial = run_batch(P, sums, 0, 0);
    ASSERT_EQ(serial.console, "");
    const std::size_t two_ns = 2 * sums.size();
    for (const std::size_t room : {two_ns * static_cast<std::size_t>(c.N), two_ns * 14, two_ns + 1}) {
      SCOPED_TRACE("scratch of " + std::to_string(room) + " doubles");
      for (int round = 0; round < 3; ++round) expect_same_batch(serial, run_batch(P, sums, 4, room), c.N);
    }
  }
}

// A guard met by one sum only, at one observation in the middle (its
// abscissa beyond the others), while a large batch runs on the pool: the
// batch goes back to the sums one after the other, which print the
// message and stop where they always did.
TEST(Threads, AGuardInALargeBatchOnAPoolActsAsInTheSumsOneAfterTheOther) {
  const double A[2] = {5.0, 12.0};
  Problem P;
  batch_problem(P, 2, 2, A, 12000, 0.1, 15.3);
  P.A(2) = 12.0;
  P.XA(6000) = P.XD(6000) = 16.0;  // 12 * 16 = 192 inside, 13 * 16 = 208 past 200
  const std::vector<SumSpec> sums = {SumSpec{1, 1, 0.0, 0.0, 0, 0}, SumSpec{2, 1, 1.0, 0.0, 1, 0}};
  const BatchOutcome serial = run_batch(P, sums, 0, 0);
  ASSERT_TRUE(serial.stopped);
  ASSERT_NE(serial.console.find("PARAMETER OUT OF RANGE"), std::string::npos) << serial.console;
  for (const std::size_t room : {std::size_t{4} * 12000, std::size_t{4} * 7}) {
    SCOPED_TRACE("scratch of " + std::to_string(room) + " doubles");
    const BatchOutcome pooled = run_batch(P, sums, 4, room);
    EXPECT_TRUE(pooled.stopped);
    EXPECT_EQ(pooled.console, serial.console);
  }
}

}  // namespace
}  // namespace drelk

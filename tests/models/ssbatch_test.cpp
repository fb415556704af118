// SSBATCH against SSSTEP: every sum of a batch has the digits of SSSTEP
// called one after the other on the serial routines, and the batch leaves
// the cells of its last sum and the abscissae of its first, on the calling
// thread, on workers that run the tasks in any order, and with a scratch
// too small for the whole batch (several segments of observations).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "models/capture.h"
#include "models/models.h"
#include "support/backward_workers.h"
#include "support/serial_sums.h"

namespace drelk {
namespace {

using testing::Capture;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using test::BackwardWorkers;

struct Model {
  const char* name;
  int NF, NP;
  double A[MAXPAR];
  double x0, x1;
  int fixed;  // a fixed parameter (0: none)
  // The noise of x (absolute) and of y (relative), and the scale of the
  // weights of x.
  double x_noise = 0.01, y_noise = 0.01, wx = 1.0E4;
};

const Model MODELS[] = {
    {"cubic", 1, 4, {1.0, -0.5, 0.25, 0.125}, -2.0, 2.0, 0},
    {"two exponentials, rates", 2, 4, {60.0, 1.5, 15.0, 0.1}, 0.1, 15.1, 0},
    {"two exponentials, a rate fixed", 2, 4, {60.0, 1.5, 15.0, 0.1}, 0.1, 15.1, 4},
    {"two time constants", 3, 4, {60.0, 0.6667, 15.0, 10.0}, 0.1, 15.1, 0},
    {"power law", 5, 3, {0.5, 2.0, 0.6}, 0.5, 50.0, 0},
    {"power law, exponent fixed", 5, 3, {0.5, 2.0, 0.6}, 0.5, 50.0, 3},
    {"rational", 4, 7, {1.0, 0.5, 0.2, 0.05, 0.01, 1.0, 0.5}, 0.0, 3.0, 1},
    // Polynomials of every parity of NP (their sums run in pairs): a line,
    // a quadratic with a fixed coefficient, one of degree 9.
    {"straight line", 1, 2, {2.5, 0.75}, 0.1, 15.1, 0},
    {"quadratic, a coefficient fixed", 1, 3, {1.0, -2.0, 0.5}, -1.0, 4.0, 2},
    {"polynomial of degree 9", 6, 10,
     {1.0, -0.5, 0.25, 0.125, -0.1, 0.05, 0.02, -0.01, 0.004, 0.001}, -1.5, 1.5, 0},
    // Points far off a steep curve with weak weights in x: Newton steps that go
    // uphill and are halved.
    {"steep polynomial, far off", 1, 6, {1.0, -2.0, 0.5, 1.0, -0.3, 0.05}, -3.0, 3.0, 0,
     0.3, 0.3, 1.0},
    // Weights of x so small beside those of y that y counts as exact.
    {"cubic, y exact", 1, 4, {1.0, -0.5, 0.25, 0.125}, -2.0, 2.0, 0, 0.01, 0.01, 1.0E-19},
};

// N observations off the model (x and y moved by a little noise); the
// third abscissa is 0, so its x step borrows the scale of the next one.
Problem make_problem(const Model& c, int N) {
  Problem P;
  size_observations(P, N);
  P.NF = c.NF;
  P.NP = c.NP;
  P.N = N;
  P.FAC = 1.0E-4;
  for (int k = 1; k <= c.NP; ++k) P.A(k) = c.A[k - 1];
  if (c.fixed > 0) {
    P.NOUT = 1;
    P.IOUT(1) = c.fixed;
  }
  std::uint64_t s = 3;
  auto noise = [&] {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
  };
  Capture cap;
  for (int i = 1; i <= N; ++i) {
    const double x = c.x0 + (c.x1 - c.x0) * (i - 1) / (N - 1);
    P.XF = x;
    const double y = FITFUN(P, cap.io());
    P.XA(i) = P.XD(i) = (i == 3 && c.NF != 5) ? 0.0 : x + c.x_noise * noise();
    P.YD(i) = y * (1.0 + c.y_noise * noise());
    P.WX(i) = c.wx * (1.5 + noise());
    P.WY(i) = 1.0E2 * (1.5 + noise());
  }
  // Start 1 % off, so that every sum moves the abscissae.
  for (int k = 1; k <= c.NP; ++k) P.A(k) = c.A[k - 1] * 1.01;
  return P;
}

// The sums of a general iteration (and the half steps of --accurate), or
// twelve steps of one nonlinear parameter, more distinct values than the
// evaluations share.
std::vector<SumSpec> make_batch(const Problem& P, bool many_steps) {
  std::vector<SumSpec> b;
  b.push_back(SumSpec{1, 1, 0.0, 0.0, 0, 0});
  if (many_steps) {
    int K = P.NF == 5 ? 3 : 2;
    if (P.NOUT > 0 && P.IOUT(1) == K) K = 1;  // a fixed parameter does not move
    for (int k = 1; k <= 12; ++k) b.push_back(SumSpec{K, 1, k * 1.0E-3 * P.A(K), 0.0, k % 2 ? 1 : -1, 0});
    return b;
  }
  double H[MAXPAR + 1];
  for (int I = 1; I <= P.NP; ++I) H[I] = std::fabs(P.A(I) * P.FAC + 1.0E-50);
  for (int I = 1; I <= P.NP; ++I) {
    b.push_back(SumSpec{I, 1, H[I], 0.0, 1, 0});
    b.push_back(SumSpec{I, 1, H[I], 0.0, -1, 0});
    for (int J = I + 1; J <= P.NP; ++J) {
      b.push_back(SumSpec{I, J, H[I], H[J], 1, 1});
      b.push_back(SumSpec{I, J, H[I], H[J], -1, -1});
    }
  }
  for (int I = 1; I <= P.NP; ++I) {
    b.push_back(SumSpec{I, 1, 0.5 * H[I], 0.0, 1, 0});
    b.push_back(SumSpec{I, 1, 0.5 * H[I], 0.0, -1, 0});
  }
  return b;
}

struct Result {
  std::vector<double> SSX, SSY;
  ObsArray keep, XN, RX, RY;
  double cells[8];
  int IP1, IP2;
  std::string console;
};

Result run(const Model& c, int N, bool many_steps, int workers, std::size_t scratch_doubles,
           bool serial_routines) {
  Problem P = make_problem(c, N);
  std::vector<SumSpec> batch = make_batch(P, many_steps);
  Result r;
  r.keep.resize(N);
  BackwardWorkers W(workers);
  if (workers > 1) P.WORKERS = &W;
  Capture cap;
  if (serial_routines) {
    // An evaluation limit keeps every evaluation on FITFUN, in order.
    P.EVAL_LIMIT = INT64_MAX;
    test::sums_one_after_the_other(P, cap.io(), batch, r.keep);
  } else {
    std::vector<double> scratch(scratch_doubles);
    SSBATCH(P, cap.io(), batch, &r.keep, scratch);
    if (workers > 1) {
      EXPECT_GT(W.runs, 0);
    }
  }
  for (const SumSpec& s : batch) {
    r.SSX.push_back(s.SSX);
    r.SSY.push_back(s.SSY);
  }
  r.XN = P.XN;
  r.RX = P.RX;
  r.RY = P.RY;
  const double cells[8] = {P.XF, P.FM, P.FP, P.HX, P.SSX, P.SSY, P.SXP, P.DA1};
  std::memcpy(r.cells, cells, sizeof cells);
  r.IP1 = P.IP1;
  r.IP2 = P.IP2;
  r.console = cap.console();
  P.WORKERS = nullptr;
  return r;
}

void expect_same(const Result& a, const Result& b, int N) {
  ASSERT_EQ(a.SSX.size(), b.SSX.size());
  for (std::size_t s = 0; s < a.SSX.size(); ++s) {
    EXPECT_TRUE(same_bits(a.SSX[s], b.SSX[s])) << "SSX of sum " << s << ": " << a.SSX[s] << " vs " << b.SSX[s];
    EXPECT_TRUE(same_bits(a.SSY[s], b.SSY[s])) << "SSY of sum " << s << ": " << a.SSY[s] << " vs " << b.SSY[s];
  }
  for (int i = 1; i <= N; ++i) {
    ASSERT_TRUE(same_bits(a.keep(i), b.keep(i))) << "keep " << i;
    ASSERT_TRUE(same_bits(a.XN(i), b.XN(i))) << "XN " << i;
    ASSERT_TRUE(same_bits(a.RX(i), b.RX(i))) << "RX " << i;
    ASSERT_TRUE(same_bits(a.RY(i), b.RY(i))) << "RY " << i;
  }
  for (int k = 0; k < 8; ++k) EXPECT_TRUE(same_bits(a.cells[k], b.cells[k])) << "cell " << k;
  EXPECT_EQ(a.IP1, b.IP1);
  EXPECT_EQ(a.IP2, b.IP2);
  EXPECT_EQ(a.console, b.console);
}

TEST(Ssbatch, EverySumHasTheDigitsOfSsstepOneAfterTheOther) {
  constexpr int N = 97;
  for (const Model& c : MODELS) {
    for (const bool many : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (many ? ", twelve steps of one parameter" : ", an iteration"));
      const Result serial = run(c, N, many, 1, 0, true);
      ASSERT_EQ(serial.console, "");
      const std::size_t sums = serial.SSX.size();
      // Most sums differ from the unperturbed one (those of a fixed
      // parameter do not): the batch is not trivial.
      std::size_t moved = 0;
      for (std::size_t s = 1; s < sums; ++s) moved += serial.SSX[s] + serial.SSY[s] != serial.SSX[0] + serial.SSY[0];
      EXPECT_GE(2 * moved, sums);
      {
        SCOPED_TRACE("on the calling thread");
        expect_same(serial, run(c, N, many, 1, 0, false), N);
      }
      {
        SCOPED_TRACE("on four workers, one segment");
        expect_same(serial, run(c, N, many, 4, 2 * sums * N, false), N);
      }
      {
        SCOPED_TRACE("on four workers, segments of 7 observations");
        expect_same(serial, run(c, N, many, 4, 2 * sums * 7 + 1, false), N);
      }
    }
  }
}

// A guard met by one perturbed sum only (its rate pushes the exponent
// past 200 at the last abscissa): the batch falls back to SSSTEP one after
// the other, which prints the message and stops at the same place.
TEST(Ssbatch, AGuardInOneSumActsAsInTheSerialSums) {
  const Model c = {"one exponential", 2, 2, {5.0, 13.0}, 0.1, 15.3, 0};
  auto stop_text = [&](int workers, bool serial_routines) {
    Problem P = make_problem(c, 40);
    P.A(2) = 200.0 / P.XA(40) * (1.0 - 1.0E-9);  // just inside at the last abscissa
    BackwardWorkers W(workers);
    if (workers > 1) P.WORKERS = &W;
    std::vector<SumSpec> batch = {SumSpec{1, 1, 0.0, 0.0, 0, 0}, SumSpec{2, 1, 1.0E-3, 0.0, 1, 0}};
    std::vector<double> scratch(1000);
    Capture cap;
    bool stopped = false;
    try {
      if (serial_routines) {
        P.EVAL_LIMIT = INT64_MAX;
        P.IP1 = 2;
        P.IP2 = 1;
        P.DA1 = 1.0E-3;
        P.DA2 = 0.0;
        SSSTEP(P, cap.io(), 0, 0);
        SSSTEP(P, cap.io(), 1, 0);
      } else {
        SSBATCH(P, cap.io(), batch, nullptr, scratch);
      }
    } catch (const StopProgram&) {
      stopped = true;
    }
    EXPECT_TRUE(stopped);
    P.WORKERS = nullptr;
    return cap.console();
  };
  const std::string serial = stop_text(1, true);
  EXPECT_NE(serial.find("PARAMETER OUT OF RANGE"), std::string::npos) << serial;
  EXPECT_EQ(stop_text(1, false), serial);
  EXPECT_EQ(stop_text(4, false), serial);
}

// Every abscissa 0: no x step has a scale, and the batch of a polynomial
// (its sums in pairs on one thread) falls back to SSSTEP one after the
// other, which prints DERXE's message and stops there.
TEST(Ssbatch, NoScaleForTheXStepActsAsInTheSerialSums) {
  const Model c = {"cubic", 1, 4, {1.0, -0.5, 0.25, 0.125}, -2.0, 2.0, 0};
  auto stop_text = [&](bool serial_routines) {
    Problem P = make_problem(c, 12);
    for (int i = 1; i <= 12; ++i) P.XA(i) = P.XD(i) = 0.0;
    std::vector<SumSpec> batch = make_batch(P, false);
    Capture cap;
    bool stopped = false;
    try {
      if (serial_routines) {
        P.EVAL_LIMIT = INT64_MAX;
        for (const SumSpec& s : batch) {
          P.IP1 = s.IP1;
          P.IP2 = s.IP2;
          P.DA1 = s.DA1;
          P.DA2 = s.DA2;
          SSSTEP(P, cap.io(), s.M1, s.M2);
        }
      } else {
        SSBATCH(P, cap.io(), batch, nullptr);
      }
    } catch (const StopProgram&) {
      stopped = true;
    }
    EXPECT_TRUE(stopped);
    return cap.console();
  };
  const std::string serial = stop_text(true);
  EXPECT_NE(serial.find("ERROR IN DERXE"), std::string::npos) << serial;
  EXPECT_EQ(stop_text(false), serial);
}

}  // namespace
}  // namespace drelk

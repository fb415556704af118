// Shared set-up of the engine tests: a problem state with the start-up
// defaults, a console on temporary streams with an output folder of its
// own (tests/support/temp_console.h), and a deterministic noise source.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "models/models.h"
#include "support/expected_records.h"
#include "support/temp_console.h"

namespace drelk::test {

// splitmix64: the same numbers on every platform.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : s_(seed) {}
  double uniform() {  // in [-1, 1)
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;
  }
  // Roughly normal with unit standard deviation.
  double gauss() { return (uniform() + uniform() + uniform()) * 1.0; }

 private:
  std::uint64_t s_;
};

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  lines.push_back(cur);
  return lines;
}

// True when `block` appears as consecutive lines of `lines`.
inline bool has_block(const std::vector<std::string>& lines, const std::vector<std::string>& block) {
  if (block.size() > lines.size()) return false;
  for (std::size_t i = 0; i + block.size() <= lines.size(); ++i) {
    bool ok = true;
    for (std::size_t k = 0; ok && k < block.size(); ++k) ok = lines[i + k] == block[k];
    if (ok) return true;
  }
  return false;
}

inline int count_lines(const std::vector<std::string>& lines, const std::string& s) {
  int n = 0;
  for (const auto& l : lines) n += (l == s) ? 1 : 0;
  return n;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = std::make_unique<TempConsole>("", "drelk_engine");
    startup_init(P);
    P.IWT = 3;
  }
  void TearDown() override { con_.reset(); }

  Io& io() { return *con_->io; }

  // Observations with their standard deviations; weights 1/variance.
  void set_data(const std::vector<double>& x, const std::vector<double>& y, double sigx,
                double sigy) {
    P.N = static_cast<int>(x.size());
    for (int i = 1; i <= P.N; ++i) {
      P.XA(i) = P.XD(i) = x[static_cast<std::size_t>(i - 1)];
      P.YD(i) = P.YIN(i) = P.YCALC(i) = y[static_cast<std::size_t>(i - 1)];
      P.SIGXI(i) = sigx;
      P.SIGYI(i) = sigy;
      P.VX(i) = sigx * sigx;
      P.VY(i) = sigy * sigy;
      P.WX(i) = 1.0 / P.VX(i);
      P.WY(i) = 1.0 / P.VY(i);
    }
  }

  void set_model(int NF, const std::vector<double>& A, const std::vector<int>& fixed = {}) {
    P.NF = NF;
    P.NP = static_cast<int>(A.size());
    for (int i = 1; i <= P.NP; ++i) P.A(i) = A[static_cast<std::size_t>(i - 1)];
    P.NOUT = static_cast<int>(fixed.size());
    for (int j = 1; j <= P.NOUT; ++j) P.IOUT(j) = fixed[static_cast<std::size_t>(j - 1)];
    degrees_of_freedom(P);
  }

  // Model value at x with the current parameters.
  double f(double x) {
    P.XF = x;
    return FITFUN(P, io());
  }

  void fit() {
    P.ITD = 0;
    P.IERR = 0;
    DEMGLS(P, io(), E);
  }

  // S = S(X) + S(Y) at the current parameters from the current abscissae.
  double S() {
    SSCALC(P, io(), P.WX, P.WY);
    return P.SSX + P.SSY;
  }

  std::vector<std::string> console() { return split_lines(con_->console()); }

  std::vector<std::string> file_lines(Unit u) {
    io().close(u);
    std::string text = con_->file(u);
    EXPECT_TRUE(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n");
    std::vector<std::string> lines = split_lines(text);
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  Problem P;
  EngineState E;

 private:
  std::unique_ptr<TempConsole> con_;
};

// Drops the control character of every record: what the console shows.
inline std::vector<std::string> on_console(const std::vector<std::string>& records) {
  return console_lines(records);
}

}  // namespace drelk::test

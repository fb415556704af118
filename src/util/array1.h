// Fixed-capacity arrays indexed from 1, so that XA(I) and CMAT(I,J) in the
// code read exactly like the algorithms. Matrices keep a leading dimension
// of R (10 for every matrix of the program): element (I,J) is stored at
// position I + R*(J-1), counting from 1.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>

namespace drelk {

template <typename T, int Cap>
class Vec1 {
 public:
  static constexpr int capacity = Cap;

  T& operator()(int i) {
    assert(i >= 1 && i <= Cap);
    return d_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(int i) const {
    assert(i >= 1 && i <= Cap);
    return d_[static_cast<std::size_t>(i - 1)];
  }
  T* data() { return d_.data(); }
  const T* data() const { return d_.data(); }
  void fill(const T& v) { d_.fill(v); }
  bool operator==(const Vec1&) const = default;

 private:
  std::array<T, static_cast<std::size_t>(Cap)> d_{};
};

template <typename T, int R, int C>
class Mat1 {
 public:
  static constexpr int rows = R;
  static constexpr int cols = C;

  T& operator()(int i, int j) {
    assert(i >= 1 && i <= R && j >= 1 && j <= C);
    return d_[static_cast<std::size_t>((i - 1) + R * (j - 1))];
  }
  const T& operator()(int i, int j) const {
    assert(i >= 1 && i <= R && j >= 1 && j <= C);
    return d_[static_cast<std::size_t>((i - 1) + R * (j - 1))];
  }
  T* data() { return d_.data(); }
  const T* data() const { return d_.data(); }
  // Column J as a 1-based view of R elements (for LUSUB's right-hand side).
  T* column(int j) {
    assert(j >= 1 && j <= C);
    return d_.data() + static_cast<std::size_t>(R * (j - 1));
  }
  void fill(const T& v) { d_.fill(v); }
  bool operator==(const Mat1&) const = default;

 private:
  std::array<T, static_cast<std::size_t>(R * C)> d_{};
};

constexpr int MAXOBS = 151;  // observations
constexpr int MAXPAR = 10;   // parameters, fixed indices, matrix order

using ObsArray = Vec1<double, MAXOBS>;
using ParArray = Vec1<double, MAXPAR>;
using IntPar = Vec1<int, MAXPAR>;
using Matrix = Mat1<double, MAXPAR, MAXPAR>;

}  // namespace drelk

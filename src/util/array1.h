// Arrays indexed from 1, so that XA(I) and CMAT(I,J) in the code read
// exactly like the algorithms. Parameter vectors and matrices have a fixed
// capacity; matrices keep a leading dimension of R (10 for every matrix of
// the program): element (I,J) is stored at position I + R*(J-1), counting
// from 1. Observation arrays get their capacity once at start-up (the
// --max-observations setting, 151 by default) and never change it during
// a fit.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <vector>

namespace drelk {

template <typename T, int Cap>
class Vec1 {
 public:
  static constexpr int capacity = Cap;
  // The tag of a vector left as it comes, for scratch that is written
  // before it is read (an array of many such vectors sized to a capacity
  // is then not cleared for the few it holds). The owner of such scratch
  // fills it with NaN while fill_unfilled_with_nan is set.
  struct Unfilled {};

  // Every element 0.
  constexpr Vec1() : d_{} {}
  explicit Vec1(Unfilled) {}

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
  std::array<T, static_cast<std::size_t>(Cap)> d_;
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

// For the tests: scratch that is left unfilled because it is written
// before it is read (Vec1::Unfilled) is filled with NaN instead, so that a
// read before a write would show in the digits of a fit. Off, the
// program's own setting.
inline std::atomic<bool> fill_unfilled_with_nan{false};

constexpr int MAXOBS = 151;  // observations of layouts 1 and 2 by default
constexpr int MAXPAR = 10;   // parameters, fixed indices, matrix order

// An observation array: 1-based like Vec1, with a capacity chosen once
// (MAXOBS unless resized at start-up). Resizing sets every element to 0;
// nothing else allocates.
template <typename T>
class ObsVec1 {
 public:
  ObsVec1() : d_(static_cast<std::size_t>(MAXOBS)) {}
  explicit ObsVec1(int cap) : d_(static_cast<std::size_t>(cap < 0 ? 0 : cap)) {}

  int capacity() const { return static_cast<int>(d_.size()); }
  // The one sizing of a run (start-up); the content becomes 0.
  void resize(int cap) {
    d_.assign(static_cast<std::size_t>(cap < 0 ? 0 : cap), T{});
    d_.shrink_to_fit();
  }

  T& operator()(int i) {
    assert(i >= 1 && i <= capacity());
    return d_[static_cast<std::size_t>(i - 1)];
  }
  const T& operator()(int i) const {
    assert(i >= 1 && i <= capacity());
    return d_[static_cast<std::size_t>(i - 1)];
  }
  T* data() { return d_.data(); }
  const T* data() const { return d_.data(); }
  void fill(const T& v) { std::fill(d_.begin(), d_.end(), v); }
  bool operator==(const ObsVec1&) const = default;

 private:
  std::vector<T> d_;
};

using ObsArray = ObsVec1<double>;
using ParArray = Vec1<double, MAXPAR>;
using IntPar = Vec1<int, MAXPAR>;
using Matrix = Mat1<double, MAXPAR, MAXPAR>;

}  // namespace drelk

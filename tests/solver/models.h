// The models of the classic errors-in-variables examples as C++ model
// functions of the general engine, with their analytic derivatives (used
// when `analytic` is true; otherwise the engine forms differences).
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>

#include "drelk/solver.h"

namespace drelk::solver::testing {

// A model from two lambdas of one observation: value(b, u, out) and,
// optionally, jac(b, u, jb, ju) (either pointer may be null).
class LambdaModel : public ModelFunction {
 public:
  using Value = std::function<bool(const double*, const double*, double*)>;
  using Jac = std::function<void(const double*, const double*, double*, double*)>;
  LambdaModel(int d, int q, Value v, Jac j = nullptr) : d_(d), q_(q), v_(std::move(v)), j_(std::move(j)) {}
  bool values(const double* b, const double* u, std::size_t n, double* out) override {
    for (std::size_t i = 0; i < n; ++i)
      if (!v_(b, u + i * d_, out + i * q_)) return false;
    return true;
  }
  bool has_jacobians() const override { return static_cast<bool>(j_) && analytic; }
  bool jacobians(const double* b, const double* u, std::size_t n, double* jb, double* ju) override {
    for (std::size_t i = 0; i < n; ++i)
      j_(b, u + i * d_, jb ? jb + i * q_ * p : nullptr, ju ? ju + i * q_ * d_ : nullptr);
    return true;
  }
  bool analytic = true;
  int p = 0;  // parameters (for the block offsets of jb)
  long calls = 0;

 private:
  int d_, q_;
  Value v_;
  Jac j_;
};

}  // namespace drelk::solver::testing

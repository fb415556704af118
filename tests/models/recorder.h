// A user model for slot 7 that records every evaluation: the count, the
// abscissa and the parameters it was called with. Its value is a cubic
// A1 + A2*x + A3*x**2 + A4*x**3 unless another shape is chosen.
#pragma once

#include <array>

#include "state/problem.h"

namespace drelk::testing {

struct Recorder {
  static constexpr int CAP = 64;
  mutable int calls = 0;
  mutable std::array<double, CAP> x{};
  mutable std::array<std::array<double, 10>, CAP> a{};

  static bool eval(const void* ctx, int slot, double xv, const double* av, double* value) {
    if (slot != 7) return false;
    const auto* r = static_cast<const Recorder*>(ctx);
    if (r->calls < CAP) {
      r->x[static_cast<std::size_t>(r->calls)] = xv;
      for (std::size_t k = 0; k < 10; ++k) r->a[static_cast<std::size_t>(r->calls)][k] = av[k];
    }
    ++r->calls;
    *value = av[0] + xv * (av[1] + xv * (av[2] + xv * av[3]));
    return true;
  }

  void attach(Problem& P) const {
    P.NF = 7;
    P.USERM.eval = &Recorder::eval;
    P.USERM.ctx = this;
  }
  // Parameter K (1-based) seen at call C (0-based).
  double par(int C, int K) const {
    return a[static_cast<std::size_t>(C)][static_cast<std::size_t>(K - 1)];
  }
};

}  // namespace drelk::testing

// A seeded generator of random errors-in-variables problems: six model
// families, observations with a standard deviation of their own on both
// axes (as layout 2 reads them), fitted with the data's sigmas (menu 3
// answer 2). Problem k of a family is the same for every run and every
// caller: its true parameters, its abscissae, its sigmas and its noise all
// come from one std::mt19937_64 seeded with the family and k.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "state/problem.h"

namespace drelk::bench {

struct Family {
  const char* name;
  int NF;            // 7..10: the user model `expr` in that slot
  int NP;
  const char* expr;  // the model of a user slot (nullptr for a built-in function)
  double truth[4];   // typical true parameters, each drawn within a factor 1.3 of these
  double x0, x1;     // range of the true abscissae
  double sigx, sigy; // typical standard deviations (each point within a factor 2 of these)
};

inline const std::vector<Family>& families() {
  static const std::vector<Family> f = {
      {"exponential decay with an offset", 7, 3, "A1*exp(-A2*X) + A3", {5.0, 0.4, 1.0}, 0.0, 10.0,
       0.05, 0.05},
      {"sum of two exponentials", 2, 4, nullptr, {6.0, 1.5, 2.0, 0.15}, 0.05, 15.0, 0.02, 0.03},
      {"power law with an offset", 5, 3, nullptr, {0.5, 2.0, 0.6}, 0.5, 20.0, 0.05, 0.05},
      {"logistic curve", 8, 3, "A1/(1 + exp(-A2*(X - A3)))", {10.0, 1.0, 5.0}, 0.0, 10.0, 0.05,
       0.1},
      {"saturating exponential", 9, 2, "A1*(1 - exp(-A2*X))", {8.0, 0.3}, 0.2, 15.0, 0.05, 0.08},
      {"rational function", 10, 3, "(A1 + A2*X)/(1 + A3*X)", {1.0, 3.0, 0.4}, 0.5, 9.5, 0.02,
       0.03},
  };
  return f;
}

// The models file of the user slots of the families.
inline std::string family_models() {
  std::string text;
  for (const Family& f : families())
    if (f.expr != nullptr) text += std::to_string(f.NF) + "  " + f.expr + "\n";
  return text;
}

class Draws {
 public:
  explicit Draws(std::uint64_t seed) : g_(seed) {}
  double uniform() { return static_cast<double>(g_() >> 11) * 0x1.0p-53; }
  // A standard normal draw (Box-Muller, one of the pair).
  double normal() {
    const double u = 1.0 - uniform();
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
  // A factor log-uniform between 1/f and f.
  double factor(double f) { return std::pow(f, 2.0 * uniform() - 1.0); }

 private:
  std::mt19937_64 g_;
};

// One random problem: the observations in P (1..N: XA = XD, YD = YIN,
// the sigmas and the weights of the weighting step), the model choice,
// the true parameters in `truth`. The model values come from `model`
// (FITFUN on a state with the true parameters). P has the capacity.
// `noise` scales every standard deviation of the family (1: the typical
// ones; larger values make the adjusted abscissae wander farther).
template <typename Model>
void random_problem(Problem& P, int family, int k, ParArray& truth, Model&& model,
                    double noise = 1.0) {
  const Family& f = families()[static_cast<std::size_t>(family)];
  Draws d(0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(family + 1) +
          static_cast<std::uint64_t>(k));
  P.NF = f.NF;
  P.NP = f.NP;
  P.NOUT = 0;
  for (int I = 1; I <= f.NP; ++I) truth(I) = f.truth[I - 1] * d.factor(1.3);
  const int N = 25 + static_cast<int>(d.uniform() * 26);  // 25 to 50 points
  P.N = N;
  for (int i = 1; i <= N; ++i) {
    const double xt = f.x0 + (f.x1 - f.x0) * (i - 1) / (N - 1);
    const double sx = noise * f.sigx * d.factor(2.0);
    const double sy = noise * f.sigy * d.factor(2.0);
    const double yt = model(truth, xt);
    const double x = xt + sx * d.normal();
    const double y = yt + sy * d.normal();
    P.XA(i) = P.XD(i) = x;
    P.YD(i) = P.YIN(i) = P.YCALC(i) = y;
    P.SIGXI(i) = P.SIGXIN(i) = sx + 1.0E-36;
    P.SIGYI(i) = P.SIGYIN(i) = sy + 1.0E-36;
    P.VX(i) = P.SIGXI(i) * P.SIGXI(i);
    P.VY(i) = P.SIGYI(i) * P.SIGYI(i);
    P.WX(i) = 1.0 / P.VX(i);
    P.WY(i) = 1.0 / P.VY(i);
  }
  P.IWT = 2;
  P.ITYPE = 2;
}

// Starting values off by a random factor up to `f` (log-uniform between
// 1/f and f) in every parameter; f = 1: the true parameters. Start j of
// problem k of a family is fixed.
inline ParArray start_off(const ParArray& truth, int np, double f, int family, int k) {
  ParArray A = truth;
  if (f <= 1.0) return A;
  Draws d(0xD1B54A32D192ED03ULL * static_cast<std::uint64_t>(family + 1) +
          static_cast<std::uint64_t>(k) * 977 + static_cast<std::uint64_t>(f * 16));
  for (int I = 1; I <= np; ++I) A(I) = truth(I) * d.factor(f);
  return A;
}

}  // namespace drelk::bench

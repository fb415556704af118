// The state changes of the set-up screens without their dialogue: what
// the menus do to the problem state once an answer is typed, shared by the
// menus and by the library fit (src/api), so that both set up a fit with
// the same arithmetic.
#include "setup/setup.h"

#include <cmath>
#include <cstdint>

#include "models/models.h"

namespace drelk {

bool derive_limits_from_g(Problem& P) {
  auto fits = [](double q) {
    return std::isfinite(q) && q > -2147483649.0 && q < 2147483648.0;
  };
  if (P.G == 0.0) return false;
  const double QD = static_cast<double>(P.MAXDO) / P.G;
  const double QG = static_cast<double>(P.MAXGO) / P.G;
  if (!fits(QD) || !fits(QG)) return false;
  P.MAXD = static_cast<std::int32_t>(QD);
  P.MAXG = static_cast<std::int32_t>(QG);
  return true;
}

void offset_start_values(Problem& P) {
  const int np = par_count(P);
  for (int i = 1; i <= np; ++i) P.A(i) = P.A(i) + 1.0E-25;
}

bool log_transform_y(Problem& P) {
  // Always from the y values as read, so a second transformation gives
  // the same YD.
  const int n = obs_count(P);
  for (int i = 1; i <= n; ++i) {
    if (!(P.YIN(i) > 0.0)) return false;
    P.YD(i) = std::log(P.YIN(i));
  }
  P.ILN = 1;
  return true;
}

void apply_constant_sigmas(Problem& P) {
  P.SIGX = P.SIGX + 1.0E-35;
  P.SIGY = P.SIGY + 1.0E-35;
  const double R = P.SIGY / P.SIGX;
  P.LAMBDA(1) = R * R;
  const int n = obs_count(P);
  for (int i = 1; i <= n; ++i) {
    P.SIGXI(i) = P.SIGX;
    P.SIGYI(i) = P.SIGY;
    P.XA(i) = P.XD(i);
    // YD keeps a log transformation in force; YCALC gets y as read.
    P.YCALC(i) = P.YIN(i);
  }
}

bool apply_constant_ratio(Problem& P) {
  const int n = obs_count(P);
  for (int i = 1; i <= n; ++i) {
    P.SIGXI(i) = P.SIGXIN(i);
    P.SIGYI(i) = P.SIGYIN(i);
    bool valid = P.SIGXI(i) != 0.0 && std::isfinite(P.SIGXI(i));
    if (valid) {
      P.RATIO(i) = P.SIGYI(i) / P.SIGXI(i);
      valid = std::isfinite(P.RATIO(i)) &&
              !(i >= 2 && std::abs(P.RATIO(i) - P.RATIO(i - 1)) > 0.001);
    }
    if (!valid) return false;
  }
  // The ratio of the second observation; with a single observation its
  // own ratio, with none no ratio at all.
  if (n >= 2) {
    P.LAMBDA(1) = P.RATIO(2) * P.RATIO(2);
  } else if (n == 1) {
    P.LAMBDA(1) = P.RATIO(1) * P.RATIO(1);
  } else {
    P.LAMBDA(1) = 0.0;
  }
  return true;
}

void set_solution(Problem& P) {
  P.IDWM = P.IWT == 4 ? 1 : 2;
  P.ISTL = (P.NF == 1 && P.NP == 2 && P.NOUT == 0 && (P.IWT == 3 || P.IWT == 4) &&
            P.ISOL != 2)
               ? 1
               : 0;
}

void general_additive_terms(Problem& P) {
  P.UX2 = P.UX * P.UX;
  P.UY2 = P.UY * P.UY;
}

void general_proportional_terms(Problem& P) {
  P.PX = P.PX + 1.0E-35;
  P.PY = P.PY + 1.0E-35;
  P.PX2 = P.PX * P.PX;
  P.PY2 = P.PY * P.PY;
}

void general_exponents(Problem& P) {
  P.XIX2 = 2.0 * P.XIX;
  P.XIY2 = 2.0 * P.XIY;
}

GeneralVariances general_variances(Problem& P, Io& io) {
  GeneralVariances r;
  const int n = obs_count(P);
  for (int i = 1; i <= n; ++i) {
    if (P.XIX == 0.0) {
      P.VX(i) = P.PX2 + P.UX2;
    } else {
      P.VX(i) = (std::pow(std::abs(P.XA(i)), P.XIX2) + P.UX2 + 1.0E-20) * P.PX2;
    }
    if (P.XIY == 0.0) {
      P.VY(i) = P.PY2 + P.UY2;
    } else {
      // The y variance follows the model value at the current x.
      P.XF = P.XA(i);
      try {
        P.YCALC(i) = FITFUN(P, io);
      } catch (const ModelValueError& e) {
        r.model_fault = true;
        r.slot = e.slot;
        r.x = e.x;
        return r;
      }
      P.VY(i) = (std::pow(std::abs(P.YCALC(i)), P.XIY2) + P.UY2 + 1.0E-20) * P.PY2;
    }
    // A zero, infinite or undefined variance gives no usable weight.
    const bool vx_ok = std::isfinite(P.VX(i)) && P.VX(i) > 0.0;
    const bool vy_ok = std::isfinite(P.VY(i)) && P.VY(i) > 0.0;
    if (!vx_ok || !vy_ok) {
      r.bad_point = i;
      return r;
    }
  }
  P.ISAMEW = (P.PX == P.PY && P.XIX == P.XIY) ? 1 : 0;
  return r;
}

void set_weights(Problem& P) {
  const int n = obs_count(P);
  for (int i = 1; i <= n; ++i) {
    if (P.IWT != 5) {
      P.VX(i) = P.SIGXI(i) * P.SIGXI(i);
      P.VY(i) = P.SIGYI(i) * P.SIGYI(i);
    } else {
      P.SIGXI(i) = std::sqrt(P.VX(i));
      P.SIGYI(i) = std::sqrt(P.VY(i));
    }
    P.WX(i) = 1.0 / P.VX(i);
    P.WY(i) = 1.0 / P.VY(i);
  }
}

}  // namespace drelk

// The general weighting (menu 3 answer 5) and the weighting step that
// every path to a fit goes through.
#include <cmath>

#include "menus/menus.h"
#include "menus/screens.h"
#include "models/models.h"

namespace drelk {

// Each pair of constants is squared, offset or doubled right after it is read, because
// general_variances works from those derived values and does not recompute them. The offset also
// comes before the log record, so PX and PY are logged with it.
Screen general_weighting(Problem& P, Io& io) {
  static const Layout HEAD(
      "(3X,'DETERMINE FORM OF GENERAL ITERATIVE WEIGHTING; LET Q = X OR Y'/"
      "3X,'THEN FOR EACH POINT: WGTQ = 1/[UQ*UQ + PQ*{|Q|**(2*XIQ)}]'/)");
  static const Layout ASKU("(3X,'ENTER ADDITIVE ERROR TERMS UX AND UY')");
  static const Layout ASKP("(3X,'ENTER CONSTANT PX; ENTER CONSTANT PY')");
  static const Layout ASKXI(
      "(3X,'ENTER |X| POWER EXPONENT, XIX; ENTER |Y| POWER EXPONENT, XIY')");
  static const Layout SKIP("(/)");
  static const Layout BADVAR(
      "(3X,'GENERAL WEIGHTING GIVES NO FINITE POSITIVE VARIANCE FOR POINT',I4/"
      "5X,'VX =',1P,E12.3,4X,'VY =',1P,E12.3,'; CHOOSE OTHER CONSTANTS'/)");
  static const Layout BADMODEL(
      "(3X,'USER FUNCTION NF =',I3,' HAS NO FINITE VALUE AT X =',1P,E13.5/"
      "3X,'GENERAL WEIGHTING NOT SET UP; BACK TO MENU 2'/)");

  P.KRW = 0;
  io.write(Unit::Console, HEAD);
  io.write(Unit::Console, ASKU);
  io.read({Slot::of(P.UX), Slot::of(P.UY)});
  general_additive_terms(P);
  io.write(Unit::DRKOUTC, weighting_records().UXUY, {P.UX, P.UY});
  io.write(Unit::Console, ASKP);
  io.read({Slot::of(P.PX), Slot::of(P.PY)});
  general_proportional_terms(P);
  io.write(Unit::Console, ASKXI);
  io.read({Slot::of(P.XIX), Slot::of(P.XIY)});
  io.write(Unit::Console, SKIP);
  general_exponents(P);
  io.write(Unit::DRKOUTC, weighting_records().PXPY, {P.PX, P.XIX, P.PY, P.XIY});

  const GeneralVariances v = general_variances(P, io);
  // Tested first because a model fault leaves bad_point at 0 and would otherwise pass for success.
  if (v.model_fault) {
    io.write(Unit::Console, BADMODEL, {v.slot, v.x});
    return Screen::Menu2;
  }
  if (v.bad_point != 0) {
    io.write(Unit::Console, BADVAR, {v.bad_point, P.VX(v.bad_point), P.VY(v.bad_point)});
    return Screen::Menu3Entry;
  }
  return Screen::Dispatch;
}

void general_additive_terms(Problem& P) {
  P.UX2 = P.UX * P.UX;
  P.UY2 = P.UY * P.UY;
}

void general_proportional_terms(Problem& P) {
  // A typed 0 becomes 1.0E-35, whose square 1.0E-70 is still a positive double, so a zero constant
  // does not by itself make the variance 0.
  P.PX = P.PX + 1.0E-35;
  P.PY = P.PY + 1.0E-35;
  P.PX2 = P.PX * P.PX;
  P.PY2 = P.PY * P.PY;
}

void general_exponents(Problem& P) {
  // XIX is the power of the standard deviation, so the variance takes twice that: XIX = 0.5 makes
  // the variance grow as |x|.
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
      // At x = 0 a positive exponent makes the power 0, and 1.0E-20 keeps the sum above 0 even
      // when UX = 0. A negative exponent gives infinity there, which the check below refuses.
      P.VX(i) = (std::pow(std::abs(P.XA(i)), P.XIX2) + P.UX2 + 1.0E-20) * P.PX2;
    }
    if (P.XIY == 0.0) {
      P.VY(i) = P.PY2 + P.UY2;
    } else {
      // The y variance follows the model value at the current x.
      P.XF = P.XA(i);
      // Only ModelValueError is turned into a result; an EvaluationLimit from FITFUN passes
      // through to the caller.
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
  // Reached only when all points passed, so an early return leaves ISAMEW as it was.
  P.ISAMEW = (P.PX == P.PY && P.XIX == P.XIY) ? 1 : 0;
  return r;
}

Screen weighting_step(Problem& P) {
  const int n = obs_count(P);
  for (int i = 1; i <= n; ++i) {
    // Under IWT = 5 the variances are the source and the sigmas follow, so general_variances must
    // have run first. Otherwise the sigmas are the source: SIGXI = 0.5 gives VX = 0.25 and WX = 4.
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
  return Screen::Dispatch;
}

}  // namespace drelk

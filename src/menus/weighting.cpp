// The general weighting (menu 3 answer 5) and the weighting step that
// every path to a fit goes through.
#include <cmath>

#include "menus/menus.h"
#include "menus/screens.h"
#include "models/models.h"

namespace drelk {

// Reads the constants in three rounds, passing each round to its own step before the next prompt,
// and then computes the variances. That result picks the next screen, so Dispatch is reached only
// with no model fault and no bad point.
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
  // Runs before the record is written, so DRKOUTC gets UX and UY as this step leaves them.
  general_additive_terms(P);
  io.write(Unit::DRKOUTC, weighting_records().UXUY, {P.UX, P.UY});
  io.write(Unit::Console, ASKP);
  io.read({Slot::of(P.PX), Slot::of(P.PY)});
  general_proportional_terms(P);
  io.write(Unit::Console, ASKXI);
  io.read({Slot::of(P.XIX), Slot::of(P.XIY)});
  io.write(Unit::Console, SKIP);
  general_exponents(P);
  // The record pairs each constant with its exponent, x first, unlike the order of the prompts.
  io.write(Unit::DRKOUTC, weighting_records().PXPY, {P.PX, P.XIX, P.PY, P.XIY});

  const GeneralVariances v = general_variances(P, io);
  // Tested before the variances, because other constants cannot cure a model without a finite
  // value.
  if (v.model_fault) {
    io.write(Unit::Console, BADMODEL, {v.slot, v.x});
    return Screen::Menu2;
  }
  // Points count from 1, so 0 means that no point failed.
  if (v.bad_point != 0) {
    io.write(Unit::Console, BADVAR, {v.bad_point, P.VX(v.bad_point), P.VY(v.bad_point)});
    return Screen::Menu3Entry;
  }
  return Screen::Dispatch;
}

Screen weighting_step(Problem& P) {
  set_weights(P);
  return Screen::Dispatch;
}

}  // namespace drelk

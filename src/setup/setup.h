// The state changes of the set-up screens without their dialogue, shared
// by the menus (src/menus) and by the library fit (src/api), so that both
// set up a fit with the same arithmetic; no menu text, no prompt.
#pragma once

#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// Menu 1A answer 6: MAXD = MAXDO/G and MAXG = MAXGO/G, each quotient
// truncated toward zero. A zero G, or a quotient that is not a number or
// does not fit a 32-bit integer, leaves both limits and returns false.
bool derive_limits_from_g(Problem& P);
// Menu 2 answer 4 after the values are in A(1..NP): 1.0E-25 added to each,
// which keeps a zero start away from the relative derivative steps.
void offset_start_values(Problem& P);
// Function list answer 6: YD = ln(YIN) and ILN = 1; false at the first
// y <= 0 (the menu then stops the run; YD is left part-transformed).
bool log_transform_y(Problem& P);
// Menu 3 answer 3 after SIGX and SIGY are typed: 1.0E-35 added to each,
// LAMBDA(1) = (SIGY/SIGX)**2, every SIGXI, SIGYI constant, XA = XD and
// YCALC = YIN.
void apply_constant_sigmas(Problem& P);
// Menu 3 answer 4: SIGXI, SIGYI from the data as read, RATIO per point,
// LAMBDA(1); false when a ratio is undefined or differs from the one
// before by more than 0.001.
bool apply_constant_ratio(Problem& P);
// Menu 4 after ISOL is read: IDWM (1 for IWT = 4, else 2) and ISTL.
void set_solution(Problem& P);
// Menu 3 answer 5 after each pair of constants is typed: UX2 and UY2;
// PX, PY with 1.0E-35 added and PX2, PY2; XIX2 and XIY2.
void general_additive_terms(Problem& P);
void general_proportional_terms(Problem& P);
void general_exponents(Problem& P);
// Menu 3 answer 5 once the constants are set: VX, VY of every observation
// (YCALC = f(XA) where XIY != 0) and ISAMEW. Stops at the first point
// without a finite positive variance (bad_point, its VX and VY kept) or
// without a model value (model_fault with the slot and x).
struct GeneralVariances {
  int bad_point = 0;
  bool model_fault = false;
  int slot = 0;
  double x = 0.0;
};
GeneralVariances general_variances(Problem& P, Io& io);

// The weighting step every path to a fit goes through: VX, VY, WX, WY of
// every observation. VX = SIGXI**2 and VY = SIGYI**2, except under
// IWT = 5, where SIGXI = sqrt(VX) and SIGYI = sqrt(VY); always WX = 1/VX,
// WY = 1/VY.
void set_weights(Problem& P);

}  // namespace drelk

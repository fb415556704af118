// What the checks found on the last fit of the general method. The engine
// fills one Verdict at the end of every fit that reaches its final
// statistics (converged, ended early by the sensitivity test, or stopped
// on the iteration limit); the reports print one warning record for each
// failed check right after the convergence line, and a machine-readable
// writer can serialise the same fields. A plain value: copying it is all
// a reader needs, and a default Verdict is a fit that passed (or was not
// checked).
//
// The checks:
//  1. curvature:  the curvature matrix whose inverse gives the covariance
//                 has no negative curvature that its difference steps can
//                 resolve. Scaled by the steps, C'(I,J) = H(I)*H(J)*C(I,J)/S
//                 is the second difference of S along the steps in units
//                 of S; a direction counts as negative when its eigenvalue
//                 of C' is below -max(1E3*eps, 1E-5*largest eigenvalue):
//                 the resolution check 3 asks of a step, or the error of
//                 the differences themselves (the eigenvalues come from
//                 CINV, scaled the same way). Such a saddle means S is not at a minimum and the
//                 standard deviations mean nothing. A matrix without such a
//                 saddle whose inverse still shows a diagonal element that
//                 is not positive (a curvature negative only within the
//                 resolution: positive definite but ill-conditioned) gets a
//                 note on its condition instead of the warning.
//  2. adjustment: no adjusted point is farther from its observation than
//                 the observation's own point on the curve:
//                 WX*(XD - XA)**2 + WY*(YD - f(XA))**2
//                   <= WY*(YD - f(XD))**2 * (1 + 1E-8) + tiny.
//                 Otherwise that abscissa sits at a maximum (or a far
//                 minimum) of its own distance and S is too large. Under
//                 the trust-region method an adjusted abscissa across a
//                 pole of the curve from its data x fails it too: there the
//                 curve at the data x is on the other branch and may be as
//                 far from the point, so the bound above does not see it.
//  3. step:       every free parameter's difference step moves S by well
//                 above rounding: |S(A+h) + S(A-h) - 2*S(A)| > 1E3*eps*S.
//                 Otherwise the derivatives of S are rounding noise (FAC
//                 too small for the parameter).
//  4. accuracy:   one Newton correction with the extrapolated gradient,
//                 delta = CINV * g, g = (4*g(h/2) - g(h))/3 from central
//                 differences of S with the fit's own steps h (h/2 and h/4
//                 when the extrapolated gradient was already used in every
//                 iteration), estimates each parameter's error. A relative
//                 error |delta(I)/A(I)| above 1E-4 means fewer than four
//                 significant digits are right.
//  5. sd:         (default method only) the curvature matrix formed again
//                 at the final parameters with the difference steps H/10
//                 gives standard deviations within 1 % of those reported;
//                 otherwise they depend on the step (the sums at moved
//                 parameters re-adjust each abscissa by one Newton move
//                 only), and the trust-region method, whose covariance
//                 comes from the Jacobian, or a smaller FAC is the remedy.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/array1.h"

namespace drelk {

enum class Check { Curvature = 1, Adjustment = 2, Step = 3, Accuracy = 4, Sd = 5 };

// Every check, in the order the reports print their warnings.
constexpr Check ALL_CHECKS[] = {Check::Curvature, Check::Adjustment, Check::Step,
                                Check::Accuracy, Check::Sd};

// How the trust-region general method (--trust-region) ended, in the
// order its tests are made: none (the default method), the relative
// change of S below EPS3 with the sum of the sensitivities below EPS2,
// every relative step of two steps in a row below EPS1, a vanishing scaled gradient, a region
// too small to move S, the iteration limit MAXG.
enum class TrustEnd { None = 0, SChange, Steps, Gradient, Region, Limit };
const char* trust_end_text(TrustEnd t);
const char* trust_end_key(TrustEnd t);

// The relative error above which check 4 fails.
constexpr double ACCURACY_LIMIT = 1.0E-4;
// The relative change of a standard deviation with the tenfold smaller
// difference steps above which check 5 fails.
constexpr double SD_LIMIT = 1.0E-2;

struct Verdict {
  // The checks were made on the last fit; false before the first fit, after
  // a fit that ended on a singular system, and for straight lines alone.
  bool checked = false;
  // The fit used the extrapolated gradient in every general iteration
  // (--accurate); check 4 then used the steps h/2 and h/4.
  bool accurate = false;
  // The fit used the trust-region general method, and how that ended.
  bool trust_region = false;
  TrustEnd trust_end = TrustEnd::None;

  // 1. The parameter (1..NP) of a resolved negative curvature: the first
  //    whose diagonal element of CINV is not positive (or not finite), or,
  //    when every diagonal element is positive (curvature_direction), the
  //    parameter with the largest share of the negative direction; 0 when
  //    there is no saddle. curvature_condition: without a saddle, but with
  //    a diagonal element of CINV that is not positive, the ratio of the
  //    largest to the smallest scaled curvature (a note, not a warning);
  //    0 otherwise.
  int curvature_parameter = 0;
  bool curvature_direction = false;
  double curvature_condition = 0.0;

  // 2. The number of observations farther from the curve after the
  //    adjustment than at their own abscissa, and the first of them (1..N);
  //    both 0 when none is.
  int adjustment_count = 0;
  int adjustment_observation = 0;
  //    Of them (trust-region method only), those whose adjusted abscissa
  //    lies across a pole of the curve from the data x.
  int adjustment_poles = 0;

  // 3. The first free parameter whose step leaves S unchanged within
  //    rounding, and that step; 0 when every step moves S.
  int step_parameter = 0;
  double step_size = 0.0;

  // 4. error(I): the estimated error delta(I) of parameter I (0 for a fixed
  //    parameter), indices 0..NP-1 for parameters 1..NP. accuracy: the
  //    largest |delta(I)/A(I)| over the free parameters with A(I) != 0, and
  //    accuracy_parameter the parameter where it occurs (0 when there is
  //    none). Not finite when the correction itself is not (then check 1
  //    has failed as well).
  std::array<double, MAXPAR> error{};
  double accuracy = 0.0;
  int accuracy_parameter = 0;

  // 5. (default method only) The parameter whose standard deviation moves
  //    most when the curvature matrix is formed again with the difference
  //    steps H/10, its standard deviation as reported (sd_value) and with
  //    the smaller steps (sd_smaller), and the relative change sd_change;
  //    sd_parameter 0 when the check was not made (or the matrix with the
  //    smaller steps could not be inverted).
  int sd_parameter = 0;
  double sd_value = 0.0, sd_smaller = 0.0, sd_change = 0.0;

  bool failed(Check c) const {
    switch (c) {
      case Check::Curvature:
        return curvature_parameter != 0;
      case Check::Adjustment:
        return adjustment_count != 0;
      case Check::Step:
        return step_parameter != 0;
      case Check::Accuracy:
        return accuracy_parameter != 0 && !(accuracy <= ACCURACY_LIMIT);
      case Check::Sd:
        return sd_parameter != 0 && !(sd_change <= SD_LIMIT);
    }
    return false;
  }
  bool passed() const {
    for (Check c : ALL_CHECKS)
      if (failed(c)) return false;
    return true;
  }
};

// The trust-region method may take TR_STEPS_PER_MAXG*MAXG steps: each
// costs one gradient and one S, a fraction of a default iteration's
// NP**2 + NP + 1 sums, and a poor start needs many of them.
constexpr int TR_STEPS_PER_MAXG = 10;

// Whether the fit stopped on its iteration limit: ITER > MAXG for the
// default method, the limit of its steps for the trust-region method.
inline bool iteration_limit(const Verdict& V, int ITER, int MAXG) {
  return V.trust_region ? V.trust_end == TrustEnd::Limit : ITER > MAXG;
}

// A short lower-case key of each check ("curvature", "adjustment", "step",
// "accuracy"), and what failed and what to do, in plain words, as the
// warning records say them.
const char* check_key(Check c);
const char* check_failure_text(Check c);
const char* check_advice_text(Check c);
// The advice of a check in the words of a door that names the settings
// its own way: the setting the dialogue's advice names as a menu answer
// ("(MENU 1A #2)", the limit of general iterations; "(MENU 1A #7)", FAC)
// is named by `names` instead. With the menu answers as names it is
// check_advice_text.
struct SettingNames {
  const char* max_general;  // MAXG, menu 1A answer 2
  const char* fac;          // FAC, menu 1A answer 7
};
std::string check_advice_for(Check c, const SettingNames& names);
// The check of a key of check_key; false for another key.
bool check_of_key(std::string_view key, Check& c);

}  // namespace drelk

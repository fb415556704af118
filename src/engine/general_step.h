// The general method's step and the final statistics, shared by the
// default method (demgls.cpp) and the trust-region method
// (trust_region.cpp), so that neither file needs the other's. Internal to
// the engine.
#pragma once

#include "engine/engine.h"

namespace drelk {

// The sensitivities A(I)*dS/dA(I)/S of the last step (menu 1B answer 4).
void sensitivities(Problem& P, Io& io);

// to(K) = from(K) for K = 1..N: the adjusted abscissae handed on, on the
// workers when there are many.
void copy_observations(Problem& P, ObsArray& to, const ObsArray& from);

enum class StepOutcome { Solved, EarlyEnd, Singular };

// Steps 2 to 11 of a general iteration (a re-weighting pass re-enters
// here): S and its differences, the Newton system, the early-end test and
// the step solution.
StepOutcome general_step(Problem& P, Io& io, EngineState& E);

// The standard deviations, the correlations, the checks and the
// convergence records at the end point; a parameter or S that is not
// finite, or the iteration limit, ends with IERR = 1
// (EngineEnd::NotConverged).
void final_statistics(Problem& P, Io& io, EngineState& E);

// The default method's curvature matrix, gradient and step solution at
// the current A (one general step, not applied), for the trust-region
// method's end point. False when the step solution ended on a singular
// system.
bool general_end_point(Problem& P, Io& io, EngineState& E);
// final_statistics, for the trust-region method.
void general_final(Problem& P, Io& io, EngineState& E);

}  // namespace drelk

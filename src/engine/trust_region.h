// The trust-region general method (--trust-region, Problem::TRUST_REGION)
// and what the engine's phases need of it. Internal to the engine.
#pragma once

#include "engine/engine.h"

namespace drelk {

// Whether this fit runs the trust-region method: --trust-region, except
// under the general weighting (IWT = 5), whose re-weighting belongs to the
// default method, which then runs unchanged.
inline bool trust_region_fit(const Problem& P) { return P.TRUST_REGION && P.IWT != 5; }

// The general phase of the trust-region method, from the current A and
// the adjusted abscissae XA, through its final statistics (the end point's
// curvature matrix and the four checks, as for every fit). Leaves what
// general_phase leaves; E.TR_END says how it ended. A model without a
// value at the start ends the call with IERR = 1 (EngineEnd::NoValue).
void trust_region_phase(Problem& P, Io& io, EngineState& E);

// Under the trust-region method, after a Deming update has moved A by -DA:
// while S (each abscissa adjusted from its Deming abscissa XA to the
// minimum of its distance) did not fall, or the model, its slope or a parameter
// derivative at XA has no value, the step is halved (A and DA together),
// at most 10 times and no further once it is below EPS of every
// parameter. False when no shortened step is both
// finite and not uphill: A and DA are then those of no move (the Deming
// phase ends there).
bool deming_shorten(Problem& P, Io& io, EngineState& E);

// Whether the Deming step can be formed at the current A: the model, its
// slope and every parameter derivative have a value at every XA.
bool deming_defined(Problem& P, Io& io);

// The observations whose adjusted abscissa XA(K) lies across a pole of
// the curve from its data x XD(K) (see pole_between in trust_region.cpp),
// at the current A: their count, and the first in `first` (0: none).
int trust_region_poles(Problem& P, Io& io, int& first);

}  // namespace drelk

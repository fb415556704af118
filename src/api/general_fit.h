// The library fit's way into the general engine (src/solver/): a request
// that uses any general field (several x or y columns, covariances, rxy,
// fixed x, initial adjustments, bounds, Model::exprs, an implicit or a
// custom model) is fitted there, not by the dialogue's methods.
#pragma once

#include "drelk/fit.h"

namespace drelk::api {

// Whether the request is one for the general engine.
bool uses_general_engine(const FitRequest& request);

// The fit of such a request: check(request), the engine's problem built
// from it, solve, the result read from the summary. Never throws.
FitResult general_fit(const FitRequest& request);

}  // namespace drelk::api

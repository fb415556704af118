// The JSON line of a fit of the general engine (several x variables or
// responses, implicit models, correlated errors, bounds, exact x values),
// made from the library's request and result: what the dialogue's line
// gives that applies, and what the engine adds (every observation's
// adjusted x and y and their adjustments delta and epsilon, the bounds and
// which are active, both covariances, the end in words). Observations'
// values are lists (m x values, q y values) even where m or q is 1.
#pragma once

#include <string>

#include "drelk/fit.h"
#include "results/json_writer.h"

namespace drelk::results {

std::string general_fit_json(const FitRequest& q, const FitResult& r, const RunInfo& info);

}  // namespace drelk::results

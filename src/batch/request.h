// A fit request as the many-fits front doors state it: the flags of
// `drelk fit` with the data given inline (drelk batch's JSON lines, the
// Python module) or as a data file with its column choices.
#pragma once

#include <string>
#include <vector>

#include "batch/limits.h"
#include "drelk/fit.h"

namespace drelk::batch {

// Observations given inline; sx, sy (or wx, wy) may be empty.
struct InlineData {
  std::vector<double> x, y, sx, sy, wx, wy;
};

// Fills q from the flags of `drelk fit` (the data file and column flags
// excepted) and the inline data. Returns the reason in words when the
// request cannot be made (a bad flag, a missing start, ...), else "".
std::string request_from_flags(const std::vector<std::string>& flags, InlineData data,
                               FitRequest& q);

// One line of drelk batch: a JSON object with the fields of `drelk fit`.
struct BatchRequest {
  FitRequest fit;
  std::string id_json;  // the request's "id" as JSON text ("" when absent)
  std::string error;    // why the line gives no fit ("" when it does)
};
// A line longer than MAX_LINE_BYTES or nested deeper than MAX_NESTING
// gives the error that says so, without being parsed. files = false: a
// file request is refused before its file is opened (for a fuzzer, whose
// lines must read nothing of the system).
BatchRequest request_from_json(const std::string& line, bool files = true);

// The message of a line longer than MAX_LINE_BYTES.
std::string too_long_message();

}  // namespace drelk::batch

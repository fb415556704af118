// A fit request as drelk batch states it: a JSON object whose keys are the
// options of `drelk fit` by name, with the data given inline or as a data
// file with its column choices. Each key's value is read by drelk fit's
// reader of that option into its typed command (no command line is made
// or parsed), and the request is built from it as drelk fit builds its own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/limits.h"
#include "drelk/fit.h"

namespace drelk::batch {

// Observations given inline; sx, sy (or wx, wy) may be empty.
struct InlineData {
  std::vector<double> x, y, sx, sy, wx, wy;
};

// Fills q from the flags of `drelk fit` as a command line gives them (the
// data file and column flags excepted) and the inline data. Returns the reason in words when the
// request cannot be made (a bad flag, a missing start, ...), else "".
std::string request_from_flags(const std::vector<std::string>& flags, InlineData data,
                               FitRequest& q);

// One line of drelk batch: a JSON object with the fields of `drelk fit`.
struct BatchRequest {
  FitRequest fit;
  std::string id_json;  // the request's "id" as JSON text ("" when absent)
  std::string error;    // why the line gives no fit ("" when it does)
  // The request's "observations": false leaves the per-observation array
  // out of its line, true keeps it; unset: as the batch's --observations.
  std::optional<bool> observations;
};
// A line longer than MAX_LINE_BYTES or nested deeper than MAX_NESTING
// gives the error that says so, without being parsed. files = false: a
// file request is refused before its file is opened (for a fuzzer, whose
// lines must read nothing of the system).
BatchRequest request_from_json(const std::string& line, bool files = true);

// The message of a line longer than MAX_LINE_BYTES.
std::string too_long_message();

}  // namespace drelk::batch

// drelk batch: JSON Lines of fit requests in, JSON Lines of results out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "util/exit_codes.h"

namespace drelk::batch {

// The whole command with the arguments after "batch": reads the requests
// (a file, or standard input for "-" or none), writes one result line per
// request to `out` in input order, messages to `err`. Returns the exit
// status: 0 when every request converged, EXIT_BATCH_NOT_ALL when some
// line did not (an invalid request, a failed fit), or the statuses of the
// program for a usage error (2), an unreadable request file (1) and
// results that cannot be written (3).
int run_batch(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
              std::FILE* err);

// Some line did not converge: EXIT_BATCH_NOT_ALL (util/exit_codes.h), the
// status of a failed fit of drelk fit.
using drelk::EXIT_BATCH_NOT_ALL;

// The --help text of drelk batch.
extern const char* const BATCH_USAGE_TEXT;

}  // namespace drelk::batch

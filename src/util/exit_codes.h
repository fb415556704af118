// The exit statuses of the program, of every subcommand: one list, so that
// a number means the same thing whichever door ends with it.
#pragma once

namespace drelk {

// The run ended as asked: the dialogue's user chose to stop; drelk fit
// converged with no warning (or computed the straight lines); drelk batch
// fitted every request to convergence.
constexpr int EXIT_ORDERLY = 0;
// Bad data or models file, bad or missing console input.
constexpr int EXIT_INPUT_ERROR = 1;
// A command line the program does not take (an unknown option, a bad
// value); for drelk fit also a request that cannot be fitted.
constexpr int EXIT_USAGE = 2;
// An output file or the console cannot be written, or the output folder
// is held by another run.
constexpr int EXIT_FILE_ERROR = 3;
// A stop raised by the model or the data in the fit.
constexpr int EXIT_FIT_STOP = 4;
// Only with SessionOptions::eval_limit (the fuzzing harness): the limit of
// model evaluations was reached.
constexpr int EXIT_EVAL_LIMIT = 5;
// drelk fit: the fit has results, with warnings of its checks.
constexpr int EXIT_FIT_WARNINGS = 6;
// drelk fit: no convergence, or a singular system.
constexpr int EXIT_FIT_FAILED = 7;
// drelk batch: some request did not converge (invalid or failed).
constexpr int EXIT_BATCH_NOT_ALL = 7;

}  // namespace drelk

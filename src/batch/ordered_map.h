// The streaming engine of drelk batch: lines in, one result line per input
// line out, in input order, computed on several workers. A line's result
// is written as soon as it and every earlier line are done, and at most a
// window of lines is held at any time, so memory stays bounded whatever
// the length of the input.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "batch/limits.h"

namespace drelk::batch {

// Turns one input line (without its line end; number counts from 1) into
// its result line (without line end), written into `result`: an empty
// string whose capacity is that of an earlier result, so that the lines
// in flight reuse their buffers instead of freeing them on one thread and
// allocating them on another. A line longer than MAX_LINE_BYTES is not
// kept: `line` is empty then and `too_long` true. Called on the workers,
// concurrently for different lines: it must keep no shared state.
using LineJob =
    std::function<void(const std::string& line, long number, bool too_long, std::string& result)>;

// Told once, before the first line, of the workers that run the lines
// when the system started fewer threads than asked (a process limit): the
// lines then run on those, at least on the calling thread.
using WorkersStarted = std::function<void(int workers)>;

struct MapCounts {
  long lines = 0;  // input lines mapped (blank lines included)
};

// Maps every line of `in` through `job` on `workers` threads (1: a single
// worker) and writes the results to `out`, one per line, in input order,
// each as soon as it and every earlier line are done.
// `window` lines at most are read ahead of the last one written (0: 64
// per worker, so that a worker held up for a while, its processor taken
// by another program, holds up the others only once the window is full).
// Throws FileError when `out` cannot be written (the lines
// already written stay) and InputError when `in` cannot be read.
MapCounts ordered_map(std::FILE* in, std::FILE* out, int workers, const LineJob& job,
                      int window = 0, const WorkersStarted& started = {});

}  // namespace drelk::batch

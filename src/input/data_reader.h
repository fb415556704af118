// The data file reader: file name (command line or console prompt), the
// title, menu 0 and the observations in one of the four layouts.
#pragma once

#include <string>

#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// How many observations each kind of layout may read. The defaults are the
// program's own capacities; --max-observations sets both to its value.
struct ReaderCapacity {
  int by_observation = MAXOBS;  // layouts 1 and 2: one row per observation
  int in_blocks = 100;          // layouts 3 and 4: two column buffers of 2 * in_blocks rows
};

// name_arg: the first command-line argument, or empty when there is none.
// Fills N, TITLE, ITYPE, XA, YD, SIGXI, SIGYI. The observation arrays of P
// must hold the larger of the two capacities.
void read_data_file(Problem& P, Io& io, const std::string& name_arg,
                    const ReaderCapacity& cap = ReaderCapacity{});

}  // namespace drelk

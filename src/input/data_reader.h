// The data file reader: file name (command line or console prompt), the
// title, menu 0 and the observations in one of the four layouts.
#pragma once

#include <string>

#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// name_arg: the first command-line argument, or empty when there is none.
// Fills N, TITLE, ITYPE, XA, YD, SIGXI, SIGYI.
void read_data_file(Problem& P, Io& io, const std::string& name_arg);

}  // namespace drelk

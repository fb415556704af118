// The data file reader: file name (command line or console prompt), the
// title, menu 0 and the observations in one of the four layouts.
#pragma once

#include <string>

#include "input/row_checks.h"
#include "records/io.h"
#include "state/problem.h"

namespace drelk {

// How many observations each kind of layout may read. The defaults are the
// program's own capacities; --max-observations sets both to its value.
struct ReaderCapacity {
  int by_observation = MAXOBS;  // layouts 1 and 2: one row per observation
  int in_blocks = 100;          // layouts 3 and 4: two column buffers of 2 * in_blocks rows
};

// What the reader tells the program besides the observations.
struct DataFileRead {
  std::string name;  // the data file as opened
  // Layouts 1 and 2: the file holds more rows than the layout's capacity;
  // the rows read and what was left, for one line on standard error.
  // Empty when every row was read.
  std::string warning;
  // What was read, for one line on standard error: "read 15 observations
  // from cal.dat, layout 2: x, sigma(x), y, sigma(y)".
  std::string summary;
};

// name_arg: the first command-line argument, or empty when there is none.
// Fills N, TITLE, ITYPE, XA, YD, SIGXI, SIGYI. The observation arrays of P
// must hold the larger of the two capacities. The opened file is marked as
// an input of the run (Io::protect_input). Layouts 3 and 4 with more
// observations than their capacity are an input error: their second block
// would be read from the wrong rows.
//
// The file is checked against the layout as it is read (input/row_checks.h):
// a value missing on a line is an input error; a line holding more numbers
// than the layout reads, and a first line of numbers only (taken as the
// title), are told to `warn` as they are found, and change nothing.
//
// Menu 0 takes 1 to 4; another answer is an input error, except at a
// terminal, which says so and asks again. At a terminal a file name typed
// at the prompt that cannot be opened is asked for again as well.
DataFileRead read_data_file(Problem& P, Io& io, const std::string& name_arg,
                            const ReaderCapacity& cap = ReaderCapacity{},
                            const RowChecks::Warn& warn = {});

}  // namespace drelk

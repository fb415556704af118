// What a search over several starts found, as plain values: the distinct
// minima with the number of starts that reached each, and how the user's
// own start ended. Read by the console record of the search and by the
// result writers; it holds no state of the fit itself.
#pragma once

#include <cstdint>
#include <vector>

#include "util/array1.h"

namespace drelk::search {

// A distinct minimum: the lowest S among the starts that ended within a
// relative 1E-6 of it, the parameters of that start (1..NP) and the
// number of starts that reached it. The library's drelk::Minimum is this
// value read out for callers (a vector of NP parameters); this one keeps
// the state's fixed array, so that a search allocates nothing per start.
struct Minimum {
  double S = 0;
  int count = 0;
  int start = 0;  // the start (0: the user's) whose parameters these are
  ParArray A;
};

struct StartSummary {
  int starts = 0;           // K, the user's start included
  std::uint64_t seed = 0;   // the seed of the K - 1 further starts
  int np = 0;               // parameters of each minimum
  int failed = 0;           // starts that reached no minimum
  // The minima, lowest S first.
  std::vector<Minimum> minima;
  // How the user's start (start 0) ended: at a minimum or not, and its S.
  bool user_converged = false;
  double user_S = 0;
  // The user's start ended in the lowest minimum.
  bool user_lowest = false;
  // The start whose fit is reported (the user's when it reached the
  // lowest minimum, else the one with the lowest S; the user's when no
  // start converged).
  int reported = 0;
};

}  // namespace drelk::search

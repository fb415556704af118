// A console on temporary streams, the output files in a temporary folder,
// and a problem state set up by hand (tests/support/temp_console.h); plus
// the expected-text builders that turn records written from the layouts
// into console or file bytes (tests/support/expected_records.h).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "lines/linfit.h"
#include "post/post.h"
#include "records/io.h"
#include "state/problem.h"
#include "support/expected_records.h"
#include "support/temp_console.h"

namespace drelk::posttest {

using test::READ;
using test::records_of;

// Console bytes of a sequence of records (READ: a console read).
inline std::string con(const std::vector<std::string>& items, bool first = true) {
  return test::console_text(items, first);
}

// File bytes of a sequence of records.
inline std::string fil(const std::vector<std::string>& recs) { return test::file_text(recs); }

inline std::string pad78(const std::string& t) {
  std::string s = t;
  s.resize(78, ' ');
  return s;
}

inline std::string read_path(const std::filesystem::path& p) { return test::read_file(p.string()); }

// One Io on temporary streams and a temporary folder.
struct Session : test::TempConsole {
  explicit Session(const std::string& input = "") : TempConsole(input, "drelk_post") {}
};

// DRKOUTF bytes that a piece of writing produces on its own.
inline std::string drkoutf_of(const std::function<void(Io&)>& write) {
  Session s;
  write(*s.io);
  return s.file("DRKOUTF");
}

// A straight line y = A1 + A2*x through the points, unit sigmas and
// weights, NF = 1, NP = 2, convergence defaults.
inline void line_problem(Problem& P, const std::vector<double>& x, const std::vector<double>& y,
                         double A1, double A2) {
  P.TITLE = pad78("POST-FIT TEST DATA");
  P.N = static_cast<int>(x.size());
  for (int I = 1; I <= P.N; ++I) {
    P.XA(I) = P.XD(I) = x[static_cast<std::size_t>(I - 1)];
    P.YD(I) = P.YIN(I) = y[static_cast<std::size_t>(I - 1)];
    P.SIGXI(I) = P.SIGYI(I) = P.SIGXIN(I) = P.SIGYIN(I) = 1.0;
    P.VX(I) = P.VY(I) = P.WX(I) = P.WY(I) = 1.0;
    P.YCALC(I) = P.YD(I);
  }
  convergence_defaults(P);
  P.NF = 1;
  P.NP = 2;
  P.NOUT = 0;
  P.A(1) = A1;
  P.A(2) = A2;
  degrees_of_freedom(P);
}

}  // namespace drelk::posttest

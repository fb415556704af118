// Whole runs of the built program in a fresh folder: a data file, the
// typed answers on standard input, the console, standard error, the exit
// status and the four output files afterwards.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace drelk::rel {

struct SessionRun {
  int status = -1;
  bool timed_out = false;
  std::string console;
  std::string err;
  std::map<std::string, std::string> files;  // only the files that exist
};

struct SessionSpec {
  std::string data;                // contents of data.dat
  std::string answers;             // standard input
  std::vector<std::string> args = {"data.dat"};
  double timeout = 5.0;
  // Runs in the fresh folder before the program starts (symlinks, folders).
  std::function<void(const std::string& dir)> prepare;
};

SessionRun run_drelk(const SessionSpec& spec);

// Reads a script of answers: every line up to the first '#' (the comment,
// with the blanks before it, is dropped), so a script can explain itself
// while the program sees only the answers. A line holding only a comment
// is dropped; a line "~" is an empty answer (a pause).
std::string answers(const std::string& script);

// Standard error without its first line when that line names the
// observations read ("drelk: read N observations from ..."), which every
// run that gets past menu 0 writes; otherwise standard error unchanged.
inline std::string after_read_line(const std::string& err) {
  if (err.rfind("drelk: read ", 0) != 0) return err;
  const std::size_t end = err.find('\n');
  return end == std::string::npos ? std::string() : err.substr(end + 1);
}

}  // namespace drelk::rel

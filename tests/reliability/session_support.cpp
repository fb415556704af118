/*
 * Runs the built program once in a temporary folder and gathers what it left behind, and turns
 * commented scripts into standard input for such runs. Input files are written first, then the
 * caller's hook runs, then the program. Outputs are read into the result before the folder is
 * removed.
 */
#include "reliability/session_support.h"

#include <sys/stat.h>

#include <sstream>

#include "support/run_process.h"

namespace drelk::rel {

using namespace drelk::test;

SessionRun run_drelk(const SessionSpec& spec) {
  const std::string dir = make_temp_dir("drelk-rel");
  write_file(dir + "/data.dat", spec.data);
  write_file(dir + "/.answers", spec.answers);
  // Comes after both writes, so the hook can still replace or alter the data and the answers.
  if (spec.prepare) spec.prepare(dir);
  const ProcessResult p =
      run_process(DRELK_BINARY, spec.args, dir, dir + "/.answers", spec.timeout);
  SessionRun r;
  r.status = p.status;
  r.timed_out = p.timed_out;
  r.console = p.out;
  r.err = p.err;
  for (const char* name : {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR"}) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    // lstat does not follow links, so a symlink or folder under an output name stays out of files.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) r.files[name] = read_file(path);
  }
  // A folder made read-only by a test must become writable to be removed.
  chmod(dir.c_str(), 0755);
  remove_tree(dir);
  return r;
}

std::string answers(const std::string& script) {
  std::istringstream in(script);
  std::string line, out;
  while (std::getline(in, line)) {
    const auto hash = line.find('#');
    if (hash != std::string::npos) {
      line.resize(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    }
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos && hash != std::string::npos) continue;  // comment only
    // Tested after the comment is cut, so "~ # pause" also gives an empty answer.
    if (first != std::string::npos && line.substr(first) == "~") line.clear();
    out += line + "\n";
  }
  return out;
}

}  // namespace drelk::rel

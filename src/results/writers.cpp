#include "results/writers.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "records/io.h"

namespace drelk::results {

namespace {

// The absolute name a path writes to: a symbolic link in its place
// followed, its folders resolved.
std::filesystem::path resolved(const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(name, ec);
  if (ec) return fs::path(name).lexically_normal();
  for (int k = 0; k < 40 && fs::is_symlink(p, ec); ++k) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path w = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : w;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return resolved(a) == resolved(b);
}

std::string lock_file_refusal(const std::string& path, const char* option,
                              const std::string& files_dir) {
  // The lock file of an output folder, this run's or another's: the
  // writer would wait for the lock that run holds (for ever, if it is
  // this run's own), or write into it.
  const std::string lock = files_dir.empty() || files_dir == "."
                               ? std::string(Io::LOCK_FILE)
                               : files_dir + "/" + Io::LOCK_FILE;
  const std::string name = std::filesystem::path(path).filename().string();
  if (name == Io::LOCK_FILE || same_file(path, lock))
    return std::string(option) + " '" + path +
           "' is the lock file of an output folder; a result file never takes its place";
  return {};
}

std::string figure_name_refusal(const std::string& plot_file) {
  // The figures after the first are named FILE-2.svg, ...: a name that is
  // an extension alone (".svg", "dir/.png") has no part to put "-2" into.
  const std::string name = std::filesystem::path(plot_file).filename().string();
  if (name.find('.') == 0 && name.find('.', 1) == std::string::npos)
    return "--plot '" + plot_file + "' is an extension without a name; a figure needs a " +
           "name before it (fit" + name + ")";
  return {};
}

std::string result_file_clash(const std::string& json_file, const std::string& plot_file,
                              const std::string& files_dir) {
  const std::pair<const std::string*, const char*> results[] = {{&json_file, "--json"},
                                                                {&plot_file, "--plot"}};
  for (const auto& [path, option] : results) {
    if (path->empty()) continue;
    const std::string given = std::string(option) + " '" + *path + "'";
    // A result file is opened anew without following a link in its
    // place: a link planted there (in a shared folder) would send the
    // results over the file it points to.
    struct stat st {};
    if (::lstat(path->c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return given + " is a symbolic link; a result file is never written through a link";
    const std::string why = lock_file_refusal(*path, option, files_dir);
    if (!why.empty()) return why;
  }
  if (!plot_file.empty()) {
    const std::string why = figure_name_refusal(plot_file);
    if (!why.empty()) return why;
  }
  for (const auto& [path, option] : results) {
    if (path->empty()) continue;
    for (const char* name : {"DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR"}) {
      const std::string out =
          files_dir.empty() || files_dir == "." ? std::string(name) : files_dir + "/" + name;
      if (same_file(*path, out))
        return std::string(option) + " '" + *path + "' is the output file " + out +
               "; a result file never takes the place of one of the four output files";
    }
  }
  if (!json_file.empty() && !plot_file.empty() && same_file(json_file, plot_file))
    return "--json '" + json_file + "' and --plot '" + plot_file +
           "' name the same file; each needs a file of its own";
  return {};
}

ResultWriters::ResultWriters(const std::string& json_file, const std::string& plot_file,
                             RunInfo info)
    : json_file_(json_file), plot_file_(plot_file) {
  if (!json_file.empty()) json_ = std::make_unique<JsonWriter>(json_file, info);
  if (!plot_file.empty()) figure_ = std::make_unique<FigureWriter>(plot_file, info);
}

ResultWriters::~ResultWriters() = default;

void ResultWriters::fit_ended(const FitReport& report) {
  if (json_ != nullptr) json_->write(report);
  if (figure_ != nullptr) {
    // A later figure (fit-2.svg, ...) may bear the name of the JSON file.
    const std::string next = figure_path(plot_file_, figure_->count() + 1);
    if (json_ != nullptr && same_file(next, json_file_))
      throw FileError(next + ": refused: it is the file of --json '" + json_file_ + "'");
    figure_->write(report);
  }
}

}  // namespace drelk::results

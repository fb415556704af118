// The result writers of a run, as the one observer the fit dispatch
// calls at the end of every fit: the JSON line (--json) and the figure
// (--plot), each only when its option is given.
#pragma once

#include <memory>
#include <string>

#include "fitrun/fit_hook.h"
#include "results/figure_writer.h"
#include "results/json_writer.h"

namespace drelk::results {

// Why the files of --json and --plot cannot be written as named: one of
// them is one of the four output files in `files_dir` (which would empty
// it or mix the results into it), or both name one file (however named:
// a link, a path through another folder). Empty when they can.
std::string result_file_clash(const std::string& json_file, const std::string& plot_file,
                              const std::string& files_dir);

// Why `path`, the file of `option` ("--json", "--plot", "--report"),
// cannot be a result file: it is the lock file of an output folder
// (named .drelk.lock in any folder, or the lock of `files_dir` however
// named), which a writer would wait for or write into. Empty when not.
std::string lock_file_refusal(const std::string& path, const char* option,
                              const std::string& files_dir);

// Why `plot_file` cannot name the figures: a name that is an extension
// alone (".svg", "dir/.png") leaves no part for "-2" of the later figures.
// Empty when it can.
std::string figure_name_refusal(const std::string& plot_file);

// True when the two names reach one file: the same file when both exist,
// otherwise the same absolute name once folders and links are resolved.
bool same_file(const std::string& a, const std::string& b);

class ResultWriters : public FitObserver {
 public:
  // Empty paths leave that writer out.
  ResultWriters(const std::string& json_file, const std::string& plot_file, RunInfo info);
  ~ResultWriters() override;
  bool active() const { return json_ != nullptr || figure_ != nullptr; }
  // The JSON line first: it is small and must survive a figure that fails.
  void fit_ended(const FitReport& report) override;

 private:
  std::string json_file_;  // the paths as given to --json and --plot
  std::string plot_file_;
  // Each null when its option is not given.
  std::unique_ptr<JsonWriter> json_;
  std::unique_ptr<FigureWriter> figure_;
};

}  // namespace drelk::results

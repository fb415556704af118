// The result writers of a run, as the one observer the fit dispatch
// calls at the end of every fit: the JSON line (--json) and the figure
// (--plot), each only when its option is given.
#pragma once

#include <memory>
#include <string>

#include "post/fit_hook.h"
#include "results/figure_writer.h"
#include "results/json_writer.h"

namespace drelk::results {

// Why the files of --json and --plot cannot be written as named: one of
// them is one of the four output files in `files_dir` (which would empty
// it or mix the results into it), or both name one file (however named:
// a link, a path through another folder). Empty when they can.
std::string result_file_clash(const std::string& json_file, const std::string& plot_file,
                              const std::string& files_dir);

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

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

class ResultWriters : public FitObserver {
 public:
  // Empty paths leave that writer out.
  ResultWriters(const std::string& json_file, const std::string& plot_file, RunInfo info);
  ~ResultWriters() override;
  bool active() const { return json_ != nullptr || figure_ != nullptr; }
  // The JSON line first: it is small and must survive a figure that fails.
  void fit_ended(const FitReport& report) override;

 private:
  // Each null when its option is not given.
  std::unique_ptr<JsonWriter> json_;
  std::unique_ptr<FigureWriter> figure_;
};

}  // namespace drelk::results

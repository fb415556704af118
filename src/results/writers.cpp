#include "results/writers.h"

namespace drelk::results {

ResultWriters::ResultWriters(const std::string& json_file, const std::string& plot_file,
                             RunInfo info) {
  if (!json_file.empty()) json_ = std::make_unique<JsonWriter>(json_file, info);
  if (!plot_file.empty()) figure_ = std::make_unique<FigureWriter>(plot_file, info);
}

ResultWriters::~ResultWriters() = default;

void ResultWriters::fit_ended(const FitReport& report) {
  if (json_ != nullptr) json_->write(report);
  if (figure_ != nullptr) figure_->write(report);
}

}  // namespace drelk::results

// --plot FILE: a figure of every fit, drawn with PLplot's cairo drivers
// (svgcairo, pngcairo, pdfcairo, chosen by the extension of FILE). The
// first fit of a run writes FILE, later ones FILE-2, FILE-3, ... before
// the extension, so that no figure is lost.
#pragma once

#include <string>

#include "post/fit_hook.h"
#include "results/json_writer.h"

namespace drelk::results {

// The file name of the k-th figure of a run (k from 1): "fit.svg",
// "fit-2.svg", ... ("dir/fit" without an extension gets "-k" at the end).
std::string figure_path(const std::string& base, int k);

// The PLplot device of a file name by its extension ("svgcairo",
// "pngcairo", "pdfcairo"), or empty for any other extension.
std::string figure_device(const std::string& path);

// Above this many observations a figure draws the points as dots, at most
// one per cell of a fine grid, and no error bars (the legend says so):
// a marker and two bars per point would cost minutes and gigabytes for a
// million points, and hide one another anyway.
constexpr int MARKER_LIMIT = 5000;

// Draws one figure of the fit into the file: the observations with
// 1-sigma error bars, the fitted curve and the adjusted points with a
// legend of the model and its parameters in the top panel, the composite
// residuals against x with a zero line in the bottom panel. Throws
// FileError when the file cannot be written or the driver is missing.
void draw_figure(const FitReport& r, const std::string& path);

class FigureWriter {
 public:
  FigureWriter(std::string base, RunInfo info) : base_(std::move(base)), info_(std::move(info)) {}
  // The next figure of the run.
  void write(const FitReport& r);
  int count() const { return count_; }

 private:
  // The --plot name; the figures written so far (the second and later
  // figures of a run are named FILE-2, FILE-3, ... before the extension).
  std::string base_;
  RunInfo info_;
  int count_ = 0;
};

}  // namespace drelk::results

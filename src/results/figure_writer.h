// --plot FILE: a figure of every fit, drawn with PLplot (its own SVG
// driver, whose text stays text, and the cairo drivers pngcairo and
// pdfcairo, chosen by the extension of FILE). The
// first fit of a run writes FILE, later ones FILE-2, FILE-3, ... before
// the extension, so that no figure is lost.
#pragma once

#include <functional>
#include <string>

#include "fitrun/fit_hook.h"
#include "results/figure_scene.h"
#include "results/json_writer.h"

namespace drelk::results {

// The file name of the k-th figure of a run (k from 1): "fit.svg",
// "fit-2.svg", ... ("dir/fit" without an extension gets "-k" at the end).
std::string figure_path(const std::string& base, int k);

// The PLplot device of a file name by its extension ("svg", "pngcairo",
// "pdfcairo"), or empty for any other extension.
std::string figure_device(const std::string& path);

// Draws one figure of the fit into the file as `info` asks (labels,
// title, figure options): the observations with 1-sigma error bars, the
// adjusted points, the fitted curve with its band and a legend of the
// model and its parameters in the top panel, the residuals against x in
// the bottom panel (see figure_scene.h). Throws FigureUsageError when a
// point cannot be shown on a logarithmic axis, FileError when the file
// cannot be written or the driver is missing.
void draw_figure(const FitReport& r, const std::string& path, const RunInfo& info = RunInfo{});

// The file part of draw_figure, for other figures (general_figure.h):
// opens `path` (a regular file written whole or not at all, a FIFO or
// device as it is, a symbolic link refused) for PLplot's device `dev` on
// a page of page_w x page_h, calls draw_page between plinit and plend,
// and gives the file its name. Throws FileError.
void draw_into_file(const std::string& path, const std::string& dev, double page_w,
                    double page_h, const std::function<void()>& draw_page);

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

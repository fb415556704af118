// The figure of a fit of the general engine (--plot with several
// responses, several x variables, an implicit model, x-y correlations,
// exact x or bounds), drawn with the pieces of the one-x-one-y figures
// (figure_scene.h): one panel per response, stacked, each with its own
// legend (the first one also naming the symbols), laid out, sized and
// refused as those figures are.
//
// What each kind of model shows:
// - one x variable, explicit: y_r against x, the observations with their
//   1-sigma error bars in x and y, the adjusted points joined to them,
//   the fitted curve y_r = f_r(X), and below it the standardised
//   residuals against x; the panels share the x axis, labelled under the
//   lowest one;
// - several x variables, explicit (no single x axis): y_r against its
//   fitted value f_r at the adjusted x, the observations with their
//   y error bars, the adjusted points on the line y = fitted value, and
//   the standardised residuals against the fitted value;
// - implicit, one x and one y: the curve g(X, Y) = 0 (the zero contour
//   of g, followed through a fine grid, clipped by the window), the
//   observations with both bars and the adjusted points on the curve;
//   no residual panel;
// - implicit of several variables: Y_r against X1 and the points alone,
//   with a note (no curve is a function of X1 there).
// The standardised residual of an observation is the signed root of its
// part of S (its weighted squared distance from its adjusted point, with
// the x-y correlation or the covariances where given), with the sign of
// the panel's y residual: for one x and one y the figure of drelk fit's
// residual panel.
#pragma once

#include <string>
#include <vector>

#include "drelk/fit.h"
#include "results/figure_options.h"
#include "results/json_writer.h"

namespace drelk::results {

struct GeneralFigureText {
  std::vector<std::string> x_labels, y_labels;  // per x and y variable (empty: X1.., Y1..)
  std::string title;                            // above the first panel (empty: none)
  // --plot-size, --font-scale, --legend, --stats, --digits (the other
  // fields are not used by these figures).
  FigureOptions figure;
};

// Observation i's part of S as the residual panels show it: its weighted
// squared distance from its adjusted point (delta and epsilon of the
// result weighted by the request's standard deviations, weights,
// covariances or x-y correlation; unit weights where the request has
// none). NaN when the result has no adjustments.
double observation_part_of_s(const FitRequest& q, const FitResult& r, std::size_t i);

// Throws FileError when the file cannot be written or the driver is
// missing (see draw_into_file), FigureUsageError when the fit has no
// adjusted points to draw or the page is too small for the figure.
void draw_general_figure(const FitRequest& q, const FitResult& r, const std::string& path,
                         const GeneralFigureText& text);

}  // namespace drelk::results

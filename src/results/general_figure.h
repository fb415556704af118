// The figure of a fit of the general engine (--plot with several
// responses, several x variables or an implicit model), drawn with PLplot
// from the library's request and result: one panel per response, each
// with the observations and their 1-sigma error bars (of the standard
// deviations, or the covariances' diagonals), the adjusted points
// joined to them, and the fitted curve y_r = f_r(X) where the model has
// one x variable; an implicit model of one x and one y draws the curve
// g(X, Y) = 0 as the zero contour of g over the panel. With several x
// variables the panels show y_r against X1, and with an implicit model of
// several variables the points alone (no curve is a function of X1).
#pragma once

#include <string>
#include <vector>

#include "drelk/fit.h"
#include "results/json_writer.h"

namespace drelk::results {

struct GeneralFigureText {
  std::vector<std::string> x_labels, y_labels;  // per x and y variable (empty: X1.., Y1..)
  std::string title;                            // above the first panel (empty: none)
};

// Throws FileError when the file cannot be written or the driver is
// missing (see draw_into_file), FigureUsageError when the fit has no
// adjusted points to draw.
void draw_general_figure(const FitRequest& q, const FitResult& r, const std::string& path,
                         const GeneralFigureText& text);

}  // namespace drelk::results

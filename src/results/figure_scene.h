// What one figure of --plot shows, gathered from a finished fit before
// PLplot starts (so that nothing can throw between plinit and plend), and
// laid out on the page in millimetres: the panels, the text sizes and the
// place of the legend. figure_draw.cpp draws it.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "fitrun/fit_hook.h"
#include "results/figure_options.h"
#include "results/json_writer.h"
#include "view/fit_view.h"

namespace drelk::results {

// Above this many observations a figure draws the points as dots, at most
// one per cell of a fine grid, and no error bars (the legend says so):
// a marker and two bars per point would cost minutes and gigabytes for a
// million points, and hide one another anyway.
constexpr int MARKER_LIMIT = 5000;

// The number of straight pieces of the sampled curve and band.
constexpr int CURVE_SAMPLES = 400;

// One axis: linear, or logarithmic (plotted as log10 of the value, as
// PLplot's logarithmic axes expect; a value at or below 0 has no place).
struct Axis {
  bool log = false;
  double to(double v) const;    // the plotted coordinate, NaN where there is none
  double from(double u) const;  // the value of a plotted coordinate
};

// The narrowest window drawn, relative to the magnitude of its ends: a
// narrower one would leave PLplot's tick steps in the rounding of the
// values (and its labels without the digits to tell them apart).
constexpr double MIN_RELATIVE_SPAN = 1.0E-10;

// The range of the finite values added to it.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v);
  bool empty() const { return lo > hi; }
  double span() const { return hi - lo; }
  // Widens by a fraction of the span on both sides; a single value gets a
  // width of its own, values that differ in their last digits at least
  // MIN_RELATIVE_SPAN of their magnitude.
  void finish(double margin);
  // A window PLplot can draw: finite, with a span of at least
  // MIN_RELATIVE_SPAN of its ends' magnitude.
  bool drawable() const;
  double clamp(double v) const;
};

// Colour map 0 entries (a palette that stays distinct for colour-blind
// readers).
enum Colour : int { BG = 0, FG = 1, OBS = 2, ADJ = 3, CURVE = 4, BAR = 5, ZERO = 6, FAIL = 7,
                    GM = 8, BAND = 9, LINK = 10 };

// One row of the legend: a symbol and its words, or words alone.
struct LegendRow {
  // (Marker: an observation without error bars)
  enum Kind { Text, Observation, Marker, Adjusted, Dot, Line, Dashed, Band } kind = Text;
  int colour = FG;  // of the symbol; a Text row in FAIL is a warning
  std::string text;
};

// A rectangle on the page in PLplot's millimetres (x to the right, y up).
struct Box {
  double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

struct Figure {
  // The page: device units (pixels for PNG, points otherwise), PLplot's
  // millimetres of it, and the scale of a pen width (1 but for a PNG of
  // --plot-size, drawn at 300 pixels per inch).
  double page_w = 960, page_h = 720, page_w_mm = 0, page_h_mm = 0, pen = 1.0;
  double ch = 4.0;  // character height in PLplot millimetres (labels, ticks)
  double legend_ch = 3.2;
  bool svg = false;  // PLplot's SVG driver: dots are drawn as short strokes

  std::string title, status, xlabel, ylabel, rlabel1, rlabel2;
  std::string rlabel_short;  // the residual panel's label where two lines do not fit
  // The title as drawn: in one line at up to 1.1 times the labels' size,
  // or, where it is wider than the page, in up to three lines at their
  // size (never smaller).
  std::vector<std::string> title_lines;
  double title_size = 1.1;
  Axis ax, ay;
  ObservationView obs;
  std::vector<double> residual;  // the bottom panel's value of each observation
  bool standardised = true;
  std::vector<double> cx, cy, gy;  // curve abscissae (values), the fit (or PW), the GM line
  std::vector<double> band_lo, band_hi;  // the band's edges at cx (values), or empty
  bool curve = false, gm = false, band = false;
  bool dots = false;  // more than MARKER_LIMIT observations: dots, no error bars
  Range X, Y, R;      // the windows, in plotted coordinates

  std::vector<LegendRow> legend;
  // The layout.
  Box top, bottom;           // the two panels
  Box legend_box;            // where the legend is drawn
  bool legend_shown = true;   // false for --legend none (or no rows)
  bool legend_inside = true;  // in a corner of the top panel, else beside or below the plot
  int legend_columns = 1;
  // In two columns the second begins at this row: the parameters and
  // what follows them, beside the symbols and the model.
  std::size_t legend_split = 0;
  double legend_row_h = 0, legend_pad = 0, legend_symbol_w = 0, legend_col_w = 0;

  // The panels of a figure of several (general_figure.cpp), each a Figure
  // of its own laid out on a band of the page and moved into place:
  // without the bottom panel of residuals (the x axis then labelled under
  // the top panel); without the x axis's tick labels and title (a panel
  // over another of the same x); the legend never beside the plot (the
  // panels keep one width); the left margin at least min_left (the
  // panels' axes aligned).
  bool residual_panel = true, x_labels = true, legend_beside = true;
  double min_left = 0.0;
};

// The figure of a fit for the device named (svg, pngcairo, pdfcairo).
// Throws FigureUsageError when the page cannot hold it at its text size.
Figure gather(const FitReport& r, const RunInfo& info, const std::string& device);

// The page of the figure (its size in device units and millimetres, the
// pen, the text sizes) for --plot-size, --font-scale and the device;
// returns the ratio of PLplot's millimetres to those printed (300/72 for
// a PNG of --plot-size, else 1).
double set_page(Figure& f, const FigureOptions& opt, const std::string& device);

// Text from outside the program as PLplot draws it ('#' doubled, bytes
// that are not UTF-8 as '?', control characters as blanks).
std::string figure_text(const std::string& s);

// A model's formula in the legend's lines (cut after " + " at about 34
// characters).
std::vector<std::string> formula_lines(const std::string& formula);

// The layout of a gathered figure: its panels, its title's lines, and
// its legend placed as `place` says (a figure for a paper: at most a
// fifth of the page, see gather); `true_ch_ratio` as set_page returns it.
void lay_out_figure(Figure& f, LegendPlace place, bool paper, double true_ch_ratio);

// Why the page is too small for the figure as laid out (the words of a
// usage error naming --plot-size), or an empty text.
std::string figure_size_refusal(const Figure& f, const FigureOptions& opt, bool paper,
                                double true_ch_ratio);

// The estimated width in millimetres of a text at character height ch
// (generous, so that a box sized by it holds the text).
double text_width(const std::string& text, double ch);

// A logarithmic axis whose window spans fewer than three decades is
// labelled at 1, 2 and 5 times the powers of ten (at every digit where it
// spans less than one decade), not at the decades alone: the plotted
// coordinate (log10 of the value) and the label of each. Empty for a
// linear axis or a wider window, which PLplot labels at the decades, with
// minor ticks between them.
struct TickLabel {
  double at = 0.0;
  std::string text;
};
std::vector<TickLabel> log_tick_labels(const Range& r, const Axis& a);

// The displacement in character heights of the label of a y axis with
// window r, clear of its tick labels.
double label_offset(const Range& r, const Axis& a);

// Draws the figure into the open PLplot stream (after plinit).
void draw(const Figure& f);

}  // namespace drelk::results

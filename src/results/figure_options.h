// How the figures of --plot are drawn: the options of the command line
// that change the picture only (never the console, the four files or the
// JSON lines). A default-constructed value is the figure without any of
// them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "fitrun/fit_hook.h"

namespace drelk::results {

// What the bottom panel shows: the standardised residual of each point
// (its signed weighted distance from the curve, whose squares sum to S),
// or the composite residual DI of the residual tables.
enum class ResidualPanel { Standardised, Composite };

// The shaded band around the fitted curve: none, the 95 % confidence band
// of the curve, or the 95 % prediction band of a new observation.
enum class BandKind { None, Confidence, Prediction };

// Where the legend goes: in the first corner of the top panel that
// nothing drawn crosses, else beside or below the plot (Auto); always in
// a corner (Inside, the emptiest one where none is free); always below
// the plot (Below); or nowhere (None).
enum class LegendPlace { Auto, Inside, Below, None };

// What the legend says beyond its symbols and the model. Dialogue: what
// the figures of the interactive program have always shown (the slot of
// a user model, every value to 6 significant digits, S and SF, the
// weighting, the failed checks). The others are the figures for a paper
// (`drelk fit --stats`): None the symbols and the model alone; Short also
// the parameters with their standard deviations (and the failed checks);
// Full also S, DOF, SF and, for data weighted by their standard
// deviations, chi-square per degree of freedom with its p-value, the
// weighting, and what SF scales.
enum class LegendStats { Dialogue, None, Short, Full };

// How the parameters are written in the legend of a figure for a paper:
// rounded by their standard deviation (the SD to two significant digits,
// the value to the same decimal place: "0.25 ± 0.092"), or to 6
// significant digits with the SD to 3, as the dialogue's figures do
// (`--digits full`).
enum class LegendDigits { BySD, Full };

struct FigureOptions {
  bool log_x = false, log_y = false;  // --log-x, --log-y
  ResidualPanel residuals = ResidualPanel::Standardised;  // --residuals
  BandKind band = BandKind::Confidence;                    // --band
  // --x-range LO,HI: the plotted x range (the curve is drawn over all of
  // it); without it the data's range with a small margin.
  bool have_x_range = false;
  double x_lo = 0.0, x_hi = 0.0;
  // --plot-size W,H in inches; 0 keeps the page of 960 x 720 (pixels for
  // PNG, points for SVG and PDF).
  double width_in = 0.0, height_in = 0.0;
  double font_scale = 1.0;  // --font-scale F: every text of the figure times F
  LegendPlace legend = LegendPlace::Auto;         // drelk fit --legend
  LegendStats stats = LegendStats::Dialogue;      // drelk fit --stats
  LegendDigits digits = LegendDigits::Full;       // drelk fit --digits
};

// A figure option that the data cannot honour (a point at or below 0 on
// a logarithmic axis): a usage error of the command line, exit status 2.
class FigureUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why the points of a fit cannot be drawn on the logarithmic axes asked
// for: the first observation whose plotted x (log_x) or y (log_y) is at or
// below 0, named with its number and value. Empty when they all can.
// The first form checks the data as the reader left them (XA, YD), as
// the run does before any fit; the second the values the figure of `r` plots (ln y
// after the log transformation of y).
std::string log_axis_refusal(const Problem& P, bool log_x, bool log_y);
std::string log_axis_refusal(const FitReport& r, bool log_x, bool log_y);

}  // namespace drelk::results

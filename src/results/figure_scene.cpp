#include "results/figure_scene.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>

#include "results/figure_band.h"
#include "results/fit_statistics.h"
#include "util/names.h"

namespace drelk::results {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// PLplot treats '#' as its escape character; text that may hold one is
// written with it doubled. Bytes that are not UTF-8 become '?', control
// characters blanks.
std::string plain(const std::string& s) {
  std::string out;
  for (std::size_t k = 0; k < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[k]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && k + static_cast<std::size_t>(len) <= s.size();
    for (int j = 1; ok && j < len; ++j)
      ok = (static_cast<unsigned char>(s[k + static_cast<std::size_t>(j)]) >> 6) == 2;
    if (!ok) {
      out += '?';
      ++k;
      continue;
    }
    if (c == '#') out += '#';
    if (c < 0x20) {
      out += ' ';
    } else {
      out.append(s, k, static_cast<std::size_t>(len));
    }
    k += static_cast<std::size_t>(len);
  }
  return out;
}

// A formula cut into lines of about `width` characters after its " + "
// signs (a long user expression is cut anywhere at that width).
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (rest.size() > width) {
    std::size_t cut = rest.rfind(" + ", width);
    std::size_t next = cut + 1;
    if (cut == std::string::npos || cut <= 4) cut = next = width;  // each pass shortens rest
    lines.push_back(rest.substr(0, cut));
    rest = "    " + rest.substr(next);
  }
  lines.push_back(rest);
  return lines;
}

std::string number(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

std::string failure_text(FitEnd end) {
  switch (end) {
    case FitEnd::NotConverged: return "FIT FAILED: no convergence within MAXG iterations";
    case FitEnd::Singular: return "FIT FAILED: singular system of equations";
    case FitEnd::Stopped: return "FIT STOPPED by a guard of the model or the weighting";
    default: return {};
  }
}

// The weighting of the fit in words, as menu 3 set it.
std::string weighting_text(const Problem& P) {
  switch (P.IWT) {
    case 3:
      return "weights: constant SDs, σx = " + number(P.SIGX, 3) + ", σy = " + number(P.SIGY, 3);
    case 4:
      return "weights: constant variance ratio λ = " + number(P.LAMBDA(1), 4);
    case 5:
      return "weights: general weighting, renewed in each iteration";
    default:
      if (P.ITYPE == 1) return "weights: unit SDs (none in the data file)";
      if (P.ITYPE == 4) return "weights: those of the data file";
      return "weights: the SDs of the data file";
  }
}

std::string refusal(int I, const char* option, const char* what, double v) {
  return std::string(option) + ": observation " + std::to_string(I) + " has " + what + " = " +
         number(v, 6) + ", at or below 0, which a logarithmic axis cannot show";
}

// Millimetres on the page of plotted coordinates in a panel.
struct Mapper {
  const Box& b;
  const Range& X;
  const Range& Y;
  double mx(double u) const { return b.x0 + (u - X.lo) / X.span() * (b.x1 - b.x0); }
  double my(double v) const { return b.y0 + (v - Y.lo) / Y.span() * (b.y1 - b.y0); }
};

bool inside(const Box& b, double x, double y) {
  return x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
}

// True when the segment from (x0, y0) to (x1, y1) meets the box (by
// sampling it at a tenth of the box's smaller side).
bool crosses(const Box& b, double x0, double y0, double x1, double y1) {
  if (!std::isfinite(x0 + y0 + x1 + y1)) return false;
  const double step = 0.1 * std::min(b.x1 - b.x0, b.y1 - b.y0);
  const double len = std::hypot(x1 - x0, y1 - y0);
  const double pieces = len / std::max(step, 1e-9);  // may be huge; clamped before the cast
  const int n = 1 + static_cast<int>(std::clamp(std::isnan(pieces) ? 0.0 : pieces, 0.0, 10000.0));
  for (int k = 0; k <= n; ++k) {
    const double t = static_cast<double>(k) / n;
    if (inside(b, x0 + t * (x1 - x0), y0 + t * (y1 - y0))) return true;
  }
  return false;
}

// True when nothing of the top panel is drawn inside the box.
bool free_box(const Figure& f, const Box& box) {
  const Mapper m{f.top, f.X, f.Y};
  const ObservationView& o = f.obs;
  for (int k = 0; k < o.n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double x = f.ax.to(o.x[i]), y = f.ay.to(o.y[i]);
    if (std::isfinite(x) && std::isfinite(y)) {
      const double px = m.mx(x), py = m.my(y);
      if (inside(box, px, py)) return false;
      if (!f.dots) {
        const double sx = std::fabs(o.sigma_x[i]), sy = std::fabs(o.sigma_y[i]);
        const double xl = f.X.clamp(f.ax.log && !(o.x[i] - sx > 0) ? f.X.lo : f.ax.to(o.x[i] - sx));
        const double xh = f.X.clamp(f.ax.to(o.x[i] + sx));
        const double yl = f.Y.clamp(f.ay.log && !(o.y[i] - sy > 0) ? f.Y.lo : f.ay.to(o.y[i] - sy));
        const double yh = f.Y.clamp(f.ay.to(o.y[i] + sy));
        if (std::isfinite(sx) && crosses(box, m.mx(xl), py, m.mx(xh), py)) return false;
        if (std::isfinite(sy) && crosses(box, px, m.my(yl), px, m.my(yh))) return false;
      }
    }
    if (o.have_fit) {
      const double xa = f.ax.to(o.x_adjusted[i]), ya = f.ay.to(o.y_calc[i]);
      if (std::isfinite(xa) && std::isfinite(ya) && inside(box, m.mx(xa), m.my(ya))) return false;
    }
  }
  auto curve_in = [&](const std::vector<double>& ys) {
    for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
      const double y0 = f.Y.clamp(f.ay.to(ys[k])), y1 = f.Y.clamp(f.ay.to(ys[k + 1]));
      if (crosses(box, m.mx(f.ax.to(f.cx[k])), m.my(y0), m.mx(f.ax.to(f.cx[k + 1])), m.my(y1)))
        return true;
    }
    return false;
  };
  if (f.curve && curve_in(f.cy)) return false;
  if (f.gm && curve_in(f.gy)) return false;
  if (f.band && (curve_in(f.band_lo) || curve_in(f.band_hi))) return false;
  // Between the band's edges the shading is drawn too.
  if (f.band)
    for (std::size_t k = 0; k < f.cx.size(); ++k) {
      const double px = m.mx(f.ax.to(f.cx[k]));
      const double lo = m.my(f.Y.clamp(f.ay.to(f.band_lo[k])));
      const double hi = m.my(f.Y.clamp(f.ay.to(f.band_hi[k])));
      if (px >= box.x0 && px <= box.x1 && std::isfinite(lo + hi) &&
          std::max(lo, hi) >= box.y0 && std::min(lo, hi) <= box.y1)
        return false;
    }
  return true;
}

// The legend's size: one or two columns of rows.
void size_legend(Figure& f, int columns) {
  const double h = f.legend_ch;
  f.legend_row_h = 1.55 * h;
  f.legend_pad = 0.9 * h;
  f.legend_symbol_w = 3.6 * h;
  f.legend_columns = columns;
  double w = 0.0;
  for (const LegendRow& row : f.legend) {
    const double sym = row.kind == LegendRow::Text ? 0.0 : f.legend_symbol_w;
    w = std::max(w, sym + text_width(row.text, h));
  }
  f.legend_col_w = w;
  const std::size_t rows =
      columns == 1 ? f.legend.size() : std::max(f.legend_split, f.legend.size() - f.legend_split);
  f.legend_box.x1 = f.legend_box.x0 + 2.0 * f.legend_pad + columns * w + (columns - 1) * 2.0 * h;
  f.legend_box.y1 = f.legend_box.y0 + 2.0 * f.legend_pad + static_cast<double>(rows) * f.legend_row_h;
}

// The panels for a legend below the plot of the given height, or beside
// it (to the right) of the given width (0: none).
void place_panels(Figure& f, double legend_h, double legend_w = 0.0) {
  const double h = f.ch;
  // Room for the tick labels and the label of the wider of the two axes.
  const double left = std::max(
      (std::max(label_offset(f.Y, f.ay), f.residual_panel ? label_offset(f.R, Axis{}) + 1.2 : 0.0) +
       1.0) * h,
      f.min_left);
  const double right = 1.6 * h + (legend_w > 0.0 ? legend_w + 0.4 * h : 0.0);
  const double lines = static_cast<double>(std::max<std::size_t>(f.title_lines.size(), 1));
  const double top = (f.title.empty() ? 1.4 : 3.3 + 1.2 * (lines - 1.0)) * h +
                     (f.status.empty() ? 0.0 : 1.6 * h);
  const double bottom = (f.x_labels ? 4.9 : 1.0) * h + (legend_h > 0.0 ? legend_h + 0.8 * h : 0.0);
  const double gap = f.residual_panel ? 1.2 * h : 0.0;
  const double avail = std::max(f.page_h_mm - top - bottom - gap, 4.0 * h);
  const double rh = f.residual_panel ? 0.27 * avail : 0.0;
  f.bottom = Box{left, f.page_w_mm - right, bottom, bottom + rh};
  f.top = Box{left, f.page_w_mm - right, bottom + rh + gap, f.page_h_mm - top};
}

// The four corners of the top panel for a legend of w x hgt millimetres,
// in the order they are tried: top right, top left, bottom right, bottom
// left. Empty when the legend is larger than the panel.
std::vector<Box> corners(const Figure& f, double w, double hgt) {
  const double inset = 0.8 * f.ch;
  const Box& t = f.top;
  if (w + 2 * inset > t.x1 - t.x0 || hgt + 2 * inset > t.y1 - t.y0) return {};
  return {{t.x1 - inset - w, t.x1 - inset, t.y1 - inset - hgt, t.y1 - inset},
          {t.x0 + inset, t.x0 + inset + w, t.y1 - inset - hgt, t.y1 - inset},
          {t.x1 - inset - w, t.x1 - inset, t.y0 + inset, t.y0 + inset + hgt},
          {t.x0 + inset, t.x0 + inset + w, t.y0 + inset, t.y0 + inset + hgt}};
}

// The first corner of the top panel where nothing is drawn, for the
// legend as size_legend left it.
bool free_corner(Figure& f) {
  const double w = f.legend_box.x1 - f.legend_box.x0, hgt = f.legend_box.y1 - f.legend_box.y0;
  for (const Box& c : corners(f, w, hgt))
    if (free_box(f, c)) {
      f.legend_box = c;
      f.legend_inside = true;
      return true;
    }
  return false;
}

// How much of the top panel a box hides: the observations, adjusted
// points and curve samples inside it.
int hidden(const Figure& f, const Box& box) {
  const Mapper m{f.top, f.X, f.Y};
  int n = 0;
  const ObservationView& o = f.obs;
  for (int k = 0; k < o.n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double x = f.ax.to(o.x[i]), y = f.ay.to(o.y[i]);
    if (std::isfinite(x + y) && inside(box, m.mx(x), m.my(y))) n += 4;
    if (o.have_fit) {
      const double xa = f.ax.to(o.x_adjusted[i]), ya = f.ay.to(o.y_calc[i]);
      if (std::isfinite(xa + ya) && inside(box, m.mx(xa), m.my(ya))) n += 2;
    }
  }
  for (std::size_t k = 0; k < f.cy.size(); ++k) {
    const double u = f.ax.to(f.cx[k]), v = f.ay.to(f.cy[k]);
    if (std::isfinite(u + v) && inside(box, m.mx(u), m.my(v))) ++n;
  }
  return n;
}

// The legend of a figure for a paper is kept to a fifth of the page: its
// text (0.9 of the labels') is made smaller, down to 0.75 of the labels'
// and never below 1.75 mm (6 points) at the size printed.
double legend_floor(const Figure& f, double true_ch_ratio) {
  return std::max(0.75 * f.ch, 1.75 * true_ch_ratio);
}

void keep_legend_small(Figure& f, double true_ch_ratio) {
  const double floor_ch = legend_floor(f, true_ch_ratio);
  for (int pass = 0; pass < 12; ++pass) {
    f.legend_box = Box{};
    size_legend(f, 1);
    const double area = (f.legend_box.x1 - f.legend_box.x0) * (f.legend_box.y1 - f.legend_box.y0);
    if (area <= 0.2 * f.page_w_mm * f.page_h_mm || f.legend_ch <= floor_ch) return;
    f.legend_ch = std::max(0.92 * f.legend_ch, floor_ch);
  }
}

// Room above the data for the legend in a top corner: the y window made
// taller, by up to 60 % of its height.
bool headroom(Figure& f) {
  const Range y0 = f.Y;
  const double w = f.legend_box.x1 - f.legend_box.x0, hgt = f.legend_box.y1 - f.legend_box.y0;
  for (int step = 1; step <= 6; ++step) {
    f.Y.hi = y0.hi + 0.1 * step * y0.span();
    const std::vector<Box> c = corners(f, w, hgt);
    for (std::size_t k = 0; k < 2 && k < c.size(); ++k)
      if (free_box(f, c[k])) {
        f.legend_box = c[k];
        f.legend_inside = true;
        return true;
      }
  }
  f.Y = y0;
  return false;
}

// Beside the plot, on the right, level with the top of the top panel,
// where that leaves the panels at least 55 % of the page's width.
bool beside(Figure& f) {
  const double w = f.legend_box.x1 - f.legend_box.x0, hgt = f.legend_box.y1 - f.legend_box.y0;
  place_panels(f, 0.0, w);
  if (f.top.x1 - f.top.x0 < 0.55 * f.page_w_mm || hgt > f.top.y1 - f.bottom.y0) {
    place_panels(f, 0.0);
    return false;
  }
  const double x0 = f.top.x1 + 1.0 * f.ch;
  f.legend_box = Box{x0, x0 + w, f.top.y1 - hgt, f.top.y1};
  f.legend_inside = false;
  return true;
}

// Below the plot, in two columns where they fit the page's width, and
// smaller text where even that leaves too little room for the panels.
void below(Figure& f, bool paper, double floor_ch) {
  f.legend_inside = false;
  for (int pass = 0; pass < 8; ++pass) {
    f.legend_box = Box{};
    size_legend(f, 2);
    if (f.legend_box.x1 > f.page_w_mm - 2.0 * f.ch) size_legend(f, 1);
    const double lw = f.legend_box.x1, lh = f.legend_box.y1;
    const bool fits_w = lw <= f.page_w_mm - 2.0 * f.ch;
    place_panels(f, lh);
    const bool fits_h = f.top.y1 - f.bottom.y0 >= 0.45 * f.page_h_mm;
    // (a figure for a paper: at most a fifth of the page, as small as
    // the legend's text may be)
    const bool small = !paper || lw * lh <= 0.2 * f.page_w_mm * f.page_h_mm;
    const bool smallest = paper && 0.88 * f.legend_ch < floor_ch;
    if ((fits_w && fits_h && small) || smallest || pass == 7) {
      const double x0 = std::max(0.5 * (f.page_w_mm - lw), 0.5 * f.ch);
      const double y0 = 0.6 * f.ch;
      f.legend_box = Box{x0, x0 + lw, y0, y0 + lh};
      return;
    }
    f.legend_ch *= 0.88;
  }
}

// The dialogue's figures: the first free corner, else below the plot.
// A figure for a paper: a legend of at most a fifth of the page in the
// first free corner, in a top corner above the data, beside the plot,
// or below it as the last resort; --legend inside takes the corner that
// hides least where none is free, --legend below always goes below.
// The title's lines for the room over the top panel as place_panels left
// it (centred on the panel, it may reach into the margins).
void split_title(Figure& f) {
  f.title_lines.clear();
  if (f.title.empty()) return;
  const double centre = 0.5 * (f.top.x0 + f.top.x1);
  const double room = 2.0 * (f.page_w_mm - centre) - 2.0 * f.ch;
  const double one = text_width(f.title, f.ch);
  f.title_size = std::min(1.1, room / std::max(one, 1e-9));
  if (f.title_size >= 1.0) {
    f.title_lines = {f.title};
    return;
  }
  // Wider than the page: cut at blanks into lines at the labels' size.
  f.title_size = 1.0;
  std::string line;
  std::size_t k = 0;
  while (k < f.title.size()) {
    std::size_t e = f.title.find(' ', k);
    if (e == std::string::npos) e = f.title.size();
    const std::string word = f.title.substr(k, e - k);
    k = e + 1;
    if (word.empty()) continue;
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && text_width(longer, f.ch) > room) {
      f.title_lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) f.title_lines.push_back(line);
  if (f.title_lines.size() > 3) {
    f.title_lines.resize(3);
    f.title_lines.back() += " …";
  }
  // A word wider than the page alone is drawn smaller (down to 0.6 of the
  // labels), so that it stays whole.
  double widest = 0.0;
  for (const std::string& l : f.title_lines) widest = std::max(widest, text_width(l, f.ch));
  if (widest > room) f.title_size = std::max(0.6, room / widest);
}

void lay_out(Figure& f, LegendPlace place, bool paper, double true_ch_ratio) {
  place_panels(f, 0.0);
  split_title(f);
  place_panels(f, 0.0);
  f.legend_shown = place != LegendPlace::None && !f.legend.empty();
  if (!f.legend_shown) return;
  if (paper) {
    f.legend_ch = 0.9 * f.ch;
    keep_legend_small(f, true_ch_ratio);
  }
  size_legend(f, 1);
  if (place != LegendPlace::Below) {
    if (free_corner(f)) return;
    if (paper && headroom(f)) return;
    if (place == LegendPlace::Inside) {
      const double w = f.legend_box.x1 - f.legend_box.x0, hgt = f.legend_box.y1 - f.legend_box.y0;
      const std::vector<Box> c = corners(f, w, hgt);
      if (!c.empty()) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < c.size(); ++k)
          if (hidden(f, c[k]) < hidden(f, c[best])) best = k;
        f.legend_box = c[best];
        f.legend_inside = true;
        return;
      }
    }
    if (paper && place == LegendPlace::Auto && f.legend_beside && beside(f)) return;
  }
  below(f, paper, legend_floor(f, true_ch_ratio));
}

// A page too small for the figure at its text size is refused before
// anything is drawn: the panels would have no room between their labels.
std::string size_refusal(const Figure& f, const FigureOptions& opt, bool paper,
                         double legend_floor) {
  const Box& t = f.top;
  const Box& b = f.bottom;
  // A figure for a paper: the top panel holds at least three tick labels
  // of its y axis apart, the bottom one its labels -2, 0 and 2, and the
  // legend keeps its text readable (see keep_legend_small). The
  // dialogue's figures, as they have always been drawn, only where
  // PLplot can draw their panels at all.
  const double top_h = paper ? 6.0 : 3.0, bottom_h = paper ? 3.0 : 1.2;
  const bool too_small = t.x1 - t.x0 < 8.0 * f.ch || t.y1 - t.y0 < top_h * f.ch ||
                         (f.residual_panel && b.y1 - b.y0 < bottom_h * f.ch) ||
                         (f.x_labels && b.y0 < 4.0 * f.ch) ||
                         (paper && f.legend_shown && f.legend_ch < 0.999 * legend_floor) ||
                         (f.legend_shown && (f.legend_box.x0 < 0.0 || f.legend_box.y0 < 0.0 ||
                                             f.legend_box.x1 > f.page_w_mm ||
                                             f.legend_box.y1 > f.page_h_mm));
  if (!too_small) return {};
  char size[96];
  if (opt.width_in > 0.0)
    std::snprintf(size, sizeof size, "--plot-size %g,%g", opt.width_in, opt.height_in);
  else
    std::snprintf(size, sizeof size, "the page of 13.33 x 10 inches");
  char scale[48] = "";
  if (opt.font_scale != 1.0) std::snprintf(scale, sizeof scale, " with --font-scale %g", opt.font_scale);
  return std::string(size) + scale +
         ": the page is too small for the figure at this text size (its panels would have no "
         "room between their labels); give a larger --plot-size" +
         (opt.font_scale > 1.0 ? " or a smaller --font-scale" : "") +
         (f.legend_shown ? (paper && opt.stats == LegendStats::Full
                                ? " or a shorter legend (--stats short, --legend none)"
                                : " or --legend none")
                         : "");
}

// Values of extreme size (beyond 1E+100 or below 1E-100 in magnitude)
// on a linear axis are drawn in units of a power of ten, 10^k, named on
// their axis ("x / 1E+306"): PLplot squares distances of world
// coordinates as they are, so that near 1E+300 text and ticks vanish, near
// 1.7E+308 and among subnormal numbers the points do.
constexpr double ORDINARY_MAX = 1.0E+100;
constexpr double ORDINARY_MIN = 1.0E-100;

// The exponent k of the unit of the finite values of the lists: 0 while
// the largest magnitude is ordinary (or zero), else the power of ten that
// brings it between 1 and 10.
int unit_exponent(std::initializer_list<const std::vector<double>*> lists) {
  double m = 0.0;
  for (const std::vector<double>* l : lists)
    for (double v : *l)
      if (std::isfinite(v)) m = std::max(m, std::fabs(v));
  if (m == 0.0 || (m <= ORDINARY_MAX && m >= ORDINARY_MIN)) return 0;
  return static_cast<int>(std::floor(std::log10(m)));
}

// v / 10^k, in two factors, each a normal double for |k| up to 616.
double in_unit(double v, int k) {
  if (k == 0) return v;
  const int a = k / 2;
  return v * std::pow(10.0, -a) * std::pow(10.0, -(k - a));
}

void to_unit(std::initializer_list<std::vector<double>*> lists, int k) {
  if (k == 0) return;
  for (std::vector<double>* l : lists)
    for (double& v : *l) v = in_unit(v, k);
}

// "name / 1E+306", or the name alone for the unit 1.
std::string axis_title(const std::string& name, int k) {
  if (k == 0) return name;
  char e[16];
  std::snprintf(e, sizeof e, "1E%+d", k);
  return name + " / " + e;
}

}  // namespace

double Axis::to(double v) const {
  if (!log) return v;
  return v > 0.0 ? std::log10(v) : NaN;
}

double Axis::from(double u) const { return log ? std::pow(10.0, u) : u; }

void Range::add(double v) {
  if (!std::isfinite(v)) return;
  lo = std::min(lo, v);
  hi = std::max(hi, v);
}

void Range::finish(double margin) {
  if (empty()) {
    lo = -1.0;
    hi = 1.0;
    return;
  }
  double s = span();
  if (!(s > 0.0) || !std::isfinite(s)) {
    const double m = std::fabs(lo) > 0.0 ? 0.1 * std::fabs(lo) : 1.0;
    lo -= m;
    hi += m;
    s = hi - lo;
  }
  // Values that differ in their last digits only get the narrowest window
  // PLplot can draw: its ticks step through the window, and a step lost
  // in the rounding of the values never ends.
  const double least = MIN_RELATIVE_SPAN * std::max(std::fabs(lo), std::fabs(hi));
  if (s < least) {
    const double mid = 0.5 * (lo + hi);
    lo = mid - 0.5 * least;
    hi = mid + 0.5 * least;
    s = hi - lo;
  }
  lo -= margin * s;
  hi += margin * s;
}

bool Range::drawable() const {
  return !empty() && std::isfinite(lo) && std::isfinite(hi) &&
         span() >= 0.999 * MIN_RELATIVE_SPAN * std::max(std::fabs(lo), std::fabs(hi)) &&
         span() > 0.0;
}

double Range::clamp(double v) const { return std::isnan(v) ? v : std::clamp(v, lo, hi); }

// The displacement (in character heights) of a y axis label clear of the
// tick labels PLplot writes for the window: about as many characters as
// the longer end of the window has at the precision of its ticks.
std::vector<TickLabel> log_tick_labels(const Range& r, const Axis& a) {
  std::vector<TickLabel> out;
  if (!a.log || r.empty() || !(r.span() < 3.0) || !std::isfinite(r.lo + r.hi)) return out;
  static const int FEW[] = {1, 2, 5};
  static const int ALL[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const bool narrow = r.span() < 1.0;
  const int lo = static_cast<int>(std::floor(r.lo)), hi = static_cast<int>(std::ceil(r.hi));
  for (int k = lo; k <= hi; ++k)
    for (int m : narrow ? std::span<const int>(ALL) : std::span<const int>(FEW)) {
      const double at = k + std::log10(static_cast<double>(m));
      if (at < r.lo - 1e-9 || at > r.hi + 1e-9) continue;
      char buf[48];
      if (k >= -3 && k <= 4) {
        // Ordinary values as decimals: 0.05, 2, 500, 20000.
        std::snprintf(buf, sizeof buf, "%.*f", k < 0 ? -k : 0, m * std::pow(10.0, k));
      } else if (m == 1) {
        std::snprintf(buf, sizeof buf, "10#u%d#d", k);
      } else {
        std::snprintf(buf, sizeof buf, "%d×10#u%d#d", m, k);
      }
      out.push_back(TickLabel{at, buf});
    }
  return out;
}

double label_offset(const Range& r, const Axis& a) {
  double chars = 3.0;  // "10" with its exponent on a logarithmic axis
  if (a.log) {
    for (const TickLabel& t : log_tick_labels(r, a)) {
      const std::size_t raised = t.text.find("#u");
      const double n = raised == std::string::npos
                           ? static_cast<double>(t.text.size())
                           : static_cast<double>(raised) + 0.7 * (t.text.size() - raised - 4);
      chars = std::max(chars, n);
    }
  } else {
    const double step = std::pow(10.0, std::floor(std::log10(std::max(r.span() / 5.0, 1e-300))));
    const double d = -std::log10(step) + 0.5;
    const int decimals = std::isfinite(d) ? static_cast<int>(std::clamp(d, 0.0, 8.0)) : 0;
    char buf[64];
    const double m = std::fabs(r.lo) > std::fabs(r.hi) ? r.lo : r.hi;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, m);
    chars = static_cast<double>(std::string(buf).size());
    if (r.lo < 0.0 && m > 0.0) chars += 1.0;
  }
  return std::clamp(0.8 * chars + 2.0, 3.0, 8.0);
}

double text_width(const std::string& text, double ch) {
  std::size_t chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  // DejaVu Sans as the cairo drivers draw it averages 0.72 (large pages)
  // to 0.8 (small ones) character heights a character.
  return 0.84 * ch * static_cast<double>(chars);
}

std::string log_axis_refusal(const Problem& P, bool log_x, bool log_y) {
  for (int I = 1; I <= P.N; ++I) {
    if (log_x && !(P.XA(I) > 0.0)) return refusal(I, "--log-x", "x", P.XA(I));
    if (log_y && !(P.YD(I) > 0.0)) return refusal(I, "--log-y", "y", P.YD(I));
  }
  return {};
}

std::string log_axis_refusal(const FitReport& r, bool log_x, bool log_y) {
  if (!log_x && !log_y) return {};
  const bool ln = r.end != FitEnd::StraightLineOnly && y_transformed(r.P);
  const Observations obs(r);
  for (int I = 1; I <= obs.n(); ++I) {
    const Observation o = obs(I);
    if (log_x && !(o.x > 0.0)) return refusal(I, "--log-x", "x", o.x);
    if (log_y && !(o.y > 0.0)) return refusal(I, "--log-y", ln ? "ln y" : "y", o.y);
  }
  return {};
}

double set_page(Figure& f, const FigureOptions& opt, const std::string& device) {
  f.svg = device == "svg";
  // The page and the text sizes. PLplot takes every page at 72 units an
  // inch; a PNG of --plot-size is drawn at 300 pixels an inch, so that its
  // millimetres are 300/72 of the true ones.
  double true_h_mm = 720.0 / 72.0 * 25.4;
  double k = 1.0;
  if (opt.width_in > 0.0) {
    const double dpi = device == "pngcairo" ? 300.0 : 72.0;
    f.page_w = std::round(opt.width_in * dpi);
    f.page_h = std::round(opt.height_in * dpi);
    true_h_mm = opt.height_in * 25.4;
    k = dpi / 72.0;
  }
  // Pens of one point on a large page, thinner (down to half) on a small one.
  f.pen = k * std::clamp(true_h_mm / 150.0, 0.5, 1.0);
  f.page_w_mm = f.page_w / 72.0 * 25.4;
  f.page_h_mm = f.page_h / 72.0 * 25.4;
  // Labels of 1.6 % of the page's height (4.1 mm on the default page),
  // never below 2 mm (about 8 points) on a small one.
  f.ch = std::max(0.016 * true_h_mm, 2.0) * opt.font_scale * k;
  f.legend_ch = 0.8 * f.ch;
  return k;
}

std::string figure_text(const std::string& s) { return plain(s); }

std::vector<std::string> formula_lines(const std::string& formula) { return wrapped(formula, 34); }

void lay_out_figure(Figure& f, LegendPlace place, bool paper, double true_ch_ratio) {
  lay_out(f, place, paper, true_ch_ratio);
}

std::string figure_size_refusal(const Figure& f, const FigureOptions& opt, bool paper,
                                double true_ch_ratio) {
  return size_refusal(f, opt, paper, legend_floor(f, true_ch_ratio));
}

Figure gather(const FitReport& r, const RunInfo& info, const std::string& device) {
  const Problem& P = r.P;
  const FigureOptions& opt = info.figure;
  Figure f;
  const double k = set_page(f, opt, device);

  f.title = plain(info.title ? *info.title : trimmed_title(P));
  f.status = failure_text(r.end);
  // (a figure for a paper names the limit by what it is, not by the
  // dialogue's name of it)
  if (info.figure.stats != LegendStats::Dialogue && r.end == FitEnd::NotConverged)
    f.status = "FIT FAILED: no convergence within the limit of general iterations";
  const bool line = r.end == FitEnd::StraightLineOnly;
  f.xlabel = plain(info.xlabel.empty() ? "x" : info.xlabel);
  f.ylabel = plain(!info.ylabel.empty() ? info.ylabel : !line && y_transformed(P) ? "ln y" : "y");
  f.ax.log = opt.log_x;
  f.ay.log = opt.log_y;
  f.obs = observations(r);
  const ObservationView& o = f.obs;
  f.dots = o.n > MARKER_LIMIT;
  // The units of the linear axes: every value below is in them.
  // (an --x-range beyond the data is part of the axis: -1E+307,1E+307
  // around data of ordinary size is drawn in units of 1E+307)
  const std::vector<double> x_range_ends =
      opt.have_x_range ? std::vector<double>{opt.x_lo, opt.x_hi} : std::vector<double>{};
  const int kx = f.ax.log ? 0 : unit_exponent({&f.obs.x, &f.obs.x_adjusted, &x_range_ends});
  const int ky = f.ay.log ? 0 : unit_exponent({&f.obs.y, &f.obs.y_calc});
  to_unit({&f.obs.x, &f.obs.sigma_x, &f.obs.x_adjusted}, kx);
  to_unit({&f.obs.y, &f.obs.sigma_y, &f.obs.y_calc}, ky);
  f.xlabel = axis_title(f.xlabel, kx);
  f.ylabel = axis_title(f.ylabel, ky);

  // The bottom panel's values.
  f.standardised = opt.residuals == ResidualPanel::Standardised;
  if (f.standardised) {
    f.rlabel1 = "standardised";
    f.rlabel2 = "residual";
    f.rlabel_short = "resid./SD";
  } else {
    f.rlabel1 = "composite";
    f.rlabel2 = "residual DI";
    f.rlabel_short = "DI";
  }
  if (o.have_fit)
    for (int k2 = 0; k2 < o.n; ++k2) {
      const std::size_t i = static_cast<std::size_t>(k2);
      if (!f.standardised) {
        f.residual.push_back(o.composite[i]);
        continue;
      }
      // The signed weighted distance of the point from its adjusted
      // point: sqrt(WX*RX**2 + WY*RY**2), its square the point's part of S,
      // with the sign of the composite residual.
      const int I = k2 + 1;
      const double d = std::sqrt(P.WX(I) * o.rx[i] * o.rx[i] + P.WY(I) * o.ry[i] * o.ry[i]);
      f.residual.push_back(o.composite[i] < 0.0 ? -d : d);
    }
  const int kr = unit_exponent({&f.residual});
  to_unit({&f.residual}, kr);
  f.rlabel2 = axis_title(f.rlabel2, kr);
  f.rlabel_short = axis_title(f.rlabel_short, kr);
  for (double v : f.residual) f.R.add(std::fabs(v));

  // The x window: --x-range, else the data (with their x error bars, at
  // most a data span beyond them) and the adjusted points, with a margin.
  Range data;
  for (int k2 = 0; k2 < o.n; ++k2) data.add(f.ax.to(o.x[static_cast<std::size_t>(k2)]));
  // The ends of an error bar of v +- sd widen the window W as far as they
  // reach, at most the span of the data `near` (a decade on a logarithmic
  // axis of a narrower span) beyond them; on a logarithmic axis a lower
  // end at or below 0 has no place and runs to the window's edge.
  const auto add_bar = [](Range& W, const Axis& a, const Range& near, double v, double sd) {
    sd = std::fabs(sd);
    if (!std::isfinite(sd) || near.empty()) return;
    if (!a.log) {
      const double c = std::min(sd, near.span());
      W.add(v - c);
      W.add(v + c);
      return;
    }
    const double reach = std::max(near.span(), 1.0);
    for (double u : {a.to(v - sd), a.to(v + sd)})
      if (u >= near.lo - reach && u <= near.hi + reach) W.add(u);
  };
  if (opt.have_x_range) {
    f.X.lo = f.ax.to(in_unit(opt.x_lo, kx));
    f.X.hi = f.ax.to(in_unit(opt.x_hi, kx));
    if (!f.X.drawable()) {
      char why[256];
      std::snprintf(why, sizeof why,
                    "--x-range %.17g,%.17g: a range this narrow for its values cannot be drawn; "
                    "give one whose span is at least %g of its largest value%s",
                    opt.x_lo, opt.x_hi, MIN_RELATIVE_SPAN, f.ax.log ? " (in log10 on --log-x)" : "");
      throw FigureUsageError(why);
    }
  } else {
    for (int k2 = 0; k2 < o.n; ++k2) {
      const std::size_t i = static_cast<std::size_t>(k2);
      f.X.add(f.ax.to(o.x[i]));
      add_bar(f.X, f.ax, data, o.x[i], o.sigma_x[i]);
      if (o.have_fit) f.X.add(f.ax.to(o.x_adjusted[i]));
    }
    f.X.finish(0.04);
  }

  // The y window: the data with their y error bars and the adjusted
  // points, then the curve and the band where they stay near the data.
  for (int k2 = 0; k2 < o.n; ++k2) {
    const std::size_t i = static_cast<std::size_t>(k2);
    f.Y.add(f.ay.to(o.y[i]));
    if (o.have_fit) f.Y.add(f.ay.to(o.y_calc[i]));
  }
  Range ydata = f.Y;
  for (int k2 = 0; k2 < o.n; ++k2) {
    const std::size_t i = static_cast<std::size_t>(k2);
    add_bar(f.Y, f.ay, ydata, o.y[i], o.sigma_y[i]);
  }
  ydata = f.Y;

  f.curve = o.have_fit && !data.empty();
  if (f.curve) {
    CurveEvaluator curve(r);
    CurveBand band(r, opt.band);
    f.band = band.available();
    for (int s = 0; s <= CURVE_SAMPLES; ++s) {
      const double u = s == CURVE_SAMPLES ? f.X.hi : f.X.lo + (f.X.hi - f.X.lo) * s / CURVE_SAMPLES;
      const double x = f.ax.from(u);
      f.cx.push_back(x);
      const double xd = in_unit(x, -kx);  // in the data's own units
      const double y = curve(xd);
      f.cy.push_back(in_unit(y, ky));
      if (f.band) {
        const double hw = band.half_width(curve, xd);
        f.band_lo.push_back(in_unit(y - hw, ky));
        f.band_hi.push_back(in_unit(y + hw, ky));
      }
    }
    f.gm = line && r.lines_computed && !r.L.UNDEF && P.IDWM == 2;
    if (f.gm)
      for (double x : f.cx) f.gy.push_back(in_unit(r.L.C(2) + r.L.B(2) * in_unit(x, -kx), ky));
    // Over the data's x range (over all of an --x-range) the curve and the
    // band widen the window by at most half the data's span (a pole or a
    // steep end would flatten everything else); beyond it they are clipped.
    const double near = ydata.empty() ? 0.0 : 0.5 * ydata.span();
    auto widen = [&](const std::vector<double>& ys) {
      for (std::size_t s = 0; s < ys.size(); ++s) {
        const double u = f.ax.to(f.cx[s]), v = f.ay.to(ys[s]);
        if (!opt.have_x_range && (u < data.lo || u > data.hi)) continue;
        if (ydata.empty() || (v >= ydata.lo - near && v <= ydata.hi + near)) f.Y.add(v);
      }
    };
    widen(f.cy);
    widen(f.band_lo);
    widen(f.band_hi);
  }
  f.Y.finish(0.06);

  // The residual panel's range: symmetric, with room for the +-2 lines.
  const double m = f.R.empty() || !(f.R.hi > 0.0) ? 1.0 : f.R.hi * 1.15;
  const double rm = f.standardised ? std::max(m, 2.5) : m;
  f.R.lo = -rm;
  f.R.hi = rm;

  // The legend: the symbols, then the model, its parameters, the
  // statistics, the weighting and the checks that failed.
  auto row = [&](LegendRow::Kind kind, int colour, const std::string& text) {
    f.legend.push_back(LegendRow{kind, colour, plain(text)});
  };
  row(f.dots ? LegendRow::Dot : LegendRow::Observation, OBS,
      f.dots ? "observations" : "observations ± 1 SD");
  if (f.curve) {
    row(LegendRow::Line, CURVE, line ? "PW line" : "fitted curve");
    if (f.gm) row(LegendRow::Dashed, GM, "GM line");
    row(f.dots ? LegendRow::Dot : LegendRow::Adjusted, ADJ, "adjusted points");
  }
  if (f.band)
    row(LegendRow::Band, BAND,
        opt.band == BandKind::Prediction ? "95 % prediction band" : "95 % confidence band");
  const LegendStats stats = opt.stats;
  const bool dialogue = stats == LegendStats::Dialogue;
  // (a figure for a paper says it in one row, at the end of the legend)
  if (f.dots && dialogue) {
    row(LegendRow::Text, FG, "error bars not drawn:");
    row(LegendRow::Text, FG, "    N > " + std::to_string(MARKER_LIMIT));
  }
  // In two columns a figure for a paper puts the model at the head of the
  // second one where that makes the legend lower.
  const std::size_t symbols = f.legend.size();
  for (const std::string& part : wrapped(line ? "y = A1 + A2*x (PW)" : model_formula(P), 34))
    row(LegendRow::Text, FG, part);
  // The dialogue's figures name the slot of a user model; a figure for a
  // paper names the model by its expression and parameter names alone.
  if (dialogue && !line && P.NF >= 7 && P.NF <= 10)
    row(LegendRow::Text, FG, "user model, slot " + std::to_string(P.NF));
  const ParameterView pv = parameters(r);
  f.legend_split = f.legend.size();
  const bool full = dialogue || stats == LegendStats::Full;
  if (f.status.empty()) {
    const std::vector<std::string> names = parameter_names(P);
    for (int k2 = 0; k2 < pv.np && stats != LegendStats::None; ++k2) {
      const std::size_t i = static_cast<std::size_t>(k2);
      std::string t = i < names.size() ? names[i] : default_parameter_name(k2 + 1);
      t += " = ";
      if (pv.fixed[i])
        t += number(pv.value[i], 6) + " (fixed)";
      else if (!pv.have_deviations)
        t += number(pv.value[i], 6);
      else if (opt.digits == LegendDigits::BySD)
        t += value_with_sd(pv.value[i], pv.sd[i]);
      else
        t += number(pv.value[i], 6) + " ± " + number(pv.sd[i], 3);
      row(LegendRow::Text, FG, t);
    }
    if (has_residual_statistics(r.end) && dialogue)
      row(LegendRow::Text, FG, "S = " + number(P.S, 6) + ",  SF = " + number(P.SF, 4));
    if (has_residual_statistics(r.end) && stats == LegendStats::Full) {
      row(LegendRow::Text, FG,
          "S = " + number(P.S, 4) + ",  DOF = " + number(P.DOF, 6) + ",  SF = " + number(P.SF, 3));
      const ChiSquare c = chi_square(P.S, P.DOF);
      if (c.available && sigma_weighted(P))
        row(LegendRow::Text, FG,
            "χ²/DOF = " + number(c.per_dof, 3) + ",  p = " + number(c.p_value, 2));
    }
    if (pv.have_deviations && full) row(LegendRow::Text, FG, "± 1 SD of the parameters, scaled by SF");
    if (full) row(LegendRow::Text, FG, weighting_text(P));
    if (!line && r.E.VERDICT.checked && stats != LegendStats::None)
      for (Check c : ALL_CHECKS)
        if (r.E.VERDICT.failed(c))
          row(LegendRow::Text, FAIL, std::string("warning: ") + check_key(c) + " check failed");
  } else {
    if (full) row(LegendRow::Text, FG, weighting_text(P));
    row(LegendRow::Text, FAIL, "no fitted curve");
  }
  if (f.dots && !dialogue)
    row(LegendRow::Text, FG, "no error bars: N > " + std::to_string(MARKER_LIMIT));
  if (!dialogue && std::max(symbols, f.legend.size() - symbols) <
                        std::max(f.legend_split, f.legend.size() - f.legend_split))
    f.legend_split = symbols;
  lay_out(f, opt.legend, !dialogue, k);
  const std::string refused =
      size_refusal(f, opt, !dialogue, legend_floor(f, k));
  if (!refused.empty()) throw FigureUsageError(refused);
  return f;
}

}  // namespace drelk::results

// Draws a gathered Figure with PLplot, from the back to the front: in the
// top panel the band, the curve, the adjusted points joined to their
// observations by thin lines, the error bars and the observations; the
// legend over them; the residuals in the bottom panel.
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "results/figure_scene.h"

namespace drelk::results {

namespace {

void set_palette() {
  plscol0(BG, 255, 255, 255);
  plscol0(FG, 0, 0, 0);
  plscol0(OBS, 0, 114, 178);
  plscol0(ADJ, 230, 159, 0);
  plscol0(CURVE, 213, 94, 0);
  plscol0(BAR, 40, 90, 140);
  plscol0(ZERO, 110, 110, 110);
  plscol0(FAIL, 190, 0, 0);
  plscol0(GM, 0, 158, 115);
  plscol0a(BAND, 213, 94, 0, 0.22);
  plscol0(LINK, 150, 150, 150);
}

// Dashed lines with dashes and gaps of a fifth of a character height (in
// micrometres), so that they keep their look on a small page.
void dashed(const Figure& f) {
  PLINT mark = static_cast<PLINT>(std::lround(200.0 * f.ch)), space = mark;
  plstyl(1, &mark, &space);
}
void solid() { plstyl(0, nullptr, nullptr); }

// World units per millimetre of a panel.
struct Scale {
  double x_per_mm = 1.0, y_per_mm = 1.0;
};
Scale scale_of(const Box& b, const Range& X, const Range& Y) {
  return Scale{X.span() / (b.x1 - b.x0), Y.span() / (b.y1 - b.y0)};
}

void viewport(const Box& b, const Range& X, const Range& Y) {
  plsvpa(b.x0, b.x1, b.y0, b.y1);
  plwind(X.lo, X.hi, Y.lo, Y.hi);
}

// The marker sizes, as radii in millimetres: the same in the plot and in
// the legend.
double obs_radius(const Figure& f) { return 0.19 * f.ch; }
// (larger than an observation's, so that its outline shows around the
// observation drawn over it)
double adj_radius(const Figure& f) { return 0.3 * f.ch; }

// A filled circle (24 vertices): an observation or a residual.
void filled_circle(double x, double y, double radius_mm, const Scale& s) {
  PLFLT xs[24], ys[24];
  for (int k = 0; k < 24; ++k) {
    const double t = 2.0 * M_PI * k / 24;
    xs[k] = x + radius_mm * s.x_per_mm * std::cos(t);
    ys[k] = y + radius_mm * s.y_per_mm * std::sin(t);
  }
  plfill(24, xs, ys);
}

// A hollow diamond (a closed line of four sides): an adjusted point.
void hollow_diamond(double x, double y, double radius_mm, const Scale& s) {
  PLFLT xs[5], ys[5];
  for (int k = 0; k <= 4; ++k) {
    const double t = 2.0 * M_PI * (k % 4) / 4 + M_PI / 2.0;
    xs[k] = x + radius_mm * s.x_per_mm * std::cos(t);
    ys[k] = y + radius_mm * s.y_per_mm * std::sin(t);
  }
  plline(5, xs, ys);
}

// The plotted end of an error bar at value v - d (low) or v + d: clamped
// to the window, the window's edge where a logarithmic axis has no place
// for it.
double bar_end(const Axis& a, const Range& W, double v, double d) {
  const double u = a.to(v + d);
  if (std::isnan(u)) return W.lo;
  return W.clamp(u);
}

// A bar along one axis with caps at the ends inside the window.
void error_bar(const Figure& f, std::size_t i, const Scale& s) {
  const ObservationView& o = f.obs;
  const double x = f.ax.to(o.x[i]), y = f.ay.to(o.y[i]);
  const double sx = std::fabs(o.sigma_x[i]), sy = std::fabs(o.sigma_y[i]);
  const double cap = 0.22 * f.ch;
  if (std::isfinite(sx) && sx > 0.0) {
    const double a = bar_end(f.ax, f.X, o.x[i], -sx), b = bar_end(f.ax, f.X, o.x[i], sx);
    pljoin(a, y, b, y);
    if (a > f.X.lo) pljoin(a, y - cap * s.y_per_mm, a, y + cap * s.y_per_mm);
    if (b < f.X.hi) pljoin(b, y - cap * s.y_per_mm, b, y + cap * s.y_per_mm);
  }
  if (std::isfinite(sy) && sy > 0.0) {
    const double a = bar_end(f.ay, f.Y, o.y[i], -sy), b = bar_end(f.ay, f.Y, o.y[i], sy);
    pljoin(x, a, x, b);
    if (a > f.Y.lo) pljoin(x - cap * s.x_per_mm, a, x + cap * s.x_per_mm, a);
    if (b < f.Y.hi) pljoin(x - cap * s.x_per_mm, b, x + cap * s.x_per_mm, b);
  }
}

// The points of one set above MARKER_LIMIT observations: round dots of
// DOT_MM, one per cell of a grid of half that size over the window, all
// drawn in one call. A dot whose cell holds one already adds (almost)
// nothing to the picture, so that the figure costs at most one dot per
// cell whatever N. PLplot's SVG driver draws a line of no length as
// nothing: there each dot is a stroke of its own width and length.
constexpr double DOT_MM = 0.7;
// The number of cells of `size` over `span` (2 to 4097, whatever the
// values: a span too wide for doubles gets the fewest), and the cell of a
// fraction t of the span (0 to n - 1; NaN gives 0).
std::size_t cell_count(double span, double size) {
  const double n = span / size;
  return n >= 1.0 ? static_cast<std::size_t>(std::min(n, 4096.0)) + 1 : 2;
}
std::size_t cell_of(double t, std::size_t n) {
  const double c = t * static_cast<double>(n - 1) + 0.5;
  return c >= 0.0 ? std::min(static_cast<std::size_t>(std::min(c, 8192.0)), n - 1) : 0;
}

void dots(const Figure& f, const std::vector<double>& us, const std::vector<double>& vs,
          const Range& X, const Range& Y, const Scale& s) {
  const std::size_t nx = cell_count(X.span(), 0.5 * DOT_MM * s.x_per_mm);
  const std::size_t ny = cell_count(Y.span(), 0.5 * DOT_MM * s.y_per_mm);
  std::vector<bool> taken(nx * ny, false);
  std::vector<PLFLT> px, py;
  for (std::size_t k = 0; k < us.size(); ++k) {
    const double x = us[k], y = vs[k];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const std::size_t cell = cell_of((X.clamp(x) - X.lo) / X.span(), nx) * ny +
                             cell_of((Y.clamp(y) - Y.lo) / Y.span(), ny);
    if (taken[cell]) continue;
    taken[cell] = true;
    px.push_back(x);
    py.push_back(Y.clamp(y));
  }
  if (px.empty()) return;
  // A dot is a line of no length with round ends, its width the diameter
  // (2.5 pen units on the default page).
  const double width_pt = DOT_MM / 25.4 * 72.0 * f.pen;
  plwidth(width_pt);
  if (!f.svg) {
    plpoin(static_cast<PLINT>(px.size()), px.data(), py.data(), -1);
  } else {
    const double half = 0.5 * DOT_MM * s.x_per_mm;
    for (std::size_t k = 0; k < px.size(); ++k) pljoin(px[k] - half, py[k], px[k] + half, py[k]);
  }
  plwidth(f.pen);
}

// Values far outside the window are pulled in so that no device
// coordinate overflows; the window clips.
double pulled(double v, const Range& Y) {
  const double far = 10.0 * Y.span();
  return std::clamp(v, Y.lo - far, Y.hi + far);
}

// Draws the finite runs of a sampled curve given by its values.
void polyline(const Figure& f, const std::vector<double>& xs, const std::vector<double>& ys) {
  std::vector<PLFLT> px, py;
  auto flush = [&] {
    if (px.size() >= 2) plline(static_cast<PLINT>(px.size()), px.data(), py.data());
    px.clear();
    py.clear();
  };
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const double u = f.ax.to(xs[k]), v = f.ay.to(ys[k]);
    if (!std::isfinite(u) || !std::isfinite(v)) {
      flush();
      continue;
    }
    px.push_back(u);
    py.push_back(pulled(v, f.Y));
  }
  flush();
}

// The band as filled polygons, one per finite run of its edges: the upper
// edge from left to right, the lower one back. A lower edge at or below 0
// on a logarithmic y axis lies at the window's bottom.
void band(const Figure& f) {
  std::vector<PLFLT> ux, uy, lx, ly;
  auto flush = [&] {
    if (ux.size() >= 2) {
      std::vector<PLFLT> px(ux), py(uy);
      px.insert(px.end(), lx.rbegin(), lx.rend());
      py.insert(py.end(), ly.rbegin(), ly.rend());
      plfill(static_cast<PLINT>(px.size()), px.data(), py.data());
    }
    ux.clear();
    uy.clear();
    lx.clear();
    ly.clear();
  };
  for (std::size_t k = 0; k < f.cx.size(); ++k) {
    const double u = f.ax.to(f.cx[k]);
    const double hi = f.ay.to(f.band_hi[k]);
    double lo = f.ay.to(f.band_lo[k]);
    if (f.ay.log && std::isnan(lo) && std::isfinite(f.band_lo[k])) lo = f.Y.lo;
    if (!std::isfinite(u) || !std::isfinite(hi) || !std::isfinite(lo)) {
      flush();
      continue;
    }
    ux.push_back(u);
    uy.push_back(pulled(hi, f.Y));
    lx.push_back(u);
    ly.push_back(pulled(lo, f.Y));
  }
  flush();
}

std::string axis_options(const char* base, const Range& r, const Axis& a) {
  if (a.log) {
    // Labels of its own on a window of fewer than three decades.
    std::string b = base;
    if (!log_tick_labels(r, a).empty()) b.erase(std::remove(b.begin(), b.end(), 'n'), b.end());
    return b + "l";
  }
  // Fixed-point numbers (no separate "(x10^k)" label, which would collide
  // with the axis title) while the values are of ordinary size.
  const double m = std::max(std::fabs(r.lo), std::fabs(r.hi));
  const bool ordinary = m < 1.0E5 && r.span() > 1.0E-4 * std::max(m, 1.0E-300) && m > 1.0E-3;
  return std::string(base) + (ordinary ? "f" : "");
}

// The labels of log_tick_labels beside the axis, where PLplot puts its
// own: under the bottom edge (x) or left of the left edge, level (y).
void log_labels(const Range& r, const Axis& a, bool x_axis) {
  for (const TickLabel& t : log_tick_labels(r, a)) {
    const double pos = (t.at - r.lo) / r.span();
    if (x_axis)
      plmtex("b", 1.5, pos, 0.5, t.text.c_str());
    else
      plmtex("lv", 0.5, pos, 1.0, t.text.c_str());
  }
}

void top_panel(const Figure& f) {
  const ObservationView& o = f.obs;
  viewport(f.top, f.X, f.Y);
  const Scale s = scale_of(f.top, f.X, f.Y);
  if (f.band) {
    plcol0(BAND);
    band(f);
  }
  if (f.curve) {
    plcol0(CURVE);
    plwidth(1.8 * f.pen);
    polyline(f, f.cx, f.cy);
    if (f.gm) {
      plcol0(GM);
      dashed(f);
      polyline(f, f.cx, f.gy);
      solid();
    }
    plwidth(f.pen);
  }
  if (o.have_fit) {
    std::vector<double> ua(static_cast<std::size_t>(o.n)), va(static_cast<std::size_t>(o.n));
    for (std::size_t i = 0; i < ua.size(); ++i) {
      ua[i] = f.ax.to(o.x_adjusted[i]);
      va[i] = f.ay.to(o.y_calc[i]);
    }
    if (f.dots) {
      plcol0(ADJ);
      dots(f, ua, va, f.X, f.Y, s);
    } else {
      // Each adjusted point joined to its observation, then its marker.
      plcol0(LINK);
      plwidth(0.6 * f.pen);
      for (std::size_t i = 0; i < ua.size(); ++i) {
        const double x = f.ax.to(o.x[i]), y = f.ay.to(o.y[i]);
        if (std::isfinite(x + y + ua[i] + va[i])) pljoin(x, y, ua[i], pulled(va[i], f.Y));
      }
      plcol0(ADJ);
      plwidth(f.pen);
      for (std::size_t i = 0; i < ua.size(); ++i)
        if (std::isfinite(ua[i] + va[i])) hollow_diamond(ua[i], va[i], adj_radius(f), s);
    }
  }
  if (f.dots) {
    std::vector<double> u(static_cast<std::size_t>(o.n)), v(static_cast<std::size_t>(o.n));
    for (std::size_t i = 0; i < u.size(); ++i) {
      u[i] = f.ax.to(o.x[i]);
      v[i] = f.ay.to(o.y[i]);
    }
    plcol0(OBS);
    dots(f, u, v, f.X, f.Y, s);
  } else {
    plcol0(BAR);
    plwidth(f.pen);
    for (int k = 0; k < o.n; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      if (std::isfinite(f.ax.to(o.x[i]) + f.ay.to(o.y[i]))) error_bar(f, i, s);
    }
    plcol0(OBS);
    for (int k = 0; k < o.n; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      const double x = f.ax.to(o.x[i]), y = f.ay.to(o.y[i]);
      if (std::isfinite(x + y)) filled_circle(x, y, obs_radius(f), s);
    }
  }
  // The frame and the axis last, over everything.
  plcol0(FG);
  plwidth(f.pen);
  // (without the residual panel the x axis is labelled here)
  const bool x_here = !f.residual_panel && f.x_labels;
  plbox(axis_options(x_here ? "bcnst" : "bcst", f.X, f.ax).c_str(), 0.0, 0,
        axis_options("bcnstv", f.Y, f.ay).c_str(), 0.0, 0);
  log_labels(f.Y, f.ay, false);
  plmtex("l", label_offset(f.Y, f.ay), 0.5, 0.5, f.ylabel.c_str());
  if (x_here) {
    log_labels(f.X, f.ax, true);
    plmtex("b", 3.1, 0.5, 0.5, f.xlabel.c_str());
  }
}

void bottom_panel(const Figure& f) {
  const ObservationView& o = f.obs;
  viewport(f.bottom, f.X, f.R);
  const Scale t = scale_of(f.bottom, f.X, f.R);
  // The dashed lines at 0 (and +-2) beneath the residuals, and over the
  // dots of many points, which would hide them.
  auto lines = [&] {
    plcol0(ZERO);
    plwidth(f.pen);
    dashed(f);
    pljoin(f.X.lo, 0.0, f.X.hi, 0.0);
    if (f.standardised) {
      pljoin(f.X.lo, 2.0, f.X.hi, 2.0);
      pljoin(f.X.lo, -2.0, f.X.hi, -2.0);
    }
    solid();
  };
  if (!f.dots) lines();
  if (o.have_fit) {
    std::vector<double> u(static_cast<std::size_t>(o.n));
    for (std::size_t i = 0; i < u.size(); ++i) u[i] = f.ax.to(o.x[i]);
    plcol0(OBS);
    if (f.dots) dots(f, u, f.residual, f.X, f.R, t);
    for (std::size_t i = 0; i < u.size() && !f.dots; ++i)
      if (std::isfinite(u[i] + f.residual[i]))
        filled_circle(u[i], f.R.clamp(f.residual[i]), obs_radius(f), t);
  } else {
    plcol0(FAIL);
    plptex(0.5 * (f.X.lo + f.X.hi), 0.5 * f.R.hi, 1.0, 0.0, 0.5,
           "no residuals: the fit did not end with a result");
  }
  if (f.dots) lines();
  plcol0(FG);
  // A low panel of standardised residuals is labelled at -2, 0 and 2 only.
  const double ytick = f.standardised && f.bottom.y1 - f.bottom.y0 < 10.0 * f.ch ? 2.0 : 0.0;
  plbox(axis_options(f.x_labels ? "bcnst" : "bcst", f.X, f.ax).c_str(), 0.0, 0, "bcnstv", ytick, 0);
  if (f.x_labels) {
    log_labels(f.X, f.ax, true);
    plmtex("b", 3.1, 0.5, 0.5, f.xlabel.c_str());
  }
  // The panel's label at the size of its tick labels: in two lines where
  // the panel is high enough, else in one, else in its short form.
  const double room = f.bottom.y1 - f.bottom.y0;
  const double at = label_offset(f.R, Axis{});
  if (std::max(text_width(f.rlabel1, f.ch), text_width(f.rlabel2, f.ch)) <= room) {
    plmtex("l", at + 1.2, 0.5, 0.5, f.rlabel1.c_str());
    plmtex("l", at, 0.5, 0.5, f.rlabel2.c_str());
  } else {
    const std::string one = f.rlabel1 + " " + f.rlabel2;
    plmtex("l", at, 0.5, 0.5, (text_width(one, f.ch) <= room ? one : f.rlabel_short).c_str());
  }
  plschr(f.ch, 1.0);
}

void legend(const Figure& f) {
  const Box& b = f.legend_box;
  const double w = b.x1 - b.x0, h = b.y1 - b.y0;
  // World units are millimetres from the box's corner; the viewport (and
  // its clip) a little larger than the box, so that its frame, on the
  // box's edges, is never cut away by the rounding of the clip.
  const double e = 0.2 * f.ch;
  plsvpa(b.x0 - e, b.x1 + e, b.y0 - e, b.y1 + e);
  plwind(-e, w + e, -e, h + e);
  const Scale mm{1.0, 1.0};
  PLFLT bx[5] = {0.0, w, w, 0.0, 0.0}, by[5] = {0.0, 0.0, h, h, 0.0};
  plcol0(BG);
  plfill(4, bx, by);
  plcol0(ZERO);
  plwidth(0.8 * f.pen);
  plline(5, bx, by);
  plwidth(f.pen);
  plschr(f.legend_ch, 1.0);
  const std::size_t split = f.legend_columns == 1 ? f.legend.size() : f.legend_split;
  for (std::size_t k = 0; k < f.legend.size(); ++k) {
    const LegendRow& row = f.legend[k];
    const double column = k < split ? 0.0 : 1.0;
    const double x = f.legend_pad + column * (f.legend_col_w + 2.0 * f.ch);
    const std::size_t at = k < split ? k : k - split;  // the row within its column
    const double y = h - f.legend_pad - (static_cast<double>(at) + 0.5) * f.legend_row_h;
    const double sx = x + 0.5 * f.legend_symbol_w - 0.3 * f.legend_ch;  // the symbol's centre
    const double half = 0.36 * f.legend_symbol_w;
    plcol0(row.colour);
    switch (row.kind) {
      case LegendRow::Observation: {
        plcol0(BAR);
        const double cap = 0.22 * f.ch, arm = 0.42 * f.legend_row_h;
        pljoin(sx, y - arm, sx, y + arm);
        pljoin(sx - cap, y - arm, sx + cap, y - arm);
        pljoin(sx - cap, y + arm, sx + cap, y + arm);
        pljoin(sx - 2.2 * cap, y, sx + 2.2 * cap, y);
        plcol0(OBS);
        filled_circle(sx, y, obs_radius(f), mm);
        break;
      }
      case LegendRow::Marker:
        plcol0(OBS);
        filled_circle(sx, y, obs_radius(f), mm);
        break;
      case LegendRow::Adjusted:
        hollow_diamond(sx, y, adj_radius(f), mm);
        break;
      case LegendRow::Dot: {
        const std::vector<double> u{sx}, v{y};
        Range X, Y;
        X.lo = 0.0;
        X.hi = w;
        Y.lo = 0.0;
        Y.hi = h;
        dots(f, u, v, X, Y, mm);
        break;
      }
      case LegendRow::Line:
      case LegendRow::Dashed:
        plwidth(1.8 * f.pen);
        if (row.kind == LegendRow::Dashed) dashed(f);
        pljoin(sx - half, y, sx + half, y);
        solid();
        plwidth(f.pen);
        break;
      case LegendRow::Band: {
        PLFLT rx[4] = {sx - half, sx + half, sx + half, sx - half};
        PLFLT ry[4] = {y - 0.38 * f.legend_row_h, y - 0.38 * f.legend_row_h,
                       y + 0.38 * f.legend_row_h, y + 0.38 * f.legend_row_h};
        plfill(4, rx, ry);
        plcol0(CURVE);
        plwidth(1.8 * f.pen);
        pljoin(sx - half, y, sx + half, y);
        plwidth(f.pen);
        break;
      }
      case LegendRow::Text:
        break;
    }
    plcol0(row.colour == FAIL ? FAIL : FG);
    const double tx = row.kind == LegendRow::Text ? x : x + f.legend_symbol_w;
    plptex(tx, y, 1.0, 0.0, 0.0, row.text.c_str());
  }
  plschr(f.ch, 1.0);
}

}  // namespace

void draw(const Figure& f) {
  set_palette();
  plschr(f.ch, 1.0);
  plwidth(f.pen);
  top_panel(f);
  // The title over the top panel, the failure under it.
  viewport(f.top, f.X, f.Y);
  plcol0(FG);
  if (!f.title_lines.empty()) {
    // The lines from the top down, the last one where a title of one
    // line stands (displacements in the title's character heights).
    plschr(f.title_size * f.ch, 1.0);
    const double base = f.status.empty() ? 1.5 : 2.9;
    const std::size_t n = f.title_lines.size();
    for (std::size_t k = 0; k < n; ++k)
      plmtex("t", base + 1.2 * static_cast<double>(n - 1 - k), 0.5, 0.5, f.title_lines[k].c_str());
    plschr(f.ch, 1.0);
  }
  if (!f.status.empty()) {
    plcol0(FAIL);
    plmtex("t", 0.8, 0.5, 0.5, f.status.c_str());
  }
  if (f.residual_panel) bottom_panel(f);
  if (f.legend_shown) legend(f);
}

}  // namespace drelk::results

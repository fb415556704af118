#include "results/figure_writer.h"

#include <fcntl.h>
#include <plplot/plplot.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "records/io.h"
#include "results/fit_view.h"

namespace drelk::results {

std::string figure_path(const std::string& base, int k) {
  if (k <= 1) return base;
  const std::size_t slash = base.find_last_of('/');
  const std::size_t dot = base.find_last_of('.');
  std::string tag = "-";  // built apart: g++ 12 -O2 warns falsely (-Wrestrict) on "-" + string
  tag += std::to_string(k);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return base + tag;
  return base.substr(0, dot) + tag + base.substr(dot);
}

std::string figure_device(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "svg") return "svgcairo";
  if (ext == "png") return "pngcairo";
  if (ext == "pdf") return "pdfcairo";
  return {};
}

namespace {

// Page size: pixels for PNG, points for SVG and PDF.
constexpr PLINT PAGE_W = 960;
constexpr PLINT PAGE_H = 720;
constexpr int CURVE_SAMPLES = 400;

// Colour map 0 entries (a palette that stays distinct for colour-blind
// readers).
enum Colour : PLINT { BG = 0, FG = 1, OBS = 2, ADJ = 3, CURVE = 4, BAR = 5, ZERO = 6, FAIL = 7,
                      GM = 8 };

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
}

// PLplot treats '#' as its escape character; text that may hold one is
// written with it doubled. Bytes that are not UTF-8 become '?'.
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

// The range of the finite values added to it.
struct Range {
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  bool empty() const { return lo > hi; }
  double span() const { return hi - lo; }
  // Widens by a margin on both sides; a single value gets a unit width.
  void finish(double margin) {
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
    lo -= margin * s;
    hi += margin * s;
  }
  double clamp(double v) const { return std::clamp(v, lo, hi); }
};

// The output file as a C stream for PLplot: every write goes through
// write(2), and a failed write or close is remembered, so that a full disk
// is reported like any output file that fails.
struct OutFile {
  int fd = -1;
  int error = 0;
};

ssize_t out_write(void* cookie, const char* buf, size_t size) {
  OutFile& f = *static_cast<OutFile*>(cookie);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(f.fd, buf + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (f.error == 0) f.error = errno;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int out_close(void* cookie) {
  OutFile& f = *static_cast<OutFile*>(cookie);
  if (f.fd >= 0 && ::close(f.fd) != 0 && f.error == 0) f.error = errno;
  f.fd = -1;
  return 0;
}

// PLplot ends the process on a fatal error of its own (none is expected,
// since the device is checked and the file opened here): the exit status
// is then that of an output file error.
int plplot_exit(const char* message) {
  std::fprintf(stderr, "drelk: output file error: figure: %s\n", message);
  return 3;
}

bool device_installed(const std::string& dev) {
  // PLplot fills arrays of the caller, n holding their size on entry.
  std::vector<const char*> menu_list(256, nullptr), name_list(256, nullptr);
  const char** menus = menu_list.data();
  const char** names = name_list.data();
  int n = static_cast<int>(name_list.size());
  plgDevs(&menus, &names, &n);
  n = std::min(n, static_cast<int>(name_list.size()));
  for (int k = 0; k < n; ++k)
    if (names[k] != nullptr && dev == names[k]) return true;
  return false;
}

// Axis options: fixed-point numbers (no separate "(x10^k)" label, which
// would collide with the axis title) while the values are of ordinary size.
std::string axis(const char* base, const Range& r) {
  const double m = std::max(std::fabs(r.lo), std::fabs(r.hi));
  const bool ordinary = m < 1.0E5 && r.span() > 1.0E-4 * std::max(m, 1.0E-300) && m > 1.0E-3;
  return std::string(base) + (ordinary ? "f" : "");
}

// Millimetres to world units in the current viewport and window.
struct Scale {
  double x_per_mm = 1.0, y_per_mm = 1.0;
};
Scale world_per_mm(const Range& x, const Range& y) {
  PLFLT vx0 = 0, vx1 = 1, vy0 = 0, vy1 = 1, sx0 = 0, sx1 = 1, sy0 = 0, sy1 = 1;
  plgvpd(&vx0, &vx1, &vy0, &vy1);
  plgspa(&sx0, &sx1, &sy0, &sy1);
  Scale s;
  s.x_per_mm = x.span() / ((vx1 - vx0) * (sx1 - sx0));
  s.y_per_mm = y.span() / ((vy1 - vy0) * (sy1 - sy0));
  return s;
}

// A filled marker: a circle (many vertices) or a diamond (four).
void marker(double x, double y, double radius_mm, const Scale& s, bool circle) {
  const int n = circle ? 24 : 4;
  PLFLT xs[24], ys[24];
  for (int k = 0; k < n; ++k) {
    const double t = 2.0 * M_PI * k / n + (circle ? 0.0 : M_PI / 2.0);
    xs[k] = x + radius_mm * s.x_per_mm * std::cos(t);
    ys[k] = y + radius_mm * s.y_per_mm * std::sin(t);
  }
  plfill(n, xs, ys);
}

// A bar from lo to hi along one axis, clamped to the window; caps at the
// ends that lie inside.
void error_bar(double x, double y, double sx, double sy, const Range& X, const Range& Y,
               const Scale& s) {
  const double cap = 0.9;
  if (std::isfinite(sx) && sx > 0.0) {
    const double a = X.clamp(x - sx), b = X.clamp(x + sx);
    pljoin(a, y, b, y);
    if (a > X.lo) pljoin(a, y - cap * s.y_per_mm, a, y + cap * s.y_per_mm);
    if (b < X.hi) pljoin(b, y - cap * s.y_per_mm, b, y + cap * s.y_per_mm);
  }
  if (std::isfinite(sy) && sy > 0.0) {
    const double a = Y.clamp(y - sy), b = Y.clamp(y + sy);
    pljoin(x, a, x, b);
    if (a > Y.lo) pljoin(x - cap * s.x_per_mm, a, x + cap * s.x_per_mm, a);
    if (b < Y.hi) pljoin(x - cap * s.x_per_mm, b, x + cap * s.x_per_mm, b);
  }
}

// The points of one set (observations, adjusted points, residuals) above
// MARKER_LIMIT observations: round dots of DOT_MM, drawn in one call, one
// per cell of a grid of half that size over the window. A dot whose cell
// holds one already adds (almost) nothing to the picture, so that the
// figure costs at most one dot per cell whatever N.
constexpr double DOT_MM = 0.7;
constexpr PLFLT DOT_WIDTH = 2.5;  // the pen width of a dot of DOT_MM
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

void dots(const std::vector<double>& xs, const std::vector<double>& ys, const Range& X,
          const Range& Y, const Scale& s) {
  const std::size_t nx = cell_count(X.span(), 0.5 * DOT_MM * s.x_per_mm);
  const std::size_t ny = cell_count(Y.span(), 0.5 * DOT_MM * s.y_per_mm);
  std::vector<bool> taken(nx * ny, false);
  std::vector<PLFLT> px, py;
  for (std::size_t k = 0; k < xs.size(); ++k) {
    const double x = xs[k], y = ys[k];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    const std::size_t cell = cell_of((X.clamp(x) - X.lo) / X.span(), nx) * ny +
                             cell_of((Y.clamp(y) - Y.lo) / Y.span(), ny);
    if (taken[cell]) continue;
    taken[cell] = true;
    px.push_back(x);
    py.push_back(Y.clamp(y));
  }
  if (px.empty()) return;
  // A dot is a line of no length with round ends, its width the diameter.
  plwidth(DOT_WIDTH);
  plpoin(static_cast<PLINT>(px.size()), px.data(), py.data(), -1);
  plwidth(1.0);
}

// Draws the finite runs of a sampled curve (values far outside the window
// are pulled in so that no device coordinate overflows; the window clips).
void polyline(const std::vector<double>& xs, const std::vector<double>& ys, const Range& Y) {
  const double far = 10.0 * Y.span();
  std::vector<PLFLT> px, py;
  auto flush = [&] {
    if (px.size() >= 2) plline(static_cast<PLINT>(px.size()), px.data(), py.data());
    px.clear();
    py.clear();
  };
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (!std::isfinite(ys[k])) {
      flush();
      continue;
    }
    px.push_back(xs[k]);
    py.push_back(std::clamp(ys[k], Y.lo - far, Y.hi + far));
  }
  flush();
}

// Everything the figure shows, gathered before PLplot starts so that
// nothing can throw between plinit and plend.
struct Figure {
  std::string title, status, ylabel;
  ObservationView obs;
  std::vector<double> cx, cy, gy;  // curve abscissae, the fit (or PW), the GM line
  bool curve = false, gm = false;
  bool dots = false;  // more than MARKER_LIMIT observations: dots, no error bars
  Range X, Y, R;
  std::vector<std::string> legend;
  std::vector<PLINT> kinds, colours, styles;
  std::vector<std::string> symbols;
};

Figure gather(const FitReport& r) {
  const Problem& P = r.P;
  Figure f;
  f.title = plain(trimmed_title(P));
  f.status = failure_text(r.end);
  const bool line = r.end == FitEnd::StraightLineOnly;
  f.ylabel = !line && y_transformed(P) ? "ln y" : "y";
  f.obs = observations(r);
  const ObservationView& o = f.obs;

  Range data;
  for (int k = 0; k < o.n; ++k) data.add(o.x[static_cast<std::size_t>(k)]);
  for (int k = 0; k < o.n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double sxc = std::min(std::fabs(o.sigma_x[i]), data.empty() ? 0.0 : data.span());
    f.X.add(o.x[i] - sxc);
    f.X.add(o.x[i] + sxc);
    f.Y.add(o.y[i]);
    if (o.have_fit) {
      f.X.add(o.x_adjusted[i]);
      f.Y.add(o.y_calc[i]);
      f.R.add(std::fabs(o.composite[i]));
    }
  }
  Range ydata = f.Y;
  for (int k = 0; k < o.n; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    const double syc = std::min(std::fabs(o.sigma_y[i]), ydata.empty() ? 0.0 : ydata.span());
    f.Y.add(o.y[i] - syc);
    f.Y.add(o.y[i] + syc);
  }

  f.curve = o.have_fit && !data.empty();
  if (f.curve) {
    CurveEvaluator curve(r);
    const double a = data.lo, b = data.hi;
    for (int k = 0; k <= CURVE_SAMPLES; ++k) {
      const double x = a + (b - a) * k / CURVE_SAMPLES;
      f.cx.push_back(x);
      f.cy.push_back(curve(x));
    }
    f.gm = line && r.lines_computed && !r.L.UNDEF && P.IDWM == 2;
    if (f.gm)
      for (double x : f.cx) f.gy.push_back(r.L.C(2) + r.L.B(2) * x);
  }
  f.X.finish(0.04);
  f.Y.finish(0.06);

  // The legend: the symbols, then the model and its parameters.
  auto entry = [&](PLINT kind, PLINT colour, const std::string& text, const char* symbol,
                   PLINT style) {
    f.kinds.push_back(kind);
    f.colours.push_back(colour);
    f.legend.push_back(text);
    f.symbols.push_back(symbol);
    f.styles.push_back(style);
  };
  f.dots = o.n > MARKER_LIMIT;
  entry(PL_LEGEND_SYMBOL, OBS, f.dots ? "observations" : "observations ±1σ", "●", 1);
  if (f.curve) {
    entry(PL_LEGEND_LINE, CURVE, line ? "PW line" : "fitted curve", "", 1);
    if (f.gm) entry(PL_LEGEND_LINE, GM, "GM line", "", 2);
    entry(PL_LEGEND_SYMBOL, ADJ, "adjusted points", f.dots ? "●" : "◆", 1);
  }
  if (f.dots) {  // in two lines: one is wider than the legend
    entry(PL_LEGEND_NONE, FG, "error bars not drawn:", "", 1);
    entry(PL_LEGEND_NONE, FG, "    N > " + std::to_string(MARKER_LIMIT), "", 1);
  }
  entry(PL_LEGEND_NONE, FG, "", "", 1);
  for (const std::string& part : wrapped(line ? "y = A1 + A2*x (PW)" : model_formula(P), 30))
    entry(PL_LEGEND_NONE, FG, plain(part), "", 1);
  if (!line && P.NF >= 7 && P.NF <= 10)
    entry(PL_LEGEND_NONE, FG, plain("user model, slot " + std::to_string(P.NF)), "", 1);
  const ParameterView pv = parameters(r);
  if (f.status.empty()) {
    // By name: the names a user model gives, else A1..ANP.
    const std::vector<std::string> names = parameter_names(P);
    for (int k = 0; k < pv.np; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      std::string t;
      if (i < names.size()) {
        t = plain(names[i]);
      } else {
        t = "A";  // built apart, as the tag of figure_path
        t += std::to_string(k + 1);
      }
      t += " = " + number(pv.value[i], 6);
      if (pv.fixed[i])
        t += " (fixed)";
      else if (pv.have_deviations)
        t += " ± " + number(pv.sd[i], 3);
      entry(PL_LEGEND_NONE, FG, t, "", 1);
    }
    if (has_residual_statistics(r.end)) {
      entry(PL_LEGEND_NONE, FG, "S = " + number(P.S, 6), "", 1);
      entry(PL_LEGEND_NONE, FG, "SF = " + number(P.SF, 4), "", 1);
    }
    // The checks that failed, as the report's warnings name them.
    if (!line && r.E.VERDICT.checked)
      for (Check c : {Check::Curvature, Check::Adjustment, Check::Step, Check::Accuracy})
        if (r.E.VERDICT.failed(c))
          entry(PL_LEGEND_NONE, FAIL, std::string("warning: ") + check_key(c) + " check failed",
                "", 1);
  } else {
    entry(PL_LEGEND_NONE, FAIL, "no fitted curve", "", 1);
  }
  return f;
}

void draw(const Figure& f) {
  const ObservationView& o = f.obs;
  plschr(0.0, 0.85);

  // Title over the whole figure.
  plvpor(0.125, 0.99, 0.35, 0.88);
  plcol0(FG);
  plschr(0.0, f.title.size() > 64 ? 0.92 : 1.05);  // a long title stays on the page
  plmtex("t", f.status.empty() ? 2.0 : 3.4, 0.5, 0.5, f.title.c_str());
  if (!f.status.empty()) {
    plcol0(FAIL);
    plmtex("t", 1.6, 0.5, 0.5, f.status.c_str());
  }
  plschr(0.0, 0.85);

  // Top panel: data, error bars, the curve, the adjusted points.
  plvpor(0.125, 0.66, 0.35, 0.88);
  plwind(f.X.lo, f.X.hi, f.Y.lo, f.Y.hi);
  const Scale s = world_per_mm(f.X, f.Y);
  plcol0(FG);
  plwidth(1.0);
  plbox(axis("bcst", f.X).c_str(), 0.0, 0, axis("bcnstv", f.Y).c_str(), 0.0, 0);
  plmtex("l", 5.8, 0.5, 0.5, f.ylabel.c_str());
  plcol0(BAR);
  plwidth(1.0);
  for (int k = 0; k < o.n && !f.dots; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    if (std::isfinite(o.x[i]) && std::isfinite(o.y[i]))
      error_bar(o.x[i], o.y[i], o.sigma_x[i], o.sigma_y[i], f.X, f.Y, s);
  }
  if (f.curve) {
    plcol0(CURVE);
    plwidth(2.0);
    polyline(f.cx, f.cy, f.Y);
    if (f.gm) {
      plcol0(GM);
      pllsty(2);
      polyline(f.cx, f.gy, f.Y);
      pllsty(1);
    }
    plwidth(1.0);
  }
  plcol0(OBS);
  if (f.dots) dots(o.x, o.y, f.X, f.Y, s);
  for (int k = 0; k < o.n && !f.dots; ++k) {
    const std::size_t i = static_cast<std::size_t>(k);
    if (std::isfinite(o.x[i]) && std::isfinite(o.y[i])) marker(o.x[i], o.y[i], 0.75, s, true);
  }
  if (o.have_fit) {
    plcol0(ADJ);
    if (f.dots) dots(o.x_adjusted, o.y_calc, f.X, f.Y, s);
    for (int k = 0; k < o.n && !f.dots; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      if (std::isfinite(o.x_adjusted[i]) && std::isfinite(o.y_calc[i]))
        marker(o.x_adjusted[i], o.y_calc[i], 0.8, s, false);
    }
  }

  // The legend to the right of the top panel.
  const PLINT n = static_cast<PLINT>(f.legend.size());
  std::vector<const char*> text, sym;
  std::vector<PLFLT> scales(f.legend.size(), 0.75), widths(f.legend.size(), 2.0);
  std::vector<PLINT> text_colours(f.legend.size(), FG);
  for (std::size_t k = 0; k < f.legend.size(); ++k)
    if (f.colours[k] == FAIL) text_colours[k] = FAIL;
  std::vector<PLINT> numbers(f.legend.size(), 1);
  for (std::size_t k = 0; k < f.legend.size(); ++k) {
    text.push_back(f.legend[k].c_str());
    sym.push_back(f.symbols[k].c_str());
  }
  PLFLT lw = 0, lh = 0;
  plvpor(0.685, 0.99, 0.35, 0.88);
  plwind(0.0, 1.0, 0.0, 1.0);
  pllegend(&lw, &lh, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_LEFT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.0, 0.0, 0.12, BG, FG, 1,
           0, 0, n, f.kinds.data(), 0.6, 0.72, 2.0, 0.0, text_colours.data(), text.data(), nullptr,
           nullptr, nullptr, nullptr, f.colours.data(), f.styles.data(), widths.data(),
           f.colours.data(), scales.data(), numbers.data(), sym.data());

  // Bottom panel: the composite residuals against x with a zero line.
  Range R;
  const double m = f.R.empty() || !(f.R.hi > 0.0) ? 1.0 : f.R.hi * 1.15;
  R.lo = -m;
  R.hi = m;
  plvpor(0.125, 0.66, 0.09, 0.30);
  plwind(f.X.lo, f.X.hi, R.lo, R.hi);
  const Scale t = world_per_mm(f.X, R);
  plcol0(FG);
  plbox(axis("bcnst", f.X).c_str(), 0.0, 0, axis("bcnstv", R).c_str(), 0.0, 0);
  plmtex("b", 3.0, 0.5, 0.5, "x");
  plmtex("l", 5.8, 0.5, 0.5, "composite residual");
  plcol0(ZERO);
  pllsty(2);
  pljoin(f.X.lo, 0.0, f.X.hi, 0.0);
  pllsty(1);
  if (o.have_fit) {
    plcol0(OBS);
    if (f.dots) dots(o.x, o.composite, f.X, R, t);
    for (int k = 0; k < o.n && !f.dots; ++k) {
      const std::size_t i = static_cast<std::size_t>(k);
      if (std::isfinite(o.x[i]) && std::isfinite(o.composite[i]))
        marker(o.x[i], R.clamp(o.composite[i]), 0.9, t, true);
    }
  } else {
    plcol0(FAIL);
    plptex(0.5 * (f.X.lo + f.X.hi), 0.5 * R.hi, 1.0, 0.0, 0.5, "no residuals: the fit did not end with a result");
  }
}

}  // namespace

void draw_figure(const FitReport& r, const std::string& path) {
  const std::string dev = figure_device(path);
  if (dev.empty())
    throw FileError(path + ": a figure needs a file name ending in .svg, .png or .pdf");
  const Figure f = gather(r);

  plsexit(&plplot_exit);
  if (!device_installed(dev))
    throw FileError(path + ": the PLplot driver " + dev +
                    " is not installed (Debian package plplot-driver-cairo)");

  OutFile out;
  errno = 0;
  out.fd = open_result_file(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (out.fd < 0) {
    const std::string why = open_failure(errno);
    throw FileError(path + ": cannot create " + path + ": " + why);
  }
  cookie_io_functions_t io{nullptr, &out_write, nullptr, &out_close};
  std::FILE* stream = fopencookie(&out, "w", io);
  if (stream == nullptr) {
    const int e = errno;
    ::close(out.fd);
    throw FileError(path + ": cannot write " + path + ": " + std::strerror(e));
  }

  plsdev(dev.c_str());
  plsfile(stream);  // PLplot closes the stream at plend
  plspage(0.0, 0.0, PAGE_W, PAGE_H, 0, 0);
  plscolbg(255, 255, 255);
  plscmap0n(16);
  plinit();
  set_palette();
  pladv(0);
  draw(f);
  plend();
  if (out.fd >= 0) std::fclose(stream);  // the driver did not close it
  if (out.error != 0)
    throw FileError(path + ": cannot write " + path + ": " + std::strerror(out.error));
}

void FigureWriter::write(const FitReport& r) {
  ++count_;
  const std::string path = figure_path(base_, count_);
  refuse_input_file(path, r, info_);
  draw_figure(r, path);
}

}  // namespace drelk::results

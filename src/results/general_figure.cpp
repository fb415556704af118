#include "results/general_figure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "expr/expression_model.h"
#include "records/io.h"
#include "results/figure_scene.h"
#include "results/figure_writer.h"
#include "results/fit_statistics.h"

namespace drelk::results {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The grid of the zero contour of an implicit model, points a side.
constexpr int CONTOUR_GRID = 301;

// Component k of observation i of one column or several.
double value(const std::vector<double>& one, const std::vector<std::vector<double>>& several,
             std::size_t i, std::size_t k) {
  if (several.empty()) return k == 0 && i < one.size() ? one[i] : NaN;
  return k < several.size() && i < several[k].size() ? several[k][i] : NaN;
}

// The standard deviation of component k of observation i, d components
// an observation: of the columns of standard deviations, of the weights
// (1/sqrt(w); none for a weight of 0), or the root of the diagonal of its
// covariance matrix. NaN where the data carry none (no bar is drawn).
double sigma(const std::vector<double>& sd, const std::vector<std::vector<double>>& sd_columns,
             const std::vector<double>& w, const std::vector<std::vector<double>>& cov,
             std::size_t d, std::size_t i, std::size_t k) {
  if (i < cov.size() && cov[i].size() == d * d) return std::sqrt(cov[i][k * d + k]);
  if (!sd.empty() || !sd_columns.empty()) return value(sd, sd_columns, i, k);
  if (!w.empty() && k == 0 && i < w.size()) return w[i] > 0.0 ? 1.0 / std::sqrt(w[i]) : NaN;
  return NaN;
}

// e' C^-1 e for a d x d covariance C (row by row), by Gaussian
// elimination with partial pivoting; NaN when C is singular.
double inverse_form(std::vector<double> C, std::vector<double> e) {
  const std::size_t d = e.size();
  const std::vector<double> e0 = e;
  for (std::size_t c = 0; c < d; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < d; ++r)
      if (std::fabs(C[r * d + c]) > std::fabs(C[piv * d + c])) piv = r;
    if (!(std::fabs(C[piv * d + c]) > 0.0)) return NaN;
    if (piv != c) {
      for (std::size_t k = 0; k < d; ++k) std::swap(C[c * d + k], C[piv * d + k]);
      std::swap(e[c], e[piv]);
    }
    for (std::size_t r = c + 1; r < d; ++r) {
      const double f = C[r * d + c] / C[c * d + c];
      for (std::size_t k = c; k < d; ++k) C[r * d + k] -= f * C[c * d + k];
      e[r] -= f * e[c];
    }
  }
  for (std::size_t c = d; c-- > 0;) {
    for (std::size_t k = c + 1; k < d; ++k) e[c] -= C[c * d + k] * e[k];
    e[c] /= C[c * d + c];
  }
  double s = 0.0;
  for (std::size_t k = 0; k < d; ++k) s += e0[k] * e[k];
  return s;
}

// The weighted sum of squares of one side (x or y) of observation i: its
// adjustments `e` (d of them) weighted as the request weights them.
double side_part(const std::vector<double>& e, const std::vector<double>& sd,
                 const std::vector<std::vector<double>>& sd_columns, const std::vector<double>& w,
                 const std::vector<std::vector<double>>& cov, std::size_t i) {
  const std::size_t d = e.size();
  if (i < cov.size() && cov[i].size() == d * d) return inverse_form(cov[i], e);
  double s = 0.0;
  for (std::size_t k = 0; k < d; ++k) {
    if (e[k] == 0.0) continue;  // an exact x (or a component not adjusted)
    if (!sd.empty() || !sd_columns.empty()) {
      const double v = value(sd, sd_columns, i, k);
      s += e[k] * e[k] / (v * v);
    } else if (!w.empty()) {
      s += w[i] * e[k] * e[k];
    } else {
      s += e[k] * e[k];  // unit standard deviations
    }
  }
  return s;
}

// Observation i's part of S: its weighted squared distance from its
// adjusted point.
double part_of_s(const FitRequest& q, const FitResult& r, std::size_t i, std::size_t m,
                 std::size_t nq) {
  if (r.delta.size() < (i + 1) * m || r.epsilon.size() < (i + 1) * nq) return NaN;
  std::vector<double> dx(r.delta.begin() + static_cast<long>(i * m),
                         r.delta.begin() + static_cast<long>((i + 1) * m));
  std::vector<double> dy(r.epsilon.begin() + static_cast<long>(i * nq),
                         r.epsilon.begin() + static_cast<long>((i + 1) * nq));
  if (i < q.rxy.size() && q.rxy[i] != 0.0) {
    // The 2 x 2 covariance of the x and y errors.
    const double sx = sigma(q.sx, q.sx_columns, q.wx, q.cov_x, 1, i, 0);
    const double sy = sigma(q.sy, q.sy_columns, q.wy, q.cov_y, 1, i, 0);
    const double c = q.rxy[i] * sx * sy;
    return inverse_form({sx * sx, c, c, sy * sy}, {dx[0], dy[0]});
  }
  return side_part(dx, q.sx, q.sx_columns, q.wx, q.cov_x, i) +
         side_part(dy, q.sy, q.sy_columns, q.wy, q.cov_y, i);
}

// The names that an expression uses (its identifiers).
std::set<std::string> identifiers(const std::string& e) {
  std::set<std::string> out;
  for (std::size_t k = 0; k < e.size();) {
    const unsigned char c = static_cast<unsigned char>(e[k]);
    if (std::isalpha(c) || c == '_') {
      std::size_t j = k;
      while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '_')) ++j;
      out.insert(e.substr(k, j - k));
      k = j;
    } else if (std::isdigit(c) || c == '.') {
      // A number, with its exponent ("1e-3" names no "e").
      std::size_t j = k;
      while (j < e.size() && (std::isalnum(static_cast<unsigned char>(e[j])) || e[j] == '.' ||
                              ((e[j] == '+' || e[j] == '-') && (e[j - 1] == 'e' || e[j - 1] == 'E'))))
        ++j;
      k = j;
    } else {
      ++k;
    }
  }
  return out;
}

std::string number(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// The zero contour of g over a grid (G x G values, g[a*G + b] at xs[a],
// ys[b]) as polylines: the crossings of g's sign on the grid's edges
// (linear between the grid points), followed from cell to cell, runs
// separated by NaN in (cx, cy). The points of the closed runs (loops that
// end where they began) also go to `loops`.
void contour(const std::vector<double>& g, const std::vector<double>& xs,
             const std::vector<double>& ys, std::vector<double>& cx, std::vector<double>& cy,
             std::vector<std::pair<double, double>>& loops) {
  const int G = static_cast<int>(xs.size());
  const auto at = [&](int a, int b) { return g[static_cast<std::size_t>(a) * G + b]; };
  // An edge of the grid: horizontal (from (a, b) to (a+1, b)) or
  // vertical (from (a, b) to (a, b+1)), numbered.
  const auto h_edge = [&](int a, int b) { return 2L * (static_cast<long>(a) * G + b); };
  const auto v_edge = [&](int a, int b) { return 2L * (static_cast<long>(a) * G + b) + 1; };
  std::map<long, std::pair<double, double>> point;  // where g = 0 on the edge
  const auto cross = [&](long id, double x0, double y0, double g0, double x1, double y1,
                         double g1) {
    if (!std::isfinite(g0) || !std::isfinite(g1) || (g0 < 0.0) == (g1 < 0.0)) return false;
    const double t = g0 / (g0 - g1);
    point[id] = {x0 + t * (x1 - x0), y0 + t * (y1 - y0)};
    return true;
  };
  std::map<long, std::vector<long>> next;  // the edges a cell joins
  for (int a = 0; a + 1 < G; ++a)
    for (int b = 0; b + 1 < G; ++b) {
      const double g00 = at(a, b), g10 = at(a + 1, b), g01 = at(a, b + 1), g11 = at(a + 1, b + 1);
      std::vector<long> e;
      if (cross(h_edge(a, b), xs[a], ys[b], g00, xs[a + 1], ys[b], g10)) e.push_back(h_edge(a, b));
      if (cross(v_edge(a + 1, b), xs[a + 1], ys[b], g10, xs[a + 1], ys[b + 1], g11))
        e.push_back(v_edge(a + 1, b));
      if (cross(h_edge(a, b + 1), xs[a + 1], ys[b + 1], g11, xs[a], ys[b + 1], g01))
        e.push_back(h_edge(a, b + 1));
      if (cross(v_edge(a, b), xs[a], ys[b + 1], g01, xs[a], ys[b], g00)) e.push_back(v_edge(a, b));
      // Two crossings are joined; four (a saddle) by the sign at the
      // cell's centre: the corners of its sign are kept apart.
      if (e.size() == 2) {
        next[e[0]].push_back(e[1]);
        next[e[1]].push_back(e[0]);
      } else if (e.size() == 4) {
        const bool centre = 0.25 * (g00 + g10 + g01 + g11) < 0.0;
        const bool first = (g00 < 0.0) == centre;  // the corner (a, b) joins the centre
        const std::size_t s = first ? 0 : 1;
        next[e[s]].push_back(e[(s + 1) % 4]);
        next[e[(s + 1) % 4]].push_back(e[s]);
        next[e[(s + 2) % 4]].push_back(e[(s + 3) % 4]);
        next[e[(s + 3) % 4]].push_back(e[(s + 2) % 4]);
      }
    }
  std::set<long> used;
  const auto walk = [&](long start) {
    std::vector<std::pair<double, double>> line{point[start]};
    used.insert(start);
    for (long here = start;;) {
      long to = -1;
      for (long n : next[here])
        if (!used.count(n)) to = n;
      if (to < 0) {
        // A closed curve ends where it began.
        for (long n : next[here])
          if (n == start && line.size() > 2) line.push_back(point[start]);
        break;
      }
      used.insert(to);
      line.push_back(point[to]);
      here = to;
    }
    return line;
  };
  const auto emit = [&](const std::vector<std::pair<double, double>>& line) {
    if (line.size() > 3 && line.front() == line.back())
      loops.insert(loops.end(), line.begin(), line.end());
    for (const auto& [x, y] : line) {
      cx.push_back(x);
      cy.push_back(y);
    }
    cx.push_back(NaN);
    cy.push_back(NaN);
  };
  // The open ends first (an edge of one neighbour), then the closed loops.
  for (const auto& [id, n] : next)
    if (n.size() == 1 && !used.count(id)) {
      auto line = walk(id);
      emit(line);
    }
  for (const auto& [id, n] : next)
    if (!used.count(id)) {
      auto line = walk(id);
      emit(line);
    }
}

std::string failure(const FitResult& r) {
  if (r.status == Status::not_converged)
    return "FIT FAILED: no convergence within the limit of iterations";
  if (r.status == Status::singular) return "FIT FAILED: singular system of equations";
  return std::string("FIT STOPPED: ") + r.status_text();
}

// Moves the boxes of a laid-out figure up by dy millimetres.
void shift(Figure& f, double dy) {
  for (Box* b : {&f.top, &f.bottom, &f.legend_box}) {
    b->y0 += dy;
    b->y1 += dy;
  }
}

}  // namespace

double observation_part_of_s(const FitRequest& q, const FitResult& r, std::size_t i) {
  const std::size_t m = q.x_columns.empty() ? 1 : q.x_columns.size();
  const std::size_t nq = q.y_columns.empty() ? 1 : q.y_columns.size();
  return part_of_s(q, r, i, m, nq);
}

void draw_general_figure(const FitRequest& q, const FitResult& r, const std::string& path,
                         const GeneralFigureText& text) {
  const std::string dev = figure_device(path);
  if (dev.empty())
    throw FileError(path + ": a figure needs a file name ending in .svg, .png or .pdf");
  const std::size_t n = !q.x.empty() ? q.x.size() : q.x_columns.empty() ? 0 : q.x_columns[0].size();
  const std::size_t m = q.x_columns.empty() ? 1 : q.x_columns.size();
  const std::size_t nq = q.y_columns.empty() ? 1 : q.y_columns.size();
  if (r.adjusted_x.size() != n * m || r.adjusted_y.size() != n * nq)
    throw FigureUsageError("--plot: the fit has no adjusted points to draw (" + std::string(r.status_text()) + ")");
  const FigureOptions& opt = text.figure;
  const bool finished = r.status == Status::converged || r.status == Status::reweighting_limit;

  // The model, to draw its curve at the fitted parameters.
  std::unique_ptr<solver::ModelFunction> model;
  const std::vector<std::string> exprs =
      q.model.exprs.empty() ? std::vector<std::string>{q.model.expr} : q.model.exprs;
  {
    expr::ExpressionSource source;
    source.exprs = exprs;
    source.names = q.model.names;
    source.m = static_cast<int>(m);
    source.q = static_cast<int>(nq);
    source.implicit = q.model.implicit;
    std::string error;
    model = expr::make_expression_model(source, error);
  }
  enum class Kind { OneX, SeveralX, Implicit, ImplicitSeveral };
  const Kind kind = !q.model.implicit ? (m == 1 ? Kind::OneX : Kind::SeveralX)
                    : m == 1 && nq == 1 ? Kind::Implicit
                                        : Kind::ImplicitSeveral;
  const auto label = [](const std::vector<std::string>& v, std::size_t k, const char* letter,
                        std::size_t count) {
    if (k < v.size() && !v[k].empty()) return v[k];
    return count == 1 ? std::string(letter) : letter + std::to_string(k + 1);
  };
  const bool have_sx = !q.sx.empty() || !q.sx_columns.empty() || !q.wx.empty() || !q.cov_x.empty();
  const bool have_sy = !q.sy.empty() || !q.sy_columns.empty() || !q.wy.empty() || !q.cov_y.empty();
  bool correlated = false;
  for (double v : q.rxy) correlated = correlated || v != 0.0;
  std::size_t exact = 0;
  {
    const std::size_t per = n == 0 ? 1 : std::max<std::size_t>(1, q.fixed_x.size() / n);
    for (std::size_t i = 0; i < n && !q.fixed_x.empty(); ++i) {
      bool any = false;
      for (std::size_t k = 0; k < per; ++k) any = any || q.fixed_x[i * per + k] != 0;
      exact += any ? 1 : 0;
    }
  }

  Figure page;
  const double ratio = set_page(page, opt, dev);
  const std::size_t panels = nq;
  std::vector<Figure> figs(panels, page);
  std::vector<double> part(n);
  for (std::size_t i = 0; i < n; ++i) part[i] = finished ? part_of_s(q, r, i, m, nq) : NaN;

  for (std::size_t p = 0; p < panels; ++p) {
    Figure& f = figs[p];
    f.residual_panel = kind == Kind::OneX || kind == Kind::SeveralX;
    f.x_labels = kind == Kind::SeveralX || p + 1 == panels;
    f.legend_beside = panels == 1;
    f.title = p == 0 ? figure_text(text.title) : std::string();
    f.status = p == 0 && !finished ? failure(r) : std::string();
    const std::string yname = label(text.y_labels, p, "Y", nq);
    f.ylabel = figure_text(yname);
    f.xlabel = figure_text(kind == Kind::SeveralX ? "fitted " + yname + " (at the adjusted x)"
                                                  : label(text.x_labels, 0, "X", m));
    f.rlabel1 = "standardised";
    f.rlabel2 = "residual";
    f.rlabel_short = "resid./SD";
    ObservationView& o = f.obs;
    o.n = static_cast<int>(n);
    o.have_fit = finished;
    for (std::size_t i = 0; i < n; ++i) {
      const double fitted = r.adjusted_y[i * nq + p];
      const double y = value(q.y, q.y_columns, i, p);
      const double sy = sigma(q.sy, q.sy_columns, q.wy, q.cov_y, nq, i, p);
      if (kind == Kind::SeveralX) {
        o.x.push_back(fitted);
        o.sigma_x.push_back(NaN);
        o.x_adjusted.push_back(fitted);
      } else {
        o.x.push_back(value(q.x, q.x_columns, i, 0));
        o.sigma_x.push_back(sigma(q.sx, q.sx_columns, q.wx, q.cov_x, m, i, 0));
        o.x_adjusted.push_back(r.adjusted_x[i * m]);
      }
      o.y.push_back(y);
      o.sigma_y.push_back(sy);
      o.y_calc.push_back(fitted);
      // The standardised residual: the root of the observation's part of
      // S with the sign of y - f.
      const double s = std::sqrt(part[i]);
      f.residual.push_back(y - fitted < 0.0 ? -s : s);
    }
    if (!finished) {
      o.x_adjusted.clear();
      o.y_calc.clear();
      f.residual.clear();
    }

    // The windows: the observations with their whole error bars (so that
    // no bar and no cap is cut) and the adjusted points.
    Range data_x, data_y;
    for (std::size_t i = 0; i < n; ++i) {
      data_x.add(o.x[i]);
      data_y.add(o.y[i]);
      f.X.add(o.x[i]);
      f.Y.add(o.y[i]);
      if (std::isfinite(o.sigma_x[i])) f.X.add(o.x[i] - o.sigma_x[i]), f.X.add(o.x[i] + o.sigma_x[i]);
      if (std::isfinite(o.sigma_y[i])) f.Y.add(o.y[i] - o.sigma_y[i]), f.Y.add(o.y[i] + o.sigma_y[i]);
      if (finished) {
        f.X.add(o.x_adjusted[i]);
        f.Y.add(o.y_calc[i]);
      }
    }
    const Range ydata = f.Y;
    f.curve = finished && model != nullptr && !data_x.empty() && kind != Kind::ImplicitSeveral;
    if (f.curve && kind == Kind::Implicit) {
      // g over the window widened by half its span on each side: a closed
      // curve (an ellipse) widens the window to show it whole where it
      // lies within that; an open one is clipped at the window of the
      // data.
      const double wx = std::max(f.X.span(), 1e-300), wy = std::max(f.Y.span(), 1e-300);
      const double x0 = f.X.lo - 0.5 * wx, x1 = f.X.hi + 0.5 * wx;
      const double y0 = f.Y.lo - 0.5 * wy, y1 = f.Y.hi + 0.5 * wy;
      constexpr int G = CONTOUR_GRID;
      std::vector<double> xs(G), ys(G), u(2 * G * G), g(G * G);
      for (int a = 0; a < G; ++a) {
        xs[a] = x0 + (x1 - x0) * a / (G - 1);
        ys[a] = y0 + (y1 - y0) * a / (G - 1);
      }
      for (int a = 0; a < G; ++a)
        for (int b = 0; b < G; ++b) {
          u[2 * (a * G + b)] = xs[a];
          u[2 * (a * G + b) + 1] = ys[b];
        }
      model->values(r.params.data(), u.data(), G * G, g.data());
      std::vector<std::pair<double, double>> loops;
      contour(g, xs, ys, f.cx, f.cy, loops);
      for (const auto& [x, y] : loops) {
        f.X.add(x);
        f.Y.add(y);
      }
    }
    f.X.finish(0.04);
    if (f.curve && kind == Kind::OneX) {
      // y_r = f_r(X) over the window; within the data's x range it widens
      // the window by at most half the data's span.
      std::vector<double> u(CURVE_SAMPLES + 1), out((CURVE_SAMPLES + 1) * nq);
      for (int s = 0; s <= CURVE_SAMPLES; ++s)
        u[s] = s == CURVE_SAMPLES ? f.X.hi : f.X.lo + (f.X.hi - f.X.lo) * s / CURVE_SAMPLES;
      model->values(r.params.data(), u.data(), CURVE_SAMPLES + 1, out.data());
      const double near = ydata.empty() ? 0.0 : 0.5 * ydata.span();
      for (int s = 0; s <= CURVE_SAMPLES; ++s) {
        const double v = out[static_cast<std::size_t>(s) * nq + p];
        f.cx.push_back(u[s]);
        f.cy.push_back(std::isfinite(v) ? v : NaN);
        if (u[s] >= data_x.lo && u[s] <= data_x.hi && v >= ydata.lo - near && v <= ydata.hi + near)
          f.Y.add(v);
      }
    } else if (f.curve && kind == Kind::SeveralX) {
      // The line y = fitted value, on which every adjusted point lies.
      f.cx = {f.X.lo, f.X.hi};
      f.cy = {f.X.lo, f.X.hi};
      f.Y.add(f.X.lo);
      f.Y.add(f.X.hi);
    }
    f.Y.finish(0.06);
    if (kind == Kind::SeveralX) {
      // One scale on both axes: the line of equality at 45 degrees.
      f.X.lo = f.Y.lo = std::min(f.X.lo, f.Y.lo);
      f.X.hi = f.Y.hi = std::max(f.X.hi, f.Y.hi);
      f.cx = {f.X.lo, f.X.hi};
      f.cy = f.cx;
    }
    for (double v : f.residual) f.R.add(std::fabs(v));
    const double big = f.R.empty() || !(f.R.hi > 0.0) ? 1.0 : f.R.hi * 1.15;
    f.R.lo = -std::max(big, 2.5);
    f.R.hi = std::max(big, 2.5);

    // The legend: in the first panel the symbols, then in each the
    // model of its response and the parameters it uses.
    const auto row = [&](LegendRow::Kind k, int colour, const std::string& t) {
      f.legend.push_back(LegendRow{k, colour, figure_text(t)});
    };
    if (p == 0) {
      row(have_sx || have_sy ? LegendRow::Observation : LegendRow::Marker, OBS,
          have_sx || have_sy ? (correlated ? "observations ± marginal SD" : "observations ± 1 SD")
                             : "observations");
      if (f.curve)
        row(LegendRow::Line, CURVE,
            kind == Kind::Implicit ? "curve g = 0"
            : kind == Kind::SeveralX ? yname + " = fitted value"
                                     : "fitted curve");
      if (finished) row(LegendRow::Adjusted, ADJ, "adjusted points");
    }
    const std::size_t symbols = f.legend.size();
    const std::string& e = p < exprs.size() ? exprs[p] : exprs.back();
    const std::string g_name = nq == 1 ? "g" : "g" + std::to_string(p + 1);
    for (const std::string& line : formula_lines(q.model.implicit ? g_name + " = " + e : yname + " = " + e))
      row(LegendRow::Text, FG, line);
    if (q.model.implicit && p == 0) row(LegendRow::Text, FG, "x and y adjusted");
    f.legend_split = f.legend.size();
    const LegendStats stats = opt.stats;
    const bool full = stats == LegendStats::Full;
    if (finished) {
      const std::set<std::string> used = identifiers(e);
      const auto flag = [](const std::vector<bool>& v, std::size_t k) { return k < v.size() && v[k]; };
      const bool have_sd = r.sd.size() == r.params.size();
      for (std::size_t k = 0; k < r.params.size() && stats != LegendStats::None; ++k) {
        const std::string name = k < r.names.size() ? r.names[k] : "b" + std::to_string(k + 1);
        if (!used.count(name)) continue;
        std::string t = name + " = ";
        const double v = r.params[k];
        if (flag(r.fixed, k))
          t += number(v, 6) + " (fixed)";
        else if (flag(r.at_lower, k) || flag(r.at_upper, k))
          t += number(v, 6) + (flag(r.at_lower, k) ? " (on its lower bound)" : " (on its upper bound)");
        else if (!have_sd)
          t += number(v, 6);
        else if (opt.digits == LegendDigits::BySD)
          t += value_with_sd(v, r.sd[k]);
        else
          t += number(v, 6) + " ± " + number(r.sd[k], 3);
        row(LegendRow::Text, FG, t);
      }
      if (p == 0 && full) {
        const std::string dof = number(r.dof, 6);
        row(LegendRow::Text, FG,
            "S = " + number(r.s, 4) + ",  DOF = " + dof + ",  SF = " + number(r.sf, 3));
        const ChiSquare c = chi_square(r.s, r.dof);
        if (c.available && (have_sx || have_sy))
          row(LegendRow::Text, FG,
              "χ²/DOF = " + number(c.per_dof, 3) + ",  p = " + number(c.p_value, 2));
        if (have_sd) row(LegendRow::Text, FG, "± 1 SD of the parameters, scaled by SF");
      }
      if (p == 0 && stats != LegendStats::None) {
        if (correlated) row(LegendRow::Text, FG, "x-y errors correlated");
        if (exact > 0)
          row(LegendRow::Text, FG,
              "x exact at " + std::to_string(exact) + " observation" + (exact == 1 ? "" : "s"));
        // (a parameter on its bound is marked in its row)
        bool bound = false;
        for (std::size_t k = 0; k < r.params.size(); ++k)
          bound = bound || flag(r.at_lower, k) || flag(r.at_upper, k);
        if (bound && have_sd) row(LegendRow::Text, FG, "SDs of the free parameters");
        for (const FitWarning& w : r.warnings)
          if (w.check != "bound") row(LegendRow::Text, FAIL, "warning: " + w.check + " check failed");
      }
    } else if (p == 0) {
      row(LegendRow::Text, FAIL, "no fitted curve");
    }
    if (kind == Kind::ImplicitSeveral && p == 0)
      row(LegendRow::Text, FG, "against X1; g = 0 of several variables not drawn");
    if (std::max(symbols, f.legend.size() - symbols) <
        std::max(f.legend_split, f.legend.size() - f.legend_split))
      f.legend_split = symbols;
  }

  // The page in bands, one per panel, top to bottom: laid out with equal
  // heights of their plots, the same left margin and one width.
  const double page_h = page.page_h_mm;
  std::vector<double> band(panels, page_h / static_cast<double>(panels));
  for (int pass = 0; pass < 3; ++pass) {
    double left = 0.0;
    for (std::size_t p = 0; p < panels; ++p) {
      figs[p].page_h_mm = band[p];
      Figure f = figs[p];
      lay_out_figure(f, opt.legend, true, ratio);
      left = std::max(left, f.top.x0);
    }
    // The margins of each band beyond its plot; the plots share the rest.
    double margins = 0.0;
    std::vector<double> own(panels);
    for (std::size_t p = 0; p < panels; ++p) {
      figs[p].min_left = left;
      Figure f = figs[p];
      lay_out_figure(f, opt.legend, true, ratio);
      own[p] = band[p] - (f.top.y1 - (f.residual_panel ? f.bottom.y0 : f.top.y0));
      margins += own[p];
    }
    const double plot = (page_h - margins) / static_cast<double>(panels);
    for (std::size_t p = 0; p < panels; ++p) band[p] = std::max(plot + own[p], 1.0);
  }
  double top = page_h;
  for (std::size_t p = 0; p < panels; ++p) {
    Figure& f = figs[p];
    f.page_h_mm = band[p];
    lay_out_figure(f, opt.legend, true, ratio);
    const std::string refused = figure_size_refusal(f, opt, true, ratio);
    if (!refused.empty()) throw FigureUsageError(refused);
    top -= band[p];
    shift(f, top);
  }

  draw_into_file(path, dev, page.page_w, page.page_h, [&] {
    for (const Figure& f : figs) draw(f);
  });
}

}  // namespace drelk::results

#include "results/general_figure.h"

#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "expr/expression_model.h"
#include "records/io.h"
#include "results/figure_options.h"
#include "results/figure_writer.h"

namespace drelk::results {

namespace {

// The colours of the figure (PLplot's map 0).
enum : PLINT { PAPER = 0, INK = 1, OBSERVED = 2, ADJUSTED = 3, FITTED = 4, JOIN = 5 };

void palette() {
  plscol0(PAPER, 255, 255, 255);
  plscol0(INK, 0, 0, 0);
  plscol0(OBSERVED, 0, 114, 178);
  plscol0(ADJUSTED, 230, 159, 0);
  plscol0(FITTED, 213, 94, 0);
  plscol0(JOIN, 150, 150, 150);
}

struct Span {
  double lo = INFINITY, hi = -INFINITY;
  void add(double v) {
    if (!std::isfinite(v)) return;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // 5 % of the span on each side; a span of 0 (or none) widened by 1.
  void pad() {
    if (!(lo <= hi)) lo = 0, hi = 1;
    const double s = hi - lo > 0 ? hi - lo : std::max(1.0, std::fabs(lo));
    lo -= 0.05 * s;
    hi += 0.05 * s;
  }
};

// Component k of observation i of one column or several.
double value(const std::vector<double>& one, const std::vector<std::vector<double>>& several,
             std::size_t i, std::size_t k) {
  if (several.empty()) return k == 0 && i < one.size() ? one[i] : NAN;
  return k < several.size() && i < several[k].size() ? several[k][i] : NAN;
}

// The standard deviation of component k of observation i: of the columns,
// or the root of the diagonal of its covariance matrix (d x d).
double sigma(const std::vector<double>& one, const std::vector<std::vector<double>>& several,
             const std::vector<std::vector<double>>& cov, std::size_t d, std::size_t i,
             std::size_t k) {
  if (i < cov.size() && cov[i].size() == d * d) return std::sqrt(cov[i][k * d + k]);
  return value(one, several, i, k);
}

std::string cut(const std::string& s, std::size_t n) {
  return s.size() <= n ? s : s.substr(0, n - 3) + "...";
}

}  // namespace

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

  // The model, to draw its curve at the fitted parameters.
  std::unique_ptr<solver::ModelFunction> model;
  {
    expr::ExpressionSpec spec;
    spec.exprs = q.model.exprs.empty() ? std::vector<std::string>{q.model.expr} : q.model.exprs;
    spec.names = q.model.names;
    spec.m = static_cast<int>(m);
    spec.q = static_cast<int>(nq);
    spec.implicit = q.model.implicit;
    std::string error;
    model = expr::make_expression_model(spec, error);
  }
  const bool curve = model != nullptr && m == 1 && (!q.model.implicit || nq == 1);
  const std::size_t panels = nq;
  const auto label = [](const std::vector<std::string>& v, std::size_t k, const char* letter,
                        std::size_t count) {
    if (k < v.size() && !v[k].empty()) return v[k];
    return count == 1 ? std::string(letter) : letter + std::to_string(k + 1);
  };

  draw_into_file(path, dev, 960, panels == 1 ? 720 : 420.0 * static_cast<double>(panels), [&] {
    palette();
    plssub(1, static_cast<PLINT>(panels));
    for (std::size_t p = 0; p < panels; ++p) {
      pladv(static_cast<PLINT>(p + 1));
      plschr(0, 0.9);
      // The window: the observations with their error bars, the adjusted
      // points.
      Span X, Y;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = value(q.x, q.x_columns, i, 0), y = value(q.y, q.y_columns, i, p);
        const double sx = sigma(q.sx, q.sx_columns, q.cov_x, m, i, 0);
        const double sy = sigma(q.sy, q.sy_columns, q.cov_y, nq, i, p);
        X.add(x);
        Y.add(y);
        if (std::isfinite(sx)) X.add(x - sx), X.add(x + sx);
        if (std::isfinite(sy)) Y.add(y - sy), Y.add(y + sy);
        X.add(r.adjusted_x[i * m]);
        Y.add(r.adjusted_y[i * nq + p]);
      }
      X.pad();
      Y.pad();
      plvpor(0.1, 0.95, 0.22, 0.84);
      plwind(X.lo, X.hi, Y.lo, Y.hi);
      plcol0(INK);
      plbox("bcnst", 0.0, 0, "bcnstv", 0.0, 0);
      const std::string xl = label(text.x_labels, 0, "X", m) + (m > 1 ? " (X1)" : "");
      const std::string yl = label(text.y_labels, p, "Y", nq);
      pllab(xl.c_str(), yl.c_str(), "");
      if (p == 0 && !text.title.empty()) plmtex("t", 2.6, 0.5, 0.5, cut(text.title, 70).c_str());
      const std::string e = q.model.exprs.empty() ? q.model.expr : q.model.exprs[p];
      const std::string form = q.model.implicit ? "0 = " + e + "  (x and y adjusted)"
                                                : yl + " = " + e;
      plmtex("t", 1.0, 0.0, 0.0, cut(form, 90).c_str());

      // The curve: y_r = f_r(X) sampled over the window, or the zero
      // contour of g over a grid of the panel.
      if (curve && !q.model.implicit) {
        constexpr int K = 400;
        std::vector<double> u(K), out(K * nq);
        for (int k = 0; k < K; ++k) u[k] = X.lo + (X.hi - X.lo) * k / (K - 1);
        model->values(r.params.data(), u.data(), K, out.data());
        plcol0(FITTED);
        plwidth(2.0);
        std::vector<PLFLT> px, py;
        const auto flush = [&] {
          if (px.size() >= 2) plline(static_cast<PLINT>(px.size()), px.data(), py.data());
          px.clear();
          py.clear();
        };
        const double far = 10 * (Y.hi - Y.lo);
        for (int k = 0; k < K; ++k) {
          const double v = out[static_cast<std::size_t>(k) * nq + p];
          if (!std::isfinite(v)) {
            flush();
            continue;
          }
          px.push_back(u[k]);
          py.push_back(std::clamp(v, Y.lo - far, Y.hi + far));
        }
        flush();
        plwidth(1.0);
      } else if (curve) {
        constexpr int G = 241;
        std::vector<double> u(2 * G * G), g(G * G);
        for (int a = 0; a < G; ++a)
          for (int b = 0; b < G; ++b) {
            u[2 * (a * G + b)] = X.lo + (X.hi - X.lo) * a / (G - 1);
            u[2 * (a * G + b) + 1] = Y.lo + (Y.hi - Y.lo) * b / (G - 1);
          }
        model->values(r.params.data(), u.data(), G * G, g.data());
        std::vector<PLFLT*> rows(G);
        for (int a = 0; a < G; ++a) rows[a] = &g[static_cast<std::size_t>(a) * G];
        // A grid point without a value is far from the contour.
        for (double& v : g)
          if (!std::isfinite(v)) v = 1e300;
        std::vector<PLFLT> xg(G), yg(G);
        for (int a = 0; a < G; ++a) {
          xg[a] = X.lo + (X.hi - X.lo) * a / (G - 1);
          yg[a] = Y.lo + (Y.hi - Y.lo) * a / (G - 1);
        }
        PLcGrid grid{xg.data(), yg.data(), nullptr, G, G, 0};
        const PLFLT level = 0.0;
        plcol0(FITTED);
        plwidth(2.0);
        plcont(rows.data(), G, G, 1, G, 1, G, &level, 1, pltr1, &grid);
        plwidth(1.0);
      }

      // The adjusted points joined to their observations, the error bars
      // and the observations.
      std::vector<PLFLT> ox(n), oy(n), ax(n), ay(n);
      for (std::size_t i = 0; i < n; ++i) {
        ox[i] = value(q.x, q.x_columns, i, 0);
        oy[i] = value(q.y, q.y_columns, i, p);
        ax[i] = r.adjusted_x[i * m];
        ay[i] = r.adjusted_y[i * nq + p];
      }
      plcol0(JOIN);
      for (std::size_t i = 0; i < n; ++i)
        if (std::isfinite(ax[i]) && std::isfinite(ay[i])) pljoin(ox[i], oy[i], ax[i], ay[i]);
      plcol0(OBSERVED);
      for (std::size_t i = 0; i < n; ++i) {
        const double sx = sigma(q.sx, q.sx_columns, q.cov_x, m, i, 0);
        const double sy = sigma(q.sy, q.sy_columns, q.cov_y, nq, i, p);
        if (std::isfinite(sx) && sx > 0) pljoin(ox[i] - sx, oy[i], ox[i] + sx, oy[i]);
        if (std::isfinite(sy) && sy > 0) pljoin(ox[i], oy[i] - sy, ox[i], oy[i] + sy);
      }
      plpoin(static_cast<PLINT>(n), ox.data(), oy.data(), 17);
      plcol0(ADJUSTED);
      plpoin(static_cast<PLINT>(n), ax.data(), ay.data(), 4);
      plcol0(INK);
      if (!curve)
        plmtex("b", 4.8, 0.0, 0.0,
               m > 1 ? "the adjusted points against X1 (the model is a function of several x)"
                     : "the adjusted points (g = 0 of several variables is not drawn)");
    }
  });
}

}  // namespace drelk::results

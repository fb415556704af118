// What a figure shows, gathered from a fit: the parameters' names from
// the user model, the page and text sizes, the legend's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "results/figure_scene.h"

namespace drelk::results {
namespace {

// A converged fit of slot 7 with two parameters, without observations.
struct NamedFit {
  Problem P;
  EngineState E;
  LineResults L;
  NamedFit() {
    P.NF = 7;
    P.NP = 2;
    P.A(1) = 2.5;
    P.A(2) = 0.75;
    P.SDA(1) = 0.02;
    P.SDA(2) = 0.0125;
    P.DOF = 10;
    P.IWT = 3;
    P.SIGX = 0.05;
    P.SIGY = 0.1;
  }
};

const char* names(const void*, int slot, int k) {
  if (slot != 7) return nullptr;
  return k == 1 ? "Vmax" : k == 2 ? "Km" : nullptr;
}

std::vector<std::string> legend_text(const Figure& f) {
  std::vector<std::string> out;
  for (const LegendRow& r : f.legend) out.push_back(r.text);
  return out;
}

TEST(FigureScene, TheLegendNamesTheParametersAsTheModelNamesThem) {
  NamedFit fit;
  fit.P.USERM.param_name = &names;
  const Figure f = gather(FitReport{FitEnd::Converged, fit.P, fit.E, fit.L, false}, RunInfo{}, "svg");
  const std::vector<std::string> rows = legend_text(f);
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Vmax = 2.5 ± 0.02"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Km = 0.75 ± 0.0125"), rows.end());
  // Without names: A1, A2.
  fit.P.USERM.param_name = nullptr;
  const std::vector<std::string> plain =
      legend_text(gather(FitReport{FitEnd::Converged, fit.P, fit.E, fit.L, false}, RunInfo{}, "svg"));
  EXPECT_NE(std::find(plain.begin(), plain.end(), "A1 = 2.5 ± 0.02"), plain.end());
  EXPECT_NE(std::find(plain.begin(), plain.end(), "weights: constant SDs, σx = 0.05, σy = 0.1"),
            plain.end());
}

TEST(FigureScene, PageAndTextSizes) {
  NamedFit fit;
  const FitReport r{FitEnd::Converged, fit.P, fit.E, fit.L, false};
  struct Case {
    const char* device;
    double w_in, h_in, scale;
    double page_w, page_h, pen, ch;  // ch in PLplot's millimetres
  };
  // The default page: 960 x 720 at 72 an inch, labels of 1.6 % of its
  // 254 mm and pens of 1; a 3.5 x 2.5 in page keeps labels of 2 mm with
  // pens of half a point, a 7 x 5 in page has labels of 1.6 % of its
  // 127 mm (PLplot counts a PNG of 300 pixels an inch as 300/72 larger).
  for (const Case& c : {Case{"svg", 0, 0, 1, 960, 720, 1, 0.016 * 254.0},
                        Case{"pdfcairo", 3.5, 2.5, 1, 252, 180, 0.5, 2.0},
                        Case{"pngcairo", 7, 5, 1.5, 2100, 1500, 127.0 / 150.0 * 300 / 72,
                             0.016 * 127.0 * 1.5 * 300 / 72}}) {
    RunInfo info;
    info.figure.width_in = c.w_in;
    info.figure.height_in = c.h_in;
    info.figure.font_scale = c.scale;
    const Figure f = gather(r, info, c.device);
    EXPECT_EQ(f.page_w, c.page_w) << c.device;
    EXPECT_EQ(f.page_h, c.page_h) << c.device;
    EXPECT_DOUBLE_EQ(f.pen, c.pen) << c.device;
    EXPECT_NEAR(f.ch, c.ch, 1e-9) << c.device;
    // The legend never leaves the page.
    EXPECT_GE(f.legend_box.x0, 0.0);
    EXPECT_LE(f.legend_box.x1, f.page_w_mm);
    EXPECT_GE(f.legend_box.y0, 0.0);
    EXPECT_LE(f.legend_box.y1, f.page_h_mm);
  }
}

TEST(FigureScene, APaperFigureNamesTheModelByItsNamesAndRoundsBySd) {
  // The same fit as drelk fit draws it (--stats short, the default, and
  // full; --digits sd): no slot, values rounded by their SDs.
  NamedFit fit;
  fit.P.USERM.param_name = &names;
  fit.P.S = 9.0;
  fit.P.SF = std::sqrt(0.9);
  RunInfo info;
  info.figure.stats = LegendStats::Short;
  info.figure.digits = LegendDigits::BySD;
  const FitReport r{FitEnd::Converged, fit.P, fit.E, fit.L, false};
  std::vector<std::string> rows = legend_text(gather(r, info, "svg"));
  for (const std::string& t : rows) EXPECT_EQ(t.find("user model, slot"), std::string::npos) << t;
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Vmax = 2.500 ± 0.020"), rows.end());
  // (0.0125 is a little above its decimal value as a double)
  EXPECT_NE(std::find(rows.begin(), rows.end(), "Km = 0.750 ± 0.013"), rows.end());
  info.figure.stats = LegendStats::Full;
  rows = legend_text(gather(r, info, "svg"));
  // P(chi2(10) >= 9) = exp(-4.5) (1 + 4.5 + 4.5^2/2 + 4.5^3/6 + 4.5^4/24)
  // = 0.532104...
  EXPECT_NE(std::find(rows.begin(), rows.end(), "S = 9,  DOF = 10,  SF = 0.949"), rows.end());
  EXPECT_NE(std::find(rows.begin(), rows.end(), "χ²/DOF = 0.9,  p = 0.53"), rows.end());
  info.figure.stats = LegendStats::None;
  rows = legend_text(gather(r, info, "svg"));
  for (const std::string& t : rows) EXPECT_TRUE(t.find(" = ") == std::string::npos || t[0] == 'y') << t;
}

TEST(FigureScene, LogarithmicTickLabels) {
  const Axis log{true};
  struct Case {
    double lo, hi;  // in values
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {38.0, 900.0, {"50", "100", "200", "500"}},
      {8.0, 63.0, {"8", "9", "10", "20", "30", "40", "50", "60"}},
      {0.002, 0.6, {"0.002", "0.005", "0.01", "0.02", "0.05", "0.1", "0.2", "0.5"}},
      {2e5, 3e6, {"2×10#u5#d", "5×10#u5#d", "10#u6#d", "2×10#u6#d"}},
      {1.0, 1e6, {}},  // six decades: PLplot's decades and minor ticks
  };
  for (const Case& c : cases) {
    Range r;
    r.lo = std::log10(c.lo);
    r.hi = std::log10(c.hi);
    std::vector<std::string> got;
    for (const TickLabel& t : log_tick_labels(r, log)) {
      got.push_back(t.text);
      // A label in decimals stands where its value is.
      if (t.text.find('#') == std::string::npos) {
        EXPECT_NEAR(t.at, std::log10(std::stod(t.text)), 1e-12) << t.text;
      }
    }
    EXPECT_EQ(got, c.labels) << c.lo;
  }
  EXPECT_TRUE(log_tick_labels(Range{}, log).empty());
  Range linear;
  linear.lo = 1.0;
  linear.hi = 2.0;
  EXPECT_TRUE(log_tick_labels(linear, Axis{}).empty());
}

TEST(FigureScene, APageTooSmallIsRefused) {
  NamedFit fit;
  const FitReport r{FitEnd::Converged, fit.P, fit.E, fit.L, false};
  RunInfo info;
  info.figure.width_in = 1.0;
  info.figure.height_in = 1.0;
  EXPECT_THROW(gather(r, info, "pngcairo"), FigureUsageError);
  info.figure.width_in = 3.5;
  info.figure.height_in = 2.6;
  EXPECT_NO_THROW(gather(r, info, "pngcairo"));
  info.figure.font_scale = 4.0;
  try {
    gather(r, info, "svg");
    ADD_FAILURE() << "not refused";
  } catch (const FigureUsageError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("--plot-size 3.5,2.6 with --font-scale 4: the page is too "
                                          "small for the figure at this text size", 0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace drelk::results

// What a figure shows, gathered from a fit: the parameters' names from
// the user model, the page and text sizes, the legend's place.
#include <gtest/gtest.h>

#include <algorithm>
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
  // pens of half a point (PLplot counts a PNG of 300 pixels an inch as
  // 300/72 larger).
  for (const Case& c : {Case{"svg", 0, 0, 1, 960, 720, 1, 0.016 * 254.0},
                        Case{"pdfcairo", 3.5, 2.5, 1, 252, 180, 0.5, 2.0},
                        Case{"pngcairo", 3.5, 2.5, 1.5, 1050, 750, 0.5 * 300 / 72,
                             3.0 * 300 / 72}}) {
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

}  // namespace
}  // namespace drelk::results

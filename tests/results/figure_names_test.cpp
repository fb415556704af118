// The file names of the figures of a run and the device their extension
// chooses.
#include <gtest/gtest.h>

#include "results/figure_writer.h"

namespace drelk::results {
namespace {

TEST(FigureNames, LaterFiguresNumberedBeforeTheExtension) {
  struct Case {
    const char* base;
    int k;
    const char* want;
  };
  for (const Case& c : {Case{"fit.svg", 1, "fit.svg"}, Case{"fit.svg", 2, "fit-2.svg"},
                        Case{"fit.svg", 12, "fit-12.svg"}, Case{"out/run.1/fit.png", 3,
                                                                "out/run.1/fit-3.png"},
                        Case{"a.b/fit", 2, "a.b/fit-2"}, Case{".svg", 2, ".svg-2"},
                        Case{"dir/.svg", 2, "dir/.svg-2"}}) {
    EXPECT_EQ(figure_path(c.base, c.k), c.want) << c.base << " " << c.k;
  }
}

TEST(FigureNames, TheExtensionChoosesTheCairoDriver) {
  EXPECT_EQ(figure_device("fit.svg"), "svg");  // PLplot's own driver: text stays text
  EXPECT_EQ(figure_device("fit.PNG"), "pngcairo");
  EXPECT_EQ(figure_device("x/fit.pdf"), "pdfcairo");
  EXPECT_EQ(figure_device("fit.jpg"), "");
  EXPECT_EQ(figure_device("fit"), "");
}

}  // namespace
}  // namespace drelk::results

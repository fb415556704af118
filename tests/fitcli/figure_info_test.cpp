// The figure's part of drelk fit: axis labels named after the columns,
// the figure flags read as the program's command line reads them, and the
// points a logarithmic axis cannot show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/options.h"
#include "fitcli/fit_command.h"

namespace drelk::fitcli {
namespace {

DataTable table(bool header) {
  DataTable t;
  t.file = "d.csv";
  t.columns = 2;
  if (header) t.names = {"conc", "rate"};
  t.values = {{0.5, 0.0, 2.0}, {1.0, 2.0, 3.0}};
  t.lines = {2, 3, 5};
  return t;
}

FitCommand command(const std::vector<std::string>& more) {
  std::vector<std::string> a{"d.csv", "--x", "1", "--y", "2", "--weights", "none",
                             "--model", "line"};
  a.insert(a.end(), more.begin(), more.end());
  return parse_fit_command(a);
}

TEST(FigureInfo, AxesNamedAfterTheColumns) {
  results::RunInfo info;
  EXPECT_EQ(figure_info(command({}), table(true), read_figure_flags, info), "");
  EXPECT_EQ(info.xlabel, "conc");
  EXPECT_EQ(info.ylabel, "rate");
  results::RunInfo ln;
  EXPECT_EQ(figure_info(command({"--ln-y"}), table(true), read_figure_flags, ln), "");
  EXPECT_EQ(ln.ylabel, "ln rate");
  // Without a header the figure keeps its own "x" and "y".
  results::RunInfo plain;
  EXPECT_EQ(figure_info(command({}), table(false), read_figure_flags, plain), "");
  EXPECT_EQ(plain.xlabel, "");
  EXPECT_EQ(plain.ylabel, "");
}

TEST(FigureInfo, FlagsAsTheCommandLineReadsThem) {
  results::RunInfo info;
  EXPECT_EQ(figure_info(command({"--plot", "f.svg", "--ylabel", "v (mM/min)", "--band=none",
                                 "--log-y", "--plot-size", "6,4"}),
                        table(true), read_figure_flags, info),
            "");
  EXPECT_EQ(info.xlabel, "conc");
  EXPECT_EQ(info.ylabel, "v (mM/min)");
  EXPECT_EQ(info.figure.band, results::BandKind::None);
  EXPECT_TRUE(info.figure.log_y);
  EXPECT_FALSE(info.figure.log_x);
  EXPECT_EQ(info.figure.width_in, 6.0);

  struct Case {
    std::vector<std::string> flags;
    const char* error;
  };
  const Case cases[] = {
      {{"--xlabel", "S"}, "--xlabel changes the figures of --plot; give --plot FILE too"},
      {{"--plot", "f.svg", "--band", "wide"},
       "--band needs none, confidence or prediction, not 'wide'"},
      // The second row's x is 0, on line 3 of the file.
      {{"--plot", "f.svg", "--log-x"},
       "d.csv, line 3, column 1 (conc): 0 is not positive (--log-x: a logarithmic x axis)"},
  };
  for (const Case& c : cases) {
    results::RunInfo i;
    EXPECT_EQ(figure_info(command(c.flags), table(true), read_figure_flags, i), c.error);
  }
  // Without the program's parser the figure flags cannot be read.
  results::RunInfo none;
  EXPECT_NE(figure_info(command({"--plot", "f.svg", "--log-y"}), table(true), {}, none), "");
}

}  // namespace
}  // namespace drelk::fitcli

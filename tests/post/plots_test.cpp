// Residual plots: the plot menu, the header records and the grid.
#include <cmath>
#include <limits>

#include "post_fixture.h"

namespace drelk::posttest {
namespace {

// A grid with the frame rows, the edge colons and optional zero lines;
// points are then set by row and column.
struct Grid {
  // Always 22 rows of 44 characters; index 0 is the top row, which holds the largest y.
  std::vector<std::string> rows;
  // Zero for either argument means no such line. Rows and columns count from 1, as in the plots.
  explicit Grid(int zero_row = 0, int bar_col = 0) {
    for (int r = 1; r <= 22; ++r) {
      std::string line;
      // The zero line is tested first because it replaces a frame row: with zero_row = 22 the
      // bottom row is dashes, not dots.
      if (r == zero_row) {
        line = std::string(44, '-');
      } else if (r == 1 || r == 22) {
        line = std::string(44, '.');
      } else {
        line = ":" + std::string(42, ' ') + ":";
        // The bar is drawn only in rows that are neither frame nor zero line. In column 1 or 44 it
        // replaces the edge colon.
        if (bar_col >= 1 && bar_col <= 44) line[static_cast<std::size_t>(bar_col - 1)] = '|';
      }
      rows.push_back(line);
    }
  }
  // Overwrites whatever is there, so points must be set after the frame, bar and zero line have
  // been built. The caller keeps row within 1 to 22 and col within 1 to 44.
  void set(int row, int col, char c) {
    rows[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)] = c;
  }
  // Each row as a free-form record: one blank, then the characters.
  std::vector<std::string> records() const {
    std::vector<std::string> r;
    for (const std::string& s : rows) r.push_back(" " + s);
    return r;
  }
};

ObsArray values(const std::vector<double>& v) {
  ObsArray a;
  for (std::size_t k = 0; k < v.size(); ++k) a(static_cast<int>(k) + 1) = v[k];
  return a;
}

// Returns only the text of the grid. RPSCAL has to run first: it prints the header and computes
// the minimum, scale and range that RPDRAW needs; the header is then cut off by its length.
std::string draw(const std::vector<double>& x, const std::vector<double>& y) {
  Session s;
  const ObsArray XV = values(x), YV = values(y);
  double XMIN, XMAX, YMIN, YMAX, XSCL, YRNG;
  RPSCAL(*s.io, static_cast<int>(x.size()), XV, YV, 1, XMIN, XMAX, YMIN, YMAX, XSCL, YRNG);
  const std::string header = s.console();
  RPDRAW(*s.io, static_cast<int>(x.size()), XV, YV, XMIN, XSCL, YRNG, YMAX, 1);
  return s.console().substr(header.size());
}

// The x values 0 to 43 match the 44 columns and the y values 0 to 21 the 22 rows, so no rounding
// is involved and an error of one row or column is visible.
TEST(Plot, ValuesMapOneByOneToColumnsAndRows) {
  std::vector<double> x, y;
  for (int i = 0; i < 44; ++i) {
    x.push_back(i);
    y.push_back(i % 22);
  }
  // 0 is the smallest value in both directions: dashes on row 22, bar in
  // column 1. Value v lies in column v + 1 and row 22 - (v mod 22).
  Grid g(22, 1);
  for (int i = 0; i < 44; ++i) g.set(22 - i % 22, i + 1, '*');
  EXPECT_EQ(draw(x, y), con(g.records(), false));
}

TEST(Plot, NoZeroLinesWhenZeroIsOutsideTheRanges) {
  Grid g;
  g.set(22, 1, '*');   // (10, 1)
  g.set(1, 44, '*');   // (20, 2)
  EXPECT_EQ(draw({10, 20}, {1, 2}), con(g.records(), false));
}

// Zero lies just outside the x range, but its scaled position is 1 - 43 * 0.001/9.999, about
// 0.996, which rounds to column 1. In y, zero lies a whole range below the minimum of 1, so no
// dashes appear.
TEST(Plot, BarInColumnOneForSmallPositiveMinimum) {
  Grid g(0, 1);
  g.set(22, 1, '*');
  g.set(1, 44, '*');
  EXPECT_EQ(draw({0.001, 10}, {1, 2}), con(g.records(), false));
}

// The mark does not tell how many points share a cell: two and three both give O. The single point
// (20, 10) lies in column 20 + 1 = 21 and row 22 - 10 = 12.
TEST(Plot, OverlapsShowO) {
  // Two points at (0, 0), three at (43, 21), one at (20, 10).
  Grid g(22, 1);
  g.set(22, 1, 'O');
  g.set(1, 44, 'O');
  g.set(12, 21, '*');
  EXPECT_EQ(draw({0, 0, 43, 43, 43, 20}, {0, 0, 21, 21, 21, 10}), con(g.records(), false));
}

TEST(Plot, HeaderRecords) {
  Session s;
  const ObsArray XV = values({-1.5, 250}), YV = values({0.125, -3});
  double XMIN, XMAX, YMIN, YMAX, XSCL, YRNG;
  RPSCAL(*s.io, 2, XV, YV, 3, XMIN, XMAX, YMIN, YMAX, XSCL, YRNG);
  EXPECT_EQ(XMIN, -1.5);
  EXPECT_EQ(XMAX, 250.0);
  EXPECT_EQ(YMIN, -3.0);
  EXPECT_EQ(YMAX, 0.125);
  // The scale is the reciprocal of the x range, 250 + 1.5 = 251.5. It comes from a division and is
  // compared with a small tolerance, while the extremes are copies of input values and must match
  // exactly.
  EXPECT_DOUBLE_EQ(XSCL, 1.0 / 251.5);
  EXPECT_EQ(YRNG, 3.125);
  // 3.125 / 251.5 = 1.2425E-02
  EXPECT_EQ(s.console(), con({"   *** RESIDUAL PLOT CHOICE NO.  3 ***",
                              "   * * * * * * :    X,Y POINTS",
                              "   O O O O O O :    X, OVERLAPPING Y VALUES",
                              "   XMIN=-1.50D+00   XMAX= 2.50D+02",
                              "   YMIN=-3.00D+00   YMAX= 1.25D-01",
                              "   YRANGE/XRANGE= 1.24D-02"}));
  // Choice number 3 is positive, which means output on the screen only.
  EXPECT_FALSE(s.exists("DRKOUTR"));
}

// All values equal in one direction: the points go to the middle column
// 22 or the middle row 11; the zero line there only when the value is 0.
struct FlatCase {
  const char* name;
  std::vector<double> x, y;
  std::string ratio;  // the YRANGE/XRANGE record
  Grid grid;
};

class FlatPlot : public ::testing::TestWithParam<FlatCase> {};

TEST_P(FlatPlot, DrawsInTheMiddle) {
  const FlatCase& c = GetParam();
  Session s;
  const ObsArray XV = values(c.x), YV = values(c.y);
  const int N = static_cast<int>(c.x.size());
  double XMIN, XMAX, YMIN, YMAX, XSCL, YRNG;
  RPSCAL(*s.io, N, XV, YV, 1, XMIN, XMAX, YMIN, YMAX, XSCL, YRNG);
  const std::string header = s.console();
  // On the console a record follows a line end and loses its first character, so the expected tail
  // is built in the same way. As the last header record, the ratio must end the header text.
  const std::string tail = "\r\n" + c.ratio.substr(1);
  ASSERT_GE(header.size(), tail.size());
  EXPECT_EQ(header.substr(header.size() - tail.size()), tail);
  RPDRAW(*s.io, N, XV, YV, XMIN, XSCL, YRNG, YMAX, 1);
  EXPECT_EQ(s.console().substr(header.size()), con(c.grid.records(), false));
}

// Each point is row, column and character; the character is held as an int so that one array type
// can carry all three.
Grid flat_grid(int zero_row, int bar_col, std::vector<std::array<int, 3>> pts) {
  Grid g(zero_row, bar_col);
  for (const auto& p : pts) g.set(p[0], p[1], static_cast<char>(p[2]));
  return g;
}

// The ratios follow floating-point division: 0/0 gives NaN, 21/0 and 1/0 give Infinity, and 0/43
// gives 0. Two equal points share a cell and show O. XEqual has its zero line in row 22 because
// only y contains 0, whereas XEqualZero has only the bar, in column 22.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatPlot,
    ::testing::Values(
        FlatCase{"AllEqual", {5, 5}, {3, 3}, "   YRANGE/XRANGE=      NaN",
                 flat_grid(0, 0, {{11, 22, 'O'}})},
        FlatCase{"XEqual", {5, 5}, {0, 21}, "   YRANGE/XRANGE= Infinity",
                 flat_grid(22, 0, {{22, 22, '*'}, {1, 22, '*'}})},
        FlatCase{"YEqualZero", {0, 43}, {0, 0}, "   YRANGE/XRANGE= 0.00D+00",
                 flat_grid(11, 1, {{11, 1, '*'}, {11, 44, '*'}})},
        FlatCase{"XEqualZero", {0, 0}, {1, 2}, "   YRANGE/XRANGE= Infinity",
                 flat_grid(0, 22, {{22, 22, '*'}, {1, 22, '*'}})}),
    [](const ::testing::TestParamInfo<FlatCase>& i) { return std::string(i.param.name); });

TEST(Plot, NonFiniteAndHugeValuesAreNotDrawnOutsideTheGrid) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The x range overflows (no finite scale): all finite x in column 1.
  const std::string out =
      draw({-1e308, 1e308, 0, nan, inf, 1}, {0, 21, nan, 5, 5, -inf});
  // Removes the line end in front of the first record, which would otherwise count as an empty
  // row. Only the shape is checked here: 22 rows, each of 44 characters.
  const std::vector<std::string> rows = records_of(out.substr(2));
  ASSERT_EQ(rows.size(), 22u);
  for (const std::string& r : rows) EXPECT_EQ(r.size(), 44u);
  // A NaN first value leaves the ranges NaN: the finite points go to the
  // middle, the NaN point nowhere.
  Grid g;
  // Both finite points, (1, 1) and (2, 2), fall on the middle cell and therefore show as O.
  g.set(11, 22, 'O');
  EXPECT_EQ(draw({nan, 1, 2}, {nan, 1, 2}), con(g.records(), false));
}

const std::vector<std::string> PLOT_MENU = {
    "   PRODUCE VARIOUS RESIDUAL ROUGH PLOTS",
    "   USE POSITIVE VALUES FOR SCREEN-ONLY PLOTTING",
    "   * USE NEG. VALUES FOR SCREEN AND FILE (DRKOUTR) OUTPUT * ",
    "   DEPENDING ON WEIGHTING CHOICES, NOT ALL PLOT CHOICES BELOW",
    "             ARE ALWAYS OPERATIVE",
    "",
    "     1:  X-RESIDUALS (RX) VS X",
    "     2:  Y-RESIDUALS (RY) VS YCALC",
    "     3:  Y-RESIDUALS VS X-RESIDUALS",
    "     4:  WEIGHTED X-RESIDUALS (FNX) VS X",
    "     5:  WEIGHTED Y-RESIDUALS (FNY) VS YCALC",
    "     6:  WEIGHTED Y-RESIDUALS VS WEIGHTED X-RESIDUALS",
    "     7:  WEIGHTED COMPOSITE RESIDUALS VS X",
    "     8:  RETURN TO MENU 5",
    "",
};

// Unit sigmas, x = 0..3, residuals set by hand.
void plotted(Problem& P) {
  line_problem(P, {0, 1, 2, 3}, {0, 1, 2, 3}, 0.0, 1.0);
  P.IWT = 3;
  for (int I = 1; I <= 4; ++I) {
    P.RX(I) = 0.1 * I;
    P.RY(I) = -0.1 * I;
    P.FNX(I) = 0.2 * I;
    P.FNY(I) = -0.2 * I;
    // Alternates -1, 1, -1, 1, so that neighbouring points of the composite plot lie on opposite
    // edges of the grid.
    P.DI(I) = (I % 2 == 0) ? 1.0 : -1.0;
  }
}

// The title is printed after each answer, before the choice is acted on, so it is expected even
// when no plot follows.
std::vector<std::string> menu_then_title() {
  std::vector<std::string> r = PLOT_MENU;
  r.push_back(READ);
  r.push_back("");
  r.push_back("  " + pad78("POST-FIT TEST DATA"));
  return r;
}

TEST(PlotMenu, EightReturnsAfterTheTitle) {
  Session s("8\n");
  Problem P;
  EngineState E;
  LineResults L;
  plotted(P);
  EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::Menu5);
  EXPECT_EQ(s.console(), con(menu_then_title()));
  EXPECT_FALSE(s.exists("DRKOUTR"));
  EXPECT_FALSE(s.exists("DRKOUTC")) << "plot choices are not logged";
}

// The sign only selects file output, and the magnitude selects the action: -8 still returns to
// menu 5, but the plot file has already been opened and given its title.
TEST(PlotMenu, MinusEightOpensThePlotFileWithTheTitle) {
  Session s("-8\n");
  Problem P;
  EngineState E;
  LineResults L;
  plotted(P);
  EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::Menu5);
  EXPECT_EQ(s.console(), con(menu_then_title()));
  EXPECT_EQ(s.file("DRKOUTR"), fil({"", "  " + pad78("POST-FIT TEST DATA")}));
}

// With equal x and y sigmas, the screen sets ISAMEW and choices 4 to 6 draw nothing. The session
// holds no blank line for a pause, and the exact console text shows that none is requested.
TEST(PlotMenu, SameWeightingSkipsTheWeightedPlots) {
  for (const char* answer : {"4\n", "5\n", "6\n"}) {
    Session s(answer);
    Problem P;
    EngineState E;
    LineResults L;
    plotted(P);
    EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::PlotMenu);
    EXPECT_EQ(P.ISAMEW, 1);
    EXPECT_EQ(s.console(), con(menu_then_title())) << answer;
  }
}

TEST(PlotMenu, GeneralWeightingKeepsItsSameWeightFlag) {
  Session s("4\n\n");
  Problem P;
  EngineState E;
  LineResults L;
  plotted(P);
  P.IWT = 5;
  // For IWT = 5 the flag must not be derived again from the sigmas: they are equal here, which
  // would set it to 1 and suppress plot 4.
  P.ISAMEW = 0;  // PX differed from PY, although the sigmas sum alike
  EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::PlotMenu);
  EXPECT_EQ(P.ISAMEW, 0);
  EXPECT_NE(s.console().find("*** RESIDUAL PLOT CHOICE NO.  4 ***"), std::string::npos);
}

// The listed choices are the ones that use x residuals. The y sigmas stay at 1, so IYNEG remains 0
// and only the x side is treated as negligible.
TEST(PlotMenu, NegligibleXSigmasSkipTheXPlots) {
  for (const char* answer : {"1\n", "3\n", "4\n", "6\n"}) {
    Session s(answer);
    Problem P;
    EngineState E;
    LineResults L;
    plotted(P);
    for (int I = 1; I <= 4; ++I) P.SIGXI(I) = 2e-10;  // sum 8e-10
    EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::PlotMenu);
    EXPECT_EQ(P.IXNEG, 1);
    EXPECT_EQ(P.IYNEG, 0);
    EXPECT_EQ(s.console(), con(menu_then_title())) << answer;
  }
}

// Choice -7 (DI against x) after the plot: the file has the title, the
// header with the negative number and the rows; the console also the
// empty record and the pause prompt.
TEST(PlotMenu, NegativeChoiceWritesThePlotFile) {
  Session s("-7\n\n");
  Problem P;
  EngineState E;
  LineResults L;
  plotted(P);
  EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::PlotMenu);
  // x = 0, 1, 2, 3 in columns 1, 15, 30, 44; DI = -1, 1 in rows 22, 1; y = 0
  // in row 12.
  Grid g(12, 1);
  // Three intervals cover 43 columns: x = 1 gives 1 + 43/3 = 15.33, column 15, and x = 2 gives
  // 29.67, column 30. The zero line lies at 1 + 21 * 1/2 = 11.5, rounded to row 12.
  g.set(22, 1, '*');
  g.set(1, 15, '*');
  g.set(22, 30, '*');
  g.set(1, 44, '*');
  std::vector<std::string> plot = {
      "   *** RESIDUAL PLOT CHOICE NO. -7 ***",
      "   * * * * * * :    X,Y POINTS",
      "   O O O O O O :    X, OVERLAPPING Y VALUES",
      "   XMIN= 0.00D+00   XMAX= 3.00D+00",
      "   YMIN=-1.00D+00   YMAX= 1.00D+00",
      "   YRANGE/XRANGE= 6.67D-01",
  };
  const std::vector<std::string> rows = g.records();
  plot.insert(plot.end(), rows.begin(), rows.end());
  std::vector<std::string> file = {"", "  " + pad78("POST-FIT TEST DATA")};
  file.insert(file.end(), plot.begin(), plot.end());
  EXPECT_EQ(s.file("DRKOUTR"), fil(file));

  std::vector<std::string> screen = menu_then_title();
  screen.insert(screen.end(), plot.begin(), plot.end());
  screen.push_back("");
  const std::string c = s.console();
  const std::string want = con(screen);
  ASSERT_GE(c.size(), want.size());
  EXPECT_EQ(c.substr(0, want.size()), want);
  // The search starts behind the compared part, so the prompt must come after the complete plot.
  EXPECT_NE(c.find("Pause - Please enter a blank line (to continue) or a DOS command.",
                   want.size()),
            std::string::npos);
}

// Numbers outside the menu draw plot 1, but the header shows the number as entered. The number
// field has three places, so -2147483648 becomes asterisks; its magnitude does not fit a 32-bit
// int either.
TEST(PlotMenu, OtherChoicesDrawPlotOne) {
  for (const auto& [answer, header] :
       std::vector<std::pair<std::string, std::string>>{
           {"12\n\n", "*** RESIDUAL PLOT CHOICE NO. 12 ***"},
           {"0\n\n", "*** RESIDUAL PLOT CHOICE NO.  0 ***"},
           {"-2147483648\n\n", "*** RESIDUAL PLOT CHOICE NO.*** ***"}}) {
    Session s(answer);
    Problem P;
    EngineState E;
    LineResults L;
    plotted(P);
    EXPECT_EQ(post_step(Screen::PlotMenu, P, *s.io, E, L), Screen::PlotMenu);
    const std::string c = s.console();
    // The top row ends in a star directly after a dot: RX(4) = 0.4 at x = 3 is the maximum in both
    // directions, hence row 1, column 44.
    EXPECT_NE(c.find(header), std::string::npos) << answer;
    // RX = 0.1 .. 0.4 against x = 0 .. 3: the largest point top right.
    EXPECT_NE(c.find(".*\r\n"), std::string::npos) << answer;
  }
}

}  // namespace
}  // namespace drelk::posttest

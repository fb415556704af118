// Menu 5: its choices, the residual tables of DRKOUTT and the orderly end.
#include "post_fixture.h"

namespace drelk::posttest {
namespace {

// The expected records are kept apart from the prompt, so that tests can append READ and whatever
// a choice prints after it.
const std::vector<std::string> MENU5 = {
    "   MENU #5: AFTER-FIT CHOICES",
    "     1:  RETURN TO MENU #1: DEFAULT CHOICES",
    "     2:  RETURN TO MENU #2: INPUT CHOICES",
    "     3:  RETURN TO MENU #3: WEIGHT CHOICES",
    "",
    "     4:  PLOT RESIDUALS ON SCREEN AND IN DRKOUTR; RTRN TO MENU",
    "     5:  SHOW RESIDUAL-RELATED QUANTITIES; RETURN TO MENU",
    "     6:  MAKE OR ADD TO RESIDUALS FILE(DRKOUTT); RETURN TO MENU",
    "     7:  MAKE OR ADD TO OUTPUT FILE (DRKOUTF); RETURN TO MENU",
    "     8:  EXIT FROM PROGRAM",
    "",
};

struct ChoiceCase {
  const char* answer;
  Screen next;
};

class Menu5Choice : public ::testing::TestWithParam<ChoiceCase> {};

// The session feeds the answer as console input. INODEM starts at 1 so that the reset to 0 is
// visible, and the whole console is compared, so a choice that leads to another screen may print
// nothing after the prompt.
TEST_P(Menu5Choice, LeadsToItsScreen) {
  Session s(GetParam().answer);
  Problem P;
  EngineState E;
  LineResults L;
  P.INODEM = 1;
  EXPECT_EQ(post_step(Screen::Menu5, P, *s.io, E, L), GetParam().next);
  EXPECT_EQ(P.INODEM, 0);
  EXPECT_EQ(s.console(), [] {
    std::vector<std::string> r = MENU5;
    r.push_back(READ);
    return con(r);
  }());
  EXPECT_FALSE(s.exists("DRKOUTC")) << "menu 5 answers are not logged";
}

// Answers outside 1 to 8, here 9, 0 and -5, lead to menu 1 instead of asking again. Choices 5, 6
// and 8 do work of their own and are tested separately below.
INSTANTIATE_TEST_SUITE_P(Answers, Menu5Choice,
                         ::testing::Values(ChoiceCase{"1\n", Screen::Menu1},
                                           ChoiceCase{"2\n", Screen::Menu2},
                                           ChoiceCase{"3\n", Screen::Menu3Entry},
                                           ChoiceCase{"4\n", Screen::PlotMenu},
                                           ChoiceCase{"9\n", Screen::Menu1},
                                           ChoiceCase{"0\n", Screen::Menu1},
                                           ChoiceCase{"-5\n", Screen::Menu1}));

// Choice 5 is taken on a default Problem, with no fit before it. The block must still come out
// complete, with zeros for the means, S and SF, and with no figures under the entropy heading.
TEST(Menu5, ChoiceFiveShowsTheQuantitiesAndComesBack) {
  Session s("5\n");
  Problem P;
  EngineState E;
  LineResults L;
  EXPECT_EQ(post_step(Screen::Menu5, P, *s.io, E, L), Screen::Menu5);
  std::vector<std::string> r = MENU5;
  r.push_back(READ);
  const std::vector<std::string> block = {
      "          MEANS OF UNWEIGHTED X AND Y RESIDUALS",
      "               0.0000E+00     0.0000E+00",
      "",
      "          MEANS OF WEIGHTED X,Y, AND COMPOSITE RESIDUALS",
      "               0.0000E+00     0.0000E+00     0.0000E+00",
      "",
      "",
      "     NEGATIVE ENTROPY MEASURES FOR WEIGHTED, SQUARED   RESIDUALS",
      "",
      "     WEIGHTED SUM OF SQUARES, S =    0.0000000E+00",
      "",
      "     STDEV OF X PART =  0.000E+00     STDEV OF Y PART =  0.000E+00",
      "",
      "     STANDARD DEVIATION OF FIT, SF =   0.00000E+00",
      "",
  };
  r.insert(r.end(), block.begin(), block.end());
  EXPECT_EQ(s.console(), con(r));
}

// Two observations after a fit with constant sigmas 0.5 and 1.
void two_point_fit(Problem& P) {
  line_problem(P, {1, 2}, {3, 5}, 1.0, 2.0);
  P.IWT = 3;
  P.ISOL = 3;
  P.SIGX = 0.5;
  P.SIGY = 1.0;
  for (int I = 1; I <= 2; ++I) {
    P.SIGXI(I) = 0.5;
    P.SIGYI(I) = 1.0;
  }
  P.XA(1) = 1.5;
  P.XA(2) = 2.5;
  // Differs from the y = 5 given to line_problem. The expected table shows -4 in the y column,
  // which proves that the column is printed from YIN.
  P.YIN(2) = -4.0;
  P.YCALC(1) = 3.0;
  P.YCALC(2) = 4.0;
  // The first point is consistent: RX = x - X = 1 - 1.5 = -0.5, and FNX = RX/SX = -0.5/0.5 = -1.
  P.RX(1) = -0.5;
  P.RX(2) = -0.5;
  P.RY(1) = 0.0;
  P.RY(2) = 1.0;
  P.FNX(1) = -1.0;
  P.FNX(2) = -1.0;
  P.FNY(1) = 0.0;
  P.FNY(2) = 1.0;
  // SI(2) = 2 is deliberately not the square of DI(2) = 1.25, which would be 1.5625. The tables
  // must print the stored arrays and not recompute one from the other, whatever the legend says
  // about SI.
  P.SI(1) = 1.0;
  P.SI(2) = 2.0;
  P.DI(1) = -1.0;
  P.DI(2) = 1.25;
}

// Serves twice: as part of the expected block, and through its first record as the mark where the
// records that depend on the weighting end.
const char* const LEGEND[] = {
    "   TABLES OF X-WEIGHTS:SX; X-DATA:x; X-ADJ:X; AND",
    "             COMPOSITE WEIGHTED RESIDUALS:DI",
    "   TABLES OF Y-WEIGHTS:SY; Y-DATA:y; Y-ADJ:Y; AND SQUARED",
    "             WEIGHTED RESIDUALS: SI = DI*DI",
    "   TABLES OF X-RESIDUALS:RX; Y-RESIDUALS:RY; WEIGHTED",
    "             X-RESIDUALS:FNX; AND WEIGHTED Y-RESIDUALS:FNY",
    "",
};

// The block as written for IWT = 3, the weighting that adds the SIGX and SIGY record. It begins
// with an empty record and the padded title, so blocks appended to one file stay separated.
std::vector<std::string> two_point_tables() {
  std::vector<std::string> r = {
      "",
      "  " + pad78("POST-FIT TEST DATA"),
      "  MENU 3:  WEIGHTING CHOICE =  3",
      "  MENU 4:  SOLUTION CHOICE =  3",
      "  MENU 4:  SIGX =    5.0000E-01     SIGY =    1.0000E+00",
  };
  r.insert(r.end(), std::begin(LEGEND), std::end(LEGEND));
  // The columns come from SIGXI, the x data, XA and DI; then SIGYI, YIN, YCALC and SI; then RX,
  // RY, FNX and FNY. Most values differ within a row, so exchanged columns would show up.
  const std::vector<std::string> tables = {
      "     I        SX             x              X            DI",
      "",
      "     1    5.00000E-01    1.00000E+00    1.50000E+00   -1.00000E+00",
      "     2    5.00000E-01    2.00000E+00    2.50000E+00    1.25000E+00",
      "",
      "     I        SY             y              Y            SI",
      "",
      "     1    1.00000E+00    3.00000E+00    3.00000E+00    1.00000E+00",
      "     2    1.00000E+00   -4.00000E+00    4.00000E+00    2.00000E+00",
      "",
      "     I        RX             RY              FNX            FNY",
      "",
      "     1   -5.00000E-01    0.00000E+00   -1.00000E+00    0.00000E+00",
      "     2   -5.00000E-01    1.00000E+00   -1.00000E+00    1.00000E+00",
  };
  r.insert(r.end(), tables.begin(), tables.end());
  return r;
}

// Each call of post_step takes one answer. The second block must be appended with its own title
// and legend, and the first must remain unchanged in front of it.
TEST(Menu5, ChoiceSixTwiceWritesTwoIdenticalBlocks) {
  Session s("6\n6\n");
  Problem P;
  EngineState E;
  LineResults L;
  two_point_fit(P);
  EXPECT_EQ(post_step(Screen::Menu5, P, *s.io, E, L), Screen::Menu5);
  EXPECT_EQ(s.file("DRKOUTT"), fil(two_point_tables()));
  EXPECT_EQ(post_step(Screen::Menu5, P, *s.io, E, L), Screen::Menu5);
  EXPECT_EQ(s.file("DRKOUTT"), fil(two_point_tables()) + fil(two_point_tables()));
}

// The records between the title and the legend for each weighting choice.
struct WeightingCase {
  int IWT;
  std::vector<std::string> records;
};

class TableWeighting : public ::testing::TestWithParam<WeightingCase> {};

TEST_P(TableWeighting, RecordsBeforeTheLegend) {
  Session s;
  Problem P;
  two_point_fit(P);
  P.IWT = GetParam().IWT;
  // These six values are set for each case, but only IWT = 5 may print them; the other cases would
  // fail if they appeared.
  P.UX = 0.25;
  P.UY = -0.5;
  P.PX = 1.0;
  P.XIX = 0.0;
  P.PY = 2.0;
  P.XIY = 1.5;
  // Calls the block writer directly, without the menu, so the session needs no answers.
  residual_table_block(P, *s.io);
  const std::vector<std::string> recs = records_of(s.file("DRKOUTT"));
  ASSERT_GE(recs.size(), 3u);
  std::vector<std::string> between;
  // Records 0 and 1 are the empty record and the title, so collection starts at 2. It stops at the
  // first legend record or at the end of the file.
  for (std::size_t k = 2; k < recs.size() && recs[k] != LEGEND[0]; ++k) between.push_back(recs[k]);
  EXPECT_EQ(between, GetParam().records);
}

// The solution choice appears for IWT = 4, as it does for 3 in the full block above, but not for 2
// or 5. IWT = 5 prints its parameters instead.
INSTANTIATE_TEST_SUITE_P(
    Choices, TableWeighting,
    ::testing::Values(
        WeightingCase{2, {"  MENU 3:  WEIGHTING CHOICE =  2"}},
        WeightingCase{4, {"  MENU 3:  WEIGHTING CHOICE =  4", "  MENU 4:  SOLUTION CHOICE =  3"}},
        WeightingCase{5,
                      {"  MENU 3:  WEIGHTING CHOICE =  5",
                       "   UX =   2.500E-01    UY =  -5.000E-01",
                       "  PX =   1.000E+00  XIX =   0.000E+00  PY =   2.000E+00  XIY =   1.500E+00"}}));

TEST(Menu5, OneObservationTablesHaveOneRowEach) {
  Session s;
  Problem P;
  two_point_fit(P);
  // The arrays still hold the second observation, so the tables must be limited by N and not by
  // what is stored.
  P.N = 1;
  residual_table_block(P, *s.io);
  const std::vector<std::string> recs = records_of(s.file("DRKOUTT"));
  int rows = 0;
  for (const std::string& r : recs) {
    // rfind with position 0 tests only whether the record starts with the text. Three matches mean
    // one row for observation 1 in each of the three tables.
    if (r.rfind("     1 ", 0) == 0) ++rows;
    EXPECT_NE(r.rfind("     2 ", 0), 0u) << r;
  }
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(recs.back(), "     1   -5.00000E-01    0.00000E+00   -1.00000E+00    0.00000E+00");
}

// The first answer writes the tables, so at least one output file has been used before choice 8
// has to close everything. The end of the program is signalled by the StopProgram exception, which
// lets the test go on and look at the files.
TEST(Menu5, ChoiceEightClosesTheFilesAndStops) {
  Session s("6\n8\n");
  Problem P;
  EngineState E;
  LineResults L;
  two_point_fit(P);
  post_step(Screen::Menu5, P, *s.io, E, L);
  EXPECT_THROW(post_step(Screen::Menu5, P, *s.io, E, L), StopProgram);
  for (Unit u : {Unit::DRKOUTC, Unit::DRKOUTF, Unit::DRKOUTT, Unit::DRKOUTR}) {
    EXPECT_FALSE(s.io->is_open(u)) << unit_name(u);
  }
  EXPECT_EQ(read_path(s.dir / "DRKOUTT"), fil(two_point_tables()));
  const std::string c = s.console();
  const std::string stop = "Stop - Program terminated.\r\n";
  // Without this check a console shorter than the message would make the unsigned subtraction
  // below wrap around, and substr would throw.
  ASSERT_GE(c.size(), stop.size());
  EXPECT_EQ(c.substr(c.size() - stop.size()), stop);
}

}  // namespace
}  // namespace drelk::posttest

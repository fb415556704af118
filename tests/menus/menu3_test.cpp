// The menu-3 entry, menu 3, menu 4 and the weighting step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "menus/menu_session.h"

namespace drelk::test {
namespace {

// Read by answer 3 of menu 3, after menu 4 has taken the solution choice.
const char* const ASK_SIG = "   ENTER CONSTANT SIGX; ENTER CONSTANT SIGY";
const Records GENERAL_HEAD = {
    "   DETERMINE FORM OF GENERAL ITERATIVE WEIGHTING; LET Q = X OR Y",
    "   THEN FOR EACH POINT: WGTQ = 1/[UQ*UQ + PQ*{|Q|**(2*XIQ)}]", ""};
// The three general weighting prompts are answered in this order, each with a pair for x and y:
// additive terms, constants, then exponents.
const char* const ASK_U = "   ENTER ADDITIVE ERROR TERMS UX AND UY";
const char* const ASK_P = "   ENTER CONSTANT PX; ENTER CONSTANT PY";
const char* const ASK_XI = "   ENTER |X| POWER EXPONENT, XIX; ENTER |Y| POWER EXPONENT, XIY";

// Console text up to and including the menu 3 read, start-up parameters.
Console entry() { return std::move(Console().recs(START_PARAMS).recs(MENU3).read()); }

// The general weighting dialogue on the console after the menu 3 read.
Console& general_dialogue(Console& c) {
  // The records are appended to the caller's console and the same object is returned, so a test
  // can go on chaining the messages that follow the dialogue.
  return c.recs(GENERAL_HEAD).rec(ASK_U).read().rec(ASK_P).read().rec(ASK_XI).read().rec("").rec(
      "");
}

// Three points with NP = 2 leave one degree of freedom, so the screen begins with the parameters
// and not with the announcement that none are left. The y values lie on 1 + 2x.
void three_points(Session& s) {
  s.data({1, 2, 4}, {3, 5, 9}, {0.1, 0.2, 0.3}, {1, 2, 3});
}

// --- The entry -------------------------------------------------------

TEST(Menu3Entry, DegreesOfFreedomCountersAndReturnToMenu1) {
  // The degrees of freedom are N - NP + NOUT = 10 - 3 + 1 = 8, a fixed parameter giving one back,
  // and RDF is the reciprocal 0.125.
  Session s("1\n");
  s.data({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  s.P.NP = 3;
  s.P.NOUT = 1;
  s.P.IOUT(1) = 2;
  // ITD and ISOL get values left over from an earlier fit, so that the entry has to bring them
  // back to 0 and 2.
  s.P.ITD = 7;
  s.P.ISOL = 3;
  s.P.INODEM = 1;  // no Deming printing asked for: the request stays
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu1);
  EXPECT_EQ(s.P.DOF, 8.0);
  EXPECT_EQ(s.P.RDF, 0.125);
  EXPECT_EQ(s.P.ITD, 0);
  EXPECT_EQ(s.P.ISOL, 2);
  EXPECT_EQ(s.P.IWT, 1);
  EXPECT_EQ(s.P.INODEM, 1);
  EXPECT_EQ(s.console(),
            Console()
                .rec("     INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS")
                .rec("        1.0000E-01   1.0000E+00   1.0000E-10")
                .rec("")
                .rec("")
                .recs(MENU3)
                .read()
                .str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 3:  WEIGHTING CHOICE =  1"}));
}

// Eight points for seven parameters leave one degree of freedom, which keeps the announcement out
// of the expected text.
TEST(Menu3Entry, SevenParametersWrapAfterFive) {
  Session s("1\n");
  s.data({1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 1, 1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1, 1, 1});
  s.P.NP = 7;
  s.P.A(6) = -12.36;
  // An exponent of three digits drops the letter E to stay within the field, so this value is
  // shown as 1.0000+105.
  s.P.A(7) = 1.0E105;
  s.step(Screen::Menu3Entry);
  EXPECT_EQ(s.console(),
            Console()
                .rec("     INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS")
                .rec("        1.0000E-01   1.0000E+00   1.0000E-10   1.0000E-10   1.0000E-10")
                .rec("       -1.2360E+01   1.0000+105")
                .rec("")
                .rec("")
                .recs(MENU3)
                .read()
                .str());
}

// Two points and two parameters give DOF = 0. RDF is then set to 0 instead of dividing by zero,
// and the announcement comes before the parameter values.
TEST(Menu3Entry, NoDegreesOfFreedomIsAnnounced) {
  Session s("1\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu1);
  EXPECT_EQ(s.P.DOF, 0.0);
  EXPECT_EQ(s.P.RDF, 0.0);
  EXPECT_EQ(s.console(),
            Console()
                .rec("     NO DEGREES OF FREEDOM (N-NP+NOUT=0): STANDARD DEVIATIONS SHOWN AS 0")
                .recs(START_PARAMS)
                .recs(MENU3)
                .read()
                .str());
}

// The first two answers belong to the function sub-menu, which transforms y and then sets NF = 1.
// Answer 0 restores the data and shows menu 3 again within the same step, so one step() call also
// reads the final 1.
TEST(Menu3Entry, ResetAfterLogTransformRestoresDataAndClearsNote) {
  Session s("6\n1\n0\n1\n");
  s.data({1, 2, 4}, {3, 5, 9}, {0.1, 0.2, 0.3}, {1, 2, 3});
  s.step(Screen::FunctionMenu);
  s.step(Screen::FunctionMenu);
  ASSERT_EQ(s.P.ILN, 1);
  // These three lines disturb the working arrays that a reset has to restore: x from 2.5 to 2, the
  // sigma from 7 to 0.3 and YCALC from -1 to the y as read, 3.
  s.P.XA(2) = 2.5;      // adjusted by a fit
  s.P.SIGXI(3) = 7.0;   // re-weighted
  s.P.YCALC(1) = -1.0;  // model value
  // The console text grows over the whole session; its length here lets the comparison start at
  // the menu 3 screen.
  const std::size_t before = s.console().size();
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu1);
  EXPECT_EQ(s.P.ILN, 0);
  // YD(3) was log(9) after the transformation and must be the plain 9 again, in step with ILN
  // going back to 0.
  EXPECT_EQ(s.P.YD(3), 9.0);
  EXPECT_EQ(s.P.XA(2), 2.0);
  EXPECT_EQ(s.P.SIGXI(3), 0.3);
  EXPECT_EQ(s.P.YCALC(1), 3.0);
  // The note shows in the first pass only; the menu follows again.
  Console want;
  want.rec("     NAT. LOG. TRANSFORM OF Y DATA").rec("");
  want.recs(START_PARAMS).recs(MENU3).read().recs(START_PARAMS).recs(MENU3).read();
  // The function list ended with a read: the first record of this screen
  // still begins with a line break.
  EXPECT_EQ(s.console().substr(before), "\r\n" + want.str());
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"     MENU 2: FUNCTION CHOICE =  6", "     LN TRANSFORMATION OF Y DATA",
                       "     MENU 2: FUNCTION CHOICE =  1", "  MENU 3:  WEIGHTING CHOICE =  0",
                       "  MENU 3:  WEIGHTING CHOICE =  1"}));
}

TEST(Menu3Entry, ExitClosesTheFilesAndStops) {
  Session s("6\n");
  three_points(s);
  // These writes open the two report files, so that the exit has more to close than the log. The
  // free format puts a blank in front of the text.
  s.io->write_free(Unit::DRKOUTF, {"REPORT"});
  s.io->write_free(Unit::DRKOUTT, {"TABLE"});
  EXPECT_THROW(s.step(Screen::Menu3Entry), StopProgram);
  // The list includes DRKOUTR, which was not open: closing has to cope with units that were never
  // used.
  for (Unit u : {Unit::DRKOUTC, Unit::DRKOUTF, Unit::DRKOUTT, Unit::DRKOUTR})
    EXPECT_FALSE(s.io->is_open(u));
  EXPECT_EQ(s.console(), entry().stop().str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 3:  WEIGHTING CHOICE =  6"}));
  EXPECT_EQ(s.file("DRKOUTF"), file_text({" REPORT"}));
  EXPECT_FALSE(s.exists("DRKOUTR"));  // never opened, never created
}

// --- Answer 2 and the weighting step ---------------------------------

TEST(Menu3, LastCurrentValuesWeightFromCurrentSigmas) {
  // Answer 2 keeps the state of the last fit: XA(1) stays 1.25 and the sigmas are not restored
  // from the data. Variances are squares and weights their reciprocals, so 0.5 gives 0.25 and 4,
  // and 4 gives 16 and 0.0625. Menu 4 is not shown.
  Session s("2\n");
  three_points(s);
  s.P.SIGXI(1) = 0.5;  // left by a re-weighted fit
  s.P.SIGYI(3) = 4.0;
  s.P.XA(1) = 1.25;
  // Straight-line solutions from an earlier choice must not stay enabled, so the answer has to
  // clear this flag.
  s.P.ISTL = 1;
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.ISTL, 0);
  EXPECT_EQ(s.P.ISOL, 2);
  EXPECT_EQ(s.P.XA(1), 1.25);
  EXPECT_EQ(s.P.VX(1), 0.25);
  EXPECT_EQ(s.P.WX(1), 4.0);
  // The product is written out because 0.2 * 0.2 in double precision is not the same number as
  // 0.04, and the comparison is exact.
  EXPECT_EQ(s.P.VX(2), 0.2 * 0.2);
  EXPECT_EQ(s.P.WX(2), 1.0 / (0.2 * 0.2));
  EXPECT_EQ(s.P.VY(3), 16.0);
  EXPECT_EQ(s.P.WY(3), 0.0625);
  EXPECT_EQ(s.console(), entry().str());
}

// An answer without a meaning of its own, here 9, still leads to menu 4, whose answer goes to
// ISOL. The sigmas as they stand are used: the second y sigma of 2 gives the weight 1/4.
TEST(Menu3, OtherAnswerShowsMenu4AndWeightsCurrentSigmas) {
  Session s("9\n3\n");
  three_points(s);
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.IDWM, 2);
  EXPECT_EQ(s.P.ISOL, 3);
  EXPECT_EQ(s.P.ISTL, 0);  // only constant sigmas or ratio allow the lines
  EXPECT_EQ(s.P.WY(2), 0.25);
  EXPECT_EQ(s.console(), entry().recs(MENU4).read().str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 3:  WEIGHTING CHOICE =  9",
                                          "  MENU 4:  SOLUTION CHOICE =  3"}));
}

// --- Answer 3: constant sigmas ---------------------------------------

TEST(Menu3, ConstantSigmasGiveLambdaAndWeights) {
  // The script holds two answers for the function sub-menu, then 3 for menu 3, 3 for menu 4 and
  // the two sigmas. LAMBDA is the squared ratio of SIGY to SIGX, (1 / 0.5) squared = 4.
  Session s("6\n1\n3\n3\n0.5 1\n");
  three_points(s);
  s.step(Screen::FunctionMenu);  // log transformation, then NF = 1
  s.step(Screen::FunctionMenu);
  s.P.XA(2) = 2.5;
  s.P.ILN = 0;  // keep the console of this screen short
  const std::size_t before = s.console().size();
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.LAMBDA(1), 4.0);
  // The typed value is stored with 1.0E-35 added. That is lost in rounding for 0.5, but it keeps a
  // typed zero from becoming a zero divisor.
  EXPECT_EQ(s.P.SIGX, 0.5 + 1.0E-35);
  EXPECT_EQ(s.P.ISTL, 1);
  EXPECT_EQ(s.P.IDWM, 2);
  EXPECT_EQ(s.P.ISOL, 3);
  // One pair of sigmas replaces those of each point. XA and YCALC go back to the data as read, so
  // the 2.5 put into XA(2) is gone, but YD keeps its logarithms, unlike after answer 0.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s.P.SIGXI(i), 0.5);
    EXPECT_EQ(s.P.SIGYI(i), 1.0);
    EXPECT_EQ(s.P.WX(i), 1.0 / ((0.5 + 1.0E-35) * (0.5 + 1.0E-35)));
    EXPECT_EQ(s.P.WX(i), 4.0);
    EXPECT_EQ(s.P.WY(i), 1.0);
    EXPECT_EQ(s.P.XA(i), s.P.XD(i));
    EXPECT_EQ(s.P.YCALC(i), s.P.YIN(i));  // y as read
    EXPECT_EQ(s.P.YD(i), std::log(s.P.YIN(i)));  // the transformation stays
  }
  Console want;
  want.recs(START_PARAMS).recs(MENU3).read().recs(MENU4).read().rec(ASK_SIG).read();
  want.rec("     LAMBDA =   4.0000E+00").rec("").rec("");
  // After the read of the function list the first record of this screen
  // still begins with a line break.
  EXPECT_EQ(s.console().substr(before), "\r\n" + want.str());
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"     MENU 2: FUNCTION CHOICE =  6", "     LN TRANSFORMATION OF Y DATA",
                       "     MENU 2: FUNCTION CHOICE =  1", "  MENU 3:  WEIGHTING CHOICE =  3",
                       "  MENU 4:  SOLUTION CHOICE =  3",
                       "  MENU 4:  SIGX =    5.0000E-01     SIGY =    1.0000E+00"}));
}

// ISTL becomes 1 when NP is 2, nothing is fixed and ISOL is not 2. The row with ISOL = 7 shows
// that only the value 2 is excluded, and the last row that one fixed parameter is enough to rule
// the lines out.
TEST(Menu3, StraightLinesNeedTheTwoParameterLine) {
  struct {
    int NP, NOUT, ISOL;
    int ISTL;
  } cases[] = {{2, 0, 1, 1}, {2, 0, 3, 1}, {2, 0, 7, 1}, {2, 0, 2, 0}, {2, 1, 1, 0}};
  for (const auto& c : cases) {
    Session s("3\n" + std::to_string(c.ISOL) + "\n1 2\n");
    three_points(s);
    s.P.NP = c.NP;
    s.P.NOUT = c.NOUT;
    // This index counts only in the row with NOUT = 1; with NOUT = 0 it is ignored.
    s.P.IOUT(1) = 1;
    EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
    EXPECT_EQ(s.P.ISTL, c.ISTL) << c.NOUT << " " << c.ISOL;
  }
}

// Solutions 1 and 3 apply to a straight line, so with NP = 3 the screen starts over before the
// sigmas are asked for. SIGX and the weights are therefore still 0.
TEST(Menu3, ThreeParameterPolynomialRefusesTheStraightLines) {
  for (const char* isol : {"1", "3"}) {
    Session s(std::string("3\n") + isol + "\n");
    // A fourth point keeps one degree of freedom with NP = 3.
    s.data({1, 2, 4, 5}, {3, 5, 9, 11}, {1, 1, 1, 1}, {1, 1, 1, 1});
    s.P.NP = 3;
    EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu3Entry);
    EXPECT_EQ(s.P.ISTL, 0);
    EXPECT_EQ(s.P.SIGX, 0.0);
    EXPECT_EQ(s.P.WX(1), 0.0);
    // No message, no prompt.
    EXPECT_EQ(s.console(), Console()
                               .rec("     INITIAL OR CURRENT FITTING VALUES OF THE PARAMETERS")
                               .rec("        1.0000E-01   1.0000E+00   1.0000E-10")
                               .rec("")
                               .rec("")
                               .recs(MENU3)
                               .read()
                               .recs(MENU4)
                               .read()
                               .str());
  }
  // Solution 2 is open to the three-parameter model, so here the sigmas are read and the weight is
  // 1 / 0.25 = 4.
  Session s("3\n2\n0.5 1\n");
  s.data({1, 2, 4, 5}, {3, 5, 9, 11}, {1, 1, 1, 1}, {1, 1, 1, 1});
  s.P.NP = 3;
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.WX(3), 4.0);
}

// --- Answer 4: constant ratio of sigmas ------------------------------

TEST(Menu3, ConstantRatioIsAccepted) {
  // The ratios 2/1, 4/2 and 6/3 all equal 2, so LAMBDA is 4. IDWM is 1 here, where constant sigmas
  // give 2.
  Session s("4\n1\n");
  s.data({1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {2, 4, 6});
  // The check uses the sigmas as read. With this leftover 9 the first ratio would be 2/9 and the
  // choice would be refused.
  s.P.SIGXI(1) = 9.0;  // re-weighted by an earlier fit
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.LAMBDA(1), 4.0);
  EXPECT_EQ(s.P.IDWM, 1);
  EXPECT_EQ(s.P.ISTL, 1);
  EXPECT_EQ(s.P.RATIO(3), 2.0);
  EXPECT_EQ(s.P.SIGXI(1), 1.0);
  EXPECT_EQ(s.P.WX(2), 0.25);
  EXPECT_EQ(s.P.WY(3), 1.0 / 36.0);
  EXPECT_EQ(s.console(), entry().recs(MENU4).read().rec("  IDWM LAMBDA =   4.0000E+00").str());
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 3:  WEIGHTING CHOICE =  4", "  MENU 4:  SOLUTION CHOICE =  1",
                       "  IDWM LAMBDA =   4.0000E+00"}));
}

// The last ratio is 6.01/3, about 2.003, which is enough to refuse the choice. LAMBDA keeps its
// old 0.5, and the empty line at the end of the script answers the pause before the menu returns.
TEST(Menu3, VaryingRatioIsRefusedWithAPause) {
  Session s("4\n2\n\n");
  s.data({1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {2, 4, 6.01});
  s.P.SIGXI(3) = 9.0;
  s.P.LAMBDA(1) = 0.5;
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu3Entry);
  EXPECT_EQ(s.P.LAMBDA(1), 0.5);
  EXPECT_EQ(s.P.SIGXI(3), 3.0);  // restored before the check failed
  EXPECT_EQ(s.P.WX(1), 0.0);     // no weighting step
  EXPECT_EQ(s.console(),
            entry().recs(MENU4).read().pause("WEIGHT CHOICE IS NOT VALID!!").str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 3:  WEIGHTING CHOICE =  4",
                                          "  MENU 4:  SOLUTION CHOICE =  2"}));
}

// A zero or non-finite x sigma gives no ratio: refused like a varying one.
TEST(Menu3, RatioWithoutValueIsRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  // The second point gives 4/0 = infinity in one run and 4/infinity = 0 in the other.
  for (double sx2 : {0.0, inf}) {
    Session s("4\n1\n\n");
    s.data({1, 2, 3}, {1, 2, 3}, {1, sx2, 3}, {2, 4, 6});
    EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu3Entry);
    EXPECT_EQ(s.console(),
              entry().recs(MENU4).read().pause("WEIGHT CHOICE IS NOT VALID!!").str());
  }
  // An infinite y sigma is refused in the same way, as its ratio to 2 is infinite.
  Session s("4\n1\n\n");
  s.data({1, 2}, {1, 2}, {1, 2}, {2, inf});
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu3Entry);
}

// With a single point there is nothing for the ratio to differ from, so it is accepted: (3/2)
// squared = 2.25. Without points the choice is accepted as well, and LAMBDA is set to 0 so that
// the old 7 does not survive.
TEST(Menu3, RatioWithOneOrNoObservation) {
  Session one("4\n1\n");
  one.data({1}, {1}, {2}, {3});
  EXPECT_EQ(one.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(one.P.LAMBDA(1), 2.25);
  EXPECT_EQ(one.file("DRKOUTC"),
            file_text({"  MENU 3:  WEIGHTING CHOICE =  4", "  MENU 4:  SOLUTION CHOICE =  1",
                       "  IDWM LAMBDA =   2.2500E+00"}));
  Session none("4\n1\n");
  none.data({}, {}, {}, {});
  none.P.LAMBDA(1) = 7.0;
  EXPECT_EQ(none.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(none.P.LAMBDA(1), 0.0);
}

// --- Answer 5: general weighting -------------------------------------

TEST(Menu3, GeneralWeightingUnitVariances) {
  // With additive terms 0, constants 1 and exponents 0 each variance is 1 whatever x and y are.
  // ISAMEW = 1 marks this case, in which the variances do not depend on the point.
  Session s("5\n0 0\n1 1\n0 0\n");
  three_points(s);
  // KRW and ISTL hold leftovers that the general weighting has to clear.
  s.P.KRW = 5;
  s.P.ISTL = 1;
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.KRW, 0);
  EXPECT_EQ(s.P.ISAMEW, 1);
  EXPECT_EQ(s.P.ISTL, 0);
  EXPECT_EQ(s.P.ISOL, 2);
  EXPECT_EQ(s.P.PX, 1.0 + 1.0E-35);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(s.P.VX(i), 1.0);
    EXPECT_EQ(s.P.VY(i), 1.0);
    EXPECT_EQ(s.P.SIGXI(i), 1.0);
    EXPECT_EQ(s.P.SIGYI(i), 1.0);
    EXPECT_EQ(s.P.WX(i), 1.0);
    EXPECT_EQ(s.P.WY(i), 1.0);
    EXPECT_EQ(s.P.YCALC(i), s.P.YIN(i));  // exponent 0: no model value
  }
  Console want = entry();
  EXPECT_EQ(s.console(), general_dialogue(want).str());
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 3:  WEIGHTING CHOICE =  5",
                       "   UX =   0.000E+00    UY =   0.000E+00",
                       "  PX =   1.000E+00  XIX =   0.000E+00  PY =   1.000E+00  XIY =   0.000E+00"}));
}

TEST(Menu3, GeneralWeightingWithExponents) {
  // x = 4 with XIX = 0.5: |x|**1 = 4. y part at the model 1 + 2x = 9.
  Session s("5\n0 0\n1 1\n0.5 1\n");
  three_points(s);
  // The parameters are set because a nonzero y exponent takes the variance at the model value and
  // not at the observed y.
  s.P.A(1) = 1.0;
  s.P.A(2) = 2.0;
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
  EXPECT_EQ(s.P.ISAMEW, 0);
  EXPECT_EQ(s.P.VX(3), 4.0);
  EXPECT_EQ(s.P.SIGXI(3), 2.0);
  EXPECT_EQ(s.P.WX(3), 0.25);
  EXPECT_EQ(s.P.YCALC(3), 9.0);
  // The exponent is doubled before use: 9**(2*1) = 81 for y, and 4**(2*0.5) = 4 for x. XIX2 and
  // XIY2 hold the doubled exponents.
  EXPECT_EQ(s.P.VY(3), 81.0);
  EXPECT_EQ(s.P.SIGYI(3), 9.0);
  EXPECT_EQ(s.P.YCALC(1), 3.0);
  EXPECT_EQ(s.P.XIX2, 1.0);
  EXPECT_EQ(s.P.XIY2, 2.0);
}

// The typed 3 and 2 enter as squares, 9 + 4 = 13. With exponent 0.5 the whole sum is multiplied by
// |4|**1, giving 52, so the additive term grows with x as well.
TEST(Menu3, GeneralWeightingAdditiveTermInsideTheProduct) {
  struct {
    const char* exps;
    double vx;
  } cases[] = {{"0 0", 4.0 + 9.0}, {"0.5 0", (4.0 + 9.0 + 1.0E-20) * 4.0}};
  for (const auto& c : cases) {
    Session s(std::string("5\n3 0\n2 2\n") + c.exps + "\n");
    three_points(s);
    EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Dispatch);
    EXPECT_EQ(s.P.UX2, 9.0);
    // The comparison is exact, so the expected values add their terms in a fixed order; the
    // 1.0E-20 is lost beside 13.
    EXPECT_EQ(s.P.VX(3), c.vx);
    EXPECT_EQ(s.P.VY(3), 4.0);
  }
}

// In the first case x = 0 with exponent -1 gives 0**(-2), which is infinite. In the second the
// shift of 1.0E-35 cancels the typed PX exactly. Either way point 1 is named, no weights are
// formed and the menu starts again.
TEST(Menu3, GeneralWeightingWithoutUsableVarianceIsRefused) {
  struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      // abs(0) to a negative power
      {"5\n0 0\n1 1\n-1 0\n", "     VX =    Infinity    VY =   1.000E+00; CHOOSE OTHER CONSTANTS"},
      // PX = -1.0E-35 makes the x variance 0
      {"5\n0 0\n-1.E-35 1\n0 0\n", "     VX =   0.000E+00    VY =   1.000E+00; CHOOSE OTHER CONSTANTS"},
  };
  for (const auto& c : cases) {
    Session s(c.typed);
    // The zero x has to be there for the first case. Two points leave no degrees of freedom, hence
    // the extra record at the head of the expected screen.
    s.data({0, 2}, {1, 2}, {1, 1}, {1, 1});
    s.P.N = 2;
    EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu3Entry);
    EXPECT_EQ(s.P.WX(1), 0.0);  // no weighting step
    Console want;
    want.rec("     NO DEGREES OF FREEDOM (N-NP+NOUT=0): STANDARD DEVIATIONS SHOWN AS 0")
        .recs(START_PARAMS)
        .recs(MENU3)
        .read();
    general_dialogue(want)
        .rec("   GENERAL WEIGHTING GIVES NO FINITE POSITIVE VARIANCE FOR POINT   1")
        .rec(c.shown)
        .rec("");
    EXPECT_EQ(s.console(), want.str());
  }
}

// A user model without a finite value: message, back to menu 2.
TEST(Menu3, GeneralWeightingModelFailureReturnsToMenu2) {
  // The y exponent 1 makes the weighting evaluate the model at each point; with exponent 0 the
  // user function would not be needed.
  Session s("5\n0 0\n1 1\n0 1\n");
  three_points(s);
  s.P.NF = 7;
  // The function reports success but gives NaN from x > 1.5, so point 1 passes and x = 2 fails.
  // The returned value has to be checked too, not only the success flag.
  s.P.USERM.eval = [](const void*, int, double x, const double*, double* value) {
    *value = x > 1.5 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
    return true;
  };
  // The way back is menu 2 and not menu 3, since it is the model that has to change. YCALC(1) was
  // already stored when the second point failed, but no weights were formed.
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu2);
  EXPECT_EQ(s.P.YCALC(1), 1.0);
  EXPECT_EQ(s.P.WX(1), 0.0);
  Console want = entry();
  general_dialogue(want)
      .rec("   USER FUNCTION NF =  7 HAS NO FINITE VALUE AT X =  2.00000E+00")
      .rec("   GENERAL WEIGHTING NOT SET UP; BACK TO MENU 2")
      .rec("");
  EXPECT_EQ(s.console(), want.str());
}

}  // namespace
}  // namespace drelk::test

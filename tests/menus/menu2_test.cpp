// Menu 2 (model and parameters) and the function sub-menu.
#include <gtest/gtest.h>

#include <cmath>

#include "menus/menu_session.h"

namespace drelk::test {
namespace {

// The console comparisons below are on the whole text, so the leading blanks in these prompts
// count as much as the words.
const char* const ASK_NP_1 = "   MAKE SURE THAT THERE ARE NP INITIAL VALUES SPECIFIED";
const char* const ASK_NP_2 = "     ENTER NEW NP VALUE (< 11)";
const char* const ASK_NOUT = "   ENTER NEW VALUE OF NOUT";
const char* const ASK_IOUT = "   ENTER INDICES OF NOUT FIXED PARAMETERS";
const char* const ASK_A = "   SET/RESET INITIAL VALUES OF NP PARAMETERS";

// Each test scripts the typed answers in the Session constructor, takes one screen per step()
// call, then compares the state P, the console text and the DRKOUTC log.
class Menu2Test : public ::testing::Test {
 protected:
  // The lists are x, y, x sigmas and y sigmas. The y values are all positive, so the log
  // transformation accepts them, and three points with NP = 2 leave one degree of freedom.
  static void fill(Session& s) { s.data({1, 2, 3}, {2, 4, 8}, {1, 1, 1}, {1, 1, 1}); }
};

// Answers 0 and 9 take the same way as answer 1, to the function sub-menu, so a mistyped number
// does not end in an error. Only 5 goes on to the listing in this table.
TEST_F(Menu2Test, AnswerRouting) {
  struct {
    const char* typed;
    Screen next;
  } cases[] = {{"1\n", Screen::FunctionMenu}, {"5\n", Screen::Listing},
               {"0\n", Screen::FunctionMenu}, {"9\n", Screen::FunctionMenu}};
  // A new session per answer keeps the console and the log of one case out of the comparison for
  // the next.
  for (const auto& c : cases) {
    Session s(c.typed);
    fill(s);
    EXPECT_EQ(s.step(Screen::Menu2), c.next) << c.typed;
    EXPECT_EQ(s.console(), Console().recs(MENU2).read().str());
    char log[64];
    // The record is built from the stored ICH2 in a field of three, so answer 5 must appear in the
    // log as two blanks and a 5.
    std::snprintf(log, sizeof log, "  MENU 2: INPUT CHOICE =%3d", s.P.ICH2);
    EXPECT_EQ(s.file("DRKOUTC"), file_text({log}));
  }
}

// Answer 2 reads a new NP and shows menu 2 again. Raising NP from 2 to 3 brings A(3) into the
// model with its start-up value 1.0E-10; the step sets no starting value of its own.
TEST_F(Menu2Test, NewNpIsStoredAndLeavesA) {
  Session s("2\n3\n");
  fill(s);
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
  EXPECT_EQ(s.P.NP, 3);
  EXPECT_EQ(s.P.A(3), 1.0E-10);
  EXPECT_EQ(s.console(), Console().recs(MENU2).read().rec(ASK_NP_1).rec(ASK_NP_2).read().str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  2",
                                          "     NEW TOTAL # OF PARAMETERS =  3"}));
}

// The state holds ten parameters: other counts are refused, logged as typed.
TEST_F(Menu2Test, NpOutsideOneToTenIsRefused) {
  // 11 and 0 lie just beyond the two ends of the range, and -3 covers a negative count.
  for (const char* typed : {"11", "0", "-3"}) {
    Session s(std::string("2\n") + typed + "\n");
    fill(s);
    EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
    // The refusal keeps the NP from before the answer, here the 2 that the message also shows.
    EXPECT_EQ(s.P.NP, 2);
    EXPECT_EQ(s.console(), Console()
                               .recs(MENU2).read().rec(ASK_NP_1).rec(ASK_NP_2).read()
                               .rec("   NP MUST BE FROM 1 TO 10; NP KEPT AT   2")
                               .str());
    char log[64];
    // The log record is written before the range check takes effect, so it holds the refused
    // number: 11 gives " 11" after the equals sign while NP is still 2.
    std::snprintf(log, sizeof log, "     NEW TOTAL # OF PARAMETERS =%3d", std::atoi(typed));
    EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  2", log}));
  }
}

// With a count of zero there is nothing to list, so the index prompt must not appear. Asking
// anyway would swallow the next answer the user types for menu 2.
TEST_F(Menu2Test, NoutZeroAsksForNoIndices) {
  Session s("3\n0\n");
  fill(s);
  s.P.NOUT = 1;
  s.P.IOUT(1) = 2;
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
  EXPECT_EQ(s.P.NOUT, 0);
  EXPECT_EQ(s.console(), Console().recs(MENU2).read().rec(ASK_NOUT).read().str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  3",
                                          "     NEW # OF FIXED PARAMETERS =  0"}));
}

// The first step takes "2" and "3", the second takes "3", "2" and then the indices 1 and 3 from
// separate lines. The read goes on to a further line until it has NOUT numbers.
TEST_F(Menu2Test, NoutWithIndicesOverTwoLines) {
  Session s("2\n3\n3\n2\n1\n3\n");
  fill(s);
  // NP has to become 3 first: with the NP = 2 of fill() the index 3 would be out of range and
  // nothing would be fixed.
  s.step(Screen::Menu2);
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
  EXPECT_EQ(s.P.NOUT, 2);
  EXPECT_EQ(s.P.IOUT(1), 1);
  EXPECT_EQ(s.P.IOUT(2), 3);
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 2: INPUT CHOICE =  2", "     NEW TOTAL # OF PARAMETERS =  3",
                       "  MENU 2: INPUT CHOICE =  3", "     NEW # OF FIXED PARAMETERS =  2",
                       "        1   3"}));
}

// Ten is the upper limit of NOUT. All ten indices go into a single record of five blanks and ten
// fields of four, without the wrap after five that the parameter values have.
TEST_F(Menu2Test, TenIndicesFillOneLogRecord) {
  Session s("3\n10\n1 2 3 4 5 6 7 8 9 10\n");
  fill(s);
  // NOUT may not exceed NP, so ten fixed parameters need a model of ten.
  s.P.NP = 10;
  s.step(Screen::Menu2);
  EXPECT_EQ(s.P.NOUT, 10);
  EXPECT_EQ(s.P.IOUT(10), 10);
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 2: INPUT CHOICE =  3", "     NEW # OF FIXED PARAMETERS = 10",
                       "        1   2   3   4   5   6   7   8   9  10"}));
}

// A count outside the range leaves both NOUT and the old index as they were, and no indices are
// read. This differs from a bad index list, after which NOUT is 0.
TEST_F(Menu2Test, NoutOutsideZeroToTenIsRefusedWithoutIndices) {
  for (const char* typed : {"11", "-1"}) {
    Session s(std::string("3\n") + typed + "\n");
    fill(s);
    s.P.NOUT = 1;
    s.P.IOUT(1) = 2;
    EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
    EXPECT_EQ(s.P.NOUT, 1);
    EXPECT_EQ(s.P.IOUT(1), 2);
    EXPECT_EQ(s.console(), Console()
                               .recs(MENU2).read().rec(ASK_NOUT).read()
                               .rec("   NOUT MUST BE FROM 0 TO 10; NOUT KEPT AT   1")
                               .str());
    char log[64];
    std::snprintf(log, sizeof log, "     NEW # OF FIXED PARAMETERS =%3d", std::atoi(typed));
    EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  3", log}));
  }
}

// The pairs put the bad index second, first, and second again as a negative number, so a check of
// one position alone would not pass. One bad index rejects the whole list, including the good one
// beside it.
TEST_F(Menu2Test, IndexOutsideOneToNpFixesNothing) {
  for (const char* typed : {"1 3", "0 1", "2 -5"}) {
    Session s(std::string("3\n2\n") + typed + "\n");
    fill(s);  // NP = 2
    // 7 occurs in none of the typed pairs. Finding it afterwards shows that the indices are
    // checked before they reach IOUT.
    s.P.IOUT(1) = 7;
    EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
    EXPECT_EQ(s.P.NOUT, 0);
    EXPECT_EQ(s.P.IOUT(1), 7);
    EXPECT_EQ(s.console(), Console()
                               .recs(MENU2).read().rec(ASK_NOUT).read().rec(ASK_IOUT).read()
                               .rec("   EVERY FIXED INDEX MUST BE FROM 1 TO NP =  2; "
                                    "NO PARAMETER FIXED (NOUT = 0)")
                               .str());
    // The numbers are parsed again to build the expected log record: "1 3" becomes five blanks,
    // then "   1" and "   3". The refused indices are logged too.
    int a = 0, b = 0;
    std::sscanf(typed, "%d %d", &a, &b);
    char log[64];
    std::snprintf(log, sizeof log, "     %4d%4d", a, b);
    EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  3",
                                            "     NEW # OF FIXED PARAMETERS =  2", log}));
  }
}

// Each typed value is stored with 1.0E-25 added, so a typed 0 becomes a tiny nonzero parameter.
// The log shows the value as typed, 0.000E+00, and not the shifted one.
TEST_F(Menu2Test, StartingValuesZeroTwoZero) {
  Session s("4\n0 2 0\n");
  fill(s);
  s.P.NP = 3;
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
  EXPECT_EQ(s.P.A(1), 1.0E-25);
  // In double precision this sum is exactly 2.0; the shift only matters for values near zero.
  EXPECT_EQ(s.P.A(2), 2.0 + 1.0E-25);
  EXPECT_EQ(s.P.A(3), 1.0E-25);
  EXPECT_EQ(s.P.A(4), 1.0E-10);  // beyond NP: untouched
  EXPECT_EQ(s.console(), Console().recs(MENU2).read().rec(ASK_A).read().str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  4",
                                          "       0.000E+00  2.000E+00  0.000E+00"}));
}

// Reading and logging break their lines independently: the seven values arrive as three, three and
// one, and are logged as five and two. Both plain and exponent notation are accepted, 4E3 being
// 4000.
TEST_F(Menu2Test, SevenStartingValuesWrapAfterFive) {
  Session s("4\n1 -2.5 3\n4E3 0.5 12.36\n-7\n");
  fill(s);
  s.P.NP = 7;
  s.step(Screen::Menu2);
  EXPECT_EQ(s.P.A(6), 12.36 + 1.0E-25);
  EXPECT_EQ(s.P.A(7), -7.0);  // 1.0E-25 is below the last digit of 7
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 2: INPUT CHOICE =  4",
                       "       1.000E+00 -2.500E+00  3.000E+00  4.000E+03  5.000E-01",
                       "       1.236E+01 -7.000E+00"}));
}

// --- Function sub-menu ------------------------------------------------

const Records NF4_NOTE = {"     MUST USE NP>5 FOR THIS CHOICE AND PICK",
                          "     PROPER NOUT VALUES TO DEFINE FUNCTION:",
                          "     [1 + A1X +...+ A5(X**5)]/[A6 + A7X +...+ A10(X**5)]", ""};
// Shown after answer 6, which transforms the data but does not yet choose a function to fit.
const Records LN_ADVICE = {"     NOW SELECT NEW FIT FUNCTION, e.g. NF =1",
                           "     USUALLY UNITY WEIGHTING CHOICE APPROPRIATE HERE", ""};

// The note is advice only. NF = 4 is stored although NP is 2, NP is not changed, and menu 2 comes
// next so that the user can set it.
TEST_F(Menu2Test, RationalFunctionShowsItsNoteAndReturns) {
  Session s("4\n");
  fill(s);
  EXPECT_EQ(s.step(Screen::FunctionMenu), Screen::Menu2);
  EXPECT_EQ(s.P.NF, 4);
  EXPECT_EQ(s.P.NP, 2);
  EXPECT_EQ(s.console(), Console().recs(FUNCTIONS).read().recs(NF4_NOTE).str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"     MENU 2: FUNCTION CHOICE =  4"}));
}

// The number is stored without a range check, as 11 and -1 show. Answers 4 and 6 are not in the
// list because they print records of their own; 5 prints nothing extra here as NP = 2 is within
// its limit.
TEST_F(Menu2Test, OtherFunctionNumbersAreStored) {
  for (int nf : {1, 2, 5, 7, 10, 11, -1}) {
    Session s(std::to_string(nf) + "\n");
    fill(s);
    s.P.ILN = 1;  // NF is 1, not 6: the note goes
    EXPECT_EQ(s.step(Screen::FunctionMenu), Screen::Menu2);
    EXPECT_EQ(s.P.NF, nf);
    EXPECT_EQ(s.P.ILN, 0);
    EXPECT_EQ(s.console(), Console().recs(FUNCTIONS).read().str());
  }
}

// Answer 6 replaces YD by its logarithms and returns to the same sub-menu, since a function to fit
// is still needed. The next answer, 1, sets NF but leaves ILN at 1, because NF was 6 when the
// sub-menu was entered.
TEST_F(Menu2Test, LogTransformThenPolynomial) {
  Session s("6\n1\n");
  fill(s);
  EXPECT_EQ(s.step(Screen::FunctionMenu), Screen::FunctionMenu);
  EXPECT_EQ(s.P.NF, 6);
  EXPECT_EQ(s.P.ILN, 1);
  EXPECT_EQ(s.P.YD(1), std::log(2.0));
  EXPECT_EQ(s.P.YD(2), std::log(4.0));
  EXPECT_EQ(s.P.YD(3), std::log(8.0));
  // Only YD changes.
  EXPECT_EQ(s.P.YCALC(3), 8.0);
  // YIN keeps y as read, which is what a later reset needs to undo the transformation.
  EXPECT_EQ(s.P.YIN(3), 8.0);
  EXPECT_EQ(s.step(Screen::FunctionMenu), Screen::Menu2);
  EXPECT_EQ(s.P.NF, 1);
  EXPECT_EQ(s.P.ILN, 1);
  EXPECT_EQ(s.P.YD(3), std::log(8.0));
  EXPECT_EQ(s.console(),
            Console().recs(FUNCTIONS).read().recs(LN_ADVICE).recs(FUNCTIONS).read().str());
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"     MENU 2: FUNCTION CHOICE =  6", "     LN TRANSFORMATION OF Y DATA",
                       "     MENU 2: FUNCTION CHOICE =  1"}));
}

TEST_F(Menu2Test, LogTransformTwiceEqualsOnce) {
  Session s("6\n6\n2\n1\n");
  fill(s);
  s.step(Screen::FunctionMenu);
  // These are the values after the first transformation, against which both later comparisons are
  // made.
  const ObsArray once = s.P.YD;
  s.step(Screen::FunctionMenu);
  EXPECT_EQ(s.P.YD, once);
  EXPECT_EQ(s.P.ILN, 1);
  EXPECT_EQ(s.step(Screen::FunctionMenu), Screen::Menu2);
  EXPECT_EQ(s.P.NF, 2);
  EXPECT_EQ(s.P.ILN, 1);
  // A later visit with NF not 6 clears the note; YD stays transformed.
  s.step(Screen::FunctionMenu);
  EXPECT_EQ(s.P.ILN, 0);
  EXPECT_EQ(s.P.YD, once);
}

// The points are transformed in order and the first y that is not positive ends the run. The first
// point is then already a logarithm, the second is still 0 and the third is untouched, while ILN
// stays 0.
TEST_F(Menu2Test, NonPositiveYPausesAndStops) {
  // The empty second line answers the pause, after which the program stops.
  Session s("6\n\n");
  s.data({1, 2, 3}, {2, 0, 8}, {1, 1, 1}, {1, 1, 1});
  EXPECT_THROW(s.step(Screen::FunctionMenu), StopProgram);
  EXPECT_EQ(s.P.YD(1), std::log(2.0));  // already transformed
  EXPECT_EQ(s.P.YD(2), 0.0);
  EXPECT_EQ(s.P.YD(3), 8.0);
  EXPECT_EQ(s.P.ILN, 0);
  EXPECT_EQ(s.console(), Console()
                             .recs(FUNCTIONS)
                             .read()
                             .pause("BAD Y DATA FOR LN TRANSFORMATION")
                             .stop()
                             .str());
  // The log keeps the function choice; the transformation never happened.
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"     MENU 2: FUNCTION CHOICE =  6"}));
}


// The power law has three parameters: a larger NP would pause at every
// model evaluation, so menu 2 refuses it, whichever comes first.
TEST_F(Menu2Test, PowerLawTakesAtMostThreeParameters) {
  // Both counts pass the general limit of 1 to 10, so the refusal can come only from NF = 5.
  for (const char* typed : {"4", "10"}) {
    Session s(std::string("2\n") + typed + "\n");
    fill(s);
    s.P.NF = 5;
    EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
    EXPECT_EQ(s.P.NP, 2);
    EXPECT_EQ(s.console(), Console()
                               .recs(MENU2).read().rec(ASK_NP_1).rec(ASK_NP_2).read()
                               .rec("   NF = 5 TAKES AT MOST NP = 3; NP KEPT AT   2")
                               .str());
  }
  // Three is the limit itself and is accepted.
  Session s("2\n3\n");
  fill(s);
  s.P.NF = 5;
  s.step(Screen::Menu2);
  EXPECT_EQ(s.P.NP, 3);
}

// Here the function comes first. The sub-menu stores NF = 5 and warns, then menu 2 holds back
// answer 5 until NP fits; once NP is 3 the same answer leads to the listing.
TEST_F(Menu2Test, PowerLawChosenWithMoreParametersWaitsForASmallerNp) {
  Session s("5\n5\n2\n3\n5\n");
  fill(s);
  s.P.NP = 4;
  EXPECT_EQ(s.step(Screen::FunctionMenu), Screen::Menu2);
  EXPECT_EQ(s.P.NF, 5);
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);  // answer 5 refused
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);  // NP = 3
  EXPECT_EQ(s.step(Screen::Menu2), Screen::Listing);
  EXPECT_EQ(s.console(),
            Console()
                .recs(FUNCTIONS).read()
                .rec("     NF = 5 TAKES AT MOST NP = 3, NOT NP =  4; SET NP (ANSWER 2) TO 3 OR LESS")
                .rec("")
                .recs(MENU2).read()
                .rec("   NF = 5 TAKES AT MOST NP = 3, NOT NP =  4; SET NP (ANSWER 2) FIRST")
                .recs(MENU2).read().rec(ASK_NP_1).rec(ASK_NP_2).read()
                .recs(MENU2).read()
                .str());
}

// Every fixed parameter is a distinct one of the model: otherwise the
// degrees of freedom would count it more than once.
TEST_F(Menu2Test, FixedIndicesGivenTwiceOrMoreThanNpFixNothing) {
  // The third row shows that ten equal indices give one message, not nine. The last row has a
  // repeated 1 as well as too many indices, and the message about the count wins, so that check
  // comes first.
  struct {
    int np;
    const char* typed;
    int nout;
    const char* log;
    const char* refusal;
  } cases[] = {
      {2, "3\n2\n1 1\n", 2, "        1   1",
       "   FIXED INDEX  1 IS GIVEN TWICE; NO PARAMETER FIXED (NOUT = 0)"},
      {4, "3\n3\n2 4 4\n", 3, "        2   4   4",
       "   FIXED INDEX  4 IS GIVEN TWICE; NO PARAMETER FIXED (NOUT = 0)"},
      {10, "3\n10\n1 1 1 1 1 1 1 1 1 1\n", 10, "        1   1   1   1   1   1   1   1   1   1",
       "   FIXED INDEX  1 IS GIVEN TWICE; NO PARAMETER FIXED (NOUT = 0)"},
      {2, "3\n3\n1 2 1\n", 3, "        1   2   1",
       "   NOUT =  3 IS MORE THAN NP =  2; NO PARAMETER FIXED (NOUT = 0)"},
  };
  for (const auto& c : cases) {
    Session s(c.typed);
    fill(s);
    s.P.NP = c.np;
    // One parameter is fixed beforehand to show that a refused list also drops the earlier choice:
    // NOUT goes from 1 to 0.
    s.P.NOUT = 1;
    s.P.IOUT(1) = 2;
    EXPECT_EQ(s.step(Screen::Menu2), Screen::Menu2);
    EXPECT_EQ(s.P.NOUT, 0) << c.typed;
    EXPECT_EQ(s.console(), Console()
                               .recs(MENU2).read().rec(ASK_NOUT).read().rec(ASK_IOUT).read()
                               .rec(c.refusal)
                               .str());
    // The count and the indices are logged as typed, before the refusal, so the log can show NOUT
    // = 3 while the state holds 0.
    char count[64];
    std::snprintf(count, sizeof count, "     NEW # OF FIXED PARAMETERS =%3d", c.nout);
    EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 2: INPUT CHOICE =  3", count, c.log}));
  }
}

// Index 3 would point past the model once NP is 2, and counting it would give one degree of
// freedom too many. The new NP is kept and NOUT is set to 0.
TEST_F(Menu2Test, LoweringNpBelowAFixedIndexFreesTheFixedParameters) {
  Session s("2\n2\n");
  fill(s);
  s.P.NP = 3;
  s.P.NOUT = 1;
  s.P.IOUT(1) = 3;
  s.step(Screen::Menu2);
  EXPECT_EQ(s.P.NP, 2);
  EXPECT_EQ(s.P.NOUT, 0);
  EXPECT_EQ(s.console(), Console()
                             .recs(MENU2).read().rec(ASK_NP_1).rec(ASK_NP_2).read()
                             .rec("   A FIXED INDEX IS BEYOND NP =  2; NO PARAMETER FIXED (NOUT = 0)")
                             .str());
  // An index still within the new NP stays fixed.
  Session t("2\n2\n");
  fill(t);
  t.P.NP = 3;
  t.P.NOUT = 1;
  t.P.IOUT(1) = 2;
  t.step(Screen::Menu2);
  EXPECT_EQ(t.P.NP, 2);
  EXPECT_EQ(t.P.NOUT, 1);
  EXPECT_EQ(t.P.IOUT(1), 2);
}

}  // namespace
}  // namespace drelk::test

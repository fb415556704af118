// Menu 1 and its sub-menus 1A (convergence) and 1B (printing).
#include <gtest/gtest.h>

#include "menus/menu_session.h"

namespace drelk::test {
namespace {

// --- Menu 1 -----------------------------------------------------------

struct Menu1Case {
  // Typed input includes the newline that ends the answer. The log record shows the number
  // right-justified in three columns, so -12 fills the field and touches the equals sign.
  const char* typed;
  Screen next;
  const char* log;
};

class Menu1Answers : public ::testing::TestWithParam<Menu1Case> {};

// One step shows the menu, reads one answer, logs it and returns the next screen. ITOLW starts at
// 1 so that a reset to 0 is visible.
TEST_P(Menu1Answers, ShowsMenuLogsAnswerAndGoesOn) {
  const Menu1Case& c = GetParam();
  Session s(c.typed);
  s.data({1, 2, 3}, {2, 4, 6}, {1, 1, 1}, {1, 1, 1});
  s.P.ITOLW = 1;
  EXPECT_EQ(s.step(Screen::Menu1), c.next);
  EXPECT_EQ(s.console(), Console().recs(MENU1).read().str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({c.log}));
  // Only the convergence menu makes the next report repeat the tolerances.
  EXPECT_EQ(s.P.ITOLW, c.next == Screen::Menu1A ? 0 : 1);
}

// Answers 7 and -12 stand for numbers the menu does not offer: they lead to the listing as answer
// 1 does, but are logged as typed.
INSTANTIATE_TEST_SUITE_P(
    All, Menu1Answers,
    ::testing::Values(Menu1Case{"1\n", Screen::Listing, "  MENU 1: DEFAULT CHOICE =  1"},
                      Menu1Case{"2\n", Screen::Menu1A, "  MENU 1: DEFAULT CHOICE =  2"},
                      Menu1Case{"3\n", Screen::Menu1B, "  MENU 1: DEFAULT CHOICE =  3"},
                      Menu1Case{"4\n", Screen::Menu2, "  MENU 1: DEFAULT CHOICE =  4"},
                      Menu1Case{"7\n", Screen::Listing, "  MENU 1: DEFAULT CHOICE =  7"},
                      Menu1Case{"-12\n", Screen::Listing, "  MENU 1: DEFAULT CHOICE =-12"}));

// Accepting the defaults is a partial reset. NF, NP, NOUT, IDQUIET and IPRIT go back to 1, 2, 0, 1
// and 0, while IPRDAT, the parameters, MAXG and ILN keep what was set. Each starting value differs
// from its default, so a field reset or kept by mistake shows. The unlisted answer 7 must do the
// same as 1.
TEST(Menu1, AcceptDefaultsSetsStraightLineAndKeepsTheRest) {
  for (const char* typed : {"1\n", "7\n"}) {
    Session s(typed);
    s.data({1, 2, 3}, {2, 4, 6}, {1, 1, 1}, {1, 1, 1});
    s.P.NF = 5;
    s.P.NP = 3;
    s.P.NOUT = 1;
    s.P.IOUT(1) = 2;
    s.P.IDQUIET = 0;
    s.P.IPRIT = 1;
    s.P.IPRDAT = 1;
    s.P.A(1) = 7.5;  // a fitted value
    s.P.A(2) = -2.25;
    s.P.MAXG = 99;
    s.P.ILN = 1;
    ASSERT_EQ(s.step(Screen::Menu1), Screen::Listing);
    EXPECT_EQ(s.P.NF, 1);
    EXPECT_EQ(s.P.NP, 2);
    EXPECT_EQ(s.P.NOUT, 0);
    EXPECT_EQ(s.P.IDQUIET, 1);
    EXPECT_EQ(s.P.IPRIT, 0);
    EXPECT_EQ(s.P.IPRDAT, 1);
    EXPECT_EQ(s.P.A(1), 7.5);
    EXPECT_EQ(s.P.A(2), -2.25);
    EXPECT_EQ(s.P.MAXG, 99);
    EXPECT_EQ(s.P.ILN, 1);
  }
}

// --- Menu 1A ----------------------------------------------------------

// The answer, the typed value, the prompt record and the field it sets.
struct PromptCase {
  // Integers and reals share one table: expected is a double, and field is a captureless lambda
  // that reads one member and converts integers to double, which is exact for 32-bit values.
  int answer;
  const char* value;
  const char* prompt;
  double expected;
  double (*field)(const Problem&);
};

class Menu1AValues : public ::testing::TestWithParam<PromptCase> {};

// The session is fed two lines, the answer and the new value, and one step consumes both. Only the
// answer is logged in DRKOUTC. The value is compared exactly, so the reader must take a D exponent
// such as 1.D-7 and give the same double as the literal 1.0E-7.
TEST_P(Menu1AValues, PromptsReadsAndComesBack) {
  const PromptCase& c = GetParam();
  Session s(std::to_string(c.answer) + "\n" + c.value + "\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  EXPECT_EQ(s.step(Screen::Menu1A), Screen::Menu1A);
  EXPECT_EQ(c.field(s.P), c.expected);
  EXPECT_EQ(s.console(), Console().recs(MENU1A).read().rec(c.prompt).read().str());
  char log[64];
  std::snprintf(log, sizeof log, "  MENU 1: DEFAULT CHOICE =%3d", c.answer);
  EXPECT_EQ(s.file("DRKOUTC"), file_text({log}));
}

// Answers 6, 10 and 11 are left to the tests below, because they change several fields, ask for no
// value or leave the menu.
INSTANTIATE_TEST_SUITE_P(
    All, Menu1AValues,
    ::testing::Values(
        PromptCase{1, "25", "   RESET MAX # OF DEMING ITERATIONS (DEF=10)", 25,
                   [](const Problem& P) { return double(P.MAXD); }},
        // Every answer outside 2..11 asks for MAXD.
        PromptCase{12, "14", "   RESET MAX # OF DEMING ITERATIONS (DEF=10)", 14,
                   [](const Problem& P) { return double(P.MAXD); }},
        PromptCase{0, "3", "   RESET MAX # OF DEMING ITERATIONS (DEF=10)", 3,
                   [](const Problem& P) { return double(P.MAXD); }},
        PromptCase{2, "50", "   RESET MAX # OF GENERAL ITERATIONS (DEF=36)", 50,
                   [](const Problem& P) { return double(P.MAXG); }},
        PromptCase{3, "1.D-7", "   RESET DEMING PARAMETERS CONVERGENCE LIMIT (DEF=1.D-6)", 1.0E-7,
                   [](const Problem& P) { return P.EPS; }},
        PromptCase{4, "2.5E-9", "   RESET GENERAL PARAMETERS CONVERG. LIMIT (DEF=1.D-8)", 2.5E-9,
                   [](const Problem& P) { return P.EPS1; }},
        // The switch is not checked against the 0 or 1 the prompt asks for.
        PromptCase{5, "3", "   ENTER 1 TO TURN ON; 0 TO TURN OFF", 3,
                   [](const Problem& P) { return double(P.ILM); }},
        PromptCase{7, "1.E-3", "   RESET REL. INCREMENT FOR DERIVATIVES, FAC (DEF=1.D-4)", 1.0E-3,
                   [](const Problem& P) { return P.FAC; }},
        PromptCase{8, "1.E-11", "   RESET DERIVATIVE CONV. LIMIT, EPS2 (DEF=1.D-9)", 1.0E-11,
                   [](const Problem& P) { return P.EPS2; }},
        PromptCase{9, "1.E-12", "   RESET CONV. LMT FOR SUM-OF-SQUARES, EPS3 (DEF=1.D-10)", 1.0E-12,
                   [](const Problem& P) { return P.EPS3; }}));

TEST(Menu1A, ReturnsToMenu1WithAnswer11) {
  Session s("11\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  EXPECT_EQ(s.step(Screen::Menu1A), Screen::Menu1);
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 1: DEFAULT CHOICE = 11"}));
}

// MAXDO and MAXGO are the undivided limits and stay at 10 and 36. Answer 6 divides them, not the
// current limits: 10/0.5 = 20 and 36/0.5 = 72, where the earlier MAXD = 3 would have led to 6.
// Repeated changes of G therefore do not build up. Answer 10 brings back G = 1 and the limits 10
// and 36.
TEST(Menu1A, GHalfDoublesTheLimitsAndAnswer10RestoresThem) {
  Session s("6\n0.5\n10\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  s.P.MAXD = 3;  // an earlier answer 1 is overwritten
  EXPECT_EQ(s.step(Screen::Menu1A), Screen::Menu1A);
  EXPECT_EQ(s.P.G, 0.5);
  EXPECT_EQ(s.P.MAXD, 20);
  EXPECT_EQ(s.P.MAXG, 72);
  EXPECT_EQ(s.P.MAXDO, 10);
  EXPECT_EQ(s.P.MAXGO, 36);
  EXPECT_EQ(s.step(Screen::Menu1A), Screen::Menu1A);
  EXPECT_EQ(s.P.G, 1.0);
  EXPECT_EQ(s.P.MAXD, 10);
  EXPECT_EQ(s.P.MAXG, 36);
  EXPECT_EQ(s.console(), Console()
                             .recs(MENU1A)
                             .read()
                             .rec("   RESET CONVERGENCE FACTOR G (DEF=1; 0<G<1.5)")
                             .read()
                             .rec("   NOW MAXD=MAXDO/G AND MAXG=MAXGO/G")
                             .rec("")
                             .recs(MENU1A)
                             .read()
                             .str());
  EXPECT_EQ(s.file("DRKOUTC"), file_text({"  MENU 1: DEFAULT CHOICE =  6",
                                          "  MENU 1: DEFAULT CHOICE = 10"}));
}

struct GCase {
  // The text typed for G and the MAXD and MAXG expected from 10/G and 36/G.
  const char* typed;
  int maxd, maxg;
};

class Menu1AG : public ::testing::TestWithParam<GCase> {};

TEST_P(Menu1AG, LimitsAreQuotientsTruncatedTowardZero) {
  Session s(std::string("6\n") + GetParam().typed + "\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  s.step(Screen::Menu1A);
  EXPECT_EQ(s.P.MAXD, GetParam().maxd);
  EXPECT_EQ(s.P.MAXG, GetParam().maxg);
}

// For 1.5, 10/1.5 = 6.67 must give 6, which tells truncation from rounding. For 0.7, 14.29 and
// 51.43 become 14 and 51. The values -0.5 and 3 lie outside the range named in the prompt and are
// still used, so negative limits can result.
INSTANTIATE_TEST_SUITE_P(All, Menu1AG,
                         ::testing::Values(GCase{"0.3", 33, 120}, GCase{"1.5", 6, 24},
                                           GCase{"0.7", 14, 51}, GCase{"-0.5", -20, -72},
                                           GCase{"3", 3, 12}));

// G = 0, or a G so small that 36/G passes the 32-bit range: G is stored,
// the limits stay as they were, and the console says why.
TEST(Menu1A, GWithoutIntegerQuotientKeepsTheLimits) {
  // For 1.E-9, 36/G is 3.6E+10, above the largest 32-bit integer 2147483647. The last case also
  // fixes the print form of a three-digit exponent, which drops the letter E: -1.000-300.
  struct {
    const char* typed;
    double g;
    const char* shown;
  } cases[] = {{"0", 0.0, "   G =  0.000E+00 GIVES NO INTEGER MAXDO/G OR MAXGO/G;"},
               {"1.E-9", 1.0E-9, "   G =  1.000E-09 GIVES NO INTEGER MAXDO/G OR MAXGO/G;"},
               {"-1.E-300", -1.0E-300, "   G = -1.000-300 GIVES NO INTEGER MAXDO/G OR MAXGO/G;"}};
  for (const auto& c : cases) {
    Session s(std::string("6\n") + c.typed + "\n");
    s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
    // Values other than the usual 10 and 36, so that limits merely kept can be told from limits
    // recomputed or restored.
    s.P.MAXD = 12;
    s.P.MAXG = 40;
    EXPECT_EQ(s.step(Screen::Menu1A), Screen::Menu1A);
    EXPECT_EQ(s.P.G, c.g);
    EXPECT_EQ(s.P.MAXD, 12);
    EXPECT_EQ(s.P.MAXG, 40);
    EXPECT_EQ(s.console(), Console()
                               .recs(MENU1A)
                               .read()
                               .rec("   RESET CONVERGENCE FACTOR G (DEF=1; 0<G<1.5)")
                               .read()
                               .rec(c.shown)
                               .rec("   MAXD AND MAXG KEPT AT         12 AND         40")
                               .rec("")
                               .str());
  }
}

TEST(Menu1A, QuotientsAtTheEdgeOfTheIntegerRange) {
  // G = 2**-26: 10/G = 671088640 fits, 36/G = 2415919104 does not; both
  // limits are kept. G = 2**-25: 36/G = 1207959552 fits, both are taken.
  Session s("6\n1.490116119384765625E-08\n6\n2.98023223876953125E-08\n");
  // The typed decimals are the exact powers of two, so the quotients come out whole. Each step
  // consumes one answer and one value, and the first step must leave 10 and 36 although 10/G alone
  // would have fitted.
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  s.step(Screen::Menu1A);
  EXPECT_EQ(s.P.MAXD, 10);
  EXPECT_EQ(s.P.MAXG, 36);
  s.step(Screen::Menu1A);
  EXPECT_EQ(s.P.MAXD, 335544320);
  EXPECT_EQ(s.P.MAXG, 1207959552);
}

TEST(Menu1A, LevenbergMarquardtSwitchSurvivesAnswer10) {
  Session s("5\n1\n10\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  s.step(Screen::Menu1A);
  EXPECT_EQ(s.P.ILM, 1);
  // Changed between the steps to prove that answer 10 really restores the tolerances, so that ILM
  // = 1 afterwards is a true exception and not a step that did nothing.
  s.P.EPS = 0.5;
  s.step(Screen::Menu1A);
  EXPECT_EQ(s.P.ILM, 1);
  EXPECT_EQ(s.P.EPS, 1.0E-6);
}

TEST(Menu1A, ZeroFacIsRefusedAndKept) {
  Session s("7\n0\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  // Differs from the default 1.D-4, so the test shows that the previous value is kept, not the
  // default restored. A zero G, in contrast, is stored and only its limits are held back.
  s.P.FAC = 2.5E-4;
  EXPECT_EQ(s.step(Screen::Menu1A), Screen::Menu1A);
  EXPECT_EQ(s.P.FAC, 2.5E-4);
  EXPECT_EQ(s.console(),
            Console()
                .recs(MENU1A)
                .read()
                .rec("   RESET REL. INCREMENT FOR DERIVATIVES, FAC (DEF=1.D-4)")
                .read()
                .rec("   FAC = 0 GIVES NO DERIVATIVE STEP; FAC KEPT AT  2.500E-04")
                .str());
}

// --- Menu 1B ----------------------------------------------------------

struct Flags {
  // The member order must match both flags() and the brace lists in the tests, since these are
  // filled by position and a swap of two ints would still compile.
  int IPRDAT, IDQUIET, IDPRT, INODEM, IPRIT;
  // The defaulted comparison checks all five members, so an answer that disturbs another flag
  // fails as well.
  bool operator==(const Flags&) const = default;
};

Flags flags(const Problem& P) { return {P.IPRDAT, P.IDQUIET, P.IDPRT, P.INODEM, P.IPRIT}; }

// Flags carry over from one answer to the next, starting from {0, 1, 0, 0, 0}. Answer 1 sets
// IPRDAT; 2 sets IDPRT and clears IDQUIET; 3 sets INODEM and takes IDPRT back to 0 but leaves
// IDQUIET at 0; 4 adds IPRIT; 5 returns to the starting state. Reordering the typed answers
// changes the expected rows.
TEST(Menu1B, EachAnswerTurnsOnItsFlagAndFiveRestoresAll) {
  Session s("1\n2\n3\n4\n5\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  const Flags expected[] = {{1, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {1, 0, 0, 1, 0},
                            {1, 0, 0, 1, 1}, {0, 1, 0, 0, 0}};
  for (const Flags& f : expected) {
    EXPECT_EQ(s.step(Screen::Menu1B), Screen::Menu1B);
    EXPECT_EQ(flags(s.P), f);
  }
  EXPECT_EQ(s.console(), Console()
                             .recs(MENU1B).read().recs(MENU1B).read().recs(MENU1B).read()
                             .recs(MENU1B).read().recs(MENU1B).read()
                             .str());
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 1B: PRINT CHOICE =  1", "  MENU 1B: PRINT CHOICE =  2",
                       "  MENU 1B: PRINT CHOICE =  3", "  MENU 1B: PRINT CHOICE =  4",
                       "  MENU 1B: PRINT CHOICE =  5"}));
}

// The log keeps the 9 as typed although it acts as 1. Answer 6 leaves the flags alone, so choices
// made here are still in force back in menu 1.
TEST(Menu1B, OtherAnswersActAsOneAndSixReturns) {
  Session s("9\n6\n");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  EXPECT_EQ(s.step(Screen::Menu1B), Screen::Menu1B);
  EXPECT_EQ(flags(s.P), (Flags{1, 1, 0, 0, 0}));
  EXPECT_EQ(s.step(Screen::Menu1B), Screen::Menu1);
  EXPECT_EQ(flags(s.P), (Flags{1, 1, 0, 0, 0}));
  EXPECT_EQ(s.file("DRKOUTC"),
            file_text({"  MENU 1B: PRINT CHOICE =  9", "  MENU 1B: PRINT CHOICE =  6"}));
}

// The later request wins for IDPRT only: answer 3 clears it, while IDQUIET stays at the 0 that
// answer 2 gave it.
TEST(Menu1B, DemingPrintingThenNoDeming) {
  Session s("2\n3\n");
  s.data({1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {1, 1, 1});
  s.step(Screen::Menu1B);
  s.step(Screen::Menu1B);
  EXPECT_EQ(s.P.IDQUIET, 0);
  EXPECT_EQ(s.P.INODEM, 1);
  EXPECT_EQ(s.P.IDPRT, 0);
}

// Answer 3 then 2 keeps the no-Deming request only until the next menu-3
// entry, which cancels it because Deming printing was asked for.
TEST(Menu1B, NoDemingThenDemingPrintingIsCancelledAtMenu3) {
  // Two answers are for menu 1B and the third is read by the menu 3 entry, which goes to menu 1.
  // The order matters: answer 2 does not clear INODEM, so both requests stand together until that
  // entry, whereas 2 followed by 3 would leave IDPRT at 0.
  Session s("3\n2\n1\n");
  s.data({1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {1, 1, 1});
  s.step(Screen::Menu1B);
  s.step(Screen::Menu1B);
  EXPECT_EQ(s.P.INODEM, 1);
  EXPECT_EQ(s.P.IDPRT, 1);
  EXPECT_EQ(s.step(Screen::Menu3Entry), Screen::Menu1);
  EXPECT_EQ(s.P.INODEM, 0);
}

// The counterpart of the test above: with IDPRT still 0, nothing conflicts at the menu 3 entry and
// INODEM keeps its 1.
TEST(Menu1B, NoDemingStaysAtMenu3WithoutDemingPrinting) {
  Session s("3\n1\n");
  s.data({1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {1, 1, 1});
  s.step(Screen::Menu1B);
  s.step(Screen::Menu3Entry);
  EXPECT_EQ(s.P.INODEM, 1);
}

}  // namespace
}  // namespace drelk::test

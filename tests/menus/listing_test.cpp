// The input listing and its pieces that the results file writes too.
#include <gtest/gtest.h>

#include "menus/menu_session.h"

namespace drelk::test {
namespace {

// Builds the expected heading. Counts arrive as strings with their own leading blanks, five
// columns for the observations and four for the others, so the widths are checked too. The title
// record runs to 80 columns: 2 blanks, 14 characters and 64 trailing blanks.
Records banner(const char* n, const char* np, const char* nout, const char* nf) {
  return {"",
          "               DRELK PROGRAM V.1.0",
          "",
          std::string("  MENU TEST DATA") + std::string(64, ' '),
          "",
          std::string("     NUMBER OF OBSERVATIONS =") + n + "   NUMBER OF PARAMETERS =" + np,
          std::string("     NUMBER OF FIXED PARAMETERS =") + nout,
          std::string("     FUNCTION CHOICE NUMBER =") + nf,
          ""};
}

// What a session prints when no tolerance was changed. Tests that alter one spell out the full
// list instead.
const Records DEFAULT_TOLERANCES = {
    "     PARAMETER CONVERGENCE TOLERANCE (DEMING) = 1.000E-06",
    "     PARAMETER CONVERGENCE TOLERANCE (GENERAL) = 1.000E-08",
    "     G = CONVERGENCE FACTOR = 1.000E+00",
    "     H = RELATIVE INCREMENT FOR NUM. DERIVATIVES = 1.000E-04",
    "     DERIVATIVE CONVERGENCE TOLERANCE = 1.000E-09",
    "     S CONVERGENCE TOLERANCE = 1.000E-10",
    ""};

TEST(Listing, WithoutFixedParametersBannerAndTolerancesOnly) {
  Session s("");
  s.data({1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {1, 1, 1});
  // Starts at 2 so that the step's reset to 0 can be seen. The listing still goes to the console,
  // and DRKOUTF is not even created.
  s.P.ILIST = 2;
  EXPECT_EQ(s.step(Screen::Listing), Screen::Menu3Entry);
  EXPECT_EQ(s.P.ILIST, 0);
  EXPECT_EQ(s.console(),
            Console().recs(banner("    3", "   2", "   0", "   1")).recs(DEFAULT_TOLERANCES).str());
  EXPECT_FALSE(s.exists("DRKOUTF"));
}

TEST(Listing, TwoFixedParametersWithCurrentValues) {
  Session s("");
  s.data({1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1});
  s.P.NF = 5;
  s.P.NP = 3;
  s.P.NOUT = 2;
  // IOUT holds parameter numbers, and its first NOUT entries choose which values of A are
  // reported. A(2) is free here and gets no note.
  s.P.IOUT(1) = 1;
  s.P.IOUT(2) = 3;
  s.P.A(1) = -2.5;
  // Nine digits go in and eight come out, so the printed value is rounded to 1.2345679E-01.
  s.P.A(3) = 0.123456789;
  s.P.EPS = 2.5E-7;
  s.P.G = 0.5;
  EXPECT_EQ(s.step(Screen::Listing), Screen::Menu3Entry);
  const Records tolerances = {
      "     PARAMETER CONVERGENCE TOLERANCE (DEMING) = 2.500E-07",
      "     PARAMETER CONVERGENCE TOLERANCE (GENERAL) = 1.000E-08",
      "     G = CONVERGENCE FACTOR = 5.000E-01",
      "     H = RELATIVE INCREMENT FOR NUM. DERIVATIVES = 1.000E-04",
      "     DERIVATIVE CONVERGENCE TOLERANCE = 1.000E-09",
      "     S CONVERGENCE TOLERANCE = 1.000E-10",
      ""};
  EXPECT_EQ(s.console(), Console()
                             .recs(banner("    5", "   3", "   2", "   5"))
                             .recs(tolerances)
                             .rec("")
                             .rec("     NOTE:")
                             .rec("       PARAMETER  1 IS FIXED AT THE VALUE   -2.5000000E+00")
                             .rec("       PARAMETER  3 IS FIXED AT THE VALUE    1.2345679E-01")
                             .rec("")
                             .rec("")
                             .str());
  EXPECT_FALSE(s.exists("DRKOUTF"));
}

// With ILIST = 2 the notes go to the results file; the console still
// gets its (/) records.
TEST(Listing, FixedNotesToResultsFile) {
  Session s("");
  s.data({1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1});
  s.P.NP = 5;
  s.P.NOUT = 2;
  s.P.IOUT(1) = 3;
  s.P.IOUT(2) = 5;
  s.P.A(3) = 4.0;
  s.P.A(5) = 1.0E-25;
  s.P.ILIST = 2;
  // Called directly because a Listing step leaves ILIST at 0. The file ends with the same two
  // empty records that the console receives.
  write_fixed_notes(s.P, *s.io);
  EXPECT_EQ(s.file("DRKOUTF"),
            file_text({"", "     NOTE:",
                       "       PARAMETER  3 IS FIXED AT THE VALUE    4.0000000E+00",
                       "       PARAMETER  5 IS FIXED AT THE VALUE    1.0000000E-25", "", ""}));
  EXPECT_EQ(s.console(), Console().rec("").rec("").str());
}

TEST(Listing, NoFixedParametersWritesNothingAnywhere) {
  // Both destinations are tried, because the closing empty records must be left out too when NOUT
  // is 0.
  for (int ilist : {0, 2}) {
    Session s("");
    s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
    s.P.ILIST = ilist;
    write_fixed_notes(s.P, *s.io);
    EXPECT_EQ(s.console(), "");
    EXPECT_FALSE(s.exists("DRKOUTF"));
  }
}

TEST(Listing, BannerAndTolerancesToAFile) {
  Session s("");
  s.data({1, 2}, {1, 2}, {1, 1}, {1, 1});
  s.P.FAC = 1.0E-3;
  // Shows rounding to four digits together with a positive exponent: 12345.678 prints as
  // 1.235E+04.
  s.P.EPS3 = 12345.678;
  // The unit argument alone sends these records to the file; ILIST is not touched here. The order
  // of the two calls fixes the order of the records.
  write_banner(s.P, *s.io, Unit::DRKOUTF);
  write_tolerances(s.P, *s.io, Unit::DRKOUTF);
  Records want = banner("    2", "   2", "   0", "   1");
  const Records tol = {
      "     PARAMETER CONVERGENCE TOLERANCE (DEMING) = 1.000E-06",
      "     PARAMETER CONVERGENCE TOLERANCE (GENERAL) = 1.000E-08",
      "     G = CONVERGENCE FACTOR = 1.000E+00",
      "     H = RELATIVE INCREMENT FOR NUM. DERIVATIVES = 1.000E-03",
      "     DERIVATIVE CONVERGENCE TOLERANCE = 1.000E-09",
      "     S CONVERGENCE TOLERANCE = 1.235E+04",
      ""};
  want.insert(want.end(), tol.begin(), tol.end());
  EXPECT_EQ(s.file("DRKOUTF"), file_text(want));
  EXPECT_EQ(s.console(), "");
}

}  // namespace
}  // namespace drelk::test

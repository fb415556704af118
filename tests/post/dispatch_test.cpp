// The fit dispatch: input listing, straight lines, engine, report and
// statistics, and the way back to menu 2 when a fit cannot go on.
#include <cmath>

#include "post_fixture.h"

namespace drelk::posttest {
namespace {

// Constant sigmas 0.5 and 1 on the points of y = 1 + 2x, weighted as the
// weighting step leaves them.
void weighted_line(Problem& P, const std::vector<double>& x) {
  // Each y lies exactly on the line, so a fit that succeeds must give A = (1, 2) and a weighted
  // sum of squares close to zero.
  std::vector<double> y;
  for (double v : x) y.push_back(1.0 + 2.0 * v);
  line_problem(P, x, y, 0.1, 1.0);
  P.IWT = 3;
  P.SIGX = 0.5;
  P.SIGY = 1.0;
  // Equals WX/WY = 4/1 of the observations filled in below. The weights are the reciprocals of the
  // variances: VX = 0.5**2 = 0.25 gives WX = 4, and VY = 1 gives WY = 1.
  P.LAMBDA(1) = 4.0;
  for (int I = 1; I <= P.N; ++I) {
    P.SIGXI(I) = 0.5;
    P.SIGYI(I) = 1.0;
    P.VX(I) = 0.25;
    P.VY(I) = 1.0;
    P.WX(I) = 4.0;
    P.WY(I) = 1.0;
  }
  P.IDQUIET = 1;
}

// ISTL = 1 with ISOL = 1 runs the straight lines without the engine: A receives their
// coefficients, while S keeps the value set beforehand.
TEST(Dispatch, InputListingThenStraightLinesOnly) {
  Session s;
  Problem P;
  EngineState E;
  LineResults L;
  weighted_line(P, {1, 2, 3});
  P.IPRDAT = 1;
  P.ISTL = 1;
  P.ISOL = 1;
  P.IDWM = 2;
  P.S = 5.0;  // statistics of an earlier fit stay
  EXPECT_EQ(post_step(Screen::Dispatch, P, *s.io, E, L), Screen::Menu5);
  const std::string listing = con({
      "     INPUT TO THE ROUTINE",
      "",
      "            X              SIG(X)          YCALC           SIG(Y)",
      "        1.0000000E+00   5.0000000E-01   3.0000000E+00   1.0000000E+00",
      "        2.0000000E+00   5.0000000E-01   5.0000000E+00   1.0000000E+00",
      "        3.0000000E+00   5.0000000E-01   7.0000000E+00   1.0000000E+00",
  });
  const std::string c = s.console();
  ASSERT_GE(c.size(), listing.size());
  // Compares only the start of the output, since the text of the straight lines follows the
  // listing.
  EXPECT_EQ(c.substr(0, listing.size()), listing);
  EXPECT_NEAR(P.A(1), 1.0, 1e-12);
  EXPECT_NEAR(P.A(2), 2.0, 1e-12);
  EXPECT_EQ(P.S, 5.0);

  // Without the listing the console holds exactly what the straight
  // lines print.
  Session t;
  Problem Q;
  LineResults M;
  weighted_line(Q, {1, 2, 3});
  Q.ISTL = 1;
  Q.ISOL = 1;
  Q.IDWM = 2;
  EXPECT_EQ(post_step(Screen::Dispatch, Q, *t.io, E, M), Screen::Menu5);
  Session r;
  Problem R;
  LineResults N;
  weighted_line(R, {1, 2, 3});
  // R gets the same data as Q but goes directly to LINFIT, so its console text is the reference. A
  // single extra record printed by the dispatch would make the two differ.
  LINFIT(*r.io, R.LAMBDA, R.RDF, R.VX, R.VY, R.WX, R.WY, R.XD, R.YIN, R.A, R.N, 2, 0, N);
  EXPECT_EQ(t.console(), r.console());
}

TEST(Dispatch, IterativeFitEndsWithTheStatistics) {
  Session s;
  Problem P;
  EngineState E;
  LineResults L;
  weighted_line(P, {1, 2, 3, 4, 5});
  P.ISTL = 0;
  P.ISOL = 2;
  // Starts at 1 so that the check for 0 below shows that the dispatch clears it.
  P.ILIST = 1;
  EXPECT_EQ(post_step(Screen::Dispatch, P, *s.io, E, L), Screen::Menu5);
  EXPECT_EQ(P.IERR, 0);
  EXPECT_EQ(P.ILIST, 0);
  EXPECT_NEAR(P.A(1), 1.0, 1e-6);
  EXPECT_NEAR(P.A(2), 2.0, 1e-6);
  EXPECT_LT(P.S, 1e-12);
  EXPECT_EQ(P.KENT1 >= 1 && P.KENT2 <= 3, true);
  const std::string c = s.console();
  const std::string sf = "STANDARD DEVIATION OF FIT, SF =";
  const std::size_t k = c.rfind(sf);
  ASSERT_NE(k, std::string::npos);
  // The number after the label takes 14 characters, as in three blanks and 0.00000E+00. Only a
  // line end may remain after it, and rfind makes sure the last such label is the one examined.
  EXPECT_EQ(c.substr(k + sf.size() + 14), "\r\n") << "the S block ends the output";
  EXPECT_NE(c.find("STANDARD DEVIATIONS OF PARAMETERS"), std::string::npos)
      << "the full results report precedes it";
}

TEST(Dispatch, EngineFailureGoesBackToMenu2WithoutReport) {
  Session s;
  Problem P;
  EngineState E;
  LineResults L;
  weighted_line(P, {2, 2, 2});  // one abscissa: the normal system is singular
  P.ISOL = 2;
  P.S = 5.0;
  EXPECT_EQ(post_step(Screen::Dispatch, P, *s.io, E, L), Screen::Menu2);
  EXPECT_EQ(P.IERR, 1);
  EXPECT_EQ(P.S, 5.0) << "the statistics of the last successful fit stay";
  const std::string c = s.console();
  EXPECT_EQ(c.find("STANDARD DEVIATIONS OF PARAMETERS"), std::string::npos);
  EXPECT_EQ(c.find("WEIGHTED SUM OF SQUARES"), std::string::npos);
}

// Which of the straight lines and the engine run, by ISTL and ISOL.
TEST(Dispatch, SolutionChoices) {
  struct Case {
    int ISTL, ISOL;
    bool lines, engine;
  };
  // ISOL = 1 leaves out the engine only together with ISTL = 1; with ISTL = 0 the engine runs for
  // ISOL = 1 as well. ISTL = 1 with ISOL = 3 runs both. Each solver is recognised by a heading
  // that it prints.
  for (const Case& k : {Case{1, 1, true, false}, Case{1, 3, true, true},
                        Case{0, 1, false, true}, Case{0, 2, false, true}}) {
    Session s;
    Problem P;
    EngineState E;
    LineResults L;
    weighted_line(P, {1, 2, 3, 4});
    P.ISTL = k.ISTL;
    P.ISOL = k.ISOL;
    P.IDWM = 2;
    EXPECT_EQ(post_step(Screen::Dispatch, P, *s.io, E, L), Screen::Menu5);
    const std::string c = s.console();
    EXPECT_EQ(c.find("PW SOLUTION") != std::string::npos, k.lines) << k.ISTL << k.ISOL;
    EXPECT_EQ(c.find("WEIGHTED SUM OF SQUARES, S =") != std::string::npos, k.engine)
        << k.ISTL << k.ISOL;
  }
}

// Returns true, so the model itself reports success; the failure has to be noticed from the value,
// not from the return code.
bool nan_model(const void*, int, double, const double*, double* value) {
  *value = std::nan("");
  return true;
}

TEST(Dispatch, UserModelWithoutValueGoesBackToMenu2) {
  Session s;
  Problem P;
  EngineState E;
  LineResults L;
  weighted_line(P, {1, 2, 3});
  P.NF = 7;
  P.ISOL = 2;
  P.USERM.eval = nan_model;
  P.S = 5.0;
  EXPECT_EQ(post_step(Screen::Dispatch, P, *s.io, E, L), Screen::Menu2);
  EXPECT_EQ(P.IERR, 1);
  EXPECT_EQ(P.S, 5.0);
  const std::string c = s.console();
  // The leading line end in the search text requires the message to start a console line of its
  // own. The two blanks before the 7 come from the width of the number field.
  EXPECT_NE(c.find("\r\n    MODEL OF FUNCTION SLOT  7 IS NOT FINITE AT X ="), std::string::npos)
      << c;
  EXPECT_EQ(c.find("WEIGHTED SUM OF SQUARES"), std::string::npos);
}

}  // namespace
}  // namespace drelk::posttest

// The results file DRKOUTF (menu 5 choice 7) and CORREL.
#include <cmath>

#include "menus/menus.h"
#include "post_fixture.h"

namespace drelk::posttest {
namespace {

// A fit result filled in by hand is written to DRKOUTF by results_file_block, directly or through
// menu 5 choice 7, and the file is compared with expected records. Sections with writers of their
// own (banner, tolerances, parameter report, straight lines) are produced by calling those writers
// in a separate session, so these tests check their place and order, not their wording. Most tests
// start from fitted() and change a few fields to switch one record on or off. The CORREL tests
// come first because its results appear in the last lines of the block.
TEST(Correl, HandWorkedValues) {
  ObsArray U, V;
  U(1) = 1;
  U(2) = 2;
  U(3) = 3;
  V(1) = 1;
  V(2) = 3;
  V(3) = 2;
  // MU = MV = 2, SUU = SVV = 2, SUV = 1.
  EXPECT_DOUBLE_EQ(CORREL(U, V, 3), 0.5);
  // V = -2U, so the correlation is exactly -1 whatever the scale.
  V(1) = -2;
  V(2) = -4;
  V(3) = -6;
  EXPECT_DOUBLE_EQ(CORREL(U, V, 3), -1.0);
  // A count of 2 uses only the first two entries, and exchanging the arrays leaves the result
  // unchanged.
  EXPECT_DOUBLE_EQ(CORREL(V, U, 2), -1.0);
}

TEST(Correl, NoSpreadIsUndefined) {
  ObsArray U, V;
  for (int I = 1; I <= 3; ++I) {
    U(I) = 0.25;
    V(I) = I;
  }
  // A constant array has a zero sum of squares, so the quotient is 0/0. The result is NaN for
  // either argument order, and also for a single observation, which has no spread.
  EXPECT_TRUE(std::isnan(CORREL(U, V, 3)));
  EXPECT_TRUE(std::isnan(CORREL(V, U, 3)));
  EXPECT_TRUE(std::isnan(CORREL(U, V, 1)));
}

// A fit of two observations with constant sigmas SIGX = 0.5, SIGY = 1,
// results set by hand.
void fitted(Problem& P) {
  line_problem(P, {1, 2}, {3, 5}, 1.0, 2.0);
  // Equal sigma ratios of 1.0 / 0.5 = 2 at both points give the LAMBDA record its value 2^2 = 4.
  P.IWT = 3;
  P.ISOL = 2;
  P.SIGX = 0.5;
  P.SIGY = 1.0;
  for (int I = 1; I <= 2; ++I) {
    P.SIGXI(I) = 0.5;
    P.SIGYI(I) = 1.0;
  }
  P.ITER = 3;
  P.SXE = 1.0;
  P.SYE = 2.0;
  P.SXYE = 3.0;
  P.CORM(1, 1) = P.CORM(2, 2) = 1.0;
  P.SDA(1) = 0.5;
  P.RSDA(1) = 0.5;
  // RX and RY are exact opposites in direction, as are FNX and FNY, so both correlation lines read
  // -1.
  P.RX(1) = 0.5;
  P.RX(2) = -0.5;
  P.RY(1) = -1.0;
  P.RY(2) = 1.0;
  P.FNX(1) = 1.0;
  P.FNX(2) = -1.0;
  P.FNY(1) = -1.0;
  P.FNY(2) = 1.0;
  P.SUMFNX2 = 2.0;
  P.SUMFNY2 = 2.0;
  P.S = 7.0;  // replaced by SXE + SYE
  // Deliberately not the mean of RX above, which is 0; the same holds for FNYMEAN and FNY. The
  // output therefore shows that the means are written as stored.
  P.RXMEAN = 0.5;
  P.FNYMEAN = -0.25;
  P.KENT1 = 1;
  P.KENT2 = 3;
  P.ENTR(1) = 0.25;
  P.ENTR(2) = 0.5;
  P.ENTR(3) = 1.0;
  P.STDXP = 0.25;  // written as stored, not recomputed
  P.STDYP = 0.5;
  P.SF = 0.75;
}

std::string banner(const Problem& P) {
  // Runs the writer in a session of its own, so its bytes do not mix with the file under test.
  return drkoutf_of([&](Io& io) { write_banner(P, io, Unit::DRKOUTF); });
}
std::string tolerances(const Problem& P) {
  return drkoutf_of([&](Io& io) { write_tolerances(P, io, Unit::DRKOUTF); });
}
std::string report(const Problem& P) {
  return drkoutf_of([&](Io& io) {
    RESOUT(io, P.SXE, P.SYE, P.SXYE, P.A, P.DA, P.SDA, P.RSDA, P.CORM, P.ASDA, 2, P.NP);
  });
}

const std::vector<std::string> SEPARATOR = {"", "     *-*-*-*-*-*-*-*-* "};

// The records from the means to the end of the block for fitted().
std::vector<std::string> tail_records() {
  // S reads 3 because SXE + SYE = 1 + 2 has replaced the stored 7, while the deviations below it
  // remain the stored 0.25, 0.5 and 0.75.
  return {
      "          MEANS OF UNWEIGHTED X AND Y RESIDUALS",
      "               5.0000E-01     0.0000E+00",
      "",
      "          MEANS OF WEIGHTED X,Y, AND COMPOSITE RESIDUALS",
      "               0.0000E+00    -2.5000E-01     0.0000E+00",
      "",
      "",
      "     NEGATIVE ENTROPY MEASURES FOR WEIGHTED, SQUARED   RESIDUALS",
      "        X-PART: SSE =    .2500E+00",
      "",
      "        Y-PART: SSE =    .5000E+00",
      "",
      "        (X AND Y)-PARTS: SSE =    .1000E+01",
      "",
      "",
      "     WEIGHTED SUM OF SQUARES, S =    3.0000000E+00",
      "",
      "     STDEV OF X PART =  2.500E-01     STDEV OF Y PART =  5.000E-01",
      "",
      "     STANDARD DEVIATION OF FIT, SF =   7.50000E-01",
      "",
      "     CORR. COEFF. OF X-Y UNWEIGHTED RESIDUALS =    -.1000E+01",
      "     CORR. COEFF. OF X-Y *WEIGHTED* RESIDUALS =    -.1000E+01",
      "",
      "     *-*-*-*-*-*-*-*-* ",
      "",
      "     *-*-*-*-*-*-*-*-* ",
  };
}

std::string full_block(const Problem& before, bool with_tolerances) {
  // The sections are joined in file order: banner, tolerances if wanted, menu choices, separator,
  // method and convergence, parameter report, then the tail.
  std::string s = banner(before);
  if (with_tolerances) s += tolerances(before);
  s += fil({"  MENU 3:  WEIGHTING CHOICE =  3", "  MENU 4:  SOLUTION CHOICE =  2",
            "  MENU 4:  SIGX =    5.0000E-01     SIGY =    1.0000E+00"});
  s += fil(SEPARATOR);
  s += fil({"", "     LAMBDA =   4.0000E+00", "", "           *** GENERAL METHOD SOLUTION ***",
            "      ** CONVERGENCE ACHIEVED IN  3 ITERATIONS **", ""});
  s += report(before);
  s += fil(tail_records());
  return s;
}

TEST(ResultsFile, CompleteBlockThenWithoutTolerancesThenWithThemAgain) {
  Session s("7\n7\n");
  Problem P;
  EngineState E;
  LineResults L;
  fitted(P);
  // The block changes S, LAMBDA, ITOLW and ICORR, so the expected text is built from a copy taken
  // beforehand.
  const Problem before = P;
  EXPECT_EQ(post_step(Screen::Menu5, P, *s.io, E, L), Screen::Menu5);
  const std::string first = full_block(before, true);
  EXPECT_EQ(s.file("DRKOUTF"), first);
  // ITOLW = 1 records that the tolerances have been written, which is why the second block leaves
  // them out. Setting it back to 0 brings them back in the third.
  EXPECT_EQ(P.ITOLW, 1);
  EXPECT_EQ(P.ILIST, 0);
  EXPECT_EQ(P.S, 3.0);
  EXPECT_EQ(P.LAMBDA(1), 4.0);
  EXPECT_EQ(P.ICORR, 1);

  EXPECT_EQ(post_step(Screen::Menu5, P, *s.io, E, L), Screen::Menu5);
  const std::string second = full_block(before, false);
  // Blocks are appended, so the file is compared as a whole and must still begin with the earlier
  // ones.
  EXPECT_EQ(s.file("DRKOUTF"), first + second);

  P.ITOLW = 0;  // menu 1A visited
  results_file_block(P, *s.io, L);
  EXPECT_EQ(s.file("DRKOUTF"), first + second + first);
}

TEST(ResultsFile, FixedParametersAfterTheTolerances) {
  Session s;
  Problem P;
  LineResults L;
  fitted(P);
  P.NP = 5;
  // The first NOUT entries of IOUT name the fixed parameters, here 3 and 5, and their values are
  // taken from A at those positions.
  P.NOUT = 2;
  P.IOUT(1) = 3;
  P.IOUT(2) = 5;
  P.A(3) = 3.0;
  P.A(5) = -0.5;
  results_file_block(P, *s.io, L);
  // P has been through the block by now; this works because the two writers are called directly
  // and so do not depend on the ITOLW check.
  const std::string head = banner(P) + tolerances(P) +
                           fil({"", "     NOTE:",
                                "       PARAMETER  3 IS FIXED AT THE VALUE    3.0000000E+00",
                                "       PARAMETER  5 IS FIXED AT THE VALUE   -5.0000000E-01", "", "",
                                "  MENU 3:  WEIGHTING CHOICE =  3"});
  const std::string f = s.file("DRKOUTF");
  EXPECT_EQ(f.substr(0, head.size()), head);
  EXPECT_EQ(s.console(), con({"", ""})) << "the console receives one (/) record";
}

TEST(ResultsFile, StraightLineBlockAfterTheSeparator) {
  Session s;
  Problem P;
  LineResults L;
  fitted(P);
  P.ISTL = 1;
  P.IDWM = 2;
  L.C(1) = 1.0;
  L.B(1) = 2.0;
  L.C(2) = 1.5;
  L.B(2) = 1.75;
  results_file_block(P, *s.io, L);
  EXPECT_EQ(P.LOPT, 0);
  // The expected text needs a fresh problem and a copy of L, because the block has already worked
  // on P and L.
  Problem Q;
  fitted(Q);
  LineResults LQ = L;
  const std::string lines = drkoutf_of([&](Io& io) {
    LINFIT(io, Q.LAMBDA, Q.RDF, Q.VX, Q.VY, Q.WX, Q.WY, Q.XD, Q.YIN, Q.A, Q.N, 2, 1, LQ);
  });
  // An empty text would reduce the search below to the separator and the LAMBDA record, and the
  // test would no longer prove that the lines were written.
  ASSERT_FALSE(lines.empty());
  const std::string f = s.file("DRKOUTF");
  // The order matters: the straight-line output comes after the separator and before the LAMBDA
  // record.
  const std::string before = fil(SEPARATOR) + lines + fil({"", "     LAMBDA =   4.0000E+00"});
  EXPECT_NE(f.find(before), std::string::npos);
}

// The records between the separator and the convergence line.
std::vector<std::string> method_records(const std::string& f) {
  const std::vector<std::string> r = records_of(f);
  std::vector<std::string> out;
  std::size_t k = 0;
  while (k < r.size() && r[k] != "     *-*-*-*-*-*-*-*-* ") ++k;
  // Starts one past the separator. If there is none, k ends up beyond the size and the result is
  // empty.
  for (++k; k < r.size(); ++k) {
    // Two patterns are needed: the failure record has two spaces after ITERATIONS, so the first
    // does not match it. N0 is spelled with a zero, as in the output.
    if (r[k].find("ITERATIONS **") != std::string::npos ||
        r[k].find("N0 CONVERGENCE") != std::string::npos)
      break;
    out.push_back(r[k]);
  }
  return out;
}

TEST(ResultsFile, LambdaRecordOnlyWithEqualRatios) {
  {
    Session s;
    Problem P;
    LineResults L;
    fitted(P);
    P.IWT = 2;
    P.SIGYI(2) = 1.001;  // ratios 2 and 2.002
    P.LAMBDA(1) = 9.0;
    results_file_block(P, *s.io, L);
    EXPECT_EQ(method_records(s.file("DRKOUTF")),
              (std::vector<std::string>{"", "           *** GENERAL METHOD SOLUTION ***"}));
    // The ratios differ by 0.002, so no common value exists and LAMBDA(1) keeps its preset.
    EXPECT_EQ(P.LAMBDA(1), 9.0);
  }
  {
    Session s;
    Problem P;
    LineResults L;
    fitted(P);
    P.IWT = 2;
    P.SIGYI(2) = 1.0004;  // ratios 2 and 2.0008: equal within 0.001
    results_file_block(P, *s.io, L);
    EXPECT_EQ(method_records(s.file("DRKOUTF")),
              (std::vector<std::string>{"", "     LAMBDA =   4.0032E+00", "",
                                        "           *** GENERAL METHOD SOLUTION ***"}));
  }
  {
    Session s;
    Problem P;
    LineResults L;
    fitted(P);
    P.N = 1;
    P.SIGYI(1) = 1.5;  // ratio 3 of the only observation
    results_file_block(P, *s.io, L);
    // 1.5 / 0.5 = 3 and 3^2 = 9. SIGY is still 1.0, so the ratio comes from SIGYI.
    EXPECT_EQ(P.LAMBDA(1), 9.0);
  }
}

TEST(ResultsFile, ReweightingRecords) {
  for (const int KRW : {36, 37}) {
    Session s;
    Problem P;
    LineResults L;
    fitted(P);
    P.IWT = 5;
    P.KRW = KRW;
    P.LAMBDA(1) = 0.0;
    results_file_block(P, *s.io, L);
    std::vector<std::string> want = {"", "          ** ITERATIVE RE-WEIGHTING SOLUTION **"};
    // The extra records are expected only when KRW exceeds MAXG; a count equal to the limit does
    // not bring them.
    if (KRW > P.MAXG) {
      want.insert(want.end(),
                  {"", "     !  ITERATIVE RE-WEIGHING DID NOT CON                VERGE IN 37  "
                       "ITERATIONS !",
                   ""});
    }
    const std::vector<std::string> r = records_of(s.file("DRKOUTF"));
    std::size_t k = 0;
    while (k < r.size() && r[k] != "     *-*-*-*-*-*-*-*-* ") ++k;
    // Ensures that the slice below stays within the records, also when the separator was not
    // found.
    ASSERT_LT(k + want.size(), r.size());
    EXPECT_EQ(std::vector<std::string>(r.begin() + static_cast<long>(k) + 1,
                                       r.begin() + static_cast<long>(k + 1 + want.size())),
              want)
        << KRW;
    // The sigma ratios are equal here too, yet this weighting choice writes no LAMBDA record and
    // leaves the value alone.
    EXPECT_EQ(P.LAMBDA(1), 0.0);
  }
}

TEST(ResultsFile, NoConvergenceRecord) {
  Session s;
  Problem P;
  LineResults L;
  fitted(P);
  P.ITER = 37;
  results_file_block(P, *s.io, L);
  const std::string want = fil({
      "        !!$$$**  N0 CONVERGENCE IN 37 ITERATIONS  **  $$$!!",
      "",
      "     ### RESET PARAMETER AND DATA VALUES, THEN DO MENU 1A #5",
      "     $$$       AND/OR:  GO TO MENU 1A #6, SET G<1, AND RERUN",
      "     ### AFTER CONVERGENCE, USE NEW PARAMETER VALUES WITH G=1",
      "     AND RUN AGAIN AS A CHECK",
      "",
  }) + report(P);
  // The parameter report still follows directly after the advice when the fit has not converged.
  EXPECT_NE(s.file("DRKOUTF").find(want), std::string::npos);
}

std::vector<std::string> after_sf(const std::string& f) {
  const std::vector<std::string> r = records_of(f);
  std::size_t k = 0;
  while (k < r.size() && r[k].find("STANDARD DEVIATION OF FIT") == std::string::npos) ++k;
  // Skips the SF record and the blank one after it. The min keeps the start within range when SF
  // is missing, which gives an empty result.
  return std::vector<std::string>(r.begin() + static_cast<long>(std::min(k + 2, r.size())),
                                  r.end());
}

TEST(ResultsFile, CorrelationLines) {
  const std::vector<std::string> seps = {"", "     *-*-*-*-*-*-*-*-* ", "",
                                         "     *-*-*-*-*-*-*-*-* "};
  for (const bool x_part : {true, false}) {
    Session s;
    Problem P;
    LineResults L;
    fitted(P);
    // Either sum at the limit (not above it) leaves the lines out.
    (x_part ? P.SUMFNX2 : P.SUMFNY2) = 1e-20;
    results_file_block(P, *s.io, L);
    EXPECT_EQ(P.ICORR, 0) << x_part;
    EXPECT_EQ(after_sf(s.file("DRKOUTF")), seps) << x_part;
  }
  {
    Session s;
    Problem P;
    LineResults L;
    fitted(P);
    // Only the unweighted pair loses its spread; FNX and FNY are untouched, so the weighted
    // coefficient is still -1.
    P.RX(1) = P.RX(2) = 0.25;  // no spread: undefined coefficient
    results_file_block(P, *s.io, L);
    std::vector<std::string> want = {
        "     CORR. COEFF. OF X-Y UNWEIGHTED RESIDUALS =           NaN",
        "     CORR. COEFF. OF X-Y *WEIGHTED* RESIDUALS =    -.1000E+01"};
    want.insert(want.end(), seps.begin(), seps.end());
    EXPECT_EQ(after_sf(s.file("DRKOUTF")), want);
  }
}

TEST(ResultsFile, WithoutGeneralIterationsSKeepsTheResidualSum) {
  Session s;
  Problem P;
  LineResults L;
  fitted(P);
  P.MAXG = 0;
  P.ITER = 0;
  results_file_block(P, *s.io, L);
  // With MAXG = 0 the stored S is written and kept, although SXE + SYE would give 3.
  EXPECT_EQ(P.S, 7.0);
  EXPECT_NE(s.file("DRKOUTF").find("     WEIGHTED SUM OF SQUARES, S =    7.0000000E+00\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace drelk::posttest

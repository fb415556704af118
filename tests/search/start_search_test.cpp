// The search over several starts: the spread of the starts, the grouping
// into distinct minima, the record, and whole runs of the program with
// --starts on fixtures with local minima.
#include "search/start_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "driver/driver.h"
#include "support/convergence_cases.h"
#include "support/files.h"
#include "support/in_process.h"
#include "support/run_process.h"

namespace drelk::search {
namespace {

namespace fs = std::filesystem;

// --- the spread of the starts -------------------------------------------

Problem three_parameters(int fixed) {
  Problem P;
  P.NP = 3;
  P.A(1) = 2.0;
  P.A(2) = -0.5;
  P.A(3) = 1.0E-25;
  if (fixed != 0) {
    P.NOUT = 1;
    P.IOUT(1) = fixed;
  }
  return P;
}

TEST(SpreadStarts, FactorsAreLogUniformBetweenATenthAndTenWithAQuarterOfSignsFlipped) {
  const Problem P = three_parameters(0);
  const int K = 2000;
  const std::vector<ParArray> s = spread_starts(P, StartSettings{K, 1});
  ASSERT_EQ(static_cast<int>(s.size()), K);
  EXPECT_EQ(s[0], P.A);  // the user's own start comes first, unchanged
  int flipped = 0, below_one = 0, n = 0;
  double sum_log = 0, sum_log2 = 0;
  for (int k = 1; k < K; ++k) {
    for (int I = 1; I <= 2; ++I) {
      const double f = s[static_cast<std::size_t>(k)](I) / P.A(I);
      ASSERT_GE(std::fabs(f), 0.1);
      ASSERT_LT(std::fabs(f), 10.0);
      const double l = std::log10(std::fabs(f));
      sum_log += l;
      sum_log2 += l * l;
      if (f < 0) ++flipped;
      if (std::fabs(f) < 1) ++below_one;
      ++n;
    }
  }
  // log10|f| uniform on [-1, 1): mean 0, variance 1/3; signs flipped with
  // probability 1/4 (each bound several standard errors wide).
  EXPECT_NEAR(sum_log / n, 0.0, 0.05);
  EXPECT_NEAR(sum_log2 / n, 1.0 / 3.0, 0.03);
  EXPECT_NEAR(static_cast<double>(flipped) / n, 0.25, 0.03);
  EXPECT_NEAR(static_cast<double>(below_one) / n, 0.5, 0.04);
}

TEST(SpreadStarts, FixedParametersKeepTheirValue) {
  const Problem P = three_parameters(2);
  const std::vector<ParArray> s = spread_starts(P, StartSettings{50, 9});
  for (const ParArray& A : s) EXPECT_EQ(A(2), -0.5);
  EXPECT_NE(s[1](1), P.A(1));
}

TEST(SpreadStarts, AStartIsTheSameWhateverKAndChangesWithTheSeed) {
  const Problem P = three_parameters(0);
  const auto few = spread_starts(P, StartSettings{4, 7});
  const auto many = spread_starts(P, StartSettings{300, 7});
  for (int k = 0; k < 4; ++k) EXPECT_EQ(few[static_cast<std::size_t>(k)], many[static_cast<std::size_t>(k)]);
  const auto other = spread_starts(P, StartSettings{4, 8});
  EXPECT_NE(few[1], other[1]);
  EXPECT_EQ(few[0], other[0]);
}

// --- the threads of the search -----------------------------------------

TEST(ShareWorkers, ThreeThreadsPerStartWhileTheStartsAreFew) {
  struct Case {
    int workers, starts, slots, inner;
  } cases[] = {
      {15, 64, 5, 3},     // five starts at a time, three threads each
      {15, 2, 2, 3},      // no more slots than starts
      {15, 120, 5, 3},    // 8 starts per worker
      {15, 121, 15, 1},   // beyond: the total work decides
      {8, 32, 2, 3},      // 8 / 3: two slots
      {5, 32, 5, 1},      // fewer than six workers: one thread per start
      {1, 32, 1, 1},
  };
  for (const Case& c : cases) {
    const Sharing s = share_workers(c.workers, c.starts);
    EXPECT_EQ(s.slots, c.slots) << c.workers << " workers, " << c.starts << " starts";
    EXPECT_EQ(s.inner, c.inner) << c.workers << " workers, " << c.starts << " starts";
    EXPECT_LE(s.slots * s.inner, c.workers);
  }
}

// --- distinct minima ----------------------------------------------------

StartEnd ended(bool converged, double S, double a1 = 0) {
  StartEnd e;
  e.converged = converged;
  e.reached = converged;
  e.S = S;
  e.A(1) = a1;
  return e;
}

// A start that reached S (the engine converged) but that the curvature
// check kept out of the minima.
StartEnd unchecked(double S, double a1) {
  StartEnd e = ended(false, S, a1);
  e.reached = true;
  return e;
}

struct GroupCase {
  const char* name;
  std::vector<StartEnd> ends;
  int reported;
  bool user_lowest;
  int failed;
  std::vector<double> S;     // the minima, lowest first
  std::vector<int> counts;   // starts that reached each
  double first_a1;           // parameter 1 shown for the lowest minimum
};

TEST(Summarise, GroupsTheStartsIntoDistinctMinima) {
  const GroupCase cases[] = {
      {"user at the lowest",
       {ended(true, 10, 1), ended(true, 30, 2), ended(true, 10 * (1 + 1E-8), 3), ended(false, 5)},
       0, true, 1, {10, 30}, {2, 1}, 1},
      {"user in a local minimum",
       {ended(true, 30, 1), ended(true, 12, 2), ended(true, 20, 3), ended(true, 12, 4)},
       1, false, 0, {12, 20, 30}, {2, 1, 1}, 2},
      {"user a little above the lowest, within 6 digits: reported, its own numbers shown",
       {ended(true, 10 * (1 + 5E-7), 1), ended(true, 10, 2)}, 0, true, 0, {10 * (1 + 5E-7)}, {2}, 1},
      {"7 digits apart is another minimum",
       {ended(true, 10 * (1 + 2E-6), 1), ended(true, 10, 2)}, 1, false, 0,
       {10, 10 * (1 + 2E-6)}, {1, 1}, 2},
      {"user failed", {ended(false, 1, 1), ended(true, 8, 2), ended(true, 8, 3)}, 1, false, 1,
       {8}, {2}, 2},
      {"no start reached a minimum", {ended(false, 1), ended(false, 2)}, 0, false, 2, {}, {}, 0},
      // The pole problem from B1 = B2 = 1: the user's start reached S = 0.178 and a false
      // curvature alarm kept it out; the search reported S = 78.9 of another start.
      {"user reached a lower S than every minimum: reported, first",
       {unchecked(0.178405, 1), ended(true, 78.9, 2), ended(true, 78.9, 3)}, 0, true, 1,
       {0.178405, 78.9}, {1, 2}, 1},
      {"user reached a higher S than the lowest minimum: not reported",
       {unchecked(80, 1), ended(true, 78.9, 2)}, 1, false, 1, {78.9}, {1}, 2},
      {"user reached S and no start a minimum", {unchecked(3, 1), ended(false, 2)}, 0, true, 2,
       {3}, {1}, 1},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.name);
    const StartSummary r = summarise(c.ends, StartSettings{static_cast<int>(c.ends.size()), 5}, 1);
    EXPECT_EQ(r.starts, static_cast<int>(c.ends.size()));
    EXPECT_EQ(r.seed, 5u);
    EXPECT_EQ(r.reported, c.reported);
    EXPECT_EQ(r.user_lowest, c.user_lowest);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.user_S, c.ends[0].S);
    ASSERT_EQ(r.minima.size(), c.S.size());
    for (std::size_t m = 0; m < c.S.size(); ++m) {
      EXPECT_EQ(r.minima[m].S, c.S[m]);
      EXPECT_EQ(r.minima[m].count, c.counts[m]);
    }
    if (!c.S.empty()) {
      EXPECT_EQ(r.minima[0].A(1), c.first_a1);
    }
  }
}

// --- the record ---------------------------------------------------------

std::string record_of(const StartSummary& r) {
  std::FILE* con = std::tmpfile();
  {
    Io io(nullptr, con, "");
    write_search(io, Unit::Console, r);
    io.flush();
  }
  std::string text = test::stream_bytes(con);
  std::fclose(con);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

TEST(WriteSearch, ListsTheMinimaAndWarnsWithBothValuesOfS) {
  StartSummary r;
  r.starts = 32;
  r.seed = 4294967295u;
  r.np = 3;
  r.failed = 4;
  r.user_converged = true;
  r.user_S = 4403.95656899;
  r.user_lowest = false;
  for (int m = 0; m < 12; ++m) {
    Minimum M;
    M.S = 21.3872044572 * (m + 1);
    M.count = m == 0 ? 9 : 1;
    M.A(1) = 2.002372961;
    M.A(2) = 3.001253239;
    M.A(3) = -0.5000897034;
    r.minima.push_back(M);
  }
  // The first record of a console starts its first line.
  const std::string want =
      "    SEARCH FROM    32 STARTS WITH SEED 4294967295:    12 DISTINCT MINIMA,     4 STARTS "
      "WITHOUT A MINIMUM\n"
      "        S =  2.13872E+01  REACHED BY     9 STARTS, PARAMETERS\n"
      "          2.002372961D+00  3.001253239D+00 -5.000897034D-01\n"
      "        S =  4.27744E+01  REACHED BY     1 STARTS, PARAMETERS\n"
      "          2.002372961D+00  3.001253239D+00 -5.000897034D-01\n"
      "        S =  6.41616E+01  REACHED BY     1 STARTS, PARAMETERS\n"
      "          2.002372961D+00  3.001253239D+00 -5.000897034D-01\n"
      "        S =  8.55488E+01  REACHED BY     1 STARTS\n"
      "        S =  1.06936E+02  REACHED BY     1 STARTS\n"
      "        S =  1.28323E+02  REACHED BY     1 STARTS\n"
      "        S =  1.49710E+02  REACHED BY     1 STARTS\n"
      "        S =  1.71098E+02  REACHED BY     1 STARTS\n"
      "        S =  1.92485E+02  REACHED BY     1 STARTS\n"
      "        S =  2.13872E+02  REACHED BY     1 STARTS\n"
      "             2 MORE MINIMA, THE LOWEST OF THEM AT S =  2.35259E+02\n"
      "\n"
      "    *** WARNING: THE FIT FROM YOUR START ENDED IN A LOCAL MINIMUM; THE FIT SHOWN IS THE "
      "LOWEST\n"
      "        YOUR START ENDED AT S =  4.40396E+03, THE LOWEST MINIMUM FOUND IS S =  2.13872E+01\n"
      "        TO DO: TAKE THE PARAMETERS OF THE LOWEST MINIMUM AS YOUR START\n"
      "";
  EXPECT_EQ(record_of(r), want);

  // The user's start at the lowest minimum: no warning; one that reached
  // no minimum: the other warning.
  r.minima.resize(1);
  r.user_lowest = true;
  EXPECT_EQ(record_of(r).find("WARNING"), std::string::npos);
  r.user_lowest = false;
  r.user_converged = false;
  EXPECT_NE(record_of(r).find("THE FIT FROM YOUR START REACHED NO MINIMUM"), std::string::npos);
  EXPECT_NE(record_of(r).find("YOUR START ENDED WITHOUT A MINIMUM AT S =  4.40396E+03, THE "
                              "LOWEST MINIMUM FOUND IS S =  2.13872E+01"),
            std::string::npos);
}

// --- whole runs ---------------------------------------------------------

const fs::path FIXTURES = fs::path(DRELK_SOURCE_DIR) / "tests" / "search" / "fixtures";

// The answers of a fit of user model `slot` with NP parameters from
// `start`, weighted by the data's sigmas (layout 2), then the stop.
std::string answers(int slot, int np, const std::string& start) {
  return "2\n4\n1\n" + std::to_string(slot) + "\n2\n" + std::to_string(np) + "\n4\n" + start +
         "\n5\n2\n8\n";
}

struct RunOutput {
  int status = -1;
  std::string console, json;
};

RunOutput run(const std::vector<std::string>& options, const std::string& data,
        const std::string& input) {
  const std::string work = test::make_temp_dir("drelk-search");
  fs::copy(FIXTURES / data, fs::path(work) / data);
  fs::copy(FIXTURES / "kind5.models", fs::path(work) / "kind5.models");
  test::write_file(work + "/input", input);
  std::vector<std::string> args = options;
  for (const char* a : {"--models", "kind5.models", "--json", "fits.jsonl"}) args.emplace_back(a);
  args.push_back(data);
  const auto r = test::run_process(DRELK_BINARY, args, work, work + "/input", 60.0);
  RunOutput out;
  out.status = r.status;
  out.console = r.out;
  if (fs::exists(work + "/fits.jsonl")) out.json = test::read_file(work + "/fits.jsonl");
  test::remove_tree(work);
  return out;
}

// The console without the record of the search (from its first line to
// the blank line that ends it).
std::string without_search(const std::string& console) {
  const std::size_t a = console.find("    SEARCH FROM");
  if (a == std::string::npos) return console;
  const std::size_t b = console.find("\r\n\r\n", a);
  return console.substr(0, a) + console.substr(b + 4);
}

std::string line_with(const std::string& text, const std::string& key) {
  const std::size_t a = text.find(key);
  if (a == std::string::npos) return "";
  return text.substr(a, text.find('\r', a) - a);
}

// The fixture of a pole: the fit from (2, 3, 1.6) puts the pole between
// the data at x = 1.7 and 2.0 and converges there at S = 4404; the data
// come from 2 + 3/(x + 0.5), whose fit from the true parameters is the
// lowest minimum, S = 21.387.
TEST(StartsRun, FindsTheLowestMinimumFromALocalOneWhateverTheThreadsAndWarns) {
  const std::string local = answers(9, 3, "2 3 1.6");
  const RunOutput plain = run({}, "pole.dat", local);
  const RunOutput truth = run({}, "pole.dat", answers(9, 3, "2 3 -0.5"));
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(truth.status, 0);
  EXPECT_EQ(line_with(plain.console, "S(X) + S(Y) ="), "S(X) + S(Y) =    4.40395656899D+03");
  EXPECT_EQ(line_with(truth.console, "S(X) + S(Y) ="), "S(X) + S(Y) =    2.13872044572D+01");

  const RunOutput one = run({"--starts", "32", "--threads", "1"}, "pole.dat", local);
  const RunOutput eight = run({"--starts", "32", "--threads", "8"}, "pole.dat", local);
  const RunOutput again = run({"--starts", "32", "--threads", "8"}, "pole.dat", local);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.console, eight.console);
  EXPECT_EQ(one.console, again.console);
  EXPECT_EQ(one.json, eight.json);

  // The fit reported is the one of the lowest minimum: its S and its
  // parameters as the fit from the true parameters prints them.
  EXPECT_EQ(line_with(one.console, "S(X) + S(Y) ="), line_with(truth.console, "S(X) + S(Y) ="));
  const auto values = [](const std::string& c) {
    const std::string head = "\n    PARAMETER VALUES\r\n";
    const std::size_t a = c.find(head);
    return a == std::string::npos ? std::string() : line_with(c.substr(a + head.size()), " ");
  };
  EXPECT_EQ(values(one.console), "   2.002372961D+00  3.001253239D+00 -5.000897034D-01");
  EXPECT_EQ(values(one.console), values(truth.console));
  EXPECT_NE(one.console.find("SEARCH FROM    32 STARTS WITH SEED 1:"), std::string::npos);
  EXPECT_NE(one.console.find("        S =  2.13872E+01  REACHED BY"), std::string::npos);
  EXPECT_NE(one.console.find("        S =  4.40396E+03  REACHED BY"), std::string::npos);
  EXPECT_NE(one.console.find("YOUR START ENDED AT S =  4.40396E+03, THE LOWEST MINIMUM FOUND IS "
                             "S =  2.13872E+01"),
            std::string::npos);

  // The JSON line carries the list, lowest first.
  const auto j = nlohmann::json::parse(one.json.substr(0, one.json.find('\n')));
  ASSERT_TRUE(j.contains("search"));
  const auto& s = j["search"];
  EXPECT_EQ(s["starts"], 32);
  EXPECT_EQ(s["seed"], 1);
  EXPECT_FALSE(s["user_start_lowest"].get<bool>());
  EXPECT_NEAR(s["user_start_s"].get<double>(), 4403.95656899, 1E-6);
  ASSERT_GE(s["minima"].size(), 2u);
  EXPECT_NEAR(s["minima"][0]["s"].get<double>(), 21.3872044572, 1E-8);
  EXPECT_NEAR(s["minima"][0]["parameters"][2].get<double>(), -0.5000897034, 1E-9);
  int total = s["without_minimum"].get<int>();
  for (const auto& m : s["minima"]) total += m["starts"].get<int>();
  EXPECT_EQ(total, 32);
  EXPECT_NEAR(j["s"].get<double>(), 21.3872044572, 1E-8);
  EXPECT_FALSE(plain.json.find("\"search\"") != std::string::npos);

  // Another seed spreads other starts.
  const RunOutput seeded = run({"--starts", "32", "--seed", "77"}, "pole.dat", local);
  EXPECT_NE(seeded.console.find("SEARCH FROM    32 STARTS WITH SEED 77:"), std::string::npos);
  EXPECT_NE(line_with(seeded.console, "DISTINCT MINIMA"), line_with(one.console, "DISTINCT MINIMA"));
}

TEST(StartsRun, FromTheLowestMinimumItselfOnlyTheRecordIsAdded) {
  const std::string at_truth = answers(9, 3, "2 3 -0.5");
  const RunOutput plain = run({}, "pole.dat", at_truth);
  const RunOutput search = run({"--starts", "32"}, "pole.dat", at_truth);
  ASSERT_EQ(search.status, 0);
  EXPECT_EQ(search.console.find("WARNING: THE FIT FROM YOUR START"), std::string::npos);
  EXPECT_NE(search.console.find("SEARCH FROM"), std::string::npos);
  EXPECT_EQ(without_search(search.console), plain.console);
  // --starts 1 is the program without the option.
  EXPECT_EQ(run({"--starts", "1"}, "pole.dat", at_truth).console, plain.console);
}

// The bundled example runs as the README shows it: the local minimum
// without the option, the lowest with 32 starts, and the warning.
TEST(StartsRun, TheBundledExample) {
  const fs::path ex = fs::path(DRELK_SOURCE_DIR) / "examples";
  auto go = [&](std::vector<std::string> args) {
    const std::string work = test::make_temp_dir("drelk-search");
    for (const char* f : {"pole.dat", "pole.models"}) fs::copy(ex / f, fs::path(work) / f);
    for (const char* a : {"--models", "pole.models", "pole.dat"}) args.emplace_back(a);
    const auto r = test::run_process(DRELK_BINARY, args, work, (ex / "pole.answers").string(), 60.0);
    test::remove_tree(work);
    return r;
  };
  const auto plain = go({});
  const auto search = go({"--starts", "32"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(search.status, 0);
  EXPECT_EQ(line_with(plain.out, "S(X) + S(Y) ="), "S(X) + S(Y) =    4.40395656899D+03");
  EXPECT_EQ(line_with(search.out, "S(X) + S(Y) ="), "S(X) + S(Y) =    2.13872044572D+01");
  EXPECT_EQ(line_with(search.out, "SEARCH FROM"),
            "SEARCH FROM    32 STARTS WITH SEED 1:     9 DISTINCT MINIMA,    14 STARTS WITHOUT A "
            "MINIMUM");
  EXPECT_EQ(line_with(search.out, "YOUR START ENDED AT"),
            "YOUR START ENDED AT S =  4.40396E+03, THE LOWEST MINIMUM FOUND IS S =  2.13872E+01");
}

// The two Gaussian peaks: from centres at 3 and 6 the default method
// converges with both peaks on the first (S = 1320.3); the lowest minimum,
// S = 105.757, has them at 6 and 12. Under --trust-region the fit from
// that start reaches no minimum within MAXG, and 32 starts find the
// lowest; on 8 workers each with its own evaluator of the user model the
// result is the same.
TEST(StartsRun, TwoGaussianPeaksUnderTheTrustRegionMethod) {
  const std::string local = answers(7, 8, "10 0.15 8 3 1 5 6 1");
  const RunOutput plain = run({}, "gauss2.dat", local);
  EXPECT_EQ(line_with(plain.console, "S(X) + S(Y) ="), "S(X) + S(Y) =    1.32032578799D+03");
  const RunOutput truth = run({}, "gauss2.dat", answers(7, 8, "10 0.15 8 6 1.2 5 12 1.5"));
  EXPECT_EQ(line_with(truth.console, "S(X) + S(Y) ="), "S(X) + S(Y) =    1.05757373865D+02");

  const RunOutput one = run({"--trust-region", "--starts", "32", "--threads", "1"}, "gauss2.dat", local);
  const RunOutput eight = run({"--trust-region", "--starts", "32", "--threads", "8"}, "gauss2.dat", local);
  ASSERT_EQ(one.status, 0);
  EXPECT_EQ(one.console, eight.console);
  EXPECT_EQ(line_with(one.console, "S(X) + S(Y) ="), "S(X) + S(Y) =    1.05757373865D+02");
  EXPECT_NE(one.console.find("        S =  1.05757E+02  REACHED BY"), std::string::npos);
  EXPECT_NE(one.console.find("*** WARNING: THE FIT FROM YOUR START"), std::string::npos);
}

// The kind-5 problem of the convergence cases (two Gaussian peaks on an
// exponential baseline, minimum from an independent 40-digit minimiser):
// under --trust-region the fit from its poor start converges to a local
// minimum near S = 9975; 32 starts reach the certified minimum, S and
// every parameter to six digits (the peaks in either order, widths of
// either sign: S sees neither), and the warning names both values of S.
TEST(StartsRun, ReachesTheCertifiedMinimumOfTheKindFiveCase) {
  for (const test::ConvergenceCase& c : test::CONVERGENCE_CASES) {
    if (c.kind != 5) continue;
    SCOPED_TRACE(c.name);
    const std::string work = test::make_temp_dir("drelk-search");
    {
      std::ofstream d(work + "/data.dat", std::ios::binary);
      d.precision(17);
      d << c.name << "\n";
      for (int i = 0; i < c.n; ++i)
        d << c.data[i].x << " " << c.data[i].sigx << " " << c.data[i].y << " " << c.data[i].sigy
          << "\n";
      std::ofstream(work + "/fit.models", std::ios::binary) << "7 " << c.model << "\n";
    }
    std::string start;
    for (int k = 0; k < c.np; ++k) start += std::to_string(c.start[k]) + " ";
    const auto r = test::run_in_process({"--trust-region", "--starts", "32", "--models",
                                         work + "/fit.models", work + "/data.dat"},
                                        answers(7, c.np, start), work);
    test::remove_tree(work);
    ASSERT_EQ(r.status, 0);
    const std::string sline = line_with(r.out, "S(X) + S(Y) =");
    ASSERT_FALSE(sline.empty());
    std::string sv = sline.substr(sline.find('=') + 1);
    ASSERT_NE(sv.find('D'), std::string::npos) << sline;
    sv[sv.find('D')] = 'E';
    EXPECT_NEAR(std::stod(sv), c.s_min, 1.0E-6 * c.s_min);
    // The parameters of the lowest minimum as the record shows them.
    const std::size_t at = r.out.find("        S =  2.50174E+01  REACHED BY");
    ASSERT_NE(at, std::string::npos);
    std::vector<double> a;
    std::size_t p = r.out.find('\n', at) + 1;
    for (int row = 0; row < 2; ++row) {
      const std::string line = r.out.substr(p, r.out.find('\r', p) - p);
      // (9X,1P,4D17.9): eight blanks after the carriage control, then
      // fields of 17 characters.
      for (std::size_t q = 8; q + 17 <= line.size(); q += 17) {
        std::string v = line.substr(q, 17);
        const std::size_t d = v.find('D');
        ASSERT_NE(d, std::string::npos) << line;
        v[d] = 'E';
        a.push_back(std::stod(v));
      }
      p = r.out.find('\n', p) + 1;
    }
    ASSERT_EQ(static_cast<int>(a.size()), c.np) << r.out.substr(at, 400);
    std::vector<double> want(c.a_min, c.a_min + c.np);
    // Peaks (A3, A4, A5) and (A6, A7, A8) by their centres; widths by size.
    for (std::vector<double>* v : {&a, &want}) {
      (*v)[4] = std::fabs((*v)[4]);
      (*v)[7] = std::fabs((*v)[7]);
      if ((*v)[3] > (*v)[6])
        for (int k = 2; k < 5; ++k) std::swap((*v)[static_cast<std::size_t>(k)], (*v)[static_cast<std::size_t>(k + 3)]);
    }
    for (int k = 0; k < c.np; ++k)
      EXPECT_NEAR(a[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)],
                  1.0E-6 * std::fabs(want[static_cast<std::size_t>(k)]))
          << "A" << k + 1;
    EXPECT_NE(r.out.find("*** WARNING: THE FIT FROM YOUR START ENDED IN A LOCAL MINIMUM"),
              std::string::npos);
    EXPECT_NE(r.out.find("THE LOWEST MINIMUM FOUND IS S =  2.50174E+01"), std::string::npos);
  }
}

// A start that trips a guard of the model (here every one of them: the
// exponent guard of function 2 from rates far too large) never ends the
// program inside the search; with no start at a minimum the user's start
// is the fit reported, and it ends the run exactly as without --starts.
TEST(StartsRun, GuardsInsideTheStartsAreFailedStarts) {
  const fs::path src = fs::path(DRELK_SOURCE_DIR) / "tests" / "e2e" / "fit_nf2_exponent_guard_stops";
  auto go = [&](const std::vector<std::string>& options) {
    const std::string work = test::make_temp_dir("drelk-search");
    fs::copy(src / "data.dat", fs::path(work) / "data.dat");
    std::vector<std::string> args = options;
    args.emplace_back("data.dat");
    const auto r = test::run_process(DRELK_BINARY, args, work, (src / "input").string(), 60.0);
    test::remove_tree(work);
    return r;
  };
  const auto plain = go({});
  const auto search = go({"--starts", "16", "--threads", "4"});
  EXPECT_EQ(plain.status, 4);
  EXPECT_EQ(search.status, 4);
  EXPECT_EQ(search.out, plain.out);
}

// A harness's limit of model evaluations holds for the search as a whole:
// the run ends with its status instead of running K starts each up to the
// limit, and a limit that is not reached changes nothing.
TEST(StartsRun, AnEvaluationLimitBoundsTheWholeSearch) {
  const std::string work = test::make_temp_dir("drelk-search");
  fs::copy(FIXTURES / "pole.dat", fs::path(work) / "pole.dat");
  fs::copy(FIXTURES / "kind5.models", fs::path(work) / "kind5.models");
  auto go = [&](long long limit, const char* starts = "16") {
    test::write_file(work + "/input", answers(9, 3, "2 3 1.6"));
    std::FILE* in = std::fopen((work + "/input").c_str(), "rb");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    SessionOptions o;
    o.eval_limit = limit;
    const int status = run_session({"--starts", starts, "--threads", "4", "--models",
                                    work + "/kind5.models", work + "/pole.dat"},
                                   in, out, err, work, o);
    std::string console = test::stream_bytes(out);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return std::make_pair(status, console);
  };
  // 100,000 evaluations are ample for the fit from the user's start alone.
  EXPECT_EQ(go(100000, "1").first, 0);
  EXPECT_EQ(go(100000).first, EXIT_EVAL_LIMIT);
  const auto unlimited = go(0);
  const auto ample = go(1000000000LL);
  EXPECT_EQ(unlimited.first, 0);
  EXPECT_EQ(ample.first, 0);
  EXPECT_EQ(ample.second, unlimited.second);
  test::remove_tree(work);
}

// Under --trust-region the model's evaluations run inside the general
// engine; a harness's limit reached there still ends the run with the
// limit's status (not as a model without a value), and a limit that is
// not reached changes nothing.
TEST(StartsRun, AnEvaluationLimitStopsTheTrustRegionMethod) {
  const std::string work = test::make_temp_dir("drelk-search");
  fs::copy(FIXTURES / "pole.dat", fs::path(work) / "pole.dat");
  fs::copy(FIXTURES / "kind5.models", fs::path(work) / "kind5.models");
  auto go = [&](long long limit) {
    test::write_file(work + "/input", answers(9, 3, "2 3 1.6"));
    std::FILE* in = std::fopen((work + "/input").c_str(), "rb");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    SessionOptions o;
    o.eval_limit = limit;
    const int status = run_session({"--trust-region", "--threads", "1", "--models",
                                    work + "/kind5.models", work + "/pole.dat"},
                                   in, out, err, work, o);
    std::string console = test::stream_bytes(out);
    std::string error = test::stream_bytes(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return std::make_tuple(status, console, error);
  };
  const auto [status, console, error] = go(300);
  EXPECT_EQ(status, EXIT_EVAL_LIMIT) << console;
  EXPECT_NE(error.find("the limit of 300 model evaluations is reached"), std::string::npos) << error;
  EXPECT_EQ(console.find("THE MODEL HAS NO VALUE"), std::string::npos);
  const auto unlimited = go(0);
  const auto ample = go(1000000000LL);
  EXPECT_EQ(std::get<0>(unlimited), 0);
  EXPECT_EQ(std::get<0>(ample), 0);
  EXPECT_EQ(std::get<1>(ample), std::get<1>(unlimited));
  test::remove_tree(work);
}

}  // namespace
}  // namespace drelk::search

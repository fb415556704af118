// The numbers of the lines of drelk fit --json and drelk batch: the
// shortest text that reads back to the same double, and the switch that
// leaves the observations out.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "api/fit_session.h"
#include "batch/batch.h"
#include "batch/request.h"
#include "fitcli/fit_command.h"
#include "results/json_writer.h"

namespace drelk {
namespace {

using json = nlohmann::ordered_json;

// The double a JSON reader makes of the text: nlohmann-json's (which
// reads "-0" as the integer 0, hence "-0.0") and strtod's.
void expect_reads_back(double v) {
  // append_shortest adds to the string it is given, so the text starts empty here. An ASSERT that
  // fails leaves this helper only; a caller's loop goes on with its next value.
  std::string text;
  results::append_shortest(text, v);
  const json j = json::parse(text);
  ASSERT_TRUE(j.is_number()) << text;
  const double n = j.get<double>();
  // The bits are compared rather than the values, because 0.0 == -0.0 holds and a lost sign would
  // pass unseen.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(n), std::bit_cast<std::uint64_t>(v))
      << text << " for " << v;
  const double s = std::strtod(text.c_str(), nullptr);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(s), std::bit_cast<std::uint64_t>(v)) << text;
}

TEST(JsonNumbers, EveryTextReadsBackToTheSameDouble) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The neighbours of 1.0 need the most digits: the one above is 1.0000000000000002, with 17
  // significant digits, and the one below 0.9999999999999999. In the last entry 5e-324 reads as
  // the smallest subnormal, so the product is exactly three of its steps.
  const double cases[] = {0.0,
                          -0.0,
                          1.0,
                          -1.0,
                          0.1,
                          1.0 / 3.0,
                          2.0 / 3.0,
                          1e-5,
                          123456.789,
                          1e15,
                          1e16,
                          1e21,
                          1e22,
                          9007199254740992.0,       // 2^53
                          1.2345678901234568e+20,   // written without an exponent
                          DBL_MAX,
                          -DBL_MAX,
                          DBL_MIN,                  // the smallest normal double
                          std::nextafter(DBL_MIN, 0.0),  // the largest subnormal
                          std::numeric_limits<double>::denorm_min(),
                          -std::numeric_limits<double>::denorm_min(),
                          std::nextafter(1.0, 2.0),
                          std::nextafter(1.0, 0.0),
                          std::nextafter(DBL_MAX, -inf),
                          5e-324 * 3};
  for (double v : cases) expect_reads_back(v);
  // -0 keeps its sign through a reader that takes "-0" for an integer.
  std::string text;
  results::append_shortest(text, -0.0);
  EXPECT_EQ(text, "-0.0");
  EXPECT_TRUE(std::signbit(json::parse(text).get<double>()));
}

// Doubles of every exponent and sign: random bit patterns (the finite
// ones), and random values of the sizes fits give; the text is never
// longer than nlohmann-json's form of it (which appends ".0" to whole
// numbers and is not always the shortest).
TEST(JsonNumbers, RandomDoublesReadBackAndAreNoLongerThanBefore) {
  // The fixed seed gives the same sequence of bit patterns on each run, so a failure can be
  // repeated. The one engine also feeds the distribution, so an added draw shifts the values after
  // it.
  std::mt19937_64 bits(20270104);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::size_t shortest = 0, before = 0;
  for (int k = 0; k < 200000; ++k) {
    double v = std::bit_cast<double>(bits());
    // A pattern whose exponent bits are all ones is an infinity or a NaN, which JSON cannot hold
    // as a number. The check comes before the replacement below, so an odd k with such a pattern
    // is skipped as well.
    if (!std::isfinite(v)) continue;
    // Even k keep the raw pattern, odd k take a value between -1 and 1 times a power of ten. The
    // remainder runs from 0 to 40, so the exponent runs from -20 to 20; the cast to int comes
    // before the subtraction, which would wrap around in the unsigned type.
    if (k % 2 == 1) v = unit(bits) * std::pow(10.0, static_cast<int>(bits() % 41) - 20);
    expect_reads_back(v);
    std::string a, b;
    results::append_shortest(a, v);
    b = json(v).dump();
    EXPECT_LE(a.size(), b.size()) << a << " " << b;
    shortest += a.size();
    before += b.size();
  }
  // The check of each value would also pass if both forms were always of equal length. The strict
  // comparison of the sums demands that some texts really are shorter.
  EXPECT_LT(shortest, before);
}

// One fit's line in both forms: the same document, every number the same
// double bit for bit; only the text of the numbers differs.
class TwoLines : public FitObserver {
 public:
  // All the lines are made from the one report while the callback runs, so they differ by the
  // settings alone. Both settings ask for the chi-square keys, otherwise the two documents could
  // not be compared key by key. b is used twice: its second line differs from its first only in
  // leaving the observations out.
  void fit_ended(const FitReport& r) override {
    results::RunInfo a, b;
    a.chi_square_keys = b.chi_square_keys = true;
    b.shortest_numbers = true;
    before = results::fit_json(r, a);
    shortest = results::fit_json(r, b);
    b.observations = false;
    without = results::fit_json(r, b);
  }
  // These stay empty until a fit has ended, which is how the test sees that the observer was
  // called. A further fit would replace them.
  std::string before, shortest, without;
};

// Walks both documents in step and descends into arrays and objects. The path grows on the way
// down, as in "line.observations[0]", so a failure names the place where the values part.
void expect_same_values(const json& a, const json& b, const std::string& at) {
  // Numbers come before the comparison of types: "1.0" parses as a floating-point number and "1"
  // as an integer, so their types differ although the double is the same.
  if (a.is_number() && b.is_number()) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.get<double>()),
              std::bit_cast<std::uint64_t>(b.get<double>()))
        << at;
    return;
  }
  ASSERT_EQ(a.type(), b.type()) << at;
  if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << at;
    for (std::size_t k = 0; k < a.size(); ++k)
      expect_same_values(a[k], b[k], at + "[" + std::to_string(k) + "]");
  } else if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << at;
    // ordered_json keeps the keys in the order of the text, so walking both with one loop also
    // checks that order. The equal sizes asserted above keep j from running past its end.
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      ASSERT_EQ(i.key(), j.key()) << at;
      expect_same_values(i.value(), j.value(), at + "." + i.key());
    }
  } else {
    EXPECT_EQ(a, b) << at;
  }
}

TEST(JsonNumbers, AFitsLineHoldsTheSameValuesInTheShortestForm) {
  // The second piece has the delimiter j because the model's text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string there.
  const batch::BatchRequest q = batch::request_from_json(
      R"({"x":[1,2,3,4,5,6],"y":[2.1,3.9,6.2,7.8,10.1,12.2],"sx":[0.1,0.1,0.1,0.1,0.1,0.1],)"
      R"j("sy":[0.2,0.2,0.2,0.2,0.2,0.2],"model":"A1*exp(A2*X)","start":{"A1":1,"A2":0.4}})j");
  ASSERT_EQ(q.error, "");
  TwoLines lines;
  api::FitCallbacks callbacks;
  // The callbacks hold only the address of lines, so it has to outlive the call of fit.
  callbacks.observer = &lines;
  api::fit(q.fit, callbacks);
  ASSERT_FALSE(lines.before.empty());
  EXPECT_NE(lines.before, lines.shortest);  // "1.0" and "1" at least
  EXPECT_LT(lines.shortest.size(), lines.before.size());
  const json a = json::parse(lines.before), b = json::parse(lines.shortest);
  expect_same_values(a, b, "line");
  // Without the observations: the same keys but the last.
  const json c = json::parse(lines.without);
  EXPECT_FALSE(c.contains("observations"));
  // Erased from a copy, so that the comparison covers the remaining keys, their values and their
  // order.
  json b_less = b;
  b_less.erase("observations");
  EXPECT_EQ(c, b_less);
}

// What a command writes to standard output and error, and its status.
struct Outcome {
  int status = 0;
  std::string out, err;
};
// Takes over the file: it is closed here, which also deletes a temporary one, so the caller must
// not use the handle again. The rewind is needed because writing has left the position at the end.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  std::fclose(f);
  return s;
}
// The requests come by value because fmemopen reads straight from the buffer it is given. The copy
// lives until the function returns, after the stream is closed.
Outcome batch_run(const std::vector<std::string>& args, std::string requests) {
  std::FILE* in = fmemopen(requests.data(), requests.size(), "r");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome r;
  r.status = batch::run_batch(args, in, out, err);
  std::fclose(in);
  r.out = read_all(out);
  r.err = read_all(err);
  return r;
}
std::vector<json> json_lines(const std::string& text) {
  std::vector<json> v;
  // A line counts only once its newline is found; text after the last newline is not parsed.
  // "{}\n{}\n" gives two documents. Text that is not JSON makes parse throw, which fails the test.
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    v.push_back(json::parse(text.substr(at, end - at)));
  return v;
}

// The inside of a request without its braces, so a test can put an id before it and an
// "observations" key after it.
const char* const LINE =
    R"("x":[1,2,3,4,5],"y":[1.1,1.9,3.2,3.9,5.1],"sx":[0.1,0.1,0.1,0.1,0.1],)"
    R"("sy":[0.2,0.2,0.2,0.2,0.2],"model":"line","start":[0,1])";

// --observations none for every line, a request's own "observations"
// first; the other keys and their values as with the observations.
TEST(JsonObservations, TheBatchSwitchAndTheRequestsKey) {
  const std::string l = LINE;
  // One request without the key, one with true and one with false; the two tables below follow
  // this order.
  const std::string requests = "{\"id\":1," + l + "}\n{\"id\":2," + l +
                               ",\"observations\":true}\n{\"id\":3," + l +
                               ",\"observations\":false}\n";
  const Outcome all = batch_run({"--threads", "2"}, requests);
  const Outcome none = batch_run({"--threads", "2", "--observations", "none"}, requests);
  // Besides the other spelling this run leaves out --threads, so the equal output below also shows
  // that two threads change neither the text nor the order of the lines.
  const Outcome none_eq = batch_run({"--observations=none"}, requests);
  ASSERT_EQ(all.status, 0) << all.err;
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none_eq.out, none.out);
  const std::vector<json> a = json_lines(all.out), n = json_lines(none.out);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(n.size(), 3u);
  // Only the first request follows the switch: its observations are there by default and gone with
  // none. The second and third keep what they state in both runs.
  const bool kept_all[] = {true, true, false}, kept_none[] = {false, true, false};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(a[k].contains("observations"), kept_all[k]) << k;
    EXPECT_EQ(n[k].contains("observations"), kept_none[k]) << k;
    // Erasing a key that is not there does nothing, so both copies can be treated alike whichever
    // of them holds observations.
    json x = a[k], y = n[k];
    x.erase("observations");
    y.erase("observations");
    EXPECT_EQ(x, y) << k;
  }
  EXPECT_EQ(a[0]["observations"].size(), 5u);
  // A line of the general engine (two x variables) alike.
  const std::string general =
      R"({"x":[[1,2],[2,1],[3,3],[4,1],[5,2]],"y":[1,2,3,4,5.2],"model":"a*X1+b*X2",)"
      R"("start":{"a":1,"b":1},"weights":"none")";
  // The text above lacks its closing brace, so that the first request can be closed as it is and
  // the second can take one more key.
  const std::vector<json> g =
      json_lines(batch_run({}, general + "}\n" + general + ",\"observations\":false}\n").out);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0]["observations"].size(), 5u);
  EXPECT_FALSE(g[1].contains("observations"));
  json g0 = g[0];
  g0.erase("observations");
  EXPECT_EQ(g0, g[1]);
}

TEST(JsonObservations, BadValuesAreRefused) {
  const std::string l = LINE;
  // The word that the command's switch accepts is refused as a request's key, which has to be a
  // boolean. The refused request still gets its own line of output, with the reason.
  const Outcome bad = batch_run({}, "{" + l + ",\"observations\":\"none\"}\n");
  EXPECT_EQ(bad.status, batch::EXIT_BATCH_NOT_ALL);
  const std::vector<json> v = json_lines(bad.out);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]["status"], "invalid");
  EXPECT_EQ(v[0]["message"], "observations: true or false was expected, not \"none\"");
  const struct {
    std::vector<std::string> args;
    const char* message;
  } usage[] = {
      {{"--observations", "some"}, "drelk batch: --observations is all or none, not 'some'\n"},
      {{"--observations"}, "drelk batch: --observations needs a value (all or none)\n"},
      {{"--observations", "none", "--observations=all"},
       "drelk batch: --observations is given twice\n"},
  };
  // The whole of standard error is compared, with its newline, so a second message would fail too.
  // A usage error leaves standard output empty.
  for (const auto& c : usage) {
    const Outcome r = batch_run(c.args, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "");
  }
}

// drelk fit --json - --observations none: the line of the batch without
// its observations, byte for byte.
TEST(JsonObservations, DrelkFitWritesTheSameLineAsTheBatch) {
  // An array and not a pointer to a literal, because mkstemp writes the name it has chosen over
  // the X's.
  char path[] = "/tmp/drelk-obs-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const char data[] = "x y sx sy\n1 1.1 0.1 0.2\n2 1.9 0.1 0.2\n3 3.2 0.1 0.2\n4 3.9 0.1 0.2\n"
                      "5 5.1 0.1 0.2\n";
  // The size less one leaves out the terminating null, which would otherwise become part of the
  // data file.
  ASSERT_EQ(::write(fd, data, sizeof data - 1), static_cast<ssize_t>(sizeof data - 1));
  ::close(fd);
  const auto fit_line = [&](std::vector<std::string> more) {
    std::vector<std::string> args{path, "--x=x", "--y=y", "--sx=sx", "--sy=sy", "--model=line",
                                  "--start=A1=0,A2=1", "--threads=1", "--json", "-"};
    // The extra options go after the common ones, so both runs share all that comes before them.
    args.insert(args.end(), more.begin(), more.end());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = fitcli::run_fit_command(args, out, err, "1.0.0");
    Outcome r{status, read_all(out), read_all(err)};
    return r;
  };
  const Outcome with = fit_line({}), without = fit_line({"--observations", "none"});
  ASSERT_EQ(with.status, 0) << with.err;
  ASSERT_EQ(without.status, 0) << without.err;
  // The request names the file and its columns instead of holding the numbers, so both commands
  // read the same input. Its start [0,1] says what A1=0,A2=1 says above.
  const Outcome b = batch_run({"--observations", "none"}, "{\"file\":\"" + std::string(path) +
                                                        "\",\"x\":\"x\",\"y\":\"y\",\"sx\":\"sx\","
                                                        "\"sy\":\"sy\",\"model\":\"line\","
                                                        "\"start\":[0,1]}\n");
  EXPECT_EQ(b.out, without.out);
  EXPECT_EQ(json_lines(without.out).at(0).contains("observations"), false);
  json w = json_lines(with.out).at(0);
  w.erase("observations");
  EXPECT_EQ(w, json_lines(without.out).at(0));
  // The switch concerns the --json line only.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  EXPECT_EQ(fitcli::run_fit_command({path, "--x=x", "--y=y", "--model=line", "--start=A1=0,A2=1",
                                     "--observations=none"},
                                    out, err, "1.0.0"),
            2);
  // read_all closes err but nothing has read out, so out is closed by hand. Both are then opened
  // anew for the next run.
  EXPECT_NE(read_all(err).find("--observations none concerns the --json line"), std::string::npos);
  std::fclose(out);
  out = std::tmpfile();
  err = std::tmpfile();
  EXPECT_EQ(fitcli::run_fit_command({path, "--x=x", "--y=y", "--model=line", "--start=A1=0,A2=1",
                                     "--json=-", "--observations", "some"},
                                    out, err, "1.0.0"),
            2);
  EXPECT_NE(read_all(err).find("--observations is all or none, not 'some'"), std::string::npos);
  std::fclose(out);
  ::unlink(path);
}

}  // namespace
}  // namespace drelk

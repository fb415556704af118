// drelk batch against hostile and awkward lines: nesting and length
// beyond the bounds, keys that are not flags and values that look like
// flags, the settings of each request, a stop before the fit, and a line
// that is written while a slower later line still runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/batch.h"
#include "batch/limits.h"
#include "batch/ordered_map.h"
#include "batch/request.h"
#include "support/thread_limit.h"

namespace drelk {
namespace {

using nlohmann::json;

const std::string XY = R"("x":[1,2,3,4,5,6],"y":[2.1,3.9,6.2,7.8,10.1,12.2])";
const std::string GOOD = "{\"id\":\"good\"," + XY + R"(,"model":"line","weights":"none"})";

struct BatchRun {
  int status = 0;
  std::vector<std::string> lines;
  std::string err;
};

// The whole batch over `requests` on `threads` workers.
BatchRun run(const std::string& requests, int threads = 2) {
  std::FILE* in = fmemopen(const_cast<char*>(requests.data()), requests.size(), "r");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  BatchRun r;
  r.status = batch::run_batch({"--threads", std::to_string(threads)}, in, out, err);
  std::fclose(in);
  for (std::FILE* f : {out, err}) {
    std::rewind(f);
    std::string text;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    if (f == err) {
      r.err = text;
      continue;
    }
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      r.lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
  }
  return r;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A value nested 50,000 deep (100 kB) once overflowed the stack of the
// JSON library's recursive writer: the batch died, every later line lost.
// Now the line is invalid and the batch goes on; the bound is exact.
TEST(BatchBounds, DeepNestingIsAnInvalidLineAndTheBatchGoesOn) {
  const std::string deep_id = "{\"id\":" + nested(50000) + "," + XY + R"(,"model":"line"})";
  const std::string deep_model = "{" + XY + R"(,"weights":"none","model":)" + nested(50000) + "}";
  // The id at the deepest a request may nest (inside the request's
  // object), and one level more.
  const std::string deepest = "{\"id\":" + nested(batch::MAX_NESTING - 1) + "," + XY +
                              R"(,"model":"line","weights":"none"})";
  const std::string too_deep = "{\"id\":" + nested(batch::MAX_NESTING) + "," + XY +
                               R"(,"model":"line","weights":"none"})";
  // Brackets inside a string are no nesting.
  const std::string in_string = "{\"id\":\"" + std::string(100000, '[') + "\"," + XY +
                                R"(,"model":"line","weights":"none"})";
  const BatchRun r =
      run(GOOD + "\n" + deep_id + "\n" + deep_model + "\n" + deepest + "\n" + too_deep + "\n" +
          in_string + "\n" + GOOD + "\n");
  EXPECT_EQ(r.status, batch::EXIT_BATCH_NOT_ALL);
  ASSERT_EQ(r.lines.size(), 7u);
  const char* const want[] = {"converged", "invalid", "invalid", "converged",
                              "invalid",   "converged", "converged"};
  for (std::size_t k = 0; k < 7; ++k) {
    const json line = json::parse(r.lines[k]);
    EXPECT_EQ(line["status"], want[k]) << k << ": " << r.lines[k].substr(0, 200);
    if (want[k] == std::string("invalid")) {
      EXPECT_NE(line["message"].get<std::string>().find("nested deeper than 64 levels"),
                std::string::npos)
          << line["message"].get<std::string>().substr(0, 200);
    }
  }
  EXPECT_EQ(json::parse(r.lines[3])["id"], json::parse(nested(batch::MAX_NESTING - 1)));
}

// A line the JSON library refuses in any of its ways (a syntax error, a
// number beyond a double) is an error of the request, never an exception.
TEST(BatchBounds, EveryLineGivesARequestOrAnError) {
  const struct {
    std::string line;
    const char* error;
  } cases[] = {
      {R"({"x":[1e400],"y":[1]})", "number overflow"},
      {R"({"id":-1e999,"x":[1],"y":[1]})", "number overflow"},
      {"{\"id\":\"\xff\xfe\"}", "not a JSON object"},
      {R"({"x":[1,2],"y":[1,2],"model":"line","weights":"none","\u0000":1})", "not a key of a request"},
      {R"({"x":[1,2],"y":[1,2],"model":"line","weights":"none","start":{"A1":1e308,"A2":-1e308}})",
       nullptr},
  };
  for (const auto& c : cases) {
    batch::BatchRequest q;
    ASSERT_NO_THROW(q = batch::request_from_json(c.line)) << c.line;
    if (c.error == nullptr)
      EXPECT_EQ(q.error, "") << c.line;
    else
      EXPECT_NE(q.error.find(c.error), std::string::npos) << c.line << ": " << q.error;
  }
}

// A line longer than the bound is not held: it is invalid by its number,
// and the lines around it are fitted, on one worker and on several.
TEST(BatchBounds, ALineBeyondTheLengthBoundIsInvalid) {
  std::string longest = "{\"id\":1," + XY + R"(,"model":"line","weights":"none","title":")";
  const std::string tail = "\"}";
  longest += std::string(batch::MAX_LINE_BYTES - longest.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(longest.size(), batch::MAX_LINE_BYTES);
  std::string too_long = longest;
  too_long.insert(too_long.size() - tail.size(), "a");
  for (int threads : {1, 3}) {
    const BatchRun r = run(GOOD + "\n" + too_long + "\r\n" + longest + "\n" + GOOD, threads);
    EXPECT_EQ(r.status, batch::EXIT_BATCH_NOT_ALL);
    ASSERT_EQ(r.lines.size(), 4u) << threads;
    EXPECT_EQ(json::parse(r.lines[0])["status"], "converged");
    const json bad = json::parse(r.lines[1]);
    EXPECT_EQ(bad["status"], "invalid");
    EXPECT_EQ(bad["message"], "line 2: " + batch::too_long_message());
    EXPECT_EQ(json::parse(r.lines[2])["status"], "converged");
    EXPECT_EQ(json::parse(r.lines[3])["status"], "converged");
  }
}

// Keys are flags by their names and values are values: an output key is
// refused on a file request as on an inline one, a key that is not a
// flag's name is refused, and a value that looks like a flag is a value.
TEST(BatchKeys, KeysAndValuesAreNotFlags) {
  char dir[] = "/tmp/drelk-batch-keys-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string data = std::string(dir) + "/l.dat";
  const std::string dashed = std::string(dir) + "/-l.dat";
  for (const std::string& path : {data, dashed}) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("x y\n1 2.1\n2 3.9\n3 6.2\n4 7.8\n", f);
    std::fclose(f);
  }
  const std::string file = "\"file\":\"" + data + "\",\"x\":\"x\",\"y\":2,\"model\":\"line\","
                           "\"weights\":\"none\"";
  const std::string inl = XY + R"(,"model":"line","weights":"none")";
  struct Case {
    const char* what;
    std::string request;
    const char* error;  // nullptr: the request is made
  };
  const Case cases[] = {
      {"json= on a file", "{" + file + R"(,"json=/tmp/x":true})", "not a key of a request"},
      {"json on a file", "{" + file + R"(,"json":"out.jsonl"})", "--json: a request writes no file"},
      {"plot on a file", "{" + file + R"(,"plot":"f.png"})", "--plot: a request writes no file"},
      {"report inline", "{" + inl + R"(,"report":"r.txt"})", "--report: a request writes no file"},
      {"quiet inline", "{" + inl + R"(,"quiet":true})", "--quiet: a request writes no file"},
      {"a figure option", "{" + inl + R"(,"band":"none"})", "--band: a request writes no file"},
      {"a legend", "{" + inl + R"(,"legend":"inside"})", "--legend: a request writes no file"},
      {"plot= inline", "{" + inl + R"(,"plot=f.png":true})", "not a key of a request"},
      {"a key with a dash first", "{" + inl + R"(,"--json":"x"})", "not a key of a request"},
      {"help", "{" + inl + R"(,"help":true})", "--help: not a request"},
      {"a value flag given true", "{" + inl + R"(,"title":true})", "title: a value was expected"},
      {"a switch given a string", "{" + inl + R"(,"accurate":"--json"})",
       "accurate: true or false was expected"},
      {"the batch's own input as data", R"({"file":"-","x":1,"y":2,"model":"line","weights":"none"})",
       "file: '-' is the batch's own input"},
      {"a title that looks like a flag, inline", "{" + inl + R"(,"title":"--json"})", nullptr},
      {"a title that looks like a flag, on a file", "{" + file + R"(,"title":"--plot"})", nullptr},
      {"a title that is a key=value", "{" + inl + R"(,"title":"--json=/tmp/x"})", nullptr},
      {"a data file whose name starts with '-'",
       "{\"file\":\"" + dashed + R"(","x":1,"y":2,"model":"line","weights":"none"})", nullptr},
  };
  for (const Case& c : cases) {
    const batch::BatchRequest q = batch::request_from_json(c.request);
    if (c.error == nullptr) {
      EXPECT_EQ(q.error, "") << c.what;
    } else {
      EXPECT_NE(q.error.find(c.error), std::string::npos) << c.what << ": " << q.error;
    }
  }
  EXPECT_EQ(batch::request_from_json("{" + inl + R"(,"title":"--json"})").fit.title, "--json");
  EXPECT_EQ(batch::request_from_json("{" + file + R"(,"title":"--plot"})").fit.title, "--plot");
  const batch::BatchRequest d =
      batch::request_from_json("{\"file\":\"" + dashed + R"(","x":1,"y":2,"model":"line","weights":"none"})");
  EXPECT_EQ(d.fit.data_file, dashed);
  EXPECT_EQ(d.fit.x.size(), 4u);

  // The flags of the Python module: values after their flags are values.
  const auto from_flags = [](std::vector<std::string> flags) {
    batch::InlineData data;
    data.x = {1, 2, 3, 4};
    data.y = {2.1, 3.9, 6.2, 7.8};
    FitRequest q;
    const std::string why = batch::request_from_flags(flags, data, q);
    return std::make_pair(why, q);
  };
  const auto titled = from_flags({"--model", "line", "--weights", "none", "--title", "--json"});
  EXPECT_EQ(titled.first, "");
  EXPECT_EQ(titled.second.title, "--json");
  EXPECT_NE(from_flags({"--model", "line", "--weights", "none", "--json", "f.jsonl"})
                .first.find("--json: a request writes no file"),
            std::string::npos);
  EXPECT_NE(from_flags({"--model", "line", "--weights", "none", "--plot=f.png"})
                .first.find("--plot: a request writes no file"),
            std::string::npos);
  for (const std::string& path : {data, dashed}) std::remove(path.c_str());
  rmdir(dir);
}

// The settings of a line are those of its own request.
TEST(BatchLines, TheSettingsAreTheRequests) {
  const struct {
    const char* keys;
    bool accurate, trust_region;
  } cases[] = {
      // The trust-region method is the default; "method":"classic" asks
      // for the dialogue's default method.
      {"", false, true},
      {R"(,"accurate":true)", true, true},
      {R"(,"trust-region":true)", false, true},
      {R"(,"method":"classic")", false, false},
      {R"(,"method":"classic","accurate":true)", true, false},
      {R"(,"accurate":false)", false, true},
  };
  std::string requests;
  for (const auto& c : cases)
    requests += "{" + XY + R"(,"model":"line","weights":"none")" + c.keys + "}\n";
  const BatchRun r = run(requests, 3);
  ASSERT_EQ(r.lines.size(), std::size(cases));
  for (std::size_t k = 0; k < r.lines.size(); ++k) {
    const json line = json::parse(r.lines[k]);
    EXPECT_EQ(line["settings"]["accurate"], cases[k].accurate) << cases[k].keys;
    EXPECT_EQ(line["settings"]["trust_region"], cases[k].trust_region) << cases[k].keys;
    EXPECT_EQ(line["checks"]["accurate"], cases[k].accurate) << cases[k].keys;
  }
}

// A stop in the general weighting's set-up, before the fit, is the fit's
// "stopped" line with the method's words, as a stop inside the fit is
// (a model without a value at X = 1); neither is an invalid request.
TEST(BatchLines, AStopIsAStoppedLineWithItsReason) {
  const std::string data = R"("x":[1,2,3,4,5,6],"y":[5,3,2,1.5,1.2,1])";
  const BatchRun r = run(
      "{\"id\":1," + data + R"(,"model":"expdecay:2","weights":"general:0,1,1,0.01,0,1"})" + "\n" +
      "{\"id\":2," + data +
      R"(,"model":"A/(X-1)+B","start":{"A":1,"B":1},"weights":"none","method":"classic"})" +
      "\n");
  EXPECT_EQ(r.status, batch::EXIT_BATCH_NOT_ALL);
  ASSERT_EQ(r.lines.size(), 2u);
  const json a = json::parse(r.lines[0]), b = json::parse(r.lines[1]);
  EXPECT_EQ(a["status"], "stopped");
  EXPECT_EQ(a["message"], "PARAMETER OUT OF RANGE; RESTA RT PROGRAM WITH BETTER CHOICE");
  EXPECT_EQ(a["program"], "drelk");  // the whole line of the fit
  EXPECT_EQ(a["observations"].size(), 6u);
  EXPECT_EQ(b["status"], "stopped");
  EXPECT_EQ(b["message"], "MODEL OF FUNCTION SLOT 7 IS NOT FINITE AT X = 1.000000E+00");
  // The key comes right after the status, where drelk fit --json puts it.
  std::vector<std::string> keys;
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.lines[1]);
  for (const auto& [key, v] : doc.items()) keys.push_back(key);
  const auto at = std::find(keys.begin(), keys.end(), "status");
  ASSERT_NE(at, keys.end());
  EXPECT_EQ(*(at + 1), "message");
}

// A line is written as soon as it and every earlier line are done: the
// slow second line ends only once the first line's result can be read
// from the output, so without that the map would wait for ever (here: for
// the half minute after which the slow line gives up).
TEST(OrderedMap, ALineIsWrittenWhileALaterLineRuns) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::FILE* out = fdopen(fds[1], "w");
  std::string text = "fast\nslow\n";
  for (int k = 0; k < 40; ++k) text += "fast\n";
  std::FILE* in = fmemopen(text.data(), text.size(), "r");
  bool first_seen = false;
  std::string first;
  const batch::LineJob job = [&](const std::string& line, long number, bool, std::string& r) {
    r = line + " " + std::to_string(number);
    if (line != "slow") return;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 30000) == 1) {
      char buf[16];
      const ssize_t n = read(fds[0], buf, 7);  // "fast 1\n"
      if (n > 0) first.assign(buf, static_cast<std::size_t>(n));
      first_seen = true;
    }
  };
  for (int workers : {2, 4}) {
    first_seen = false;
    first.clear();
    std::rewind(in);
    batch::ordered_map(in, out, workers, job);
    EXPECT_TRUE(first_seen) << workers << " workers: the first line waited for the slow one";
    EXPECT_EQ(first, "fast 1\n");
    // The rest follows in order.
    std::string rest;
    pollfd p{fds[0], POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, 0) == 1) {
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      rest.append(buf, static_cast<std::size_t>(n));
    }
    std::string want = "slow 2\n";
    for (int k = 0; k < 40; ++k) want += "fast " + std::to_string(k + 3) + "\n";
    EXPECT_EQ(rest, want);
  }
  std::fclose(in);
  std::fclose(out);
  close(fds[0]);
}

// Under a process limit that refuses every thread, the batch runs its
// lines on the calling thread, says so once, and gives the lines it
// gives without a limit. The child's status: 0 when it did.
TEST(BatchThreads, NoThreadToBeHadRunsTheLinesOnTheCallingThread) {
  std::string requests;
  for (int k = 0; k < 20; ++k) requests += GOOD + "\n";
  const BatchRun free_run = run(requests, 4);
  ASSERT_EQ(free_run.lines.size(), 20u);
  const test::LimitedRun r = test::run_under_process_limit(1, [&] {
    const BatchRun limited = run(requests, 4);
    if (limited.status != 0) return 1;
    if (limited.lines != free_run.lines) return 2;
    if (limited.err != "drelk batch: warning: the system started only 1 of the 4 threads asked "
                       "for; the fits run on 1 (with the same results)\n")
      return 3;
    return 0;
  });
  if (!r.limited) GTEST_SKIP() << "no process limit can be set here";
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace drelk

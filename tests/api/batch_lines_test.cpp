// drelk batch's own readers and writers of JSON text: a request line read
// without nlohmann-json's lexer is the document its parser gives, and a
// result line written straight as text is the text nlohmann-json gives
// for it; the library fit without its console text gives the same result.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/fit_session.h"
#include "batch/batch.h"
#include "batch/plain_json.h"
#include "batch/request.h"
#include "results/json_writer.h"

namespace drelk {
namespace {

using nlohmann::json;

// Every line read plainly must be the document of nlohmann's parser, the
// types of its numbers included (dump writes 1, 1.0 and -1 apart); every
// other line is left to that parser.
TEST(PlainJson, ReadsWhatNlohmannReadsOrLeavesItToIt) {
  struct Case {
    const char* text;
    bool plain;
  };
  const Case cases[] = {
      {R"({"x":[1,2.5,-3,0,-0,1e3,1.5E-3,-0.0],"id":"a b"})", true},
      {" \t{ \"a\" : [ ] , \"b\" : { } , \"c\" : null , \"d\" : true , \"e\" : false }\r\n", true},
      {R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
       true},
      {R"({"k":1,"k":2,"j":[{"k":[[3]]}]})", true},  // the last of equal keys stays
      {R"([0.1,0.30000000000000004,4.9e-324,2.2250738585072014e-308,1.7976931348623157e308])",
       true},
      {R"(7)", true},
      {R"({"x":[1e400]})", false},     // overflow: nlohmann's parser makes it infinite
      {R"({"x":[1e-400]})", false},    // underflow
      {R"({"t":"caf\u00e9"})", false},  // an escape
      {"{\"t\":\"caf\xc3\xa9\"}", false},  // a byte outside ASCII
      {"\xef\xbb\xbf{\"a\":1}", false},    // a byte order mark, which nlohmann skips
      {R"({"a":01})", false},
      {R"({"a":1,})", false},
      {R"({"a":1} x)", false},
      {R"({"a":.5})", false},
      {R"({"a":1.})", false},
      {R"({"a":-})", false},
      {R"({"a" 1})", false},
      {R"({"a":tru})", false},
      {"", false},
      {"{\"a\":\"tab\there\"}", false},  // a control character in a string
  };
  for (const Case& c : cases) {
    json plain;
    const bool read = batch::read_plain_json(c.text, plain);
    EXPECT_EQ(read, c.plain) << c.text;
    if (!read) continue;
    const json ref = json::parse(c.text);
    EXPECT_EQ(plain.dump(), ref.dump()) << c.text;
    EXPECT_EQ(plain, ref) << c.text;
  }
  // Nesting deeper than the plain reader goes is nlohmann's.
  std::string deep(40, '[');
  deep += std::string(40, ']');
  json j;
  EXPECT_FALSE(batch::read_plain_json(deep, j));
  EXPECT_EQ(json::parse(deep).dump(), deep);
}

// The result lines of a batch, one per request.
std::vector<std::string> batch_lines(const std::string& requests) {
  std::FILE* in = fmemopen(const_cast<char*>(requests.data()), requests.size(), "r");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  batch::run_batch({"--threads", "2"}, in, out, err);
  std::fclose(in);
  std::rewind(out);
  std::vector<std::string> lines;
  char* buf = nullptr;
  std::size_t cap = 0;
  for (ssize_t n; (n = ::getline(&buf, &cap, out)) > 0;)
    lines.emplace_back(buf, static_cast<std::size_t>(n) - (buf[n - 1] == '\n' ? 1 : 0));
  std::free(buf);
  std::fclose(out);
  std::fclose(err);
  return lines;
}

// Each line as written is the text of its own document: its structure,
// its keys in order, every number in the shortest form that reads back
// (results::append_shortest) and every string escaped as nlohmann-json's
// serializer escapes it (the title with quotes, a backslash, a control
// character and a multi-byte one).
TEST(BatchLines, EveryLineIsTheTextOfItsDocument) {
  const std::string xy = R"("x":[1,2,3,4,5,6],"y":[2.1,3.9,6.2,7.8,10.1,12.2])";
  const std::string s = R"("sx":[0.1,0.1,0.1,0.1,0.1,0.1],"sy":[0.2,0.2,0.2,0.2,0.2,0.2])";
  const struct {
    const char* what;
    std::string request;
    const char* status;
  } cases[] = {
      {"converged", "{\"id\":1," + xy + "," + s + R"(,"model":"line","start":[0.5,1]})", "converged"},
      {"singular", "{\"id\":\"s\"," + xy + "," + s + R"(,"model":"a*b+c*X","start":{"a":1,"b":2,"c":1}})",
       "singular"},
      {"named parameters, fixed, a title to escape",
       "{\"id\":[1,{\"k\":null}]," + xy + "," + s +
           R"(,"model":"a*X+b","start":{"a":1,"b":0.5},"fix":["b"],)"
           R"("title":"q\"uote\\ \u0001 caf\u00e9"})",
       "converged"},
      {"several starts", "{" + xy + "," + s + R"(,"model":"line","start":[0.5,1],"starts":4})",
       "converged"},
      {"the straight lines", "{\"id\":5," + xy +
                                 R"(,"weights":"constant:0.1,0.2","model":"line",)"
                                 R"("start":[0.5,1],"solution":"both"})",
       "converged"},
      {"the lines alone", "{\"id\":6," + xy +
                              R"(,"weights":"ratio:2","model":"line","start":[0.5,1],)"
                              R"("solution":"lines"})",
       "straight_line_only"},
      {"no convergence", "{\"id\":7," + xy + "," + s +
                             R"(,"model":"line","start":[0.5,1],"max-general":1,"method":"classic"})",
       "not_converged"},
      {"the general weighting", "{\"id\":8," + xy +
                                    R"(,"weights":"general:0.1,0.1,0.1,0.1,0,0",)"
                                    R"("model":"line","start":[0.5,1]})",
       nullptr},
  };
  std::string requests;
  for (const auto& c : cases) requests += c.request + "\n";
  const std::vector<std::string> lines = batch_lines(requests);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(results::json_text(doc, true), line) << cases[k].what;
    if (cases[k].status != nullptr) {
      EXPECT_EQ(doc["status"], cases[k].status) << line;
    }
    // The keys of drelk fit --json, in its order, after the id.
    std::vector<std::string> keys;
    for (const auto& [key, v] : doc.items()) keys.push_back(key);
    const std::size_t at = doc.contains("id") ? 1 : 0;
    ASSERT_GT(keys.size(), at + 3) << line;
    EXPECT_EQ(keys[at], "program");
    EXPECT_EQ(keys.back(), "observations");
    EXPECT_EQ(doc["observations"].size(), 6u);
  }
  EXPECT_EQ(nlohmann::ordered_json::parse(lines[2])["title"], "q\"uote\\ \x01 caf\xc3\xa9");
  EXPECT_TRUE(nlohmann::ordered_json::parse(lines[3]).contains("search"));
}

// Without its console text a library fit gives the same result, the
// method's last words of a singular fit included; without the whole
// result, the same status and message.
TEST(BatchLines, AFitWithoutItsConsoleTextGivesTheSameResult) {
  const std::string xy = R"("x":[1,2,3,4,5,6],"y":[2.1,3.9,6.2,7.8,10.1,12.2])";
  const std::string s = R"("sx":[0.1,0.1,0.1,0.1,0.1,0.1],"sy":[0.2,0.2,0.2,0.2,0.2,0.2])";
  const std::string requests[] = {
      "{" + xy + "," + s + R"(,"model":"line","start":[0.5,1]})",
      "{" + xy + "," + s + R"(,"model":"a*b+c*X","start":{"a":1,"b":2,"c":1}})",
      "{" + xy + "," + s + R"(,"model":"line","start":[0.5,1],"max-general":1,"method":"classic"})",
      "{" + xy + R"(,"weights":"ratio:2","model":"line","start":[0.5,1],"solution":"lines"})",
  };
  for (const std::string& text : requests) {
    batch::BatchRequest q = batch::request_from_json(text);
    ASSERT_EQ(q.error, "") << text;
    // A request that asks for its text, and a caller that overrides it.
    q.fit.method.messages = true;
    api::FitCallbacks quiet;
    quiet.messages = false;
    const FitResult a = api::fit(q.fit, {});
    const FitResult b = api::fit(q.fit, quiet);
    EXPECT_FALSE(a.messages.empty()) << text;
    EXPECT_TRUE(b.messages.empty()) << text;
    EXPECT_EQ(a.status, b.status) << text;
    EXPECT_EQ(a.message, b.message) << text;
    EXPECT_EQ(a.params, b.params) << text;
    EXPECT_EQ(a.sd, b.sd) << text;
    EXPECT_EQ(a.s, b.s) << text;
    EXPECT_EQ(a.x_adjusted, b.x_adjusted) << text;
    EXPECT_EQ(a.warnings.size(), b.warnings.size()) << text;
    // The status and the message alone, as drelk batch asks.
    quiet.whole_result = false;
    const FitResult c = api::fit(q.fit, quiet);
    EXPECT_EQ(c.status, a.status) << text;
    EXPECT_EQ(c.message, a.message) << text;
    EXPECT_TRUE(c.params.empty() && c.x_adjusted.empty() && c.messages.empty()) << text;
  }
  // The singular fit's message is the method's own last words.
  const FitResult r = api::fit(batch::request_from_json(requests[1]).fit, {});
  EXPECT_EQ(r.status, drelk::Status::singular);
  EXPECT_FALSE(r.message.empty());
}

// The key "method": the default is the trust-region method, "classic" the
// dialogue's default with its digits, as drelk fit --method takes them; a
// negative sigma of the request's arrays is refused by its array and index.
TEST(BatchLines, MethodKeyAndSigmas) {
  const std::string xy = R"("x":[1,2,3,4,5,6],"y":[2.1,3.9,6.2,7.8,10.1,12.2])";
  const std::string s = R"("sx":[0.1,0.1,0.1,0.1,0.1,0.1],"sy":[0.2,0.2,0.2,0.2,0.2,0.2])";
  const std::string base = "{" + xy + "," + s + R"(,"model":"line","start":[0.5,1])";
  const batch::BatchRequest d = batch::request_from_json(base + "}");
  const batch::BatchRequest c = batch::request_from_json(base + R"(,"method":"classic"})");
  const batch::BatchRequest t = batch::request_from_json(base + R"(,"method":"trust-region"})");
  ASSERT_EQ(d.error + c.error + t.error, "");
  EXPECT_EQ(d.fit.method.algorithm, Method::Algorithm::TrustRegion);
  EXPECT_EQ(c.fit.method.algorithm, Method::Algorithm::Classic);
  EXPECT_EQ(t.fit.method.algorithm, Method::Algorithm::TrustRegion);
  EXPECT_NE(batch::request_from_json(base + R"(,"method":"fast"})").error.find(
                "--method is trust-region or classic"),
            std::string::npos);
  const batch::BatchRequest neg = batch::request_from_json(
      "{" + xy + R"(,"sx":[0.1,0.1,-0.1,0.1,0.1,0.1],"sy":[0.2,0.2,0.2,0.2,0.2,0.2],)" +
      R"("model":"line","start":[0.5,1]})");
  EXPECT_EQ(neg.error, "the request, sx[2]: -0.1 is negative (a standard deviation is zero (an "
                       "exact x) or positive)");
  const batch::BatchRequest w = batch::request_from_json(
      "{" + xy + R"(,"wx":[1,1,1,1,1,1],"wy":[1,1,-1,1,1,1],"model":"line","start":[0.5,1]})");
  EXPECT_EQ(w.error, "the request, wy[2]: -1 is negative (a weight is zero (y free) or positive)");
}

}  // namespace
}  // namespace drelk

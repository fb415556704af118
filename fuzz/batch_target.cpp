// The body of the batch request target: the batch's own line reader and
// request parser, without the fits (a request may ask for 100,000
// iterations; the fits have their own targets through the session).
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/limits.h"
#include "batch/ordered_map.h"
#include "batch/request.h"
#include "targets.h"

namespace drelk::fuzz {

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

// One line's request, its invariants checked; the result line is the id
// or the error, so that the reader's order is checked too.
void check_line(const std::string& line, long number, bool too_long, std::string& out) {
  if (too_long) broken("a line of a fuzz input beyond the length bound");
  const batch::BatchRequest q = batch::request_from_json(line, false);
  out = std::to_string(number);
  if (!q.id_json.empty()) {
    // The id is JSON text that reads back as itself.
    const nlohmann::json id = nlohmann::json::parse(q.id_json);
    if (id.dump() != q.id_json) broken("the id does not read back: " + q.id_json);
  }
  if (!q.error.empty()) return;
  const FitRequest& f = q.fit;
  if (f.x.empty() || f.x.size() != f.y.size()) broken("a request without its observations");
  for (const std::vector<double>* v : {&f.sx, &f.sy, &f.wx, &f.wy})
    if (!v->empty() && v->size() != f.x.size()) broken("a column of another length than x");
  if (f.method.threads < 1) broken("a request without a worker");
  if (!f.data_file.empty()) broken("a data file from an inline request");
}

}  // namespace

int fuzz_batch_request(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data),
                         size < kMaxBatchInput ? size : kMaxBatchInput);
  if (text.empty()) return 0;
  // The reader of the batch on the input as a stream of lines.
  std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  if (in == nullptr) broken("fmemopen");
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  if (out == nullptr) broken("open_memstream");
  const batch::MapCounts counts = batch::ordered_map(in, out, 1, check_line);
  std::fclose(in);
  std::fclose(out);
  // One result per line, in order.
  long lines = 0;
  for (std::size_t k = 0, begin = 0; k < len; ++k) {
    if (buf[k] != '\n') continue;
    if (std::string(buf + begin, k - begin) != std::to_string(++lines)) broken("a line out of order");
    begin = k + 1;
  }
  std::free(buf);
  if (lines != counts.lines) broken("not one result per line");
  return 0;
}

}  // namespace drelk::fuzz

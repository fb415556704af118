// The end of a fit in words, kept where the end is decided.
#include <algorithm>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace drelk {

void set_end_words(EngineState& E, std::string_view words) {
  const std::size_t n = std::min(words.size(), E.END_WORDS.size() - 1);
  std::copy_n(words.data(), n, E.END_WORDS.data());
  E.END_WORDS[n] = '\0';
}

namespace {

// Keeps the last record that has text.
class LastLine final : public RecordSink {
 public:
  void record(std::string_view rec) override {
    if (rec.find_first_not_of(" \t\f\r") != std::string_view::npos) last.assign(rec);
  }
  std::string last;
};

}  // namespace

std::string end_words_of(const Layout& record, std::initializer_list<Value> values) {
  LastLine sink;
  record.render(std::span<const Value>(values.begin(), values.size()), sink);
  const std::string& line = sink.last;
  const std::size_t a = line.find_first_not_of(" \t\f\r");
  if (a == std::string::npos) return {};
  const std::size_t b = line.find_last_not_of(" \t\f\r");
  std::string out;
  for (char c : line.substr(a, b - a + 1))
    if (!(c == ' ' && !out.empty() && out.back() == ' ')) out += c;
  return out;
}

}  // namespace drelk

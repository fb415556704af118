/*
 * Reads JSON text in one pass into an nlohmann value, by recursive descent and without going back.
 * All the reading methods share one position, k_, and each moves it past what it accepts; value
 * looks at the next character and hands over to the method for that kind, and array and object
 * call value again for their contents. A false result means malformed text or a form not handled
 * here, such as an escape in a string, so it does not prove the text invalid.
 */
#include "batch/plain_json.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace drelk::batch {

namespace {

using nlohmann::json;

// Bounds the recursion, and with it the stack used: the outermost array or object has depth 1, so
// 32 nested ones are read and a 33rd gives false.
constexpr int MAX_DEPTH = 32;

class PlainReader {
 public:
  explicit PlainReader(std::string_view t) : t_(t) {}

  bool document(json& out) {
    if (!value(out, 0)) return false;
    blanks();
    // Text left over after the value fails the whole: "1 2" stops at the 2.
    return k_ == t_.size();
  }

 private:
  void blanks() {
    while (k_ < t_.size() && (t_[k_] == ' ' || t_[k_] == '\t' || t_[k_] == '\n' || t_[k_] == '\r'))
      ++k_;
  }
  // On false the blanks are skipped but the character stays unread, so a caller can try ']' and
  // then ',' at the same place.
  bool take(char c) {
    blanks();
    if (k_ < t_.size() && t_[k_] == c) {
      ++k_;
      return true;
    }
    return false;
  }
  // Does not look at what follows the word: "truex" passes here and fails at the caller's next
  // take or at the end check in document.
  bool word(std::string_view w) {
    if (t_.substr(k_, w.size()) != w) return false;
    k_ += w.size();
    return true;
  }

  bool value(json& out, int depth) {
    blanks();
    if (k_ >= t_.size()) return false;
    switch (t_[k_]) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        out = true;
        return word("true");
      case 'f':
        out = false;
        return word("false");
      case 'n':
        out = nullptr;
        return word("null");
      default: return number(out);
    }
  }

  // Printable ASCII without escapes; the opening quote at k_.
  bool string(std::string& s) {
    const std::size_t begin = ++k_;
    while (k_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[k_]);
      if (c == '"') {
        s.assign(t_.substr(begin, k_ - begin));
        ++k_;
        return true;
      }
      if (c < 0x20 || c > 0x7E || c == '\\') return false;
      ++k_;
    }
    return false;
  }

  bool digits() {
    const std::size_t begin = k_;
    while (k_ < t_.size() && t_[k_] >= '0' && t_[k_] <= '9') ++k_;
    return k_ > begin;
  }

  // The grammar of a JSON number, then the conversion nlohmann's lexer
  // makes: an integer token to an unsigned (no sign) or signed 64-bit
  // integer when it fits, every other token to the nearest double.
  bool number(json& out) {
    const std::size_t begin = k_;
    const bool minus = t_[k_] == '-';
    if (minus) ++k_;
    if (k_ >= t_.size()) return false;
    // A leading 0 ends the integer part: of "012" the 0 is read, and the "12" left over fails in
    // the caller.
    if (t_[k_] == '0') {
      ++k_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (k_ < t_.size() && t_[k_] == '.') {
      ++k_;
      if (!digits()) return false;
      integer = false;
    }
    if (k_ < t_.size() && (t_[k_] == 'e' || t_[k_] == 'E')) {
      ++k_;
      if (k_ < t_.size() && (t_[k_] == '+' || t_[k_] == '-')) ++k_;
      if (!digits()) return false;
      integer = false;
    }
    const char* first = t_.data() + begin;
    const char* last = t_.data() + k_;
    // An integer too large for its type falls through to the double below: 18446744073709551615
    // stays an unsigned integer, one more becomes a double.
    if (integer) {
      if (minus) {
        std::int64_t v = 0;
        const auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      } else {
        std::uint64_t v = 0;
        const auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last) return false;  // out of range: nlohmann's own way
    // A nonzero token that became zero underflowed: nlohmann's own way too.
    if (d == 0.0) {
      // Looks at the digits before the exponent alone, so "0e5" is accepted as a true zero.
      for (const char* p = first; p != last && *p != 'e' && *p != 'E'; ++p)
        if (*p >= '1' && *p <= '9') return false;
    }
    out = d;
    return true;
  }

  bool array(json& out, int depth) {
    if (depth > MAX_DEPTH) return false;
    ++k_;
    out = json::array();
    if (take(']')) return true;
    for (;;) {
      json v;
      if (!value(v, depth)) return false;
      out.push_back(std::move(v));
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool object(json& out, int depth) {
    if (depth > MAX_DEPTH) return false;
    ++k_;
    out = json::object();
    if (take('}')) return true;
    // After a comma a key must follow, so {"a":1,} fails at the quote test.
    for (;;) {
      blanks();
      if (k_ >= t_.size() || t_[k_] != '"') return false;
      std::string key;
      if (!string(key)) return false;
      if (!take(':')) return false;
      json v;
      if (!value(v, depth)) return false;
      out[key] = std::move(v);  // the last of equal keys stays, as nlohmann's parser keeps it
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  std::string_view t_;
  std::size_t k_ = 0;
};

}  // namespace

// On false, out may hold a part of the value: {"a":1,"b":x} leaves "a" in it.
bool read_plain_json(std::string_view text, json& out) {
  PlainReader reader(text);
  return reader.document(out);
}

}  // namespace drelk::batch

// Free-form input: numbers separated by blanks, tabs or commas, spread over
// as many lines as a read statement needs.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "records/io.h"

namespace drelk {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The token as the message shows it: at most 40 characters (a longer one
// is cut and marked with "..."), control characters as '?', so that a
// binary file or a runaway line still gives a one-line message.
std::string shown(std::string_view tok) {
  constexpr std::size_t kShown = 40;
  std::string s(tok.substr(0, kShown));
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  if (tok.size() > kShown) s += "...";
  return s;
}

[[noreturn]] void bad(const LineSource& src, std::string_view tok, std::string_view why) {
  throw BadNumber(src.where() + ": '" + shown(tok) + "' " + std::string(why));
}

// Optional sign and digits only.
bool int_syntax(std::string_view t) {
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  if (p == t.size()) return false;
  for (; p < t.size(); ++p)
    if (!is_digit(t[p])) return false;
  return true;
}

// [sign] (digits [. [digits]] | . digits) [(E|D) [sign] digits]
bool real_syntax(std::string_view t) {
  std::size_t p = 0;
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
  std::size_t mant = 0;
  while (p < t.size() && is_digit(t[p])) ++p, ++mant;
  if (p < t.size() && t[p] == '.') {
    ++p;
    while (p < t.size() && is_digit(t[p])) ++p, ++mant;
  }
  if (mant == 0) return false;
  if (p < t.size() && (t[p] == 'E' || t[p] == 'e' || t[p] == 'D' || t[p] == 'd')) {
    ++p;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    std::size_t ed = 0;
    while (p < t.size() && is_digit(t[p])) ++p, ++ed;
    if (ed == 0) return false;
  }
  return p == t.size();
}

void to_int(const LineSource& src, std::string_view tok, std::int32_t& out) {
  if (!int_syntax(tok)) {
    if (real_syntax(tok)) bad(src, tok, "is not an integer");
    bad(src, tok, "is not a number");
  }
  std::size_t p = 0;
  bool neg = false;
  if (tok[p] == '+' || tok[p] == '-') neg = tok[p++] == '-';
  std::int64_t v = 0;
  const std::int64_t limit = neg ? 2147483648LL : 2147483647LL;
  for (; p < tok.size(); ++p) {
    v = v * 10 + (tok[p] - '0');
    if (v > limit) bad(src, tok, "does not fit a 32-bit integer");
  }
  out = static_cast<std::int32_t>(neg ? -v : v);
}

void to_real(const LineSource& src, std::string_view tok, std::string& scratch, double& out) {
  if (!real_syntax(tok)) bad(src, tok, "is not a number");
  // std::from_chars rounds correctly, as strtod does, without a locale
  // and without a copy of the token: it reads a sign '-' (not '+') and
  // the exponent letter E only.
  const std::size_t skip = tok[0] == '+' ? 1 : 0;
  std::string_view digits = tok.substr(skip);
  bool d_exponent = false;
  for (const char c : digits) d_exponent = d_exponent || c == 'D' || c == 'd';
  if (d_exponent) {
    scratch.assign(digits);
    for (char& c : scratch)
      if (c == 'D' || c == 'd') c = 'e';
    digits = scratch;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                                         std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of doubles, at either end: strtod tells overflow
    // (infinity, an error) from underflow (a tiny or zero value, kept).
    if (digits.data() != scratch.data()) scratch.assign(digits);
    v = std::strtod(scratch.c_str(), nullptr);
  } else if (ec != std::errc() || end != digits.data() + digits.size()) {
    bad(src, tok, "is not a number");
  }
  if (!std::isfinite(v)) bad(src, tok, "is out of the range of real numbers");
  out = v;
}

}  // namespace

LineNumbers count_numbers(std::string_view s) {
  LineNumbers n;
  std::size_t p = 0;
  for (;;) {
    while (p < s.size() && is_separator(s[p])) ++p;
    if (p >= s.size()) break;
    const std::size_t start = p;
    while (p < s.size() && !is_separator(s[p])) ++p;
    const bool number = real_syntax(s.substr(start, p - start));
    if (!number) {
      n.only_numbers = false;
      return n;
    }
    ++n.leading;
  }
  n.only_numbers = n.leading > 0;
  return n;
}

bool FreeReader::read(std::span<const Slot> slots) {
  if (slots.empty()) return src_.next_line(line_);
  std::size_t filled = 0;
  std::string scratch;
  while (filled < slots.size()) {
    if (!src_.next_line(line_)) return false;
    const std::string_view s = line_;
    std::size_t p = 0;
    while (filled < slots.size()) {
      while (p < s.size() && is_separator(s[p])) ++p;
      if (p >= s.size()) break;
      const std::size_t start = p;
      while (p < s.size() && !is_separator(s[p])) ++p;
      const std::string_view tok = s.substr(start, p - start);
      const Slot& slot = slots[filled];
      if (slot.i != nullptr)
        to_int(src_, tok, *slot.i);
      else if (slot.r != nullptr)
        to_real(src_, tok, scratch, *slot.r);
      ++filled;
    }
  }
  return true;
}

}  // namespace drelk

#include "usermodels/parse_faults.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace drelk {

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

namespace {

// muparser's message without its own position (counted from 0 within the
// expression, which would contradict the column given in front of it).
std::string without_position(std::string msg) {
  for (const char* tail : {" at expression position ", " at position "}) {
    const std::size_t k = msg.find(tail);
    if (k != std::string::npos) msg.erase(k);
  }
  while (!msg.empty() && (msg.back() == '.' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

// The number at the start of the text where muparser found a token it
// could not read, when it is too large for a double (1e400: muparser
// reports its first digit as an unexpected character); empty when the
// text does not start with such a number.
std::string out_of_range(const std::string& tok) {
  if (tok.empty() || !((tok[0] >= '0' && tok[0] <= '9') || tok[0] == '.')) return {};
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(tok.c_str(), &end);
  if (errno != ERANGE || end == tok.c_str() || !std::isinf(v)) return {};
  return tok.substr(0, static_cast<std::size_t>(end - tok.c_str()));
}

}  // namespace

std::size_t find_assignment(std::string_view e) {
  for (std::size_t k = 0; k < e.size(); ++k) {
    if (e[k] != '=') continue;
    const char before = k > 0 ? e[k - 1] : ' ';
    const char after = k + 1 < e.size() ? e[k + 1] : ' ';
    if (after == '=') {  // "==": skip both characters
      ++k;
      continue;
    }
    if (before == '<' || before == '>' || before == '!') continue;
    return k;
  }
  return std::string_view::npos;
}

std::size_t find_top_comma(std::string_view e) {
  int depth = 0;
  for (std::size_t k = 0; k < e.size(); ++k) {
    if (e[k] == '(') ++depth;
    if (e[k] == ')') --depth;
    if (e[k] == ',' && depth <= 0) return k;
  }
  return std::string_view::npos;
}

ParseFault describe_parse_fault(const mu::ParserError& err, const std::string& e,
                                const std::string& usable,
                                const std::function<std::string(const std::string&)>& unknown) {
  const int pos = err.GetPos();
  // Positions at or past the end (a missing operand or parenthesis)
  // point just behind the last character of the expression.
  std::size_t k = pos < 0 ? 0 : static_cast<std::size_t>(pos);
  if (k > e.size()) k = e.size();
  std::string what;
  const std::string tok = err.GetToken();
  if (err.GetCode() == mu::ecUNASSIGNABLE_TOKEN && !tok.empty() && is_name_start(tok[0])) {
    std::size_t n = 0;
    while (n < tok.size() && is_name_char(tok[n])) ++n;
    const std::string name = tok.substr(0, n);
    if (unknown) what = unknown(name);
    if (what.empty())
      what = "unknown name \"" + name + "\" (a model may use " + usable +
             " and muparser's built-in functions; names are case-sensitive)";
  } else if (const std::string big = out_of_range(e.substr(k));
             err.GetCode() == mu::ecUNASSIGNABLE_TOKEN && !big.empty()) {
    what = "the number " + big + " is out of range (a number in a model is at most about 1.8E+308)";
  } else if (err.GetCode() == mu::ecUNASSIGNABLE_TOKEN && !tok.empty()) {
    what = std::string("unexpected character '") + tok[0] + "'";
    if (tok[0] == '#') what += " (a comment must be on a line of its own)";
  } else {
    what = without_position(err.GetMsg());
  }
  return {k, what};
}

}  // namespace drelk

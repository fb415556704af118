// A request line read without nlohmann-json's lexer where the line is
// plain: the same document its parser gives, faster (a batch of small
// fits spends much of its time reading numbers).
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace drelk::batch {

// Reads `text` into `out` when it is one JSON value of plain form: strings
// of printable ASCII without escapes, numbers that convert without
// overflow or underflow, blanks, tabs and line ends between tokens, at
// most 32 levels deep. The document is then the one nlohmann::json::parse
// gives (the same types: an integer token an unsigned or signed integer
// when it fits 64 bits, else a real; the last of equal keys kept) and true
// is returned. Anything else (a syntax error, an escape, a byte outside
// printable ASCII, a number out of range) returns false with `out`
// unspecified: the caller parses the line with nlohmann::json::parse,
// which reads it or says what is wrong in its own words.
bool read_plain_json(std::string_view text, nlohmann::json& out);

}  // namespace drelk::batch

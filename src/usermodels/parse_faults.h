// What is wrong with an expression muparser (ModelParser) refused, in the
// words the user models give their faults: the position (from 0 within
// the expression) and a sentence. Shared by the models file, the
// library's expression model and the general engine's expression models.
#pragma once

#include <muParserBase.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace drelk {

bool is_name_start(char c);  // a letter or '_'
bool is_name_char(char c);   // a letter, a digit or '_'

// Position (from 0) of an assignment '=' (muparser would accept "X = 2"
// and change the bound value, which no model means), or npos.
std::size_t find_assignment(std::string_view e);
// Position of the first comma outside parentheses ("A1*X, A2" is a list
// of expressions, of which muparser would silently return the last one),
// or npos.
std::size_t find_top_comma(std::string_view e);

struct ParseFault {
  std::size_t at = 0;  // from 0, at most the expression's length
  std::string what;
};

// The fault of `e` that muparser reported as `err`. `usable` lists the
// names the model may use ("X, Vmax, Km"); `unknown`, when given, may say
// more about an unknown name than "unknown name" does (an empty string:
// nothing more).
ParseFault describe_parse_fault(const mu::ParserError& err, const std::string& e,
                                const std::string& usable,
                                const std::function<std::string(const std::string&)>& unknown = {});

}  // namespace drelk

// The muparser parser of the user models: mu::Parser's operators,
// functions and constants, with two differences in how a text is read,
// neither of which changes what a model means:
// - numbers are read straight from the text (mu::Parser builds a string
//   stream of the rest of the expression, with a copy of its locale, at
//   every token that could be a number: a parse growing with the square
//   of the expression's length, and slowed down by the locale counts
//   that every thread then updates at once);
// - a run of operator characters has no letters (mu::Parser's has them,
//   for binary operators with names, which no model defines, so that a
//   token of "X^X^...^X" ran to the end of the expression).
// A number is what mu::Parser reads as one: an optional sign, digits with
// at most one decimal point (at least one digit), and an optional
// exponent (e or E, an optional sign, digits); one beyond the range of a
// double is no number, one below it is read as the nearest (0 or a
// subnormal), as the standard library's stream does.
#pragma once

#include <muParserBase.h>

namespace drelk {

class ModelParser final : public mu::ParserBase {
 public:
  ModelParser();
  void InitCharSets() override;
  void InitFun() override;
  void InitConst() override;
  void InitOprt() override;

  // The value recognizer: reads the number at the start of `text`, adds
  // its length to *pos and stores it in *value (1), or reads nothing (0).
  static int read_number(const mu::char_type* text, int* pos, mu::value_type* value);
};

}  // namespace drelk

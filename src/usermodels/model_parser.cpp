/*
 * Sets up a muparser parser for model expressions and supplies its number reader. The constructor
 * registers the reader, then the character sets, functions, constants and sign operators that
 * later parses look names up in. While parsing, muparser calls the reader at a possible number,
 * and the reader moves the position on only when it succeeds.
 */
#include "usermodels/model_parser.h"

#include <muParserTemplateMagic.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace drelk {

namespace {

using M = mu::MathImpl<mu::value_type>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ModelParser::ModelParser() {
  AddValIdent(&ModelParser::read_number);
  // The character sets come first because muparser checks each name defined after them against
  // these sets.
  InitCharSets();
  InitFun();
  InitConst();
  InitOprt();
}

void ModelParser::InitCharSets() {
  DefineNameChars("0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  DefineOprtChars("+-*^/?<>=#!$%&|~'_{}");
  DefineInfixOprtChars("/+-*^?<>=#!$%&|~'_");
}

// names_fault looks parameter names up in this table, so a function added here also stops models
// from using its name for a parameter.
void ModelParser::InitFun() {
  DefineFun("sin", M::Sin);
  DefineFun("cos", M::Cos);
  DefineFun("tan", M::Tan);
  DefineFun("asin", M::ASin);
  DefineFun("acos", M::ACos);
  DefineFun("atan", M::ATan);
  DefineFun("atan2", M::ATan2);
  DefineFun("sinh", M::Sinh);
  DefineFun("cosh", M::Cosh);
  DefineFun("tanh", M::Tanh);
  DefineFun("asinh", M::ASinh);
  DefineFun("acosh", M::ACosh);
  DefineFun("atanh", M::ATanh);
  DefineFun("log2", M::Log2);
  DefineFun("log10", M::Log10);
  // Both log and ln are the natural logarithm; base 10 is log10 only.
  DefineFun("log", M::Log);
  DefineFun("ln", M::Log);
  DefineFun("exp", M::Exp);
  DefineFun("sqrt", M::Sqrt);
  DefineFun("sign", M::Sign);
  DefineFun("rint", M::Rint);
  DefineFun("abs", M::Abs);
  DefineFun("sum", M::Sum);
  DefineFun("avg", M::Avg);
  DefineFun("min", M::Min);
  DefineFun("max", M::Max);
}

void ModelParser::InitConst() {
  DefineConst("_pi", M::CONST_PI);
  DefineConst("_e", M::CONST_E);
}

void ModelParser::InitOprt() {
  DefineInfixOprt("-", M::UnaryMinus);
  DefineInfixOprt("+", M::UnaryPlus);
}

int ModelParser::read_number(const mu::char_type* text, int* pos, mu::value_type* value) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (is_digit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p, ++digits;
  }
  if (digits == 0) return 0;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    // An exponent without digits leaves the whole no number, as the
    // stream that mu::Parser reads with does ("2E" is not 2).
    if (!is_digit(*q)) return 0;
    while (is_digit(*q)) ++q;
    p = q;
  }
  // The copy ends where the scan ended, so strtod cannot read further: in "0x10" it sees just "0",
  // not a hexadecimal number.
  const std::string number(text, p);
  // strtod sets errno on a range error but never clears it.
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size()) return 0;
  if (errno == ERANGE && std::isinf(v)) return 0;  // beyond the range of a double
  *pos += static_cast<int>(number.size());
  *value = v;
  return 1;
}

}  // namespace drelk

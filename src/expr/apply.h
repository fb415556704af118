// The value of one operation of a Graph on its operands, with the
// functions muparser calls (its MathImpl), so that every value has
// muparser's bits. Inline: the programs run it for every observation.
#pragma once

#include <muParserTemplateMagic.h>

#include <algorithm>
#include <cmath>

#include "expr/graph.h"

namespace drelk::expr {

// Computes one operation from operands the caller has already evaluated, keeping no state between
// calls. A constant or variable arrives as a itself, and operands an operation does not use are
// ignored. Nothing short-circuits here: both branches of a Select have their values before the
// choice is made.
inline double apply(Op op, double a, double b, double c) {
  using M = mu::MathImpl<double>;
  const auto truth = [](bool t) { return t ? 1.0 : 0.0; };
  switch (op) {
    case Op::Const:
    case Op::Var: return a;
    case Op::Neg: return M::UnaryMinus(a);
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    case Op::Pow: return M::Pow(a, b);
    // A zero factor wins before the logarithm is taken: a = 0, b = 0 gives 0, where 0 * log(0) = 0
    // * -inf would be NaN.
    case Op::MulLog: return a == 0.0 ? 0.0 : a * std::log(b);
    case Op::Lt: return truth(a < b);
    case Op::Le: return truth(a <= b);
    case Op::Gt: return truth(a > b);
    case Op::Ge: return truth(a >= b);
    case Op::Eq: return truth(a == b);
    case Op::Ne: return truth(a != b);
    // Any nonzero operand counts as true, NaN included, since NaN != 0.0 holds.
    case Op::And: return truth((a != 0.0) && (b != 0.0));
    case Op::Or: return truth((a != 0.0) || (b != 0.0));
    case Op::Select: return a != 0.0 ? b : c;
    // Operand order matters with NaN, as a failed comparison returns a: min(1, NaN) is 1, min(NaN,
    // 1) is NaN.
    case Op::Min: return std::min(a, b);
    case Op::Max: return std::max(a, b);
    case Op::Atan2: return M::ATan2(a, b);
    case Op::Sin: return M::Sin(a);
    case Op::Cos: return M::Cos(a);
    case Op::Tan: return M::Tan(a);
    case Op::Asin: return M::ASin(a);
    case Op::Acos: return M::ACos(a);
    case Op::Atan: return M::ATan(a);
    case Op::Sinh: return M::Sinh(a);
    case Op::Cosh: return M::Cosh(a);
    case Op::Tanh: return M::Tanh(a);
    case Op::Asinh: return M::ASinh(a);
    case Op::Acosh: return M::ACosh(a);
    case Op::Atanh: return M::ATanh(a);
    case Op::Log: return M::Log(a);
    case Op::Log2: return M::Log2(a);
    case Op::Log10: return M::Log10(a);
    case Op::Exp: return M::Exp(a);
    case Op::Sqrt: return M::Sqrt(a);
    case Op::Sign: return M::Sign(a);
    case Op::Rint: return M::Rint(a);
    case Op::Abs: return M::Abs(a);
  }
  return a;
}

}  // namespace drelk::expr

// The expressions of a model as one graph of operations (a DAG: a
// subexpression met twice, in one expression or in several, or in a value
// and its derivatives, is one node), and their symbolic derivatives.
//
// The values are built from the program muparser compiled each expression
// into, operation for operation (raw(): no rewriting, so that a value has
// muparser's bits); the derivatives are built by the rules of calculus
// with the obvious simplifications (0 + u = u, 1*u = u, 0*u = 0, constants
// folded), which keep them short: d/dX of Vmax*X/(Km+X) is
// (Vmax - Vmax*X/(Km+X))/(Km+X), reusing the value's own nodes.
//
// Piecewise operations are differentiated along the branch their value
// takes: u ? a : b gives u ? a' : b', abs(u) gives u >= 0 ? u' : -u',
// min and max the derivative of the argument they return; comparisons,
// && and ||, sign and rint have derivative 0.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace drelk::expr {

enum class Op : std::uint8_t {
  Const,  // the constant `value`
  Var,    // variable `var`: the inputs 0..d-1, then the parameters
  Neg, Add, Sub, Mul, Div, Pow,
  MulLog,  // a*log(b), 0 when a is 0: the derivative of b^u in u is b^u*log(b)*u'
  Lt, Le, Gt, Ge, Eq, Ne, And, Or,  // 1 or 0, as muparser gives them
  Select,  // a != 0 ? b : c (muparser's ?:, where 0 is false and NaN true)
  Min, Max,  // std::min(a, b), std::max(a, b), as muparser's min and max fold
  Atan2,
  Sin, Cos, Tan, Asin, Acos, Atan, Sinh, Cosh, Tanh, Asinh, Acosh, Atanh,
  Log, Log2, Log10, Exp, Sqrt, Sign, Rint, Abs,
};

// The number of operands of an operation (0 to 3).
int arity(Op op);

struct Node {
  Op op = Op::Const;
  int a = -1, b = -1, c = -1;  // operands: earlier nodes
  double value = 0;            // Const
  int var = -1;                // Var
};

class Graph {
 public:
  int constant(double v);
  int variable(int k);
  // The operation as given, folded only when every operand is a constant
  // (as muparser folds them).
  int raw(Op op, int a, int b = -1, int c = -1);

  // The derivative of node `n` with respect to variable `var`; `memo`
  // holds the derivatives found so far for that variable (-1: none yet),
  // indexed by node, and grows as nodes are added.
  int derivative(int n, int var, std::vector<int>& memo);

  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(int n) const { return nodes_[static_cast<std::size_t>(n)]; }
  bool is_constant(int n, double v) const;

 private:
  int make(const Node& n);
  // The derivatives' builders: the operation with the simplifications
  // named at the top of the file.
  int add(int a, int b);
  int sub(int a, int b);
  int mul(int a, int b);
  int div(int a, int b);
  int neg(int a);
  int select(int c, int a, int b);
  int fold(Op op, int a, int b = -1, int c = -1);
  int rule(int n, int var, std::vector<int>& memo);

  std::vector<Node> nodes_;
  // Each node once: (op, a, b, c, var, bits of value) -> its index.
  std::map<std::tuple<int, int, int, int, int, std::uint64_t>, int> index_;
};

}  // namespace drelk::expr

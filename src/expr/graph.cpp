/*
 * Builds expressions as shared nodes and differentiates them symbolically. Leaves come from
 * constant() and variable(), operations from raw() and the simplifying builders, and new nodes
 * enter through make(), which returns the index of an equal node when there is one. Operands
 * therefore have lower indices than the nodes that use them. derivative() rests on that order: it
 * marks what a node needs going down the indices, then applies rule() going up, keeping results in
 * the caller's memo. Indices stay valid while the graph grows; references to nodes do not.
 */
#include "expr/graph.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "expr/apply.h"

namespace drelk::expr {

int arity(Op op) {
  switch (op) {
    case Op::Const:
    case Op::Var: return 0;
    case Op::Add: case Op::Sub: case Op::Mul: case Op::Div: case Op::Pow: case Op::MulLog:
    case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge: case Op::Eq: case Op::Ne:
    case Op::And: case Op::Or: case Op::Min: case Op::Max: case Op::Atan2: return 2;
    case Op::Select: return 3;
    default: return 1;
  }
}

int Graph::make(const Node& n) {
  // Constants are compared by their bits: 0.0 and -0.0 are two nodes, and a NaN finds its equal,
  // which a comparison of doubles would never give.
  const auto key = std::make_tuple(static_cast<int>(n.op), n.a, n.b, n.c, n.var,
                                   n.op == Op::Const ? std::bit_cast<std::uint64_t>(n.value)
                                                     : std::uint64_t{0});
  const auto it = index_.find(key);
  if (it != index_.end()) return it->second;
  const int id = static_cast<int>(nodes_.size());
  nodes_.push_back(n);
  index_.emplace(key, id);
  return id;
}

int Graph::constant(double v) {
  Node n;
  n.op = Op::Const;
  n.value = v;
  return make(n);
}

int Graph::variable(int k) {
  Node n;
  n.op = Op::Var;
  n.var = k;
  return make(n);
}

// Compares by value, unlike make(): -0.0 counts as 0.0 here, and a NaN constant matches no v.
bool Graph::is_constant(int n, double v) const {
  const Node& x = node(n);
  return x.op == Op::Const && x.value == v;
}

int Graph::raw(Op op, int a, int b, int c) {
  const int k = arity(op);
  const int arg[3] = {a, b, c};
  bool all_constant = true;
  double v[3] = {0, 0, 0};
  for (int j = 0; j < k; ++j) {
    const Node& x = node(arg[j]);
    all_constant = all_constant && x.op == Op::Const;
    v[j] = x.value;
  }
  // Slots past the arity are passed as 0. Adding the constants 2 and 3 makes no Add node; the
  // result is the node of 5.
  if (all_constant) return constant(apply(op, v[0], v[1], v[2]));
  Node n;
  n.op = op;
  // Unused operands are set to -1 whatever the caller passed, so that equal operations get equal
  // keys in make().
  n.a = k > 0 ? a : -1;
  n.b = k > 1 ? b : -1;
  n.c = k > 2 ? c : -1;
  return make(n);
}

int Graph::fold(Op op, int a, int b, int c) { return raw(op, a, b, c); }

int Graph::add(int a, int b) {
  if (is_constant(a, 0.0)) return b;
  if (is_constant(b, 0.0)) return a;
  return fold(Op::Add, a, b);
}

int Graph::sub(int a, int b) {
  if (is_constant(b, 0.0)) return a;
  if (is_constant(a, 0.0)) return neg(b);
  // Equal indices mean the same expression, because make() keeps each node once.
  if (a == b) return constant(0.0);
  return fold(Op::Sub, a, b);
}

int Graph::mul(int a, int b) {
  // A derivative that is 0 stands for "does not depend": 0*u is 0 even
  // where u is not finite.
  if (is_constant(a, 0.0) || is_constant(b, 0.0)) return constant(0.0);
  if (is_constant(a, 1.0)) return b;
  if (is_constant(b, 1.0)) return a;
  if (is_constant(a, -1.0)) return neg(b);
  if (is_constant(b, -1.0)) return neg(a);
  return fold(Op::Mul, a, b);
}

int Graph::div(int a, int b) {
  if (is_constant(a, 0.0)) return constant(0.0);
  if (is_constant(b, 1.0)) return a;
  return fold(Op::Div, a, b);
}

int Graph::neg(int a) {
  if (is_constant(a, 0.0)) return constant(0.0);
  const Node& x = node(a);
  if (x.op == Op::Neg) return x.a;
  return fold(Op::Neg, a);
}

int Graph::select(int c, int a, int b) {
  // The condition c is already a node by now. Left unused it costs nothing at run time, since
  // Program::build takes only the nodes its outputs reach.
  if (a == b) return a;
  return fold(Op::Select, c, a, b);
}

int Graph::derivative(int n, int var, std::vector<int>& memo) {
  // The nodes n depends on, then their derivatives in the order of the
  // graph (operands before the nodes that use them), without recursion:
  // an expression may be deep.
  std::vector<char> needed(static_cast<std::size_t>(n) + 1, 0);
  needed[static_cast<std::size_t>(n)] = 1;
  for (int i = n; i >= 0; --i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    // A node whose derivative is in memo is not descended from: rule() will not run on it again,
    // so its operands are not needed on its account.
    if (!needed[ui] || (ui < memo.size() && memo[ui] >= 0)) continue;
    const Node& x = node(i);
    for (int o : {x.a, x.b, x.c})
      if (o >= 0) needed[static_cast<std::size_t>(o)] = 1;
  }
  // rule() appends its new nodes after n, so this loop never meets them. Going up, the operands'
  // derivatives are in memo before rule() reads them.
  for (int i = 0; i <= n; ++i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    if (!needed[ui]) continue;
    if (memo.size() <= ui) memo.resize(ui + 1, -1);
    if (memo[ui] >= 0) continue;
    const int d = rule(i, var, memo);
    if (memo.size() <= ui) memo.resize(ui + 1, -1);
    memo[ui] = d;
  }
  return memo[static_cast<std::size_t>(n)];
}

// The derivative of node n from those of its operands (in memo).
int Graph::rule(int n, int var, std::vector<int>& memo) {
  const Node x = node(n);  // a copy: nodes_ grows below
  const auto D = [&memo](int o) { return memo[static_cast<std::size_t>(o)]; };
  const int a = x.a, b = x.b, c = x.c;
  const int zero = constant(0.0);
  const int one = constant(1.0);
  switch (x.op) {
    case Op::Const: return zero;
    case Op::Var: return x.var == var ? one : zero;
    case Op::Neg: return neg(D(a));
    case Op::Add: return add(D(a), D(b));
    case Op::Sub: return sub(D(a), D(b));
    case Op::Mul: return add(mul(D(a), b), mul(a, D(b)));
    // The value's own node n stands for a/b. For 1/X the numerator becomes 0 - n*1, that is -n,
    // and the result is -n/X.
    case Op::Div:
      // (a/b)' = (a' - (a/b)*b')/b
      return div(sub(D(a), mul(n, D(b))), b);
    case Op::Pow: {
      // (a^b)' = b*a^(b-1)*a' + a^b*log(a)*b', each term only where its
      // derivative is not 0 (a^2 has no log(a) term, which a <= 0 would
      // make NaN).
      int t1 = zero, t2 = zero;
      if (!is_constant(D(a), 0.0)) {
        const Node& e = node(b);
        int power;
        if (e.op == Op::Const) {
          // The exponent is read out before fold() and constant() can grow nodes_ and leave e
          // dangling. For X^2, k1 is 1 and power is X itself, so the result is 2*X; for X^3, k1 is
          // 2 and the result is 3*X^2.
          const double k1 = e.value - 1.0;
          power = k1 == 1.0 ? a : k1 == 0.0 ? one : fold(Op::Pow, a, constant(k1));
        } else {
          power = fold(Op::Pow, a, sub(b, one));
        }
        t1 = mul(mul(b, power), D(a));
      }
      // n is a^b, so this is a^b*log(a)*b'. MulLog gives 0 where a^b is 0, as at a = 0 with b > 0,
      // where log(a) alone is infinite.
      if (!is_constant(D(b), 0.0)) t2 = mul(fold(Op::MulLog, n, a), D(b));
      return add(t1, t2);
    }
    case Op::MulLog:
      // (a*log(b))' = a'*log(b) + a*b'/b
      return add(mul(D(a), fold(Op::Log, b)), div(mul(a, D(b)), b));
    case Op::Lt: case Op::Le: case Op::Gt: case Op::Ge: case Op::Eq: case Op::Ne:
    case Op::And: case Op::Or: case Op::Sign: case Op::Rint:
      return zero;
    case Op::Select: return select(a, D(b), D(c));
    // std::min(a, b) is b when b < a, else a; std::max(a, b) is b when
    // a < b, else a.
    case Op::Min: return select(fold(Op::Lt, b, a), D(b), D(a));
    case Op::Max: return select(fold(Op::Lt, a, b), D(b), D(a));
    case Op::Atan2: {
      // atan2(a, b)' = (b*a' - a*b')/(a^2 + b^2)
      const int den = add(fold(Op::Mul, a, a), fold(Op::Mul, b, b));
      return div(sub(mul(b, D(a)), mul(a, D(b))), den);
    }
    case Op::Sin: return mul(fold(Op::Cos, a), D(a));
    case Op::Cos: return neg(mul(fold(Op::Sin, a), D(a)));
    // Uses 1 + tan(a)^2 with n as tan(a), so that no cosine has to be computed; Tanh, Exp and Sqrt
    // reuse n in the same way.
    case Op::Tan: return mul(add(one, fold(Op::Mul, n, n)), D(a));
    case Op::Asin: return div(D(a), fold(Op::Sqrt, sub(one, fold(Op::Mul, a, a))));
    case Op::Acos: return neg(div(D(a), fold(Op::Sqrt, sub(one, fold(Op::Mul, a, a)))));
    case Op::Atan: return div(D(a), add(one, fold(Op::Mul, a, a)));
    case Op::Sinh: return mul(fold(Op::Cosh, a), D(a));
    case Op::Cosh: return mul(fold(Op::Sinh, a), D(a));
    case Op::Tanh: return mul(sub(one, fold(Op::Mul, n, n)), D(a));
    case Op::Asinh: return div(D(a), fold(Op::Sqrt, add(fold(Op::Mul, a, a), one)));
    case Op::Acosh: return div(D(a), fold(Op::Sqrt, sub(fold(Op::Mul, a, a), one)));
    case Op::Atanh: return div(D(a), sub(one, fold(Op::Mul, a, a)));
    case Op::Log: return div(D(a), a);
    case Op::Log2: return div(D(a), mul(a, constant(std::log(2.0))));
    case Op::Log10: return div(D(a), mul(a, constant(std::log(10.0))));
    case Op::Exp: return mul(n, D(a));
    case Op::Sqrt: return div(D(a), mul(constant(2.0), n));
    // At a = 0 the first branch is taken and the derivative is D(a). Where D(a) is 0 both branches
    // are the same node and select() drops the choice.
    case Op::Abs: return select(fold(Op::Ge, a, zero), D(a), neg(D(a)));
  }
  return zero;
}

}  // namespace drelk::expr

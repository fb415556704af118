#include "usermodels/compiled_model.h"

#include <muParserBytecode.h>
#include <muParserTemplateMagic.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace drelk {

bool CompiledModel::compile(const mu::ParserBase& p, const double* X, const double* A) {
  code_.clear();
  stack_.clear();
  pair_stack_.clear();
  pair_ready_ = false;
  const mu::ParserByteCode& bc = p.GetByteCode();
  const std::size_t size = bc.GetSize();
  if (size == 0) return false;
  const mu::SToken* tok = bc.GetBase();
  std::vector<Instr> code(size);
  // What each instruction takes from the stack and puts on it.
  std::vector<int> takes(size, 0), puts(size, 0);
  bool ended = false;
  for (std::size_t i = 0; i < size && !ended; ++i) {
    const mu::SToken& t = tok[i];
    Instr& in = code[i];
    int& n = takes[i];
    puts[i] = 1;
    // The value a variable instruction reads: the abscissa (-1) or A(k+1).
    int var = -2;
    if (t.Cmd == mu::cmVAR || t.Cmd == mu::cmVARMUL || t.Cmd == mu::cmVARPOW2 ||
        t.Cmd == mu::cmVARPOW3 || t.Cmd == mu::cmVARPOW4) {
      if (t.Val.ptr == X) {
        var = -1;
      } else {
        for (int k = 0; k < 10; ++k)
          if (t.Val.ptr == A + k) var = k;
      }
      if (var == -2) return false;
      in.k = var < 0 ? 0 : var;
    }
    const bool onX = var == -1;
    switch (t.Cmd) {
      case mu::cmVAR: in.op = onX ? Op::PushX : Op::PushA; break;
      case mu::cmVARMUL:
        in.op = onX ? Op::MulAddX : Op::MulAddA;
        in.c = t.Val.data;
        in.d = t.Val.data2;
        break;
      case mu::cmVARPOW2: in.op = onX ? Op::Pow2X : Op::Pow2A; break;
      case mu::cmVARPOW3: in.op = onX ? Op::Pow3X : Op::Pow3A; break;
      case mu::cmVARPOW4: in.op = onX ? Op::Pow4X : Op::Pow4A; break;
      case mu::cmVAL:
        in.op = Op::PushValue;
        in.d = t.Val.data2;
        break;
      case mu::cmLE: in.op = Op::Le; n = 2; break;
      case mu::cmGE: in.op = Op::Ge; n = 2; break;
      case mu::cmNEQ: in.op = Op::Ne; n = 2; break;
      case mu::cmEQ: in.op = Op::Eq; n = 2; break;
      case mu::cmLT: in.op = Op::Lt; n = 2; break;
      case mu::cmGT: in.op = Op::Gt; n = 2; break;
      case mu::cmLAND: in.op = Op::And; n = 2; break;
      case mu::cmLOR: in.op = Op::Or; n = 2; break;
      case mu::cmADD: in.op = Op::Add; n = 2; break;
      case mu::cmSUB: in.op = Op::Sub; n = 2; break;
      case mu::cmMUL: in.op = Op::Mul; n = 2; break;
      case mu::cmDIV: in.op = Op::Div; n = 2; break;
      case mu::cmPOW: in.op = Op::Pow; n = 2; break;
      case mu::cmIF:
      case mu::cmELSE: {
        in.op = t.Cmd == mu::cmIF ? Op::If : Op::Else;
        in.k = t.Oprt.offset;
        n = t.Cmd == mu::cmIF ? 1 : 0;
        puts[i] = 0;
        // A jump goes forward and lands inside the program.
        if (in.k < 0 || static_cast<std::size_t>(in.k) + i + 1 >= size) return false;
        break;
      }
      case mu::cmENDIF:
        in.op = Op::EndIf;
        puts[i] = 0;
        break;
      case mu::cmFUNC: {
        const int argc = t.Fun.argc;
        in.fun = t.Fun.cb;
        if (argc >= 0 && argc <= 3) {
          static constexpr Op FIXED[] = {Op::Fun0, Op::Fun1, Op::Fun2, Op::Fun3};
          in.op = FIXED[argc];
          n = argc;
        } else if (argc < 0 && argc >= -10000) {
          in.op = Op::FunN;
          in.k = -argc;
          n = -argc;
        } else {
          return false;
        }
        break;
      }
      case mu::cmEND:
        in.op = Op::End;
        n = 1;
        ended = true;
        break;
      default:  // assignments, string and bulk functions: no model has them
        return false;
    }
  }
  if (!ended) return false;
  // The depth of the stack before each instruction, along every path the
  // jumps of ?: can take: each instruction must find its operands, and
  // one reached along two paths must find the same depth (so that every
  // evaluation stays within the stack sized here). A program that fails
  // is muparser's to run.
  std::vector<long> at(size, -1);
  std::vector<std::size_t> todo{0};
  at[0] = 0;
  long deepest = 0;
  auto reach = [&](std::size_t to, long depth) {
    if (to >= size) return false;
    if (at[to] < 0) {
      at[to] = depth;
      todo.push_back(to);
      return true;
    }
    return at[to] == depth;
  };
  while (!todo.empty()) {
    const std::size_t i = todo.back();
    todo.pop_back();
    const long depth = at[i];
    if (depth < takes[i]) return false;
    const long after = depth - takes[i] + puts[i];
    if (after > deepest) deepest = after;
    const Op op = code[i].op;
    if (op == Op::End) continue;
    const std::size_t jump = i + static_cast<std::size_t>(code[i].k) + 1;
    if (op == Op::Else) {
      if (!reach(jump, after)) return false;
      continue;
    }
    if (op == Op::If && !reach(jump, after)) return false;
    if (!reach(i + 1, after)) return false;
  }
  // A push and the binary operator after it as one instruction, when no
  // jump has to keep its offset.
  bool jumps = false;
  for (const Instr& in : code) jumps = jumps || in.op == Op::If || in.op == Op::Else;
  if (!jumps) {
    std::vector<Instr> fused;
    fused.reserve(code.size());
    for (std::size_t i = 0; i < code.size(); ++i) {
      Instr in = code[i];
      const Op next = i + 1 < code.size() ? code[i + 1].op : Op::End;
      const int binary = next == Op::Add ? 0 : next == Op::Sub ? 1 : next == Op::Mul ? 2
                       : next == Op::Div ? 3 : next == Op::Pow ? 4 : -1;
      const int operand = in.op == Op::PushX ? 0 : in.op == Op::PushA ? 1
                        : in.op == Op::PushValue ? 2 : -1;
      if (binary >= 0 && operand >= 0) {
        static constexpr Op FUSED[3][5] = {
            {Op::AddX, Op::SubX, Op::MulX, Op::DivX, Op::PowX},
            {Op::AddA, Op::SubA, Op::MulA, Op::DivA, Op::PowA},
            {Op::AddValue, Op::SubValue, Op::MulValue, Op::DivValue, Op::PowValue}};
        in.op = FUSED[operand][binary];
        ++i;
      }
      fused.push_back(in);
    }
    code = std::move(fused);
  }
  bool lists = false;
  for (const Instr& in : code) lists = lists || in.op == Op::FunN;
  code_ = std::move(code);
  stack_.assign(static_cast<std::size_t>(deepest) + 2, 0.0);
  // A pair of evaluations takes one path through the program only when
  // it has no jump; a function of a list reads its arguments from one
  // evaluation's stack.
  pair_ready_ = !jumps && !lists;
  pair_stack_.assign(pair_ready_ ? static_cast<std::size_t>(deepest) + 2 : 0, Pair{});
  return true;
}

namespace {

using Pair = CompiledModel::Pair;

// The operations on one value (double) or on a pair of them, each lane
// with the scalar operation.
inline double broadcast(double v, double) { return v; }
inline Pair broadcast(double v, Pair) { return Pair{v, v}; }
// A comparison's or a logical operator's outcome as muparser gives it, 1
// or 0.
inline double truth(bool b) { return b; }
inline Pair truth(decltype(Pair{} < Pair{}) m) { return m ? Pair{1.0, 1.0} : Pair{0.0, 0.0}; }
template <typename F, typename... V>
inline double lanewise(F&& f, double v, V... w) {
  return f(v, w...);
}
template <typename F, typename... V>
inline Pair lanewise(F&& f, Pair v, V... w) {
  return Pair{f(v[0], w[0]...), f(v[1], w[1]...)};
}

}  // namespace

// The instructions as muparser's ParseCmdCodeBulk runs them, with the
// top of the stack in T and the values below it in B[1..s] (B[1] is
// undefined while the stack holds one value): a binary operator combines
// B[s] (left) with T (right), a function of n arguments takes the n
// values ending with T, in stack order. On one value (V = double, every
// program) or on a pair (a program without ?: and without functions of
// a list, pair_ready): x the abscissa, A(k) the parameter A(k+1).
template <typename V, typename Par>
V CompiledModel::run(V x, Par&& A, V* const B) const {
  using M = mu::MathImpl<double>;
  constexpr bool ONE = std::is_same_v<V, double>;
  std::size_t s = 0;
  V T{};
  for (const Instr* t = code_.data();; ++t) {
    const V d = broadcast(t->d, x);
    switch (t->op) {
      case Op::PushX: B[++s] = T; T = x; continue;
      case Op::PushA: B[++s] = T; T = A(t->k); continue;
      case Op::PushValue: B[++s] = T; T = d; continue;
      case Op::MulAddX: B[++s] = T; T = x * t->c + t->d; continue;
      case Op::MulAddA: B[++s] = T; T = A(t->k) * t->c + t->d; continue;
      case Op::Pow2X: B[++s] = T; T = x * x; continue;
      case Op::Pow3X: B[++s] = T; T = x * x * x; continue;
      case Op::Pow4X: B[++s] = T; T = x * x * x * x; continue;
      case Op::Pow2A: {
        const V v = A(t->k);
        B[++s] = T;
        T = v * v;
        continue;
      }
      case Op::Pow3A: {
        const V v = A(t->k);
        B[++s] = T;
        T = v * v * v;
        continue;
      }
      case Op::Pow4A: {
        const V v = A(t->k);
        B[++s] = T;
        T = v * v * v * v;
        continue;
      }
      case Op::Le: T = truth(B[s--] <= T); continue;
      case Op::Ge: T = truth(B[s--] >= T); continue;
      case Op::Ne: T = truth(B[s--] != T); continue;
      case Op::Eq: T = truth(B[s--] == T); continue;
      case Op::Lt: T = truth(B[s--] < T); continue;
      case Op::Gt: T = truth(B[s--] > T); continue;
      // a && b and a || b of two doubles: each is true when it is not 0
      // (a NaN is true).
      case Op::And: T = truth((B[s--] != 0.0) & (T != 0.0)); continue;
      case Op::Or: T = truth((B[s--] != 0.0) | (T != 0.0)); continue;
      case Op::Add: T = B[s--] + T; continue;
      case Op::Sub: T = B[s--] - T; continue;
      case Op::Mul: T = B[s--] * T; continue;
      case Op::Div: T = B[s--] / T; continue;
      case Op::Pow: T = lanewise(M::Pow, B[s--], T); continue;
      case Op::AddX: T = T + x; continue;
      case Op::SubX: T = T - x; continue;
      case Op::MulX: T = T * x; continue;
      case Op::DivX: T = T / x; continue;
      case Op::PowX: T = lanewise(M::Pow, T, x); continue;
      case Op::AddA: T = T + A(t->k); continue;
      case Op::SubA: T = T - A(t->k); continue;
      case Op::MulA: T = T * A(t->k); continue;
      case Op::DivA: T = T / A(t->k); continue;
      case Op::PowA: T = lanewise(M::Pow, T, A(t->k)); continue;
      case Op::AddValue: T = T + d; continue;
      case Op::SubValue: T = T - d; continue;
      case Op::MulValue: T = T * d; continue;
      case Op::DivValue: T = T / d; continue;
      case Op::PowValue: T = lanewise(M::Pow, T, d); continue;
      case Op::Fun0: B[++s] = T; T = broadcast(t->fun.call_fun<0>(), x); continue;
      case Op::Fun1:
        T = lanewise([t](double u) { return t->fun.call_fun<1>(u); }, T);
        continue;
      case Op::Fun2:
        T = lanewise([t](double u, double v) { return t->fun.call_fun<2>(u, v); }, B[s], T);
        s -= 1;
        continue;
      case Op::Fun3:
        T = lanewise([t](double u, double v, double w) { return t->fun.call_fun<3>(u, v, w); },
                     B[s - 1], B[s], T);
        s -= 2;
        continue;
      case Op::If:
        if constexpr (ONE) {
          const double cond = T;
          T = B[s--];
          if (cond == 0) t += t->k;
          continue;
        }
        break;
      case Op::Else:
        if constexpr (ONE) {
          t += t->k;
          continue;
        }
        break;
      case Op::EndIf: continue;
      case Op::FunN:
        if constexpr (ONE) {
          const std::size_t n = static_cast<std::size_t>(t->k);
          B[s + 1] = T;
          T = t->fun.call_multfun(&B[s + 2 - n], t->k);
          s -= n - 1;
          continue;
        }
        break;
      case Op::End: return T;
    }
    __builtin_unreachable();  // every instruction is one of the above
  }
}

double CompiledModel::eval(double x, const double* a) const {
  return run(x, [a](int k) { return a[k]; }, stack_.data());
}

void CompiledModel::eval_pair(const double* x, const double* a0, const double* a1,
                              double* value) const {
  if (!pair_ready_) {
    value[0] = eval(x[0], a0);
    value[1] = eval(x[1], a1);
    return;
  }
  const Pair v = run(Pair{x[0], x[1]}, [a0, a1](int k) { return Pair{a0[k], a1[k]}; },
                     pair_stack_.data());
  value[0] = v[0];
  value[1] = v[1];
}

}  // namespace drelk

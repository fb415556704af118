#include "usermodels/compiled_model.h"

#include <muParserBytecode.h>
#include <muParserTemplateMagic.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace drelk {

bool CompiledModel::compile(const mu::ParserBase& p, const double* X, const double* A) {
  code_.clear();
  stack_.clear();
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
  code_ = std::move(code);
  stack_.assign(static_cast<std::size_t>(deepest) + 2, 0.0);
  return true;
}

// The instructions as muparser's ParseCmdCodeBulk runs them: push onto
// ++s, a binary operator combines S[s] and S[s + 1] into S[s] after --s,
// a function of n arguments takes S[s - n + 1 .. s].
double CompiledModel::eval(double x, const double* a) const {
  using M = mu::MathImpl<double>;
  double* const S = stack_.data();
  std::size_t s = 0;
  double buf = 0.0;
  for (const Instr* t = code_.data();; ++t) {
    switch (t->op) {
      case Op::PushX: S[++s] = x; continue;
      case Op::PushA: S[++s] = a[t->k]; continue;
      case Op::PushValue: S[++s] = t->d; continue;
      case Op::MulAddX: S[++s] = x * t->c + t->d; continue;
      case Op::MulAddA: S[++s] = a[t->k] * t->c + t->d; continue;
      case Op::Pow2X: S[++s] = x * x; continue;
      case Op::Pow3X: S[++s] = x * x * x; continue;
      case Op::Pow4X: S[++s] = x * x * x * x; continue;
      case Op::Pow2A: buf = a[t->k]; S[++s] = buf * buf; continue;
      case Op::Pow3A: buf = a[t->k]; S[++s] = buf * buf * buf; continue;
      case Op::Pow4A: buf = a[t->k]; S[++s] = buf * buf * buf * buf; continue;
      case Op::Le: --s; S[s] = S[s] <= S[s + 1]; continue;
      case Op::Ge: --s; S[s] = S[s] >= S[s + 1]; continue;
      case Op::Ne: --s; S[s] = S[s] != S[s + 1]; continue;
      case Op::Eq: --s; S[s] = S[s] == S[s + 1]; continue;
      case Op::Lt: --s; S[s] = S[s] < S[s + 1]; continue;
      case Op::Gt: --s; S[s] = S[s] > S[s + 1]; continue;
      case Op::And: --s; S[s] = S[s] && S[s + 1]; continue;
      case Op::Or: --s; S[s] = S[s] || S[s + 1]; continue;
      case Op::Add: --s; S[s] += S[s + 1]; continue;
      case Op::Sub: --s; S[s] -= S[s + 1]; continue;
      case Op::Mul: --s; S[s] *= S[s + 1]; continue;
      case Op::Div: --s; S[s] /= S[s + 1]; continue;
      case Op::Pow: --s; S[s] = M::Pow(S[s], S[s + 1]); continue;
      case Op::If:
        if (S[s--] == 0) t += t->k;
        continue;
      case Op::Else: t += t->k; continue;
      case Op::EndIf: continue;
      case Op::Fun0: S[++s] = t->fun.call_fun<0>(); continue;
      case Op::Fun1: S[s] = t->fun.call_fun<1>(S[s]); continue;
      case Op::Fun2: s -= 1; S[s] = t->fun.call_fun<2>(S[s], S[s + 1]); continue;
      case Op::Fun3: s -= 2; S[s] = t->fun.call_fun<3>(S[s], S[s + 1], S[s + 2]); continue;
      case Op::FunN:
        s -= static_cast<std::size_t>(t->k) - 1;
        S[s] = t->fun.call_multfun(&S[s], t->k);
        continue;
      case Op::End: return S[s];
    }
  }
}

}  // namespace drelk

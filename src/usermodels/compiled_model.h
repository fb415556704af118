// The evaluator of a user model during a fit: the program muparser
// compiled the expression into (its bytecode, after its own optimisations:
// constants folded, X^2, X^3 and X^4 as products, c*X + d as one
// instruction), read once after the parse and run here instruction by
// instruction as muparser runs it, the same operations on the same
// operands in the same order and the same functions called, so that
// every value has muparser's bits. What it saves is muparser's way of
// getting there: the variables are read straight from the abscissa and
// the parameters the caller passes (no copy into the values the
// expression was bound to), and there is no call through muparser's
// evaluation entry, its stack set-up per thread and bulk offsets.
#pragma once

#include <muParserBase.h>

#include <vector>

namespace drelk {

class CompiledModel {
 public:
  // Reads the compiled program of `p`, whose variables are bound to *X
  // (the abscissa) and A[0..9] (A1..A10), after its first evaluation.
  // False, and the model stays empty, when the program holds an
  // instruction this evaluator does not run, or reads any other value:
  // the caller then evaluates with muparser itself.
  bool compile(const mu::ParserBase& p, const double* X, const double* A);
  bool empty() const { return code_.empty(); }

  // f(x; a[0..9]). Allocates nothing; one evaluation at a time (the stack
  // is the model's own, as muparser's is).
  double eval(double x, const double* a) const;
  // value[j] = f(x[j]; aj[0..9]) for j = 0, 1: the two evaluations side
  // by side in the lanes of a vector, instruction by instruction, each
  // lane with the operations of eval (the same bits); one after the other
  // for a program with ?: or a function of a list.
  using Pair = double __attribute__((vector_size(2 * sizeof(double))));
  void eval_pair(const double* x, const double* a0, const double* a1, double* value) const;

 private:
  // One instruction per instruction of muparser's program, at the same
  // position (the jumps of ?: keep their offsets); in a program without
  // ?:, a push of X, a parameter or a constant and the operator after it
  // are one instruction (AddX .. PowValue: the value on top, the operator's
  // left operand, combined with the one pushed, its right operand).
  enum class Op : unsigned char {
    PushX,      // X
    PushA,      // A(k + 1)
    PushValue,  // the constant d
    MulAddX,    // X*c + d (muparser's "variable times constant plus constant")
    MulAddA,    // A(k + 1)*c + d
    Pow2X, Pow3X, Pow4X,  // X*X, X*X*X, X*X*X*X
    Pow2A, Pow3A, Pow4A,
    Le, Ge, Ne, Eq, Lt, Gt, And, Or,
    Add, Sub, Mul, Div, Pow,
    AddX, SubX, MulX, DivX, PowX,
    AddA, SubA, MulA, DivA, PowA,
    AddValue, SubValue, MulValue, DivValue, PowValue,
    If,     // pops the condition; when it is 0, jumps k instructions on
    Else,   // jumps k instructions on (past the other branch)
    EndIf,  // nothing
    Fun0, Fun1, Fun2, Fun3,  // a function of 0 to 3 arguments
    FunN,   // a function of k arguments given as an array (sum, min, ...)
    End,
  };
  struct Instr {
    Op op = Op::End;
    int k = 0;  // parameter index, jump offset or argument count
    double c = 0.0, d = 0.0;
    mu::generic_callable_type fun{};
  };
  template <typename V, typename Par>
  V run(V x, Par&& A, V* B) const;

  std::vector<Instr> code_;
  // The evaluation stack below its top (which eval keeps in a register),
  // sized for the deepest point of the program.
  mutable std::vector<double> stack_;
  // The same for a pair of evaluations, when eval_pair runs them side by
  // side.
  mutable std::vector<Pair> pair_stack_;
  bool pair_ready_ = false;
};

}  // namespace drelk

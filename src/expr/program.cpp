/*
 * Compiles the graph nodes that a set of outputs needs into instructions on numbered registers,
 * and runs them on blocks of observations. build() finds each node's last reader, gives registers
 * to the loaded values, then to the operations in graph order, reusing those no longer read. run()
 * loads parameters and constants once, then for each block loads the inputs, executes the code and
 * stores the outputs; a single observation goes to run_one() when the registers fit. A program may
 * be run only after build() has returned true.
 */
#include "expr/program.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "expr/apply.h"

namespace drelk::expr {

bool Program::build(const Graph& g, const std::vector<Output>& outputs, int inputs,
                    std::size_t stride0, std::size_t stride1, std::string& error) {
  code_.clear();
  inputs_.clear();
  params_.clear();
  constants_.clear();
  stores_.clear();
  n_inputs_ = inputs;
  stride_[0] = stride0;
  stride_[1] = stride1;
  const std::vector<Node>& nodes = g.nodes();
  const std::size_t N = nodes.size();
  if (N == 0) return true;

  // The nodes the outputs need, and the last node that reads each of
  // them; outputs and loaded values keep their registers to the end.
  constexpr std::size_t KEEP = std::numeric_limits<std::size_t>::max();
  std::vector<char> needed(N, 0);
  std::vector<std::size_t> last(N, 0);
  for (const Output& o : outputs) {
    needed[static_cast<std::size_t>(o.node)] = 1;
    last[static_cast<std::size_t>(o.node)] = KEEP;
  }
  // Readers have higher indices than their operands, so one pass downwards reaches every needed
  // node after all its readers.
  for (std::size_t i = N; i-- > 0;) {
    if (!needed[i]) continue;
    const Node& x = nodes[i];
    if (x.op == Op::Const || x.op == Op::Var) last[i] = KEEP;
    for (int o : {x.a, x.b, x.c}) {
      if (o < 0) continue;
      const std::size_t uo = static_cast<std::size_t>(o);
      needed[uo] = 1;
      if (last[uo] != KEEP) last[uo] = std::max(last[uo], i);
    }
  }

  // Registers: a node gets one when it is computed (a free one, or a
  // new one) and gives it back after its last reader has taken its own,
  // so that no instruction writes a register it reads.
  std::vector<int> reg(N, -1);
  std::vector<int> free;
  int count = 0;
  const auto take = [&]() {
    if (!free.empty()) {
      const int r = free.back();
      free.pop_back();
      return r;
    }
    return count++;
  };
  // Register numbers are stored in 16 bits, so count must stop short of wrapping; reaching this
  // limit is reported as an error after the loops.
  constexpr int MAX_REG = 65535;
  // The loaded values first: they are in their registers before the
  // first instruction runs, so no intermediate value may use those.
  for (std::size_t i = 0; i < N && count < MAX_REG; ++i) {
    if (!needed[i]) continue;
    const Node& x = nodes[i];
    if (x.op != Op::Var && x.op != Op::Const) continue;
    reg[i] = take();
    const auto ur = static_cast<std::uint16_t>(reg[i]);
    if (x.op == Op::Const)
      constants_.push_back({ur, 0, x.value});
    else if (x.var < inputs)
      inputs_.push_back({ur, x.var, 0.0});
    else
      params_.push_back({ur, x.var - inputs, 0.0});
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!needed[i]) continue;
    const Node& x = nodes[i];
    if (x.op == Op::Var || x.op == Op::Const) continue;
    // The result's register is taken before the operands give theirs back. For Vmax*X/(Km+X) the
    // three loaded values hold 0 to 2, the product 3, the sum 4 and the quotient 5; only then are
    // 3 and 4 free for later nodes.
    const int r = take();
    if (r >= MAX_REG) break;
    reg[i] = r;
    const auto ur = static_cast<std::uint16_t>(r);
    // Operand slots past the arity stay 0. Register 0 holds a loaded value, since every operation
    // leads down to a constant or variable, so the reads of unused slots in run() and run_one()
    // find a set value.
    Instr in{x.op, ur, 0, 0, 0};
    const int k = arity(x.op);
    if (k > 0) in.a = static_cast<std::uint16_t>(reg[static_cast<std::size_t>(x.a)]);
    if (k > 1) in.b = static_cast<std::uint16_t>(reg[static_cast<std::size_t>(x.b)]);
    if (k > 2) in.c = static_cast<std::uint16_t>(reg[static_cast<std::size_t>(x.c)]);
    code_.push_back(in);
    // Operands read for the last time here give their registers back
    // (each once, also when it is read twice, as in X*X).
    int given[3] = {-1, -1, -1};
    for (int j = 0; j < k; ++j) {
      const int o = j == 0 ? x.a : j == 1 ? x.b : x.c;
      const std::size_t uo = static_cast<std::size_t>(o);
      if (last[uo] != i) continue;
      // A register freed twice would be handed to two nodes that are alive at once.
      if (std::find(given, given + 3, o) != given + 3) continue;
      given[j] = o;
      free.push_back(reg[uo]);
    }
  }
  registers_ = static_cast<std::size_t>(count);
  // At most SCRATCH registers means that run() has room for at least one lane.
  if (registers_ > SCRATCH || count >= MAX_REG) {
    error = "the model needs " + std::to_string(registers_) +
            " intermediate values at once, more than the " + std::to_string(SCRATCH) +
            " its evaluator holds (write it with fewer terms)";
    code_.clear();
    return false;
  }
  for (const Output& o : outputs)
    stores_.push_back({static_cast<std::uint16_t>(reg[static_cast<std::size_t>(o.node)]),
                       o.array, o.offset});
  return true;
}

// Strides play no part here: observation 0 starts at the beginning of each array, so the offset
// alone places an output.
bool Program::run_one(const double* b, const double* u, double* out0, double* out1) const {
  double R[ONE];
  for (const Load& l : params_) R[l.reg] = b[l.index];
  for (const Load& l : constants_) R[l.reg] = l.value;
  for (const Load& l : inputs_) R[l.reg] = u[l.index];
  for (const Instr& in : code_) {
    const double a = R[in.a], c = R[in.b];
    double v;
    switch (in.op) {
      case Op::Add: v = a + c; break;
      case Op::Sub: v = a - c; break;
      case Op::Mul: v = a * c; break;
      case Op::Div: v = a / c; break;
      case Op::Neg: v = -a; break;
      case Op::Select: v = a != 0.0 ? c : R[in.c]; break;
      default: v = apply(in.op, a, c, R[in.c]); break;
    }
    R[in.dst] = v;
  }
  double* const out[2] = {out0, out1};
  bool finite = true;
  for (const Store& s : stores_) {
    const double v = R[s.reg];
    finite = finite && std::isfinite(v);
    out[s.array][s.offset] = v;
  }
  return finite;
}

bool Program::run(const double* b, const double* u, std::size_t n, double* out0,
                  double* out1) const {
  if (n == 0) return true;
  // One observation, as the adjustment of a point asks: the registers
  // one value each, on a small stack array.
  if (n == 1 && registers_ <= ONE) return run_one(b, u, out0, out1);
  const std::size_t regs = std::max<std::size_t>(registers_, 1);
  // Up to 256 registers leave room for all 16 lanes; 512 registers leave 8, and 4096 leave 1. A W
  // of 0 would keep the block loop from advancing.
  const std::size_t W = std::min({LANES, SCRATCH / regs, n});
  alignas(64) double R[SCRATCH];
  // Loaded once for all blocks: build() never gives these registers to an operation, so no
  // instruction overwrites them.
  for (const Load& l : params_)
    for (std::size_t j = 0; j < W; ++j) R[l.reg * W + j] = b[l.index];
  for (const Load& l : constants_)
    for (std::size_t j = 0; j < W; ++j) R[l.reg * W + j] = l.value;
  double* const out[2] = {out0, out1};
  const std::size_t d = static_cast<std::size_t>(n_inputs_);
  bool finite = true;
  for (std::size_t i0 = 0; i0 < n; i0 += W) {
    // The last block may be shorter. Registers still lie W apart, so the values loaded above stay
    // where the code expects them.
    const std::size_t len = std::min(W, n - i0);
    for (const Load& l : inputs_) {
      const double* src = u + i0 * d + static_cast<std::size_t>(l.index);
      double* dst = R + l.reg * W;
      for (std::size_t j = 0; j < len; ++j) dst[j] = src[j * d];
    }
    for (const Instr& in : code_) {
      // __restrict holds because build() never lets an instruction write a register it reads.
      double* __restrict D = R + in.dst * W;
      const double* __restrict A = R + in.a * W;
      const double* __restrict B = R + in.b * W;
      const double* __restrict C = R + in.c * W;
      switch (in.op) {
        case Op::Add: for (std::size_t j = 0; j < len; ++j) D[j] = A[j] + B[j]; break;
        case Op::Sub: for (std::size_t j = 0; j < len; ++j) D[j] = A[j] - B[j]; break;
        case Op::Mul: for (std::size_t j = 0; j < len; ++j) D[j] = A[j] * B[j]; break;
        case Op::Div: for (std::size_t j = 0; j < len; ++j) D[j] = A[j] / B[j]; break;
        case Op::Neg: for (std::size_t j = 0; j < len; ++j) D[j] = -A[j]; break;
        case Op::Select:
          for (std::size_t j = 0; j < len; ++j) D[j] = A[j] != 0.0 ? B[j] : C[j];
          break;
        default:
          for (std::size_t j = 0; j < len; ++j) D[j] = apply(in.op, A[j], B[j], C[j]);
          break;
      }
    }
    for (const Store& s : stores_) {
      const double* src = R + s.reg * W;
      // With a stride of 3 and an offset of 1, observation 2 is stored at index 7.
      double* dst = out[s.array] + i0 * stride_[s.array] + s.offset;
      const std::size_t stride = stride_[s.array];
      for (std::size_t j = 0; j < len; ++j) {
        const double v = src[j];
        // A value that is not finite does not end the run: it is stored too, and the remaining
        // outputs are still computed.
        finite = finite && std::isfinite(v);
        dst[j * stride] = v;
      }
    }
  }
  return finite;
}

}  // namespace drelk::expr

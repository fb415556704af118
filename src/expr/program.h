// Some nodes of a Graph (a model's values, or its derivatives) as a
// straight-line program on registers, run on a block of observations at
// once: each instruction runs over up to LANES observations side by side,
// so that the cost of choosing the operation is shared among them (and
// the simple operations vectorise), while a block of one observation, as
// the adjustment of one point asks, costs one pass through the program.
//
// The registers live on the caller's stack (SCRATCH values): run()
// allocates nothing, and any number of threads may run one program at
// once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "expr/graph.h"

namespace drelk::expr {

class Program {
 public:
  static constexpr std::size_t LANES = 16;
  static constexpr std::size_t SCRATCH = 4096;  // doubles of registers on the stack

  // Where output k goes: array `array` (0 or 1 of run()), at
  // observation i's `offset`, observation i starting at i*stride of that
  // array.
  struct Output {
    int node = 0;
    int array = 0;
    std::size_t offset = 0;
  };

  // The program of `outputs`; variables 0..inputs-1 are read from u,
  // the others from the parameters. False, with `error`, when it needs
  // more registers than SCRATCH.
  bool build(const Graph& g, const std::vector<Output>& outputs, int inputs,
             std::size_t stride0, std::size_t stride1, std::string& error);

  // The outputs at observations 0..n-1: u holds n*inputs values, b the
  // parameters. True when every output is finite.
  bool run(const double* b, const double* u, std::size_t n, double* out0, double* out1) const;

  std::size_t instructions() const { return code_.size(); }
  // Registers of a program that run_one runs on one observation.
  static constexpr std::size_t ONE = 256;
  std::size_t registers() const { return registers_; }

 private:
  // run() for one observation (registers_ <= ONE): one value per register.
  bool run_one(const double* b, const double* u, double* out0, double* out1) const;
  struct Instr {
    Op op;
    std::uint16_t dst, a, b, c;
  };
  struct Load {
    std::uint16_t reg;
    int index;     // input or parameter index
    double value;  // constants
  };
  struct Store {
    std::uint16_t reg;
    int array;
    std::size_t offset;
  };
  std::vector<Instr> code_;
  std::vector<Load> inputs_, params_, constants_;
  std::vector<Store> stores_;
  std::size_t registers_ = 0;
  int n_inputs_ = 0;
  std::size_t stride_[2] = {0, 0};
};

}  // namespace drelk::expr

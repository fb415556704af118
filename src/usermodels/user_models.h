// User-defined models for function slots 7 to 10, read from a models
// file ("7  A1*X/(A2+X)", one slot per line; "7 [Vmax, Km] Vmax*X/(Km+X)"
// names the parameters A(1), A(2), ... of the slot) or defined one by one,
// and parsed once with muparser; evaluated inside FITFUN through
// Problem::USERM without allocating.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "state/problem.h"

namespace drelk {

// A models file that cannot be read or holds a bad line. The message names
// the file, the line and the position.
class UserModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bounds of a models file; beyond them it is an error.
constexpr std::size_t MAX_MODELS_LINE = std::size_t{1} << 20;  // characters in a line
constexpr std::size_t MAX_MODELS_FILE = std::size_t{1} << 24;  // bytes in the file

class UserModels {
 public:
  UserModels();
  ~UserModels();
  UserModels(const UserModels&) = delete;
  UserModels& operator=(const UserModels&) = delete;

  // Reads and parses the file, and makes the evaluators of `workers`
  // workers (as make_evaluators does), the copies parsed at the same time
  // as the models on threads of their own; throws UserModelError, keeping
  // the models and evaluators loaded before.
  void load(const std::string& path, int workers = 0);
  // Defines (or replaces) the model of one slot: an expression in X and
  // the parameter names (empty: A1..A10), names[k] naming A(k+1). Throws
  // UserModelError naming the column of a fault, or the name at fault.
  void define(int slot, const std::string& expr, const std::vector<std::string>& names);
  // The evaluators of `workers` workers (after load and define, before
  // install), so that parallel loops never share one: evaluator 0 is the
  // models themselves (eval is never used while a parallel loop runs);
  // every other worker gets a compiled copy of every model, the copies
  // parsed at the same time, each on a thread of its own. Parsing happens
  // here, in load or in define, never during a fit.
  void make_evaluators(int workers);
  // Points P.USERM at these models (they must outlive P's use of them).
  void install(Problem& P) const;
  bool has(int slot) const;
  // The expression as written in the file, or nullptr for an empty slot.
  const char* text(int slot) const;
  // The name the slot's model gives parameter k (1..10), or nullptr when
  // it gives none (the parameter is then Ak).
  const char* param_name(int slot, int k) const;
  // f(x; a[0..9]) for the slot; false when the slot is empty.
  bool eval(int slot, double x, const double* a, double* value) const;
  // The same on the evaluator of one worker; false also for a worker
  // without an evaluator.
  bool eval_on(int worker, int slot, double x, const double* a, double* value) const;
  // value[j] = f(x[j]; aj) for j = 0, 1 on the evaluator of one worker,
  // the values of two calls of eval_on.
  bool eval_pair_on(int worker, int slot, const double* x, const double* a0, const double* a1,
                    double* value) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  // The compiled copies of workers 1, 2, ...; worker_count_ workers have
  // an evaluator (0: none, the models serve only the serial loops).
  std::vector<std::unique_ptr<Impl>> workers_;
  int worker_count_ = 0;
};

}  // namespace drelk

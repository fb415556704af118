// User-defined models for function slots 7 to 10, read from a models
// file ("7  A1*X/(A2+X)", one slot per line) and parsed once with
// muparser; evaluated inside FITFUN through Problem::USERM without
// allocating.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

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

  // Reads and parses the file; throws UserModelError.
  void load(const std::string& path);
  // Points P.USERM at these models (they must outlive P's use of them).
  void install(Problem& P) const;
  bool has(int slot) const;
  // The expression as written in the file, or nullptr for an empty slot.
  const char* text(int slot) const;
  // f(x; a[0..9]) for the slot; false when the slot is empty.
  bool eval(int slot, double x, const double* a, double* value) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace drelk

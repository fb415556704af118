// A Python function as a model of the general engine: f(x, b) called once
// per evaluation of a block of observations (all of them, as the engine
// calls a model that is not thread-safe), never once per observation. The
// GIL is taken only while the function runs.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

#include "drelk/solver.h"

namespace drelk::python {

namespace py = pybind11;

class PythonModel final : public solver::ModelFunction {
 public:
  // f(x, b) -> y: x a float64 array of shape (n,) for m = 1 or (m, n), b
  // of shape (p,); y of shape (n,) (or (1, n)) for q = 1, (q, n) else.
  // fjacb(x, b) -> dy/db of shape (p, n) for q = 1 or (p, q, n), and
  // fjacd(x, b) -> dy/dx of shape (n,) for m = q = 1, (m, n) for q = 1,
  // (m, q, n) else; both or neither (None: the engine's differences).
  PythonModel(py::object f, int m, int q, std::size_t p, py::object fjacb = py::none(),
              py::object fjacd = py::none());
  ~PythonModel() override;
  PythonModel(const PythonModel&) = delete;
  PythonModel& operator=(const PythonModel&) = delete;

  bool values(const double* b, const double* u, std::size_t n_block, double* out) override;
  bool has_jacobians() const override { return has_jacobians_; }
  bool jacobians(const double* b, const double* u, std::size_t n_block, double* jb,
                 double* ju) override;
  bool thread_safe() const override { return false; }

  // The function and its jacobians (for pickling the request).
  py::object function() const;
  py::object jacobian_b() const;
  py::object jacobian_x() const;
  int m() const { return m_; }
  int q() const { return q_; }
  std::size_t p() const { return p_; }

  // The first exception the function raised during the last fit, taken
  // (restored as the current Python error; false when there is none).
  // Called with the GIL held.
  bool restore_error();
  // Forgets a kept exception (before a fit).
  void clear_error();

 private:
  // x of a block as the function takes it.
  py::object x_of(const double* u, std::size_t n_block) const;
  py::object b_of(const double* b) const;
  // Keeps the first exception of a fit.
  void keep(const py::error_already_set& e);
  void keep(PyObject* type, const std::string& message);

  py::object f_, fjacb_, fjacd_;
  int m_, q_;
  std::size_t p_;
  bool has_jacobians_;
  // The first exception: type, value, traceback (None: none kept).
  py::object error_type_, error_value_, error_trace_;
};

}  // namespace drelk::python

/*
 * Runs a Python callable, and optionally two Python jacobians, behind the engine's C++ model
 * interface. A block comes in stored observation by observation, is copied into numpy arrays with
 * one row per variable, passes through one Python call, and the answer is checked for shape and
 * transposed back into the caller's buffer. A Python failure does not leave values() or
 * jacobians() as an exception: they return false, and the first error stays in three members
 * shared by both. The caller uses clear_error() before a fit and restore_error() after it to hand
 * that error back to Python.
 */
#include "python/py_model.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace drelk::python {

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// One dimension gets the trailing comma of a Python tuple, so the text reads (5,) beside (2, 5).
std::string shape_text(const Array& a) {
  std::string s = "(";
  for (py::ssize_t k = 0; k < a.ndim(); ++k) s += (k ? ", " : "") + std::to_string(a.shape(k));
  return s + (a.ndim() == 1 ? ",)" : ")");
}

std::string dims_text(std::initializer_list<std::size_t> d) {
  std::string s = "(";
  std::size_t k = 0;
  for (std::size_t v : d) s += (k++ ? ", " : "") + std::to_string(v);
  return s + (d.size() == 1 ? ",)" : ")");
}

// A returned value as an array of rows x n values (rows = 1: (n,) or
// (1, n) allowed; n = 1 also a scalar when rows = 1); throws the
// ValueError that names the shape wanted.
Array rows_of(const py::object& v, std::size_t rows, std::size_t n, const char* what,
              std::initializer_list<std::size_t> wanted) {
  // ensure() gives a null array instead of throwing when v cannot be converted. On success the
  // Array flags guarantee contiguous row-major doubles, so the callers can index data() directly,
  // whatever layout or number type Python returned.
  Array a = Array::ensure(v);
  if (!a) {
    PyErr_Clear();
    throw py::value_error(std::string(what) + " returned " +
                          py::repr(py::type::of(v)).cast<std::string>() + ", not an array of numbers");
  }
  const auto sz = static_cast<py::ssize_t>(n);
  const bool ok = (rows == 1 && a.ndim() == 1 && a.shape(0) == sz) ||
                  (a.ndim() == 2 && a.shape(0) == static_cast<py::ssize_t>(rows) && a.shape(1) == sz) ||
                  (rows == 1 && n == 1 && a.size() == 1);
  if (!ok)
    throw py::value_error(std::string(what) + " returned an array of shape " + shape_text(a) +
                          ", not " + dims_text(wanted));
  return a;
}

}  // namespace

PythonModel::PythonModel(py::object f, int m, int q, std::size_t p, py::object fjacb, py::object fjacd)
    : f_(std::move(f)), fjacb_(std::move(fjacb)), fjacd_(std::move(fjacd)), m_(m), q_(q), p_(p) {
  // One jacobian without the other counts as none, and jacobians() then refuses at once.
  has_jacobians_ = !fjacb_.is_none() && !fjacd_.is_none();
  // A default py::object is a null handle, not None, and keep() tests is_none(): without these
  // three lines it would take the null for an error already kept and drop the first real one.
  error_type_ = py::none();
  error_value_ = py::none();
  error_trace_ = py::none();
}

PythonModel::~PythonModel() {
  // The members are destroyed after this body, when the GIL has been given back. Emptying them
  // here drops their references while it is held, and leaves the later destructors nothing to
  // release.
  py::gil_scoped_acquire gil;
  f_ = py::object();
  fjacb_ = py::object();
  fjacd_ = py::object();
  error_type_ = py::object();
  error_value_ = py::object();
  error_trace_ = py::object();
}

py::object PythonModel::function() const { return f_; }
py::object PythonModel::jacobian_b() const { return fjacb_; }
py::object PythonModel::jacobian_x() const { return fjacd_; }

py::object PythonModel::x_of(const double* u, std::size_t nb) const {
  const std::size_t m = static_cast<std::size_t>(m_);
  if (m == 1) {
    py::array_t<double> x(static_cast<py::ssize_t>(nb));
    std::copy(u, u + nb, x.mutable_data());
    return x;
  }
  py::array_t<double> x({static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(nb)});
  double* xp = x.mutable_data();
  // Transposes to the row-per-variable form. With m = 2 and nb = 3, u[2] (observation 1, variable
  // 0) goes to xp[1], and u[3] (observation 1, variable 1) to xp[4].
  for (std::size_t i = 0; i < nb; ++i)
    for (std::size_t k = 0; k < m; ++k) xp[k * nb + i] = u[i * m + k];
  return x;
}

py::object PythonModel::b_of(const double* b) const {
  py::array_t<double> bb(static_cast<py::ssize_t>(p_));
  std::copy(b, b + p_, bb.mutable_data());
  return bb;
}

void PythonModel::keep(const py::error_already_set& e) {
  // A later failure of the same fit does not replace the first one.
  if (!error_type_.is_none()) return;
  error_type_ = e.type();
  error_value_ = e.value();
  error_trace_ = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
}

void PythonModel::keep(PyObject* type, const std::string& message) {
  if (!error_type_.is_none()) return;
  error_type_ = py::reinterpret_borrow<py::object>(type);
  // Calling the exception type makes an instance holding the message, the same form as an error
  // raised in Python itself.
  error_value_ = error_type_(message);
  error_trace_ = py::none();
}

bool PythonModel::restore_error() {
  if (error_type_.is_none()) return false;
  // PyErr_Restore takes over the references, hence release(). That leaves the members null, so
  // they are set to None again below for keep() to work in the next fit.
  PyErr_Restore(error_type_.release().ptr(), error_value_.release().ptr(),
                error_trace_.is_none() ? nullptr : error_trace_.release().ptr());
  error_type_ = py::none();
  error_value_ = py::none();
  error_trace_ = py::none();
  return true;
}

void PythonModel::clear_error() {
  error_type_ = py::none();
  error_value_ = py::none();
  error_trace_ = py::none();
}

bool PythonModel::values(const double* b, const double* u, std::size_t nb, double* out) {
  // Taken outside the try block, so the GIL is still held when the arrays inside are destroyed and
  // when the catch clauses store the error.
  py::gil_scoped_acquire gil;
  const std::size_t q = static_cast<std::size_t>(q_);
  try {
    const py::object y = f_(x_of(u, nb), b_of(b));
    const Array a = q == 1 ? rows_of(y, 1, nb, "the model function", {nb})
                           : rows_of(y, q, nb, "the model function", {q, nb});
    const double* ap = a.data();
    // Back from response rows to observation order: with q = 2 and nb = 3, ap[2] (response 0,
    // observation 2) goes to out[4].
    for (std::size_t i = 0; i < nb; ++i)
      for (std::size_t r = 0; r < q; ++r) out[i * q + r] = ap[r * nb + i];
    return true;
  } catch (py::error_already_set& e) {
    keep(e);
  } catch (const py::value_error& e) {
    // py::value_error is a C++ exception with no Python object behind it yet, so keep() builds one
    // from the text.
    keep(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    keep(PyExc_RuntimeError, e.what());
  }
  return false;
}

bool PythonModel::jacobians(const double* b, const double* u, std::size_t nb, double* jb, double* ju) {
  if (!has_jacobians_) return false;
  py::gil_scoped_acquire gil;
  const std::size_t q = static_cast<std::size_t>(q_), m = static_cast<std::size_t>(m_), p = p_;
  try {
    const py::object x = x_of(u, nb), bb = b_of(b);
    // A null jb or ju means that derivative is not wanted, and its Python function is not called.
    if (jb != nullptr) {
      // (p, n) for q = 1, else (p, q, n): element [j][r][i].
      const Array a = Array::ensure(fjacb_(x, bb));
      // The null test comes first because ensure() may have failed. The three-dimensional form is
      // accepted for q = 1 too.
      const bool ok = a && ((q == 1 && a.ndim() == 2 && a.shape(0) == static_cast<py::ssize_t>(p) &&
                             a.shape(1) == static_cast<py::ssize_t>(nb)) ||
                            (q == 1 && p == 1 && a.ndim() == 1 && a.shape(0) == static_cast<py::ssize_t>(nb)) ||
                            (a.ndim() == 3 && a.shape(0) == static_cast<py::ssize_t>(p) &&
                             a.shape(1) == static_cast<py::ssize_t>(q) && a.shape(2) == static_cast<py::ssize_t>(nb)));
      if (!ok)
        throw py::value_error("the jacobian by the parameters returned " + (a ? "shape " + shape_text(a) : std::string("no array")) +
                              ", not " + (q == 1 ? dims_text({p, nb}) : dims_text({p, q, nb})));
      const double* ap = a.data();
      // Both forms share one flat index, since q = 1 makes r = 0. With p = 2, q = 1 and nb = 3,
      // ap[3] (parameter 1, observation 0) goes to jb[1].
      for (std::size_t i = 0; i < nb; ++i)
        for (std::size_t r = 0; r < q; ++r)
          for (std::size_t j = 0; j < p; ++j) jb[(i * q + r) * p + j] = ap[(j * q + r) * nb + i];
    }
    if (ju != nullptr) {
      // (n,) for m = q = 1, (m, n) for q = 1, else (m, q, n): element [k][r][i].
      const Array a = Array::ensure(fjacd_(x, bb));
      const bool ok = a && ((m == 1 && q == 1 && a.ndim() == 1 && a.shape(0) == static_cast<py::ssize_t>(nb)) ||
                            (q == 1 && a.ndim() == 2 && a.shape(0) == static_cast<py::ssize_t>(m) &&
                             a.shape(1) == static_cast<py::ssize_t>(nb)) ||
                            (a.ndim() == 3 && a.shape(0) == static_cast<py::ssize_t>(m) &&
                             a.shape(1) == static_cast<py::ssize_t>(q) && a.shape(2) == static_cast<py::ssize_t>(nb)));
      if (!ok)
        throw py::value_error("the jacobian by x returned " + (a ? "shape " + shape_text(a) : std::string("no array")) +
                              ", not " + (q == 1 ? (m == 1 ? dims_text({nb}) : dims_text({m, nb})) : dims_text({m, q, nb})));
      const double* ap = a.data();
      for (std::size_t i = 0; i < nb; ++i)
        for (std::size_t r = 0; r < q; ++r)
          for (std::size_t k = 0; k < m; ++k) ju[(i * q + r) * m + k] = ap[(k * q + r) * nb + i];
    }
    return true;
  } catch (py::error_already_set& e) {
    keep(e);
  } catch (const py::value_error& e) {
    keep(PyExc_ValueError, e.what());
  } catch (const std::exception& e) {
    keep(PyExc_RuntimeError, e.what());
  }
  return false;
}

}  // namespace drelk::python

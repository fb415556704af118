// The Python module drelk._drelk: drelk::fit on NumPy arrays, with the GIL
// released while the fits run. The request is stated as the flags of
// `drelk fit` (the package's __init__.py turns keyword arguments into
// them), so that a Python fit and a command-line fit are one computation.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "batch/request.h"
#include "drelk/fit.h"
#include "parallel/thread_pool.h"

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A sequence or array of numbers as doubles (any float or integer dtype,
// lists too), copied once; None gives an empty vector.
std::vector<double> doubles(const py::object& o, const char* name) {
  if (o.is_none()) return {};
  Array a;
  try {
    a = Array::ensure(o);
  } catch (const py::error_already_set&) {
    a = Array();
  }
  if (!a) throw py::value_error(std::string(name) + ": a sequence of numbers was expected");
  if (a.ndim() != 1) throw py::value_error(std::string(name) + ": a one-dimensional sequence was expected");
  const double* p = a.data();
  return std::vector<double>(p, p + a.size());
}

py::array_t<double> vector_array(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

py::object matrix_array(const std::vector<std::vector<double>>& m) {
  if (m.empty()) return py::none();
  const auto n = static_cast<py::ssize_t>(m.size());
  py::array_t<double> a({n, n});
  auto r = a.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i)
    for (py::ssize_t j = 0; j < n; ++j) r(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return a;
}

py::dict by_name(const drelk::FitResult& r, const std::vector<double>& v) {
  py::dict d;
  for (std::size_t k = 0; k < r.names.size() && k < v.size(); ++k) d[py::str(r.names[k])] = v[k];
  return d;
}

drelk::FitRequest request_of(py::object x, py::object y, py::object sx, py::object sy,
                             py::object wx, py::object wy, const std::vector<std::string>& flags) {
  drelk::batch::InlineData data;
  data.x = doubles(x, "x");
  data.y = doubles(y, "y");
  data.sx = doubles(sx, "sx");
  data.sy = doubles(sy, "sy");
  data.wx = doubles(wx, "wx");
  data.wy = doubles(wy, "wy");
  drelk::FitRequest q;
  const std::string why = drelk::batch::request_from_flags(flags, std::move(data), q);
  if (!why.empty()) throw py::value_error(why);
  return q;
}

// One RuntimeWarning when the system started fewer threads than asked (a
// process limit): the fits ran on those, with the same results.
void warn_threads(int started, int asked) {
  if (started <= 0 || started >= asked) return;
  const std::string text = "the system started only " + std::to_string(started) + " of the " +
                           std::to_string(asked) + " threads asked for; the fits ran on " +
                           std::to_string(started) + " (with the same results)";
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

drelk::FitResult run_one(const drelk::FitRequest& q) {
  drelk::FitResult r;
  {
    py::gil_scoped_release release;
    r = drelk::fit(q);
  }
  warn_threads(r.threads, q.method.threads);
  return r;
}

}  // namespace

PYBIND11_MODULE(_drelk, m) {
  m.doc() = "drelk fits, one or many, on the library's workers";
  m.attr("__version__") = "1.0.0";

  py::class_<drelk::FitResult>(m, "Result")
      .def_readonly("status", &drelk::FitResult::status)
      .def_readonly("message", &drelk::FitResult::message)
      .def_readonly("names", &drelk::FitResult::names)
      .def_property_readonly("params", [](const drelk::FitResult& r) { return by_name(r, r.params); })
      .def_property_readonly("sd", [](const drelk::FitResult& r) { return by_name(r, r.sd); })
      .def_property_readonly("rsd", [](const drelk::FitResult& r) { return by_name(r, r.rsd); })
      .def_property_readonly("fixed", [](const drelk::FitResult& r) {
        py::list l;
        for (std::size_t k = 0; k < r.fixed.size(); ++k)
          if (r.fixed[k] && k < r.names.size()) l.append(r.names[k]);
        return l;
      })
      .def_property_readonly("cov", [](const drelk::FitResult& r) { return matrix_array(r.covariance); })
      .def_property_readonly("corr", [](const drelk::FitResult& r) { return matrix_array(r.correlation); })
      .def_readonly("s", &drelk::FitResult::s)
      .def_readonly("s_x", &drelk::FitResult::s_x)
      .def_readonly("s_y", &drelk::FitResult::s_y)
      .def_readonly("dof", &drelk::FitResult::dof)
      .def_readonly("sf", &drelk::FitResult::sf)
      .def_readonly("iterations", &drelk::FitResult::iterations)
      .def_property_readonly("x_adjusted", [](const drelk::FitResult& r) { return vector_array(r.x_adjusted); })
      .def_property_readonly("y_calc", [](const drelk::FitResult& r) { return vector_array(r.y_calc); })
      .def_property_readonly("rx", [](const drelk::FitResult& r) { return vector_array(r.rx); })
      .def_property_readonly("ry", [](const drelk::FitResult& r) { return vector_array(r.ry); })
      .def_property_readonly("weighted_rx", [](const drelk::FitResult& r) { return vector_array(r.weighted_rx); })
      .def_property_readonly("weighted_ry", [](const drelk::FitResult& r) { return vector_array(r.weighted_ry); })
      .def_property_readonly("composite", [](const drelk::FitResult& r) { return vector_array(r.composite); })
      .def_property_readonly("warnings", [](const drelk::FitResult& r) {
        py::list l;
        for (const drelk::FitWarning& w : r.warnings) {
          py::dict d;
          d["check"] = w.check;
          d["message"] = w.message;
          d["advice"] = w.advice;
          l.append(d);
        }
        return l;
      })
      .def_property_readonly("minima", [](const drelk::FitResult& r) {
        py::list l;
        for (const drelk::Minimum& mn : r.minima) {
          py::dict d;
          d["s"] = mn.s;
          d["starts"] = mn.starts;
          d["params"] = by_name(r, mn.params);
          l.append(d);
        }
        return l;
      })
      .def_readonly("messages", &drelk::FitResult::messages)
      .def_property_readonly("ok", &drelk::FitResult::ok)
      .def("__repr__", [](const drelk::FitResult& r) {
        std::string s = "<drelk.Result " + r.status;
        for (std::size_t k = 0; k < r.names.size() && k < r.params.size(); ++k)
          s += " " + r.names[k] + "=" + py::repr(py::float_(r.params[k])).cast<std::string>();
        return s + ">";
      });

  m.def(
      "fit",
      [](py::object x, py::object y, py::object sx, py::object sy, py::object wx, py::object wy,
         const std::vector<std::string>& flags) {
        return run_one(request_of(x, y, sx, sy, wx, wy, flags));
      },
      "One fit: the data arrays and the flags of `drelk fit`.");

  m.def(
      "fit_many",
      [](const py::list& prepared, int threads) {
        // Every request is made while the GIL is held; the fits run on
        // plain threads without it.
        std::vector<drelk::FitRequest> qs;
        qs.reserve(prepared.size());
        for (const py::handle item : prepared) {
          const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
          const py::dict d = t[0].cast<py::dict>();
          auto get = [&](const char* k) { return d.contains(k) ? py::object(d[k]) : py::object(py::none()); };
          qs.push_back(request_of(get("x"), get("y"), get("sx"), get("sy"), get("wx"), get("wy"),
                                  t[1].cast<std::vector<std::string>>()));
        }
        std::vector<drelk::FitResult> rs(qs.size());
        int n = 0, started = 0;
        {
          py::gil_scoped_release release;
          n = threads > 0 ? threads : drelk::ThreadPool::hardware_threads();
          if (static_cast<std::size_t>(n) > qs.size()) n = static_cast<int>(qs.size());
          std::atomic<std::size_t> next{0};
          auto work = [&] {
            for (std::size_t k; (k = next.fetch_add(1)) < qs.size();) {
              try {
                rs[k] = drelk::fit(qs[k]);
              } catch (const std::exception& e) {
                // Nothing but a lack of memory leaves fit(); it ends that
                // fit alone, not the program.
                rs[k].status = "invalid";
                rs[k].message = e.what();
              }
            }
          };
          // The threads the system starts (a process limit may refuse
          // some, or all but the calling one).
          std::vector<std::thread> pool;
          for (int k = 1; k < n; ++k) {
            try {
              pool.emplace_back(work);
            } catch (const std::system_error&) {
              break;
            }
          }
          started = static_cast<int>(pool.size()) + 1;
          work();
          for (std::thread& t : pool) t.join();
        }
        warn_threads(started, n);
        return rs;
      },
      "Many prepared requests on `threads` workers (0: every processor).");
}

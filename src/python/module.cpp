// The Python module drelk._drelk: the Python door's request (request.h)
// made from Python objects, drelk's fit on it with the GIL released, and
// the Result class. The package's __init__.py checks the keywords and
// turns the data as users hold them into float64 arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "drelk/fit.h"
#include "fitcli/command.h"
#include "parallel/thread_pool.h"
#include "python/py_model.h"
#include "python/request.h"
#include "version/version.h"

namespace py = pybind11;
using drelk::python::Outcome;
using drelk::python::Prepared;
using drelk::python::RequestError;
using drelk::python::Keywords;

namespace {

// A Result: the request it was fitted for and what the fit gave.
struct PyResult {
  // Shared and const: predict and report run from this request again, and same and state_of read
  // it, so it has to live as long as the Result does.
  std::shared_ptr<const Prepared> prepared;
  // Holds the FitResult together with cov_unscaled, which is not a field of FitResult; that is why
  // the cov_unscaled property and to_dict reach past r() for it.
  Outcome outcome;
  const drelk::FitResult& r() const { return outcome.result; }
};

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A one-dimensional float64 array (the Python side made it one) as a
// vector; None gives an empty vector.
std::vector<double> doubles(const py::handle& o) {
  // None is told apart before the conversion, so a column left out arrives as an empty vector and
  // not as an error.
  if (o.is_none()) return {};
  // ensure gives a null array, with the Python error cleared, when the object cannot be converted;
  // hence the test of a before its ndim is read. c_style makes the values contiguous, which the
  // pointer range p .. p + size relies on.
  const Array a = Array::ensure(o);
  if (!a || a.ndim() != 1) throw RequestError("a one-dimensional array of numbers was expected");
  const double* p = a.data();
  // The values are copied, so the request keeps no tie to the caller's array and can be read later
  // without the GIL.
  return std::vector<double>(p, p + a.size());
}

// Copies v into a new NumPy array on each call. Python code that writes into the array it got
// changes that copy and not the Result. An empty v gives an array of length 0, not None.
py::array_t<double> vector_array(const std::vector<double>& v) {
  py::array_t<double> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// Builds an n x n array with n the number of rows, so each row of m must hold at least n values;
// the loop does not check this. An empty matrix, as a fit without statistics has, becomes None.
py::object matrix_array(const std::vector<std::vector<double>>& m) {
  if (m.empty()) return py::none();
  const auto n = static_cast<py::ssize_t>(m.size());
  py::array_t<double> a({n, n});
  // The unchecked view leaves out the bounds test on each element; both indices stay below the n
  // the array was made with.
  auto r = a.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i)
    for (py::ssize_t j = 0; j < n; ++j) r(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return a;
}

// Pairs names and values by position and stops at the shorter list. A fit without standard
// deviations (v empty) thus gives an empty dict rather than a failed index.
py::dict by_name(const drelk::FitResult& r, const std::vector<double>& v) {
  py::dict d;
  for (std::size_t k = 0; k < r.names.size() && k < v.size(); ++k) d[py::str(r.names[k])] = v[k];
  return d;
}

// One request's keywords, read from the dict the package's Python side
// made of them (every key present, types and ranges checked there).
Keywords keywords_of(const py::dict& d) {
  // Needs the GIL, since it reads Python objects throughout. Numbers and strings are copied into
  // C++ values; what stays a Python object is the model function and its two derivative functions,
  // held by PythonModel. A key that is read but absent raises KeyError.
  Keywords s;
  s.x = doubles(d["x"]);
  s.y = doubles(d["y"]);
  s.sx = doubles(d["sx"]);
  s.sy = doubles(d["sy"]);
  s.wx = doubles(d["wx"]);
  s.wy = doubles(d["wy"]);
  const auto names = d["names"].cast<std::vector<std::string>>();
  // The next statements index 0 to 5 without a check. pybind11 turns std::invalid_argument into
  // ValueError.
  if (names.size() != 6) throw std::invalid_argument("six column names expected");
  s.x_name = names[0], s.y_name = names[1], s.sx_name = names[2], s.sy_name = names[3];
  s.wx_name = names[4], s.wy_name = names[5];
  if (py::isinstance<py::str>(d["model"])) {
    // A model given as text leaves s.custom null, and python_model later uses exactly this to tell
    // the two kinds of request apart.
    s.model = d["model"].cast<std::string>();
  } else {
    // A Python function: the general engine's model.
    s.names = d["param_names"].cast<std::vector<std::string>>();
    // Read before the model is built, because m and q set the number of rows the function is
    // called with.
    s.m = d["m"].cast<int>();
    s.q = d["q"].cast<int>();
    s.custom_name = d["model_name"].cast<std::string>();
    // An implicit model takes x and y together: m + q rows.
    const bool implicit = d.contains("implicit") && d["implicit"].cast<bool>();
    // Example: with m = 2 and q = 1 an explicit model is given 2 rows and an implicit one 3.
    // reinterpret_borrow takes a new reference without checking the type, so a derivative that is
    // None is passed on as None.
    s.custom = std::make_shared<drelk::python::PythonModel>(
        py::reinterpret_borrow<py::object>(d["model"]), implicit ? s.m + s.q : s.m, s.q, s.names.size(),
        py::reinterpret_borrow<py::object>(d["fjacb"]), py::reinterpret_borrow<py::object>(d["fjacd"]));
    // Turns a list of arrays into one vector per column. None for the whole list gives no columns,
    // while None for one entry gives an empty vector in its place, so the later columns keep their
    // index.
    const auto columns = [&](const char* key) {
      std::vector<std::vector<double>> out;
      if (d[key].is_none()) return out;
      for (const py::handle c : d[key]) out.push_back(doubles(c));
      return out;
    };
    s.x_columns = columns("x_columns");
    s.y_columns = columns("y_columns");
    s.sx_columns = columns("sx_columns");
    s.sy_columns = columns("sy_columns");
    // The engine's own fields (drelk.odr states them).
    if (d.contains("cov_x")) {
      // The presence of cov_x stands for the whole group: cov_y, delta0, fixed_x and implicit are
      // read below without a test of their own, so a caller that sets cov_x must set them all.
      s.cov_x = columns("cov_x");
      s.cov_y = columns("cov_y");
      s.delta0 = doubles(d["delta0"]);
      if (!d["fixed_x"].is_none())
        for (const py::handle v : d["fixed_x"]) s.fixed_x.push_back(v.cast<bool>() ? 1 : 0);
      s.implicit = d["implicit"].cast<bool>();
    }
  }
  // Each item must be a tuple of a name and two numbers, which go into Bound in that order. The
  // borrow does not check that the item is a tuple.
  for (const py::handle item : d["bounds"]) {
    const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
    s.bounds.push_back(drelk::Bound{t[0].cast<std::string>(), t[1].cast<double>(), t[2].cast<double>()});
  }
  // start_given records that start values were passed at all, which an empty start_values could
  // not tell apart from None.
  if (!d["start"].is_none()) {
    s.start_given = true;
    for (const py::handle item : d["start"]) {
      const py::tuple t = py::reinterpret_borrow<py::tuple>(item);
      // Starts given as a plain list carry None for the name. For example (None, 1.5), (None, 2.0)
      // leaves start_names empty and start_values as 1.5, 2.0, so the values go by position; named
      // starts fill both lists in step.
      if (!t[0].is_none()) s.start_names.push_back(t[0].cast<std::string>());
      s.start_values.push_back(t[1].cast<double>());
    }
  }
  s.fix = d["fix"].cast<std::vector<std::string>>();
  s.weights = d["weights"].is_none() ? std::string() : d["weights"].cast<std::string>();
  s.title = d["title"].is_none() ? std::string() : d["title"].cast<std::string>();
  s.ln_y = d["ln_y"].cast<bool>();
  s.damping = d["damping"].cast<bool>();
  s.no_deming = d["no_deming"].cast<bool>();
  s.accurate = d["accurate"].cast<bool>();
  s.trust_region = d["trust_region"].cast<bool>();
  s.classic = d["classic"].cast<bool>();
  s.solution = d["solution"].cast<int>();
  // For this and the other optional fields None becomes an empty optional, so a setting the user
  // left out stays distinct from any number, 0 included.
  s.max_deming = d["max_deming"].cast<std::optional<int>>();
  s.max_general = d["max_general"].cast<std::optional<int>>();
  s.eps_deming = d["eps_deming"].cast<std::optional<double>>();
  s.eps_general = d["eps_general"].cast<std::optional<double>>();
  s.g = d["g"].cast<std::optional<double>>();
  s.fac = d["fac"].cast<std::optional<double>>();
  s.eps_derivative = d["eps_derivative"].cast<std::optional<double>>();
  s.eps_s = d["eps_s"].cast<std::optional<double>>();
  s.starts = d["starts"].cast<int>();
  // The cast to an unsigned type refuses a negative seed instead of wrapping it round to a large
  // one.
  s.seed = d["seed"].cast<std::uint64_t>();
  s.threads = d["threads"].cast<int>();
  return s;
}

// Turns a refused request into Python's ValueError. Only RequestError is translated here; other
// exceptions pass through to pybind11. fit_many does not use this function because it adds the
// index of the request to the message.
std::shared_ptr<const Prepared> prepared_of(const py::dict& d) {
  try {
    return drelk::python::prepare(keywords_of(d));
  } catch (const RequestError& e) {
    throw py::value_error(e.what());
  }
}

// Gives null for a request without a Python function. The pointer is borrowed from the request and
// valid only while p lives. It is not const although p is, which lets the callers clear or restore
// the error kept in the function object.
drelk::python::PythonModel* python_model(const Prepared& p) {
  return dynamic_cast<drelk::python::PythonModel*>(p.request.model.custom.get());
}

// After a fit of a Python function: the exception the function raised,
// raised again when the fit has no result for it.
void raise_model_error(const Prepared& p, const drelk::FitResult& r) {
  // Call it with the GIL held and after the fit has ended, since it may set the Python error
  // indicator.
  drelk::python::PythonModel* f = python_model(p);
  if (f == nullptr) return;
  // A function may raise at one trial point and the fit still come to an end with values; for
  // converged and not_converged the exception is therefore dropped. For any other status
  // restore_error is asked to put the exception back as Python's current error, and
  // error_already_set then picks it up from there.
  if (r.status != drelk::Status::converged && r.status != drelk::Status::not_converged && f->restore_error())
    throw py::error_already_set();
  // Without this an exception the fit got past would stay in the function object and could be
  // taken for the error of a later run.
  f->clear_error();
}

// Fits one request on the calling thread. The GIL is given up only for the inner block, so
// clear_error before it and raise_model_error after it both run with the GIL held.
PyResult run_one(std::shared_ptr<const Prepared> p) {
  PyResult out;
  out.prepared = std::move(p);
  if (drelk::python::PythonModel* f = python_model(*out.prepared)) f->clear_error();
  {
    // Lets other Python threads run during the fit. No Python object may be touched directly in
    // this block.
    py::gil_scoped_release release;
    out.outcome = drelk::python::run(*out.prepared);
  }
  raise_model_error(*out.prepared, out.outcome.result);
  return out;
}

// The one serialised form of a Result. Pickling, __eq__ and __hash__ all use it, so they agree on
// what counts as equal: a field added to write_state enters all three.
std::string state_of(const PyResult& r) { return drelk::python::write_state(*r.prepared, r.outcome); }

// Compares the functions by identity and all else by the state bytes. Two separately defined
// functions with the same text make the results unequal. __hash__ uses the bytes alone, which fits
// this: equal results have equal bytes and so equal hashes, and results that differ only in the
// function merely share a hash.
bool same(const PyResult& a, const PyResult& b) {
  const drelk::python::PythonModel* fa = python_model(*a.prepared);
  const drelk::python::PythonModel* fb = python_model(*b.prepared);
  // After this test fa and fb are both null or both set, so the next line need test only fa.
  if ((fa == nullptr) != (fb == nullptr)) return false;
  if (fa != nullptr && !(fa->function().is(fb->function()) && fa->jacobian_b().is(fb->jacobian_b()) &&
                         fa->jacobian_x().is(fb->jacobian_x())))
    return false;
  return state_of(a) == state_of(b);
}

// Makes new dicts of plain values, so that the same list serves the warnings property and the
// JSON-ready to_dict.
py::list warnings_list(const drelk::FitResult& r) {
  py::list l;
  for (const drelk::FitWarning& w : r.warnings) {
    py::dict d;
    d["check"] = w.check;
    d["message"] = w.message;
    d["advice"] = w.advice;
    l.append(d);
  }
  return l;
}

// Keeps the order of r.minima. The parameter values are put under the names of r, since a Minimum
// is read here only for its s, starts and params.
py::list minima_list(const drelk::FitResult& r) {
  py::list l;
  for (const drelk::Minimum& mn : r.minima) {
    py::dict d;
    d["s"] = mn.s;
    d["starts"] = mn.starts;
    d["params"] = by_name(r, mn.params);
    l.append(d);
  }
  return l;
}

// The label comes from the position alone: entry 0 is PW and a later one is GM, so the order in
// which r.lines is filled must not change.
py::list lines_list(const drelk::FitResult& r) {
  py::list l;
  for (std::size_t k = 0; k < r.lines.size(); ++k) {
    const drelk::StraightLine& s = r.lines[k];
    py::dict d;
    d["name"] = k == 0 ? "PW" : "GM";
    d["intercept"] = s.intercept;
    d["slope"] = s.slope;
    d["sd_intercept"] = s.sd_intercept;
    d["sd_slope"] = s.sd_slope;
    d["rsd_intercept"] = s.rsd_intercept;
    d["rsd_slope"] = s.rsd_slope;
    d["lambda"] = s.lambda;
    d["sum_of_squares"] = s.sum_of_squares;
    l.append(d);
  }
  return l;
}

// The counterpart of matrix_array for to_dict: lists of lists instead of a NumPy array, since JSON
// cannot take an array. An empty matrix is None in both.
py::object nested_list(const std::vector<std::vector<double>>& m) {
  if (m.empty()) return py::none();
  return py::cast(m);
}

// Builds the dict anew on each call. Vectors become Python lists through pybind11/stl.h, where the
// properties of the same name give NumPy arrays. A field added to Result has to be added here by
// hand as well; ok and at_bound are properties only.
py::dict to_dict(const PyResult& pr) {
  const drelk::FitResult& r = pr.r();
  py::dict d;
  d["status"] = r.status_text();
  d["message"] = r.message;
  d["names"] = r.names;
  d["params"] = by_name(r, r.params);
  d["sd"] = by_name(r, r.sd);
  d["rsd"] = by_name(r, r.rsd);
  py::list fixed;
  for (std::size_t k = 0; k < r.fixed.size() && k < r.names.size(); ++k)
    if (r.fixed[k]) fixed.append(r.names[k]);
  d["fixed"] = fixed;
  d["cov"] = nested_list(r.covariance);
  d["cov_unscaled"] = nested_list(pr.outcome.cov_unscaled);
  d["corr"] = nested_list(r.correlation);
  d["s"] = r.s;
  d["s_x"] = r.s_x;
  d["s_y"] = r.s_y;
  d["dof"] = r.dof;
  d["sf"] = r.sf;
  d["iterations"] = r.iterations;
  d["x_adjusted"] = r.x_adjusted;
  d["y_calc"] = r.y_calc;
  d["rx"] = r.rx;
  d["ry"] = r.ry;
  d["weighted_rx"] = r.weighted_rx;
  d["weighted_ry"] = r.weighted_ry;
  d["composite"] = r.composite;
  d["warnings"] = warnings_list(r);
  d["lines"] = lines_list(r);
  d["minima"] = minima_list(r);
  d["messages"] = r.messages;
  d["method"] = r.method_text();
  d["end_reason"] = r.end_reason;
  d["delta"] = r.delta;
  d["epsilon"] = r.epsilon;
  return d;
}

// Runs fits on `threads` workers (0: every processor) while this thread,
// without the GIL, waits and looks for signals between fits: Ctrl-C
// stops the workers after the fits they are in and raises
// KeyboardInterrupt. Threads that cannot be started (a process limit)
// leave the work to those that could; with none, this thread fits, one
// fit at a time, looking for signals after each.
std::vector<Outcome> run_many(const std::vector<std::shared_ptr<const Prepared>>& ps, int threads,
                              bool& interrupted, int& started, int& wanted) {
  // Sized before any thread starts: each worker writes only the slot of the index it drew, so the
  // slots need no lock, the vector never moves, and the results keep the order of ps whatever
  // order the fits finish in.
  std::vector<Outcome> rs(ps.size());
  interrupted = false;
  started = 0;
  wanted = 0;
  if (ps.empty()) return rs;
  std::size_t n = threads > 0 ? static_cast<std::size_t>(threads)
                              : static_cast<std::size_t>(drelk::ThreadPool::hardware_threads());
  // More workers than fits would find nothing to do. With threads = 8 and 3 requests n is 3; the
  // next line covers a processor count reported as 0.
  if (n > ps.size()) n = ps.size();
  if (n < 1) n = 1;
  wanted = static_cast<int>(n);
  // Lock-free, as the workers read it before each fit. next hands out the indices: fetch_add gives
  // each index to one worker only. done, by contrast, is guarded by mu, because the condition
  // variable waits on it.
  std::atomic<bool> cancel{false};
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;
  std::mutex mu;
  std::condition_variable cv;
  // Runs fit k and keeps its exception inside: one that left a std::thread would end the whole
  // process through std::terminate.
  const auto one = [&](std::size_t k) {
    try {
      rs[k] = drelk::python::run(*ps[k]);
    } catch (const std::exception& e) {
      // Nothing but a lack of memory leaves the fit; it ends that fit
      // alone, not the program.
      rs[k].result.status = drelk::Status::invalid;
      // The status invalid lets fit_many report this fit with its index or hand it back in the
      // list, as raise_invalid asks.
      rs[k].result.message = e.what();
    }
  };
  const auto work = [&] {
    // cancel is tested first, so a stopped worker draws no further index. next runs past the end
    // once per worker: with 3 fits and 2 workers the indices 0, 1, 2 are fitted, and 3 and 4 end
    // the two loops.
    for (std::size_t k; !cancel.load() && (k = next.fetch_add(1)) < ps.size();) {
      one(k);
      // The waiting thread is woken by the last fit alone (and by its own
      // timeout, to look for signals).
      const std::lock_guard<std::mutex> lock(mu);
      // Counting under mu closes the gap between the waiter's test of done and its going to sleep;
      // otherwise the last notification could fall into it and be missed until the timeout.
      if (++done == ps.size()) cv.notify_all();
    }
  };
  // PyErr_CheckSignals needs the GIL, so it is taken for this call alone. A non-zero answer means
  // a signal handler raised, and that exception stays set on this thread for fit_many to throw.
  // Python handles signals only in its main thread; called from another one this finds nothing.
  const auto signalled = [] {
    py::gil_scoped_acquire acquire;
    return PyErr_CheckSignals() != 0;
  };
  // Holds until the function returns. If this thread kept the GIL while it waits, a worker that
  // needs it for a Python function would wait for this thread and neither would go on. It is
  // declared before pool, so the GIL comes back only after pool is destroyed.
  py::gil_scoped_release release;
  std::vector<std::thread> pool;
  // One worker: this thread (which looks for signals after each fit).
  for (std::size_t k = 0; k < n && n > 1; ++k) {
    try {
      // The closure refers to locals of this function, so each thread started here must be joined
      // before the function returns.
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      // The threads already running share out all the indices between them, so fewer threads
      // change the time taken and not the results.
      break;
    }
  }
  // Counts 1 when one worker was wanted, as this thread is that worker. It is 0 when several were
  // wanted and none could be started, although the fits are then still made below.
  started = n == 1 ? 1 : static_cast<int>(pool.size());
  if (pool.empty()) {
    // Reached with n = 1 or when no thread could be started. After an interrupt the remaining
    // slots keep their default Outcome; fit_many throws before it reads them.
    for (std::size_t k; !interrupted && (k = next.fetch_add(1)) < ps.size();) {
      one(k);
      interrupted = signalled();
    }
    return rs;
  }
  {
    // The block ends the lock before the joins below. A worker needs mu to count its last fit, so
    // joining with the lock held would never end.
    std::unique_lock<std::mutex> lock(mu);
    while (done < ps.size()) {
      // Returns true as soon as all fits are done and false after 50 ms, which bounds the delay
      // before a Ctrl-C is noticed. The predicate also absorbs wake-ups without cause.
      if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done >= ps.size(); })) break;
      // signalled may wait for the GIL and run a Python signal handler; with mu free the workers
      // can go on counting their fits meanwhile.
      lock.unlock();
      if (signalled()) {
        interrupted = true;
        cancel.store(true);
        lock.lock();
        break;
      }
      // Both the loop condition, which reads done, and wait_for need the lock held.
      lock.lock();
    }
  }
  // Also waits after an interrupt, until each worker has finished the fit it is in. Only after the
  // joins may rs be read without a lock.
  for (std::thread& t : pool) t.join();
  return rs;
}

const char* const RESULT_DOC = R"(The result of one fit.

Properties hold the numbers of the results report of ``drelk fit`` for the
same request, digit for digit. ``print(r)`` shows the summary of
``drelk fit`` (parameters with their standard deviations, S, DOF, SF, the
correlations, the warnings, the status); ``r.report()`` the full results
report; ``r.to_dict()`` every field as plain Python values;
``r.predict(x)`` the model at new abscissae with, on request, its
standard error. Results pickle (multiprocessing, concurrent.futures,
Dask), compare equal when every field is the same, and are immutable.)";

}  // namespace

PYBIND11_MODULE(_drelk, m) {
  m.doc() = "drelk fits, one or many, on the library's workers";
  m.attr("__version__") = drelk::VERSION_NUMBER;

  // No constructor is bound, so Python code gets a Result only from fit, fit_many or unpickling.
  // The properties have no setters, which is what makes the hash over the state valid for the life
  // of the object.
  py::class_<PyResult>(m, "Result", RESULT_DOC)
      .def_property_readonly(
          "status", [](const PyResult& p) { return std::string(p.r().status_text()); },
          "How the fit ended: 'converged', 'not_converged' (the iteration limit), 'singular' "
          "(a parameter the data do not determine), 'reweighting_limit' (converged, the "
          "re-weighting passes ran out), 'stopped' (a guard of the model or data ended the "
          "fit: see message), 'straight_line_only' (solution='lines').")
      .def_property_readonly(
          "message", [](const PyResult& p) { return p.r().message; },
          "Why the fit is not converged, in words ('' for a converged fit).")
      .def_property_readonly(
          "names", [](const PyResult& p) { return p.r().names; },
          "The parameter names in the model's order (A1..ANP for a built-in model).")
      .def_property_readonly(
          "params", [](const PyResult& p) { return by_name(p.r(), p.r().params); },
          "The parameter values by name (the last values for a fit that did not finish), in "
          "the units of the model: y units over the units of what multiplies them.")
      .def_property_readonly(
          "sd", [](const PyResult& p) { return by_name(p.r(), p.r().sd); },
          "Standard deviations of the parameters by name, in the parameters' units, scaled "
          "by SF = sqrt(S/DOF) as ``cov`` is (empty when the fit has no statistics; 0 for a "
          "fixed parameter).")
      .def_property_readonly(
          "rsd", [](const PyResult& p) { return by_name(p.r(), p.r().rsd); },
          "Relative standard deviations sd/|value| by name (dimensionless).")
      .def_property_readonly(
          "fixed",
          [](const PyResult& p) {
            // Tests k against names before indexing it, as fixed and names are separate vectors.
            py::list l;
            const drelk::FitResult& r = p.r();
            for (std::size_t k = 0; k < r.fixed.size(); ++k)
              if (r.fixed[k] && k < r.names.size()) l.append(r.names[k]);
            return l;
          },
          "Names of the parameters held fixed (fix=, and those a built-in model holds at 0).")
      .def_property_readonly(
          "cov", [](const PyResult& p) { return matrix_array(p.r().covariance); },
          "Covariance of the parameters (NP x NP NumPy array, the model's order), scaled by "
          "S/DOF: the estimate from the scatter of the data about the curve. 0 in the row "
          "and column of a fixed parameter. None when the fit has no statistics. The "
          "covariance from the stated standard deviations alone is cov_unscaled.")
      .def_property_readonly(
          "cov_unscaled", [](const PyResult& p) { return matrix_array(p.outcome.cov_unscaled); },
          "Covariance of the parameters before the scaling by S/DOF (NP x NP): what the "
          "stated standard deviations of x and y alone give (the meaning of scipy.odr's "
          "Output.cov_beta; drelk's estimator, which differs from ODRPACK's in the third "
          "digit or so: drelk.odr gives ODRPACK's). cov = cov_unscaled * S/DOF. None when the "
          "fit has no statistics.")
      .def_property_readonly(
          "corr", [](const PyResult& p) { return matrix_array(p.r().correlation); },
          "Correlation matrix of the parameters (NP x NP, dimensionless), or None.")
      .def_property_readonly(
          "s", [](const PyResult& p) { return p.r().s; },
          "S, the weighted sum of squares at the solution: sum of (x residual/sigma_x)**2 + "
          "(y residual/sigma_y)**2, dimensionless (0 when the fit has no statistics).")
      .def_property_readonly(
          "s_x", [](const PyResult& p) { return p.r().s_x; }, "The x part of S (dimensionless).")
      .def_property_readonly(
          "s_y", [](const PyResult& p) { return p.r().s_y; }, "The y part of S (dimensionless).")
      .def_property_readonly(
          "dof", [](const PyResult& p) { return p.r().dof; },
          "Degrees of freedom: observations minus free parameters.")
      .def_property_readonly(
          "sf", [](const PyResult& p) { return p.r().sf; },
          "SF = sqrt(S/DOF), the factor by which the stated standard deviations would have to "
          "be scaled for the scatter seen (1 when they are right; dimensionless).")
      .def_property_readonly(
          "iterations", [](const PyResult& p) { return p.r().iterations; },
          "General iterations the fit took.")
      .def_property_readonly(
          "x_adjusted", [](const PyResult& p) { return vector_array(p.r().x_adjusted); },
          "Per observation, the adjusted abscissa: the point of the curve the observation is "
          "fitted to (x units; empty when the fit has none).")
      .def_property_readonly(
          "y_calc", [](const PyResult& p) { return vector_array(p.r().y_calc); },
          "Per observation, the model value at the adjusted abscissa (y units; ln y units "
          "with ln_y=True).")
      .def_property_readonly(
          "rx", [](const PyResult& p) { return vector_array(p.r().rx); },
          "Per observation, the x residual x - x_adjusted (x units).")
      .def_property_readonly(
          "ry", [](const PyResult& p) { return vector_array(p.r().ry); },
          "Per observation, the y residual y - y_calc (y units).")
      .def_property_readonly(
          "weighted_rx", [](const PyResult& p) { return vector_array(p.r().weighted_rx); },
          "Per observation, rx divided by the standard deviation of x in use (dimensionless).")
      .def_property_readonly(
          "weighted_ry", [](const PyResult& p) { return vector_array(p.r().weighted_ry); },
          "Per observation, ry divided by the standard deviation of y in use (dimensionless).")
      .def_property_readonly(
          "composite", [](const PyResult& p) { return vector_array(p.r().composite); },
          "Per observation, the composite residual: the signed square root of its share of S "
          "(dimensionless).")
      .def_property_readonly(
          "warnings", [](const PyResult& p) { return warnings_list(p.r()); },
          "The failed checks of the finished fit: a list of dicts with 'check' (curvature, "
          "adjustment, step, accuracy, ...), 'message' and 'advice'.")
      .def_property_readonly(
          "lines", [](const PyResult& p) { return lines_list(p.r()); },
          "The PW and GM straight lines of solution='lines' or 'both' (dicts with intercept, "
          "slope, their standard deviations, lambda).")
      .def_property_readonly(
          "minima", [](const PyResult& p) { return minima_list(p.r()); },
          "With starts= > 1, the distinct minima found (lowest S first): dicts with 's', "
          "'starts' (how many starts reached it) and 'params'.")
      .def_property_readonly(
          "messages", [](const PyResult& p) { return p.r().messages; },
          "The method's own console text for this fit (step records, the convergence line, "
          "its warnings, the results report).")
      .def_property_readonly(
          "method", [](const PyResult& p) { return std::string(p.r().method_text()); },
          "The method that ran: 'deming-general' (drelk's own, the default), 'trust-region' "
          "(trust_region=True), 'engine' (the general engine: a Python function model, bounds).")
      .def_property_readonly(
          "end_reason", [](const PyResult& p) { return p.r().end_reason; },
          "The end of the method in words, with the test that was met.")
      .def_property_readonly(
          "delta", [](const PyResult& p) { return vector_array(p.r().delta); },
          "General engine: per observation, observation by observation, the adjustments of x "
          "(adjusted x - x, n*m values, x units); empty for drelk's own methods (see rx).")
      .def_property_readonly(
          "epsilon", [](const PyResult& p) { return vector_array(p.r().epsilon); },
          "General engine: per observation, the adjustments of y (adjusted y - y, n*q values, "
          "y units); empty for drelk's own methods (see ry).")
      .def_property_readonly(
          "at_bound",
          [](const PyResult& p) {
            py::list l;
            const drelk::FitResult& r = p.r();
            // at_lower and at_upper can be shorter than names, or empty, for a method that does
            // not fill them, so each is tested for its size before it is indexed. The single
            // condition lists a parameter once even if both flags are set.
            for (std::size_t k = 0; k < r.names.size(); ++k)
              if ((k < r.at_lower.size() && r.at_lower[k]) || (k < r.at_upper.size() && r.at_upper[k]))
                l.append(r.names[k]);
            return l;
          },
          "General engine: the parameters that ended on a bound (their SD is 0).")
      .def_property_readonly(
          "ok", [](const PyResult& p) { return p.r().ok(); },
          "True for a converged fit without a warning.")
      .def("report", [](const PyResult& p) {
            std::string text;
            {
              // The inner block gives the GIL back before the string is returned, because pybind11
              // then makes a Python str of it.
              py::gil_scoped_release release;
              text = drelk::python::report(*p.prepared);
            }
            return text;
          },
          "The full results report of the fit, the text ``drelk fit --report`` writes (with "
          "'\\n' line ends); '' when the fit has none (it did not finish). The fit is made "
          "again to write it: the same digits.")
      .def("predict",
           [](const PyResult& p, py::object x, py::object band) -> py::object {
             // Takes whatever NumPy can turn into float64, a plain number included, which becomes
             // an array of dimension 0.
             const Array a = Array::ensure(x);
             if (!a) throw py::value_error("predict: x needs numbers");
             const bool scalar = a.ndim() == 0;
             const int m = p.prepared->keywords.m;
             // With one x variable a number or a 1-D array passes. With m = 2 the shape (2, 5)
             // passes and (5, 2) does not: the variables are the rows. ndim is tested before
             // shape(0), which an array of dimension 0 does not have.
             if (m == 1 ? a.ndim() > 1 : (a.ndim() != 2 || a.shape(0) != m))
               throw py::value_error(m == 1 ? std::string("predict: x needs a number or a one-dimensional array")
                                            : "predict: x needs an array of shape (" + std::to_string(m) + ", n)");
             // Copied while the GIL is held, since predict runs without it. The order is row by
             // row: for m = 2 and n = 3 the three values of the first variable come first, then
             // the three of the second.
             std::vector<double> xs(a.data(), a.data() + a.size());
             std::string kind;
             if (!band.is_none()) {
               // Checked here, before the costly refit. kind stays empty for band=None and is what
               // decides the form of the return value below.
               kind = band.cast<std::string>();
               if (kind != "confidence" && kind != "prediction")
                 throw py::value_error("predict: band= is 'confidence', 'prediction' or None, not '" +
                                       kind + "'");
             }
             drelk::python::Prediction pr;
             try {
               // Scoped to the try block: the guard is destroyed when an exception leaves it, so
               // the GIL is held again in the handler and for the conversions below.
               py::gil_scoped_release release;
               pr = drelk::python::predict(*p.prepared, p.r(), xs, kind);
             } catch (const RequestError& e) {
               throw py::value_error(e.what());
             }
             const int q = p.prepared->keywords.q;
             // Gives the answer the form of the question: a number for a number, otherwise an
             // array. Both y and se go through it and so have the same shape.
             const auto out = [&](const std::vector<double>& v) -> py::object {
               if (scalar) return py::float_(v.at(0));
               py::array_t<double> a = vector_array(v);
               // Example: q = 2 and 6 values give the shape (2, 3), one row per y variable,
               // matching the layout of x.
               if (q > 1) return a.attr("reshape")(q, static_cast<py::ssize_t>(v.size()) / q);
               return a;
             };
             if (kind.empty()) return out(pr.y);
             return py::make_tuple(out(pr.y), out(pr.se));
           },
           py::arg("x"), py::arg("band") = py::none(),
           "The model at x (a number or a 1-D array) with the fitted parameters. With "
           "band='confidence' a tuple (y, se): se the standard error of the curve at x by the "
           "delta method, sqrt(g' C g), g the model's derivatives by the parameters (the fit's "
           "central differences), C = cov (scaled by S/DOF), the band the figures draw as "
           "y +- t*se. band='prediction' adds the variance of a new observation there (that "
           "of the observation nearest in x, scaled by SF**2). The fit is made again to "
           "evaluate its model: the same digits. ValueError for a fit without results.")
      .def("to_dict", &to_dict,
           "Every field as plain Python values (lists, dicts, floats), for JSON or a table.")
      .def("__str__", [](const PyResult& p) { return drelk::python::summary(*p.prepared, p.r()); })
      .def("__repr__",
           [](const PyResult& p) {
             const drelk::FitResult& r = p.r();
             std::string s = "<drelk.Result " + std::string(r.status_text());
             // Values go through Python's own repr of a float, which gives the shortest digits
             // that read back to the same number.
             for (std::size_t k = 0; k < r.names.size() && k < r.params.size(); ++k)
               s += " " + r.names[k] + "=" + py::repr(py::float_(r.params[k])).cast<std::string>();
             return s + ">";
           })
      .def("__eq__",
           [](const PyResult& a, const py::object& b) -> py::object {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing a Result with, say, a number gives False and not an error.
             if (!py::isinstance<PyResult>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(same(a, b.cast<const PyResult&>()));
           })
      .def("__hash__", [](const PyResult& p) { return py::hash(py::bytes(state_of(p))); })
      .def(py::pickle(
          [](const PyResult& p) {
            // A Python function model travels as the function (pickled by
            // Python: a module-level function by its name), beside the bytes.
            if (const drelk::python::PythonModel* f = python_model(*p.prepared))
              return py::make_tuple(py::bytes(state_of(p)), f->function(), f->jacobian_b(),
                                    f->jacobian_x(), f->m(), f->q(), f->p());
            return py::make_tuple(py::bytes(state_of(p)));
          },
          [](const py::tuple& t) {
            // The two lengths match the two forms made above: 1 for the bytes alone, 7 for the
            // bytes, three functions and three sizes. Other lengths are refused before any entry
            // is read.
            if (t.size() != 1 && t.size() != 7) throw py::value_error("not the state of a drelk.Result");
            PyResult p;
            std::shared_ptr<drelk::solver::ModelFunction> custom;
            try {
              if (t.size() == 7) {
                // The constructor takes the entries in another order than the tuple holds them:
                // function 1, sizes 4, 5 and 6, then the derivatives 2 and 3. A change to the
                // tuple must be made in both places.
                custom = std::make_shared<drelk::python::PythonModel>(
                    py::reinterpret_borrow<py::object>(t[1]), t[4].cast<int>(), t[5].cast<int>(),
                    t[6].cast<std::size_t>(),
                    py::reinterpret_borrow<py::object>(t[2]), py::reinterpret_borrow<py::object>(t[3]));
              }
              // Fills p.prepared and p.outcome from the bytes. custom is null for the one-entry
              // form and is otherwise the function the bytes cannot hold.
              drelk::python::read_state(t[0].cast<std::string>(), custom, p.prepared, p.outcome);
            } catch (const RequestError& e) {
              throw py::value_error(e.what());
            }
            return p;
          }));

  m.def(
      "start_names",
      [](const std::string& model) {
        // The parameters a list of starts is given for: the model's, in
        // its order, without those a built-in model holds at 0.
        std::vector<std::string> out;
        // Example: a model of three parameters with the second held gives the first and third
        // names, so a start list for it has two values. An unknown model text ends as ValueError.
        try {
          const drelk::fitcli::ModelSpec ms = drelk::fitcli::parse_model(model);
          for (int k = 0; k < ms.np; ++k)
            if (!ms.held[static_cast<std::size_t>(k)]) out.push_back(ms.names[static_cast<std::size_t>(k)]);
        } catch (const drelk::fitcli::UsageError& e) {
          throw py::value_error(e.what());
        }
        return out;
      },
      "The names of the parameters a list start= gives values for, in order.");

  m.def(
      "fit",
      [](const py::dict& d) {
        // run_one raises the model function's own exception first, so the user sees that one and
        // not the general ValueError of the next line.
        PyResult r = run_one(prepared_of(d));
        if (r.r().status == drelk::Status::invalid) throw py::value_error(r.r().message);
        return r;
      },
      "One fit of the request the package's fit() made of its keywords.");

  m.def(
      "fit_many",
      [](const py::list& keyword_sets, int threads, bool raise_invalid) {
        // All requests are prepared before the first fit starts, so a bad one at the end of the
        // list is reported without waiting for the others. keywords_of makes a PythonModel for
        // each request, so an error stays with its request even where several share one Python
        // function.
        std::vector<std::shared_ptr<const Prepared>> ps;
        ps.reserve(keyword_sets.size());
        for (std::size_t k = 0; k < keyword_sets.size(); ++k) {
          try {
            ps.push_back(drelk::python::prepare(keywords_of(keyword_sets[k].cast<py::dict>())));
          } catch (const RequestError& e) {
            throw py::value_error("requests[" + std::to_string(k) + "]: " + e.what());
          }
        }
        bool interrupted = false;
        int started = 0, wanted = 0;
        std::vector<Outcome> outs = run_many(ps, threads, interrupted, started, wanted);
        // The exception raised by the signal handler is still set on this thread;
        // error_already_set takes it over. The fits already finished are dropped.
        if (interrupted) throw py::error_already_set();
        // Goes by index and not by time of finishing, so with several failing functions the one
        // reported is that of the lowest index in each run.
        for (std::size_t k = 0; k < outs.size(); ++k) {
          try {
            raise_model_error(*ps[k], outs[k].result);
          } catch (py::error_already_set& e) {
            // The function's own exception, with a note of the request.
            if (py::hasattr(e.value(), "add_note"))
              e.value().attr("add_note")("raised by the model function of requests[" + std::to_string(k) + "]");
            // Rethrows the same exception, so its type and traceback reach the caller unchanged.
            // The note is added only where the exception has add_note, which older Pythons lack.
            throw;
          }
        }
        if (raise_invalid) {
          // Example: with requests 1 and 3 invalid, first is 1 and bad is 2, so the message starts
          // with requests[1] and ends with (and 1 more invalid). With raise_invalid false the
          // invalid results stay in the list under their own index.
          std::size_t bad = 0, first = 0;
          for (std::size_t k = 0; k < outs.size(); ++k)
            if (outs[k].result.status == drelk::Status::invalid && bad++ == 0) first = k;
          if (bad > 0)
            throw py::value_error("requests[" + std::to_string(first) + "]: " + outs[first].result.message +
                                  (bad > 1 ? " (and " + std::to_string(bad - 1) + " more invalid)" : ""));
        }
        py::list rs;
        for (std::size_t k = 0; k < outs.size(); ++k) {
          PyResult r;
          r.prepared = ps[k];
          // Moved, not copied, as an outcome holds several vectors per observation; outs[k] is not
          // read again after this.
          r.outcome = std::move(outs[k]);
          rs.append(py::cast(std::move(r)));
        }
        // started below wanted tells the Python side that some threads could not be started.
        return py::make_tuple(rs, started, wanted);
      },
      "Many requests on `threads` workers (0: every processor): (results, threads started, threads wanted).");
}

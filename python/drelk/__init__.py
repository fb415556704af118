"""drelk: curve fits with uncertainty in both x and y, from Python.

    >>> import drelk
    >>> conc = [0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50]
    >>> sconc = [0.002, 0.004, 0.006, 0.01, 0.02, 0.04, 0.08, 0.15]
    >>> rate = [0.20, 0.52, 0.79, 1.08, 1.44, 1.61, 1.74, 1.79]
    >>> srate = [0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.06, 0.07]
    >>> r = drelk.fit(conc, rate, sx=sconc, sy=srate, model="Vmax*X/(Km+X)",
    ...               start={"Vmax": 2, "Km": 0.3})
    >>> r.status, round(r.params["Km"], 4), round(r.sd["Km"], 4)
    ('converged', 0.1545, 0.0035)
    >>> r2 = drelk.fit(conc, rate, sx=sconc, sy=srate, model="Vmax*X/(Km+X)",
    ...                start=[2, 0.3], max_general=50, trust_region=True)
    >>> r2.status
    'converged'

``print(r)`` shows the summary of ``drelk fit``, ``r.report()`` the full
report, ``r.predict(x, band="confidence")`` the curve and its standard
error at new x. The data may also be the columns of a table:
``drelk.fit(data=df, x="conc", y="rate", sx="sconc", sy="srate", ...)``
for a pandas DataFrame or any mapping of names to columns.

Each fit is the fit of ``drelk fit`` on the same data with the same
settings, digit for digit: the keywords are the command's flags with
``-`` written ``_`` (``method="classic"`` for ``--method classic``, the
dialogue's default method in place of the trust-region method,
``max_general=50`` for ``--max-general 50``). A request that cannot be
made or fitted (a bad model, a missing start, a weighting that does not
fit the data) raises ``ValueError``; an unknown keyword ``TypeError``; a
fit that fails is a result with its status, never an exception.
"""

import math
import numbers
import warnings

import numpy as np

try:
    from . import _drelk
except ImportError as e:  # the Python files without the compiled module beside them
    raise ImportError(
        "drelk: the compiled module drelk._drelk is missing or cannot be loaded (%s). Build it "
        "with 'cmake --build build --target drelk_python' (the module is then in "
        "build/python), or install the package with 'python3 -m pip install "
        "--no-build-isolation .'" % e) from e
from ._drelk import Result
from . import odr  # noqa: E402  (scipy.odr's interface: drelk.odr)

__all__ = ["fit", "fit_many", "Result", "flags", "odr"]
__version__ = _drelk.__version__

_SOLUTIONS = {"iterative": 2, "lines": 1, "both": 3}


def _number(v):
    """The shortest text that reads back as the same double."""
    if isinstance(v, bool):
        raise ValueError("a number was expected, not %r" % (v,))
    if isinstance(v, int):
        return str(v)
    return repr(float(v))


def flags(model="line", start=None, fix=(), weights=None, title=None, **options):
    """The ``drelk fit`` flags of a request, as a list of strings: the
    command line that makes the same fit (add the data file and --x, --y,
    --sx, --sy). A list start= gives the model's parameters in order, as
    fit() takes it."""
    if not isinstance(model, str):
        raise ValueError("flags: a model function has no command line; model= needs an "
                         "expression or a built-in model's name")
    args = ["--model", str(model)]
    if start is not None:
        if hasattr(start, "items"):
            items = list(start.items())
        else:
            values = list(start)
            names = _drelk.start_names(model)
            if len(values) != len(names):
                raise ValueError("start= holds %d values; the model takes %d (%s, in this order)"
                                 % (len(values), len(names), ", ".join(names)))
            items = list(zip(names, values))
        args += ["--start", ",".join("%s=%s" % (name, _number(v)) for name, v in items)]
    if isinstance(fix, str):
        fix = [fix]
    if fix:
        args += ["--fix", ",".join(str(n) for n in fix)]
    if weights is not None:
        args += ["--weights", str(weights)]
    if title is not None:
        args += ["--title", str(title)]
    for key, value in options.items():
        flag = "--" + key.replace("_", "-")
        if value is None or value is False:
            continue
        if value is True:
            args.append(flag)
        elif isinstance(value, (int, float)):
            args += [flag, _number(value)]
        else:
            args += [flag, str(value)]
    return args


# ---- The keywords, checked here so that every message names one.

def _is_number(v):
    if type(v) is float or type(v) is int:
        return True
    return isinstance(v, numbers.Real) and not isinstance(v, (bool, np.bool_))


def _switch(name, v):
    if v is False or v is True:
        return v
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    raise ValueError("%s= needs True or False, not %r" % (name, v))


def _whole(name, v, lo, hi):
    if v is None:
        return None
    if type(v) is int and lo <= v <= hi:
        return v
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral) or not lo <= v <= hi:
        raise ValueError("%s= needs a whole number from %d to %d, not %r" % (name, lo, hi, v))
    return int(v)


def _real(name, v, positive):
    if v is None:
        return None
    if not _is_number(v) or not math.isfinite(float(v)) or (
            float(v) <= 0 if positive else float(v) < 0):
        raise ValueError("%s= needs a finite %s number, not %r"
                         % (name, "positive" if positive else "non-negative", v))
    return float(v)


def _text(name, v):
    if v is None:
        return None
    if not isinstance(v, str):
        raise ValueError("%s= needs a string, not %r" % (name, v))
    return v


def _columns_of(data):
    try:
        return ", ".join(repr(k) for k in list(data.keys())[:20])
    except Exception:  # noqa: BLE001 - only for the message
        return "?"


def _column(name, v, data):
    """A column as a 1-D float64 array, and the name the summary gives it."""
    if type(v) is np.ndarray and v.dtype == np.float64 and v.ndim == 1:
        return v, name
    label = name
    if isinstance(v, str):
        if data is None:
            raise ValueError("%s=%r names a column: give the table as data=" % (name, v))
        try:
            col = data[v]
        except (KeyError, IndexError, TypeError):
            raise ValueError("%s=%r: data= has no column %r (its columns: %s)"
                             % (name, v, v, _columns_of(data))) from None
        label, v = v, col
    elif data is not None and isinstance(v, (list, tuple)) and v and all(
            isinstance(e, str) for e in v):
        raise ValueError("%s=%r: several columns (several x variables or responses) are not "
                         "taken by this model; give one column" % (name, v))
    elif isinstance(getattr(v, "name", None), str) and getattr(v, "name") and hasattr(v, "dtype"):
        label = v.name  # a pandas Series keeps its column's name
    try:
        a = np.asarray(v, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError("%s=: a sequence of numbers was expected" % name) from None
    if a.ndim != 1:
        raise ValueError("%s=: a one-dimensional sequence of numbers was expected, not one of "
                         "shape %s" % (name, a.shape))
    return np.ascontiguousarray(a), label


def _table(name, v, data):
    """x or y of a model function: a 1-D float64 array (one variable) or a
    list of m >= 2 of them (the rows of an (m, n) array, or several named
    columns of data=); the label the summary gives it."""
    if data is not None and isinstance(v, (list, tuple)) and len(v) > 1 and all(
            isinstance(e, str) for e in v):
        cols = [_column(name, c, data) for c in v]
        return [a for a, _ in cols], ", ".join(lab for _, lab in cols)
    if isinstance(v, str) or (hasattr(v, "dtype") and getattr(v, "ndim", 1) == 1) or (
            isinstance(v, (list, tuple)) and v and not hasattr(v[0], "__len__")):
        return _column(name, v, data)
    try:
        a = np.asarray(v, dtype=np.float64)
    except (TypeError, ValueError):
        raise ValueError("%s=: numbers were expected" % name) from None
    if a.ndim == 1:
        return np.ascontiguousarray(a), name
    if a.ndim != 2:
        raise ValueError("%s=: an array of shape (n,) or (m, n) was expected, not %s"
                         % (name, a.shape))
    if a.shape[0] == 1:
        return np.ascontiguousarray(a[0]), name
    return [np.ascontiguousarray(r) for r in a], name


def _bounds(bounds):
    if bounds is None:
        return []
    if not hasattr(bounds, "items"):
        raise ValueError("bounds= needs a dict of parameter names and (lower, upper), not %r"
                         % (bounds,))
    out = []
    for n, lh in bounds.items():
        try:
            lo, hi = lh
        except (TypeError, ValueError):
            raise ValueError("bounds=: %s needs (lower, upper), not %r" % (n, lh)) from None
        lo = -math.inf if lo is None else lo
        hi = math.inf if hi is None else hi
        if not (_is_number(lo) and _is_number(hi)) or math.isnan(lo) or math.isnan(hi):
            raise ValueError("bounds=: %s needs (lower, upper) numbers (None: no bound), not %r"
                             % (n, lh))
        if lo > hi:
            raise ValueError("bounds=: %s has lower %r above upper %r" % (n, lo, hi))
        out.append((str(n), float(lo), float(hi)))
    return out


def _custom(d, x, y, sx, sy, wx, wy, data, model, start, names):
    """The keywords of a model function: the parameters' names, the data
    as one variable or several."""
    if names is None:
        if start is None or not hasattr(start, "keys"):
            raise ValueError("names= is missing: a model function takes start= as a dict of "
                             "its parameters' names and values, or names= with start= a list")
        names = list(start.keys())
    elif isinstance(names, str) or not all(isinstance(n, str) for n in names):
        raise ValueError("names= needs a list of parameter names, not %r" % (names,))
    names = list(names)
    if len(set(names)) != len(names):
        raise ValueError("names= names a parameter twice: %r" % (names,))
    d["param_names"] = names
    d["model_name"] = getattr(model, "__name__", type(model).__name__)
    d["fjacb"] = d["fjacd"] = None
    labels = {}
    for key, v in (("x", x), ("y", y), ("sx", sx), ("sy", sy)):
        d[key] = d[key + "_columns"] = None
        if v is None:
            labels[key] = key
            continue
        a, labels[key] = _table(key, v, data)
        if isinstance(a, list):
            d[key + "_columns"] = a
        else:
            d[key] = a
    d["m"] = len(d["x_columns"]) if d["x_columns"] is not None else 1
    d["q"] = len(d["y_columns"]) if d["y_columns"] is not None else 1
    for key, ref in (("sx", "x"), ("sy", "y")):
        many = d[key + "_columns"] is not None
        if (d[key] is not None or many) and many != (d[ref + "_columns"] is not None):
            raise ValueError("%s= needs the shape of %s=" % (key, ref))
    for key, v in (("wx", wx), ("wy", wy)):
        d[key] = None if v is None else _column(key, v, data)[0]
        labels[key] = key if v is None else (v if isinstance(v, str) else key)
    d["names"] = [labels[k] for k in ("x", "y", "sx", "sy", "wx", "wy")]


def _start(start):
    if start is None:
        return None
    if hasattr(start, "items"):
        items = list(start.items())
    elif isinstance(start, (str, bytes)) or not hasattr(start, "__iter__"):
        raise ValueError("start= needs a dict of parameter names and values, or a list of "
                         "values in the model's order, not %r" % (start,))
    else:
        items = [(None, v) for v in start]
    out = []
    for n, v in items:
        if n is not None and not isinstance(n, str):
            raise ValueError("start=: the parameter names are strings, not %r" % (n,))
        if not _is_number(v) or not math.isfinite(float(v)):
            raise ValueError("start=: %s needs a finite number, not %r"
                             % (n if n is not None else "each value", v))
        out.append((n, float(v)))
    return out


def _keywords(x=None, y=None, sx=None, sy=None, *, wx=None, wy=None, data=None, model="line",
          start=None, fix=(), names=None, bounds=None, weights=None, title=None, ln_y=False,
          solution="iterative", max_deming=None, max_general=None, eps_deming=None,
          eps_general=None, g=None, fac=None, eps_derivative=None, eps_s=None, damping=False,
          no_deming=False, accurate=False, trust_region=False, method="trust-region", starts=1,
          seed=None, threads=1):
    if data is not None and not hasattr(data, "__getitem__"):
        raise ValueError("data= needs a table: a pandas DataFrame or a mapping of names to "
                         "columns, not %r" % (type(data).__name__,))
    if x is None:
        raise ValueError("x= is missing: the abscissae of the observations")
    if y is None:
        raise ValueError("y= is missing: the ordinates of the observations")
    d = {}
    if callable(model) and not isinstance(model, str):
        _custom(d, x, y, sx, sy, wx, wy, data, model, start, names)
    elif not isinstance(model, str):
        raise ValueError("model= needs an expression in X, a built-in model's name (line, "
                         "poly:K, exp:K, expdecay:K, rational:P/Q, power) or a Python function "
                         "f(x, b), not %r" % (model,))
    else:
        if names is not None:
            raise ValueError("names= names the parameters of a model function; an expression "
                             "names its own")
        labels = []
        for key, v in (("x", x), ("y", y), ("sx", sx), ("sy", sy), ("wx", wx), ("wy", wy)):
            if v is None:
                d[key] = None
                labels.append(key)
            else:
                d[key], label = _column(key, v, data)
                labels.append(label)
        d["names"] = labels
    d["model"] = model
    d["bounds"] = _bounds(bounds)
    d["start"] = _start(start)
    if isinstance(fix, str):
        fix = [fix]
    fix = list(fix) if fix is not None else []
    if not all(isinstance(n, str) for n in fix):
        raise ValueError("fix= needs parameter names, not %r" % (fix,))
    d["fix"] = fix
    d["weights"] = _text("weights", weights)
    d["title"] = _text("title", title)
    for key, v in (("ln_y", ln_y), ("damping", damping), ("no_deming", no_deming),
                   ("accurate", accurate), ("trust_region", trust_region)):
        d[key] = _switch(key, v)
    if method not in ("trust-region", "classic"):
        raise ValueError("method= is 'trust-region' (the default) or 'classic' (the dialogue's "
                         "default method, digit for digit), not %r" % (method,))
    d["classic"] = method == "classic"
    if solution not in _SOLUTIONS:
        raise ValueError("solution= is 'iterative', 'lines' or 'both', not %r" % (solution,))
    d["solution"] = _SOLUTIONS[solution]
    d["max_deming"] = _whole("max_deming", max_deming, 0, 100000)
    d["max_general"] = _whole("max_general", max_general, 0, 100000)
    d["eps_deming"] = _real("eps_deming", eps_deming, False)
    d["eps_general"] = _real("eps_general", eps_general, False)
    d["g"] = _real("g", g, True)
    d["fac"] = _real("fac", fac, True)
    d["eps_derivative"] = _real("eps_derivative", eps_derivative, False)
    d["eps_s"] = _real("eps_s", eps_s, False)
    d["starts"] = _whole("starts", starts, 1, 10000)
    d["seed"] = 0 if seed is None else _whole("seed", seed, 1, 4294967295)
    d["threads"] = _whole("threads", threads, 1, 1024)
    return d


def fit(x=None, y=None, sx=None, sy=None, *, wx=None, wy=None, data=None, model="line",
        start=None, fix=(), names=None, bounds=None, weights=None, title=None, ln_y=False,
        solution="iterative", max_deming=None, max_general=None, eps_deming=None,
        eps_general=None, g=None, fac=None, eps_derivative=None, eps_s=None, damping=False,
        no_deming=False, accurate=False, trust_region=False, method="trust-region", starts=1,
        seed=None, threads=1):
    """One fit; returns a Result.

    x, y: the observations; sx, sy their standard deviations, or wx, wy
    their weights (1/variance). Each a sequence, NumPy array (any float
    dtype) or pandas Series; or, with data= a DataFrame or any mapping of
    names to columns, the name of a column.

    model: an expression in X with named parameters ("Vmax*X/(Km+X)"), or
    line, poly:K, exp:K, expdecay:K, rational:P/Q, power (parameters
    A1..ANP), or a Python function f(x, b) vectorised over the
    observations: x a float64 array of shape (n,) (or (m, n) for m x
    variables), b of shape (p,), returning shape (n,) (or (q, n) for q
    responses). A function is called once per evaluation of all the
    observations, with the GIL taken only while it runs, and is fitted by
    the general engine (trust region, bounds); an exception it raises ends
    a fit that has no result for it and is raised again. start: a dict of
    name and value (a function's parameters are named by its keys, or by
    names=), or a list of values in the model's order (a built-in model
    without one starts as the dialogue does). fix: names held at their
    start. bounds: a dict of name and (lower, upper), None for no bound
    (the general engine). weights: without sx, sy (or wx, wy) the
    weighting: "none", "constant:SX,SY", "ratio:R",
    "general:UX,UY,PX,PY,XIX,XIY".

    The settings of ``drelk fit`` (same names, ``_`` for ``-``): ln_y,
    solution ("iterative", "lines", "both"), max_deming, max_general,
    eps_deming, eps_general, g, fac, eps_derivative, eps_s, damping,
    no_deming, accurate, trust_region, method ("trust-region", the
    default, or "classic", the dialogue's default method digit for digit;
    under weights="general:..." the classic method runs), starts, seed,
    threads (workers of this one fit), title.

    ValueError for a request that cannot be fitted (the message names the
    keyword); a fit that fails is a Result with its status."""
    return _drelk.fit(_keywords(x, y, sx, sy, wx=wx, wy=wy, data=data, model=model, start=start,
                            fix=fix, names=names, bounds=bounds, weights=weights, title=title, ln_y=ln_y,
                            solution=solution, max_deming=max_deming,
                            max_general=max_general, eps_deming=eps_deming,
                            eps_general=eps_general, g=g, fac=fac,
                            eps_derivative=eps_derivative, eps_s=eps_s, damping=damping,
                            no_deming=no_deming, accurate=accurate,
                            trust_region=trust_region, method=method, starts=starts,
                            seed=seed, threads=threads))


def fit_many(requests, threads=None, invalid="raise"):
    """Many fits on the library's workers, the GIL released: a list of
    requests, each a dict of the keywords of ``fit`` (x and y included),
    gives the list of results in the same order. threads: workers (None:
    every processor).

    A request that cannot be made raises ValueError naming its index
    ("requests[3]: ...") before any fit runs; one the fit finds invalid
    (a model muparser cannot read, too few observations) raises the same
    after the run with invalid="raise" (the default), or is returned in
    place as a Result of status 'invalid' with invalid="return".
    Ctrl-C (SIGINT) stops the run after the fits in progress and raises
    KeyboardInterrupt."""
    if invalid not in ("raise", "return"):
        raise ValueError("invalid= is 'raise' or 'return', not %r" % (invalid,))
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, numbers.Integral)
                                or threads < 1):
        raise ValueError("threads= needs a whole number of at least 1 (or None), not %r"
                         % (threads,))
    keyword_sets = []
    for k, request in enumerate(requests):
        if not hasattr(request, "keys"):
            raise ValueError("requests[%d]: a dict of the keywords of fit() was expected" % k)
        try:
            keyword_sets.append(_keywords(**request))
        except TypeError as e:
            bad = [key for key in request if key not in _KEYWORDS]
            raise TypeError("requests[%d]: unknown keyword %s" % (k, ", ".join(map(repr, bad)))
                            if bad else "requests[%d]: %s" % (k, e)) from None
        except ValueError as e:
            raise ValueError("requests[%d]: %s" % (k, e)) from None
    results, started, wanted = _drelk.fit_many(keyword_sets, 0 if threads is None else int(threads),
                                               invalid == "raise")
    if started < wanted:
        warnings.warn("fit_many: %d of %d threads could be started; the fits ran on %s"
                      % (started, wanted, "%d" % started if started else "the calling thread"),
                      RuntimeWarning, stacklevel=2)
    return results


_KEYWORDS = set(_keywords.__code__.co_varnames[:_keywords.__code__.co_argcount
                                            + _keywords.__code__.co_kwonlyargcount])

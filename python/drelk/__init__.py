"""drelk: curve fits with uncertainty in both x and y, from Python.

    import drelk
    r = drelk.fit(x, y, sx=sx, sy=sy, model="Vmax*X/(Km+X)", start={"Vmax": 2, "Km": 1})
    r.status, r.params["Km"], r.sd["Km"], r.cov, r.s, r.warnings, r.x_adjusted

Each fit is the fit of ``drelk fit`` on the same data with the same flags,
digit for digit: the keyword arguments are the command's flags, with ``-``
written ``_`` (``method="classic"`` for ``--method classic``, the
dialogue's default method in place of the trust-region method, ``maxg=50``
for ``--maxg 50``). A request that cannot be fitted raises ``ValueError``;
a fit that fails is a result with its status, never an exception.
"""

from . import _drelk
from ._drelk import Result

__all__ = ["fit", "fit_many", "Result", "flags"]
__version__ = _drelk.__version__


def _number(v):
    """The shortest text that reads back as the same double."""
    if isinstance(v, bool):
        raise ValueError("a number was expected, not %r" % (v,))
    if isinstance(v, int):
        return str(v)
    return repr(float(v))


def flags(model="line", start=None, fix=(), weights=None, title=None, **options):
    """The ``drelk fit`` flags of a request, as a list of strings."""
    args = ["--model", str(model)]
    if start is not None:
        if hasattr(start, "items"):
            items = list(start.items())
        else:
            items = [("A%d" % (k + 1), v) for k, v in enumerate(start)]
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


def _split(request):
    request = dict(request)
    data = {k: request.pop(k, None) for k in ("x", "y", "sx", "sy", "wx", "wy")}
    if data["x"] is None or data["y"] is None:
        raise ValueError("a request needs x and y")
    return data, flags(**request)


def fit(x, y, sx=None, sy=None, *, wx=None, wy=None, **request):
    """One fit. x, y (and sx, sy, or weights wx, wy): sequences or NumPy
    arrays of any float dtype, copied once. The other keywords: model,
    start (a dict of name and value, or a list for A1..ANP), fix (names),
    weights ("data", "none", "constant:SX,SY", "ratio:R", "general:..."),
    and the flags of ``drelk fit``."""
    return _drelk.fit(x, y, sx, sy, wx, wy, flags(**request))


def fit_many(requests, threads=None):
    """Many fits on the library's workers, the GIL released: a list of
    requests, each a dict of the arguments of ``fit`` (x and y included),
    gives the list of results in the same order. threads: workers (None:
    every processor)."""
    prepared = [_split(r) for r in requests]
    return _drelk.fit_many(prepared, 0 if threads is None else int(threads))

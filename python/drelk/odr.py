"""scipy.odr's interface on drelk's general engine.

    from drelk.odr import Data, RealData, Model, ODR, odr, ...

replaces ``from scipy.odr import ...``: the same classes, arguments,
shapes and broadcasting, the same meaning of every Output field, fitted by
drelk's general engine (a trust-region method on S minimised over the
adjusted points, variable projection) instead of ODRPACK. ``cov_beta`` is
unscaled and ``sd_beta`` scaled by ``res_var``, as in scipy.odr, from the
Gauss-Newton covariance of the whole problem at the solution (ODRPACK's
estimator), so that ported numbers agree.

What differs, on purpose:

* ODRPACK's tolerances and work settings (``sstol``, ``partol``, ``maxit``,
  ``taufac``, ``stpb``, ``stpd``, ``sclb``, ``scld``, ``work``, ``iwork``,
  ``ndigit``) are accepted and not used: the engine converges to the
  precision of the arithmetic with its own tests. ``iprint``, ``errfile``
  and ``rptfile`` write nothing (drelk prints nothing; ``print(output)`` or
  ``output.pprint()`` shows the results).
* A ``delta0`` (or ``work`` with ``del_init=1``), ``fix``/``ifixx``,
  ``ifixb`` or weight array of a shape that fits no broadcasting rule is
  refused with ValueError (scipy.odr ignores some silently).
* The fit does not depend on NumPy's error state: it runs the same under
  ``np.seterr(all='raise')``, where scipy.odr fails.
* An exception raised by ``fcn`` (OdrStop included) ends the fit and is
  raised again by ``run()``.
* ``inv_condnum`` is the inverse condition number of the parameters' scaled
  information matrix; ``rel_error`` is the precision of double arithmetic
  (drelk does not estimate the error of ``fcn``'s values). Output has no
  ``work`` and ``work_ind`` (ODRPACK's work arrays); ``output.drelk`` is the
  drelk.Result of the fit.
* The general engine calls ``fcn`` once per observation and trial point,
  so a large data set costs many Python calls.
"""

import math
import numbers
import warnings

import numpy as np

from . import _drelk

__all__ = ["Data", "RealData", "Model", "ODR", "Output", "odr", "OdrWarning", "OdrError",
           "OdrStop", "polynomial", "exponential", "multilinear", "unilinear", "quadratic"]


class OdrWarning(UserWarning):
    """A warning of questionable results (e.g. a problem not of full rank at
    the solution)."""


class OdrError(Exception):
    """A request that cannot be fitted."""


class OdrStop(Exception):
    """Raised by fcn to stop the fit (run() raises it again)."""


def _conv(obj, dtype=None):
    """An array of the argument (scalars as 0-d arrays), None kept."""
    if obj is None:
        return obj
    if dtype is None:
        obj = np.asarray(obj)
    else:
        obj = np.asarray(obj, dtype)
    if obj.shape == ():
        return obj.dtype.type(obj)
    return obj


class Data:
    """The data to fit: x, y and the weights of their errors, as scipy.odr.Data.

    x: (n,) or (m, n). y: (n,) or (q, n); an integer q for an implicit
    model. we (weights of y) and wd (weights of x): a scalar (wd = 0: the
    identity), a rank-1 array of length q (m) (the diagonal for every
    observation) or of length n (one variable), a (q, q) matrix for every
    observation, a (q, n) array (the diagonal of each observation) or a
    (q, q, n) array (each observation's matrix). fix: as ODR's ifixx (0: that
    x is exact). meta: free-form metadata."""

    def __init__(self, x, y=None, we=None, wd=None, fix=None, meta=None):
        self.x = _conv(x)
        if not isinstance(self.x, np.ndarray):
            raise ValueError("Expected an 'ndarray' of data for 'x', but instead got data of "
                             "type '%s'" % type(self.x).__name__)
        self.y = _conv(y)
        self.we = _conv(we)
        self.wd = _conv(wd)
        self.fix = _conv(fix)
        self.meta = {} if meta is None else meta

    def set_meta(self, **kwds):
        """Updates the metadata dictionary."""
        self.meta.update(kwds)

    def __getattr__(self, attr):
        if attr != "meta" and attr in self.__dict__.get("meta", {}):
            return self.meta[attr]
        raise AttributeError("'%s' not in metadata" % attr)


class RealData(Data):
    """The data with their standard deviations (sx, sy) or covariance
    matrices (covx, covy), as scipy.odr.RealData: sx, sy take the forms of
    wd, we (standard deviations in place of weights); covx, covy a (m, m)
    matrix for every observation or (m, m, n) arrays (for one variable, a
    scalar or an (n,) array of variances). The weights are 1/sx**2 and the
    inverses of the covariances."""

    def __init__(self, x, y=None, sx=None, sy=None, covx=None, covy=None, fix=None, meta=None):
        if sx is not None and covx is not None:
            raise ValueError("cannot set both sx and covx")
        if sy is not None and covy is not None:
            raise ValueError("cannot set both sy and covy")
        self._ga_flags = {"wd": "sx" if sx is not None else "covx",
                          "we": "sy" if sy is not None else "covy"}
        self.x = _conv(x)
        if not isinstance(self.x, np.ndarray):
            raise ValueError("Expected an 'ndarray' of data for 'x', but instead got data of "
                             "type '%s'" % type(self.x).__name__)
        self.y = _conv(y)
        self.sx = _conv(sx)
        self.sy = _conv(sy)
        self.covx = _conv(covx)
        self.covy = _conv(covy)
        self.fix = _conv(fix)
        self.meta = {} if meta is None else meta

    @staticmethod
    def _sd2wt(sd):
        return 1.0 / np.power(sd, 2)

    @staticmethod
    def _cov2wt(cov):
        cov = np.asarray(cov, float)
        if cov.ndim == 2:
            return np.linalg.inv(cov)
        if cov.ndim == 3:
            return np.moveaxis(np.linalg.inv(np.moveaxis(cov, -1, 0)), 0, -1)
        return 1.0 / cov

    def __getattr__(self, attr):
        if attr in ("wd", "we"):
            flags = self.__dict__["_ga_flags"]
            func, arg = {("wd", "sx"): (self._sd2wt, self.__dict__["sx"]),
                         ("wd", "covx"): (self._cov2wt, self.__dict__["covx"]),
                         ("we", "sy"): (self._sd2wt, self.__dict__["sy"]),
                         ("we", "covy"): (self._cov2wt, self.__dict__["covy"])}[(attr, flags[attr])]
            return None if arg is None else func(arg)
        return Data.__getattr__(self, attr)


class Model:
    """The model, as scipy.odr.Model: fcn(beta, x) -> y (shapes as the data's);
    fjacb(beta, x) -> dy/dbeta of shape (p, n) for q = 1, (q, p, n) else;
    fjacd(beta, x) -> dy/dx of shape (n,) for m = q = 1, (m, n) for q = 1,
    (q, n) for m = 1, (q, m, n) else; extra_args: a tuple passed after
    (beta, x); estimate(data) -> beta0; implicit: fcn(beta, x) = 0 with no
    y data (x holds every variable; the data's y is the number of
    equations); meta: free-form metadata. fcn is called with the arrays of
    a block of observations."""

    def __init__(self, fcn, fjacb=None, fjacd=None, extra_args=None, estimate=None,
                 implicit=0, meta=None):
        self.fcn = fcn
        self.fjacb = fjacb
        self.fjacd = fjacd
        self.extra_args = tuple(extra_args) if extra_args is not None else None
        self.estimate = estimate
        self.implicit = implicit
        self.meta = meta if meta is not None else {}

    def set_meta(self, **kwds):
        """Updates the metadata dictionary."""
        self.meta.update(kwds)

    def __getattr__(self, attr):
        if attr != "meta" and attr in self.__dict__.get("meta", {}):
            return self.meta[attr]
        raise AttributeError("'%s' not in metadata" % attr)


_STOP_REASONS = ("Blank", "Sum of squares convergence", "Parameter convergence",
                 "Both sum of squares and parameter convergence", "Iteration limit reached")


def _report_error(info):
    """The reasons of an info code in words, as scipy.odr gives them."""
    stopreason = _STOP_REASONS[info % 5]
    if info < 5:
        return [stopreason]
    digits = (info // 10000 % 10, info // 1000 % 10, info // 100 % 10, info // 10 % 10)
    problems = []
    if digits[0] == 0:
        if digits[1] != 0:
            problems.append("Derivatives possibly not correct")
        if digits[2] != 0:
            problems.append("Error occurred in callback")
        if digits[3] != 0:
            problems.append("Problem is not full rank at solution")
        problems.append(stopreason)
    return problems


class Output:
    """The results of ODR.run(), with scipy.odr's fields and meanings:

    beta: the parameters (p,). sd_beta: their standard deviations,
    sqrt(diag(cov_beta) * res_var). cov_beta: their covariance, *not*
    scaled by res_var (the inverse of J'WJ at the solution). delta: the
    estimated errors of x (x's shape); eps: of y (y's shape; for an
    implicit model fcn at xplus). xplus = x + delta; y = fcn(beta, xplus).
    res_var: the residual variance sum_square / (n - free parameters), n
    the number of observations (whatever the number of responses, as
    ODRPACK counts). sum_square: the weighted sum of squares S;
    sum_square_delta, sum_square_eps its x and y parts. inv_condnum,
    rel_error: see the module's notes. info: 1 sum-of-squares convergence,
    2 parameter convergence, 3 both, 4 iteration limit, tens digit 1: not
    of full rank at the solution, thousands digit 1: the derivatives given
    disagree with differences. stopreason: info in words (and the engine's
    own end, after them). drelk: the drelk.Result of the fit."""

    def __init__(self, fields):
        self.__dict__.update(fields)

    def pprint(self):
        """Prints the important results, as scipy.odr's Output.pprint."""
        print("Beta:", self.beta)
        print("Beta Std Error:", self.sd_beta)
        print("Beta Covariance:", self.cov_beta)
        if hasattr(self, "info"):
            print("Residual Variance:", self.res_var)
            print("Inverse Condition #:", self.inv_condnum)
            print("Reason(s) for Halting:")
            for r in self.stopreason:
                print("  %s" % r)


def _weights(w, d, n, name):
    """A weight argument as (n, d, d) matrices, and whether every one is
    diagonal. None gives the identity; the scalar 0 the identity too."""
    if w is None:
        return np.broadcast_to(np.eye(d), (n, d, d)), True
    w = np.asarray(w, dtype=float)
    if w.ndim == 0:
        v = 1.0 if w == 0 else float(w)
        return np.broadcast_to(np.eye(d) * v, (n, d, d)), True
    if w.ndim == 1:
        if w.shape[0] == d and (d > 1 or n == 1):
            return np.broadcast_to(np.diag(w), (n, d, d)), True
        if d == 1 and w.shape[0] == n:
            return w.reshape(n, 1, 1), True
    elif w.ndim == 2:
        if w.shape == (d, d):
            return np.broadcast_to(w, (n, d, d)), bool(np.all(w == np.diag(np.diag(w))))
        if w.shape == (d, n):
            out = np.zeros((n, d, d))
            idx = np.arange(d)
            out[:, idx, idx] = w.T
            return out, True
    elif w.ndim == 3 and w.shape == (d, d, n):
        m = np.moveaxis(w, -1, 0)
        off = m - np.einsum("nij,ij->nij", m, np.eye(d))
        return m, bool(np.all(off == 0))
    raise ValueError("%s: an array of shape %s fits no form of the weights (a scalar, (%d,), "
                     "(n,) for one variable, (%d, %d), (%d, n) or (%d, %d, n) with n = %d)"
                     % (name, w.shape, d, d, d, d, d, d, n))


def _per_observation(a, d, n, name):
    """An array of x's shape (or (d,) for every observation) as (n, d)."""
    a = np.asarray(a)
    if a.shape == ((n,) if d == 1 else (d, n)):
        return a.reshape(d, n).T
    if a.shape == (d,) and d != n:
        return np.broadcast_to(a, (n, d))
    if d == 1 and a.shape == (1, n):
        return a.reshape(n, 1)
    raise ValueError("%s: an array of shape %s; x has shape %s%s"
                     % (name, a.shape, (n,) if d == 1 else (d, n),
                        " (or (%d,) for every observation)" % d if d > 1 else ""))


class ODR:
    """The ODR fit of data to a model, as scipy.odr.ODR: data (Data or
    RealData), model (Model), beta0 (or the model's estimate), delta0
    (initial errors of x, x's shape), ifixb (0: that parameter is fixed),
    ifixx (0: that x is exact; x's shape, or (m,) for every observation),
    job (the five digits of set_job), and ODRPACK's settings iprint,
    errfile, rptfile, ndigit, taufac, sstol, partol, maxit, stpb, stpd,
    sclb, scld, work, iwork, overwrite (accepted, not used: see the
    module's notes). run() fits; restart() fits again from the last beta."""

    def __init__(self, data, model, beta0=None, delta0=None, ifixb=None, ifixx=None, job=None,
                 iprint=None, errfile=None, rptfile=None, ndigit=None, taufac=None, sstol=None,
                 partol=None, maxit=None, stpb=None, stpd=None, sclb=None, scld=None, work=None,
                 iwork=None, overwrite=False):
        self.data = data
        self.model = model
        if beta0 is None:
            if model.estimate is None:
                raise ValueError("must specify beta0 or provide an estimater with the model")
            self.beta0 = _conv(model.estimate(data))
        else:
            self.beta0 = _conv(beta0)
        self.beta0 = np.atleast_1d(np.asarray(self.beta0, dtype=float))
        self.delta0 = _conv(delta0)
        self.ifixx = _conv(ifixx) if ifixx is not None else _conv(getattr(data, "fix", None)
                                                                  if "fix" in data.__dict__ else None)
        self.ifixb = _conv(ifixb)
        self.job = job
        self.iprint = iprint
        self.errfile = errfile
        self.rptfile = rptfile
        self.ndigit = ndigit
        self.taufac = taufac
        self.sstol = sstol
        self.partol = partol
        self.maxit = maxit
        self.stpb = stpb
        self.stpd = stpd
        self.sclb = sclb
        self.scld = scld
        self.work = work
        self.iwork = iwork
        self.overwrite = overwrite
        self.output = None
        if self.job is None:
            self.job = 1 if model.implicit else 0

    def set_job(self, fit_type=None, deriv=None, var_calc=None, del_init=None, restart=None):
        """Sets the job digits: fit_type 0 explicit ODR, 1 implicit ODR, 2
        ordinary least squares (x exact); deriv 0, 1 differences, 2 the
        model's jacobians checked against differences, 3 unchecked; var_calc
        0, 1 the covariance at the solution, 2 none; del_init 1: delta0
        (or work) holds the initial errors of x; restart 1: a restart."""
        digits = [self.job // 10000 % 10, self.job // 1000 % 10, self.job // 100 % 10,
                  self.job // 10 % 10, self.job % 10]
        for k, (v, hi) in enumerate(((restart, 1), (del_init, 1), (var_calc, 2), (deriv, 3),
                                     (fit_type, 2))):
            if v is not None:
                if not isinstance(v, numbers.Integral) or not 0 <= v <= hi:
                    raise ValueError("set_job: a value from 0 to %d was expected, not %r" % (hi, v))
                digits[k] = int(v)
        self.job = (digits[0] * 10000 + digits[1] * 1000 + digits[2] * 100 + digits[3] * 10
                    + digits[4])

    def set_iprint(self, init=None, so_init=None, iter=None, so_iter=None, iter_step=None,
                   final=None, so_final=None):
        """Accepted for scipy.odr's code: drelk writes no report (see the
        module's notes)."""
        self.iprint = (init, so_init, iter, so_iter, iter_step, final, so_final)

    def _job(self):
        j = int(self.job)
        return dict(fit_type=j % 10, deriv=j // 10 % 10, var_calc=j // 100 % 10,
                    del_init=j // 1000 % 10, restart=j // 10000 % 10)

    def run(self):
        """Fits; returns an Output (also kept as self.output)."""
        self.output = self._fit(self.beta0)
        return self.output

    def restart(self, iter=None):
        """Fits again from the last beta (the first fit when there is none);
        iter is accepted and not used."""
        if self.output is None:
            return self.run()
        self.output = self._fit(np.asarray(self.output.beta, dtype=float))
        return self.output

    # ---- the engine's request

    def _fit(self, beta0):
        job = self._job()
        data, model = self.data, self.model
        implicit = bool(model.implicit) or job["fit_type"] == 1
        ols = job["fit_type"] == 2
        if implicit and ols:
            raise OdrError("an implicit model cannot be fitted by ordinary least squares")
        x = np.asarray(data.x, dtype=float)
        if x.ndim not in (1, 2):
            raise ValueError("x: an array of shape (n,) or (m, n), not %s" % (x.shape,))
        n = x.shape[-1]
        m = 1 if x.ndim == 1 else x.shape[0]
        p = beta0.shape[0]
        extra = model.extra_args or ()
        fcn = model.fcn
        if implicit:
            q = int(data.y) if data.y is not None and np.ndim(data.y) == 0 else 1
            if q >= m:
                raise OdrError("an implicit model of %d equations needs more than %d rows of x"
                               % (q, q))
            y = None
        else:
            if data.y is None or np.ndim(data.y) == 0:
                raise OdrError("an explicit model needs the y data (an integer y states an "
                               "implicit model)")
            y = np.asarray(data.y, dtype=float)
            if y.ndim not in (1, 2) or y.shape[-1] != n:
                raise ValueError("y: an array of shape (n,) or (q, n) with n = %d, not %s"
                                 % (n, y.shape))
            q = 1 if y.ndim == 1 else y.shape[0]
        xshape = x.shape

        def f(u, b):
            # The engine's x (and for an implicit model x then y) as x's shape.
            return fcn(b, u.reshape(xshape[:-1] + (u.shape[-1],)) if m == 1 else u, *extra)

        fjacb = fjacd = None
        use_jac = job["deriv"] >= 2 and model.fjacb is not None and (
            model.fjacd is not None or ols)
        if use_jac and model.fjacd is not None:
            fjacb = _jacobian_b(model.fjacb, extra, m, q, p)
            fjacd = _jacobian_x(model.fjacd, extra, m, q)
        # Weights per observation: x (m x m) and y (q x q).
        wd, wd_diag = _weights(data.wd, m, n, "wd")
        if implicit:
            we, we_diag = None, True
        else:
            we, we_diag = _weights(data.we, q, n, "we")
        keywords = _base_keywords(p)
        keywords["model_name"] = getattr(fcn, "__name__", "fcn")
        keywords["implicit"] = implicit
        keywords["start"] = [(None, float(v)) for v in beta0]
        keywords["fjacb"], keywords["fjacd"] = fjacb, fjacd
        # Exact x: ifixx (0 exact), or every x for ordinary least squares.
        fixed = np.zeros((n, m), dtype=bool)
        if ols:
            fixed[:] = True
        elif self.ifixx is not None:
            fixed = _per_observation(self.ifixx, m, n, "ifixx") == 0
        if self.ifixb is not None:
            ifixb = np.atleast_1d(np.asarray(self.ifixb))
            if ifixb.shape != (p,):
                raise ValueError("ifixb: %d values (one per parameter) were expected, not %s"
                                 % (p, ifixb.shape))
            keywords["fix"] = [keywords["param_names"][k] for k in range(p) if ifixb[k] == 0]
        delta0 = self.delta0
        if delta0 is None and job["del_init"] == 1 and self.work is not None:
            delta0 = np.asarray(self.work, dtype=float)[:n * m].reshape(xshape)
        if delta0 is not None:
            d0 = _per_observation(np.asarray(delta0, dtype=float), m, n, "delta0")
        else:
            d0 = None
        if implicit:
            # The engine's x: the first m - q rows of x; its y: the last q.
            me = m - q
            xr = x.reshape(m, n)
            if not wd_diag and np.any(wd[:, :me, me:] != 0):
                raise OdrError("an implicit model with weights that couple the last %d rows "
                               "of x to the others is not taken" % q)
            self._columns(keywords, "x", [xr[k] for k in range(me)], wd[:, :me, :me], wd_diag,
                          fixed[:, :me])
            self._columns(keywords, "y", [xr[k] for k in range(me, m)], wd[:, me:, me:], wd_diag,
                          None)
            if fixed[:, me:].any():
                raise OdrError("an implicit model: the last %d rows of x cannot be exact" % q)
            keywords["m"], keywords["q"] = me, q
            if d0 is not None:
                if np.any(d0[:, me:] != 0):
                    raise OdrError("delta0 of an implicit model: the last %d rows start at 0" % q)
                d0 = d0[:, :me]
        else:
            # An observation whose y weight is zero takes no part in the
            # fit (its delta is 0): it is left out of the engine's problem.
            keep = np.array([np.any(we[i] != 0) for i in range(n)])
            if not keep.all():
                if not keep.any():
                    raise OdrError("we: every observation has zero weights")
                we, wd, fixed = we[keep], wd[keep], fixed[keep]
                if not we_diag:
                    we_diag = all(np.all(w == np.diag(np.diag(w))) for w in we)
                if d0 is not None:
                    d0 = d0[keep]
            xs = x[..., keep]
            ys = y[..., keep]
            self._columns(keywords, "x", [xs] if m == 1 else [xs[k] for k in range(m)], wd, wd_diag,
                          fixed)
            self._columns(keywords, "y", [ys] if q == 1 else [ys[k] for k in range(q)], we, we_diag,
                          None)
            keywords["m"], keywords["q"] = m, q
            self._kept = keep
        if d0 is not None and np.any(d0 != 0):
            keywords["delta0"] = np.ascontiguousarray(d0, dtype=float).ravel()
        keywords["model"] = f
        checked = job["deriv"] == 2 and use_jac and not _jacobians_agree(
            model, beta0, x, extra, m, q, implicit)
        if implicit:
            self._kept = np.ones(n, dtype=bool)
        r = _drelk.fit(keywords)
        return self._output(r, x, y, m, q, n, p, implicit, f, checked, self._kept)

    @staticmethod
    def _columns(keywords, axis, cols, w, diag, fixed):
        """The data of one axis and their weights in the engine's fields."""
        d = len(cols)
        if d == 1:
            keywords[axis] = np.ascontiguousarray(cols[0], dtype=float)
            keywords[axis + "_columns"] = None
        else:
            keywords[axis] = None
            keywords[axis + "_columns"] = [np.ascontiguousarray(c, dtype=float) for c in cols]
        if fixed is not None and fixed.any():
            keywords["fixed_x"] = [bool(v) for v in fixed.ravel()]
        if diag:
            wdiag = np.einsum("nii->ni", w)
            if d == 1:
                # Weights as they are (0: no weight on that component).
                keywords["w" + axis] = np.ascontiguousarray(wdiag[:, 0])
            else:
                if np.any(wdiag <= 0):
                    raise OdrError("w%s: a zero weight of one of several variables is not "
                                   "taken; give a small one" % ("d" if axis == "x" else "e"))
                keywords["s" + axis + "_columns"] = [np.ascontiguousarray(1.0 / np.sqrt(wdiag[:, k]))
                                                 for k in range(d)]
        else:
            try:
                cov = np.linalg.inv(w)
            except np.linalg.LinAlgError:
                raise OdrError("w%s: a weight matrix is singular" % ("d" if axis == "x" else "e")) \
                    from None
            keywords["cov_" + axis] = [np.ascontiguousarray(c.ravel()) for c in cov]

    def _output(self, r, x, y, m, q, n, p, implicit, f, checked, keep):
        info, reasons = _info(r)
        if checked:
            info += 1000
        beta = np.array([r.params[k] for k in r.names]) if r.params else np.full(p, np.nan)
        free = p - len(r.fixed)
        nw = int(keep.sum())  # observations with a weight
        res_var = r.s / (nw - free) if nw > free else 0.0
        if r.cov_unscaled is not None:
            cov = np.array(r.cov_unscaled)
            sd = np.sqrt(np.abs(np.diag(cov)) * res_var)
        else:
            cov = np.full((p, p), np.nan)
            sd = np.full(p, np.nan)
        if keep.all():
            xplus, delta, eps, yfit = _adjusted(r, x, y, m, q, n, implicit, f, beta)
        else:
            nk = int(keep.sum())
            xk, yk = x[..., keep], y[..., keep]
            xp_k, d_k, e_k, y_k = _adjusted(r, xk, yk, m, q, nk, implicit, f, beta)
            delta = np.zeros(x.shape)
            delta[..., keep] = d_k
            xplus = x + delta
            yfit = np.asarray(f(xplus.reshape(m, n) if m > 1 else xplus, beta), dtype=float)
            yfit = yfit.reshape(y.shape)
            eps = yfit - y
        fields = dict(beta=beta, sd_beta=sd, cov_beta=cov, delta=delta, eps=eps, xplus=xplus,
                      y=yfit, res_var=res_var, sum_square=r.s, sum_square_delta=r.s_x,
                      sum_square_eps=r.s_y, inv_condnum=_inv_condnum(cov, beta),
                      rel_error=float(np.finfo(float).eps), info=info,
                      stopreason=_report_error(info) + reasons, drelk=r)
        if info // 10 % 10:
            warnings.warn("the problem is not of full rank at the solution", OdrWarning,
                          stacklevel=3)
        return Output(fields)


def _base_keywords(p):
    names = ["b%d" % k for k in range(p)]
    return dict(x=None, y=None, sx=None, sy=None, wx=None, wy=None,
                names=["x", "y", "sx", "sy", "wx", "wy"], param_names=names, m=1, q=1,
                x_columns=None, y_columns=None, sx_columns=None, sy_columns=None, cov_x=None,
                cov_y=None, delta0=None, fixed_x=None, implicit=False, start=None, fix=[],
                weights=None, title=None, ln_y=False, damping=False, no_deming=False,
                accurate=False, trust_region=False, classic=False, solution=2, max_deming=None,
                max_general=None, eps_deming=None, eps_general=None, g=None, fac=None,
                eps_derivative=None, eps_s=None, starts=1, seed=0, threads=1, bounds=[])


def _jacobian_b(fjacb, extra, m, q, p):
    def jb(u, b):
        a = np.asarray(fjacb(b, u if m > 1 else u, *extra), dtype=float)
        if q > 1:
            return np.ascontiguousarray(np.swapaxes(a, 0, 1))  # (q, p, n) -> (p, q, n)
        return a.reshape(p, -1)
    return jb


def _jacobian_x(fjacd, extra, m, q):
    def jd(u, b):
        a = np.asarray(fjacd(b, u, *extra), dtype=float)
        if q > 1:
            a = a.reshape(q, m, -1)
            return np.ascontiguousarray(np.swapaxes(a, 0, 1))  # (q, m, n) -> (m, q, n)
        return a.reshape(-1) if m == 1 else a.reshape(m, -1)
    return jd


def _jacobians_agree(model, beta, x, extra, m, q, implicit):
    """deriv = 2: the model's jacobians against central differences at beta0."""
    fcn = model.fcn
    jb = np.asarray(model.fjacb(beta, x, *extra), dtype=float)
    num = []
    for k in range(beta.shape[0]):
        h = 1e-6 * max(abs(beta[k]), 1e-3)
        bp, bm = beta.copy(), beta.copy()
        bp[k] += h
        bm[k] -= h
        num.append((np.asarray(fcn(bp, x, *extra)) - np.asarray(fcn(bm, x, *extra))) / (2 * h))
    num = np.array(num)
    if q > 1:
        num = np.swapaxes(num, 0, 1)
    num = num.reshape(jb.shape)
    scale = np.maximum(np.abs(num), np.abs(jb)).max() or 1.0
    return bool(np.all(np.abs(num - jb) <= 1e-4 * scale))


def _adjusted(r, x, y, m, q, n, implicit, f, beta):
    """xplus, delta, eps and y at the solution in the data's shapes."""
    ax = np.asarray(r.x_adjusted, dtype=float) if len(r.x_adjusted) else None
    if not implicit and m == 1 and q == 1 and ax is not None:
        xplus = ax
        yfit = np.asarray(r.y_calc, dtype=float)
        return xplus, xplus - x, yfit - y, yfit
    raw = _engine_fields(r)
    if raw is None:
        nan = np.full(x.shape, np.nan)
        return nan, nan, None, None
    dx, dy = raw
    if implicit:
        me = m - q
        delta = np.vstack([dx.reshape(n, me).T, dy.reshape(n, q).T]) if me > 0 else dy.reshape(n, q).T
        delta = delta.reshape(x.shape)
        xplus = x + delta
        eps = np.asarray(f(xplus, beta), dtype=float)
        return xplus, delta, eps, eps
    delta = dx.reshape(n, m).T.reshape(x.shape)
    eps = dy.reshape(n, q).T.reshape(y.shape)
    return x + delta, delta, eps, y + eps


def _engine_fields(r):
    """The engine's delta and epsilon (observation by observation)."""
    if not len(r.delta):
        return None
    return np.asarray(r.delta, dtype=float), np.asarray(r.epsilon, dtype=float)


def _info(r):
    """ODRPACK's info code of the engine's end, and the end in words."""
    end = r.end_reason or r.status
    words = ["drelk: " + end]
    if r.status == "converged":
        if "scaled step" in end:
            return 2, words
        return 1, words
    if r.status == "not_converged":
        return 4, words
    if r.status == "singular":
        return 10 + 1, words
    raise OdrError("the fit failed: %s (%s)" % (r.status, r.message))


def _inv_condnum(cov, beta):
    """The inverse condition number of the scaled information matrix
    D (J'WJ) D, D = diag(|beta|) (1 where beta is 0), free parameters alone."""
    if not np.all(np.isfinite(cov)):
        return float("nan")
    free = np.diag(cov) != 0
    if not free.any():
        return float("nan")
    c = cov[np.ix_(free, free)]
    dsc = np.where(beta[free] != 0, np.abs(beta[free]), 1.0)
    try:
        info = np.linalg.inv(c)
    except np.linalg.LinAlgError:
        return 0.0
    ev = np.linalg.eigvalsh(dsc[:, None] * info * dsc[None, :])
    if ev[-1] <= 0:
        return 0.0
    return float(math.sqrt(max(ev[0], 0.0) / ev[-1]))


def odr(fcn, beta0, y, x, we=None, wd=None, fjacb=None, fjacd=None, extra_args=None,
        ifixx=None, ifixb=None, job=0, iprint=0, errfile=None, rptfile=None, ndigit=0,
        taufac=0.0, sstol=-1.0, partol=-1.0, maxit=-1, stpb=None, stpd=None, sclb=None,
        scld=None, work=None, iwork=None, full_output=0):
    """scipy.odr.odr: the low-level call. Returns (beta, sd_beta, cov_beta)
    or, with full_output, (beta, sd_beta, cov_beta, fields) with the other
    fields of Output in a dict."""
    model = Model(fcn, fjacb=fjacb, fjacd=fjacd, extra_args=extra_args,
                  implicit=int(job) % 10 == 1)
    fit = ODR(Data(x, y, we=we, wd=wd), model, beta0=beta0, ifixx=ifixx, ifixb=ifixb, job=job,
              work=work)
    out = fit.run()
    if not full_output:
        return out.beta, out.sd_beta, out.cov_beta
    rest = {k: v for k, v in out.__dict__.items() if k not in ("beta", "sd_beta", "cov_beta")}
    return out.beta, out.sd_beta, out.cov_beta, rest


# ---- The built-in models, as scipy.odr.models gives them.

def _lin_fcn(B, x):
    a, b = B[0], B[1:].reshape(-1, 1)
    return a + (np.atleast_2d(x) * b).sum(axis=0)


def _lin_fjb(B, x):
    x2 = np.atleast_2d(x)
    return np.vstack([np.ones(x2.shape[-1]), x2])


def _lin_fjd(B, x):
    b = B[1:]
    return np.repeat(b.reshape(-1, 1), np.shape(x)[-1], axis=1).reshape(np.shape(x))


def _lin_est(data):
    m = data.x.shape[0] if len(data.x.shape) == 2 else 1
    return np.ones((m + 1,), float)


multilinear = Model(_lin_fcn, fjacb=_lin_fjb, fjacd=_lin_fjd, estimate=_lin_est,
                    meta={"name": "Arbitrary-dimensional Linear",
                          "equ": "y = B_0 + Sum[i=1..m, B_i * x_i]",
                          "TeXequ": r"$y=\beta_0 + \sum_{i=1}^m \beta_i x_i$"})


def _poly_fcn(B, x, powers):
    a, b = B[0], B[1:].reshape(-1, 1)
    return a + np.sum(b * np.power(x, powers), axis=0)


def _poly_fjacb(B, x, powers):
    return np.vstack([np.ones(np.shape(x)[-1]), np.power(x, powers)])


def _poly_fjacd(B, x, powers):
    b = B[1:].reshape(-1, 1) * powers
    return np.sum(b * np.power(x, powers - 1), axis=0)


def _poly_est(data, order):
    return np.ones((order + 1,), float)


def polynomial(order):
    """A polynomial model: order an integer (the powers 1..order) or a
    sequence of the powers; y = B_0 + Sum[i, B_i * x**powers[i]]."""
    powers = np.asarray(order)
    if powers.shape == ():
        powers = np.arange(1, int(powers) + 1)
    powers = powers.reshape(len(powers), 1)
    len_beta = len(powers) + 1

    def _poly_est(data, len_beta=len_beta):
        return np.ones((len_beta,), float)

    return Model(_poly_fcn, fjacd=_poly_fjacd, fjacb=_poly_fjacb, estimate=_poly_est,
                 extra_args=(powers,),
                 meta={"name": "Sorta-general Polynomial",
                       "equ": "y = B_0 + Sum[i=1..%s, B_i * (x**i)]" % (len_beta - 1),
                       "TeXequ": r"$y=\beta_0 + \sum_{i=1}^{%s} \beta_i x^i$" % (len_beta - 1)})


def _exp_fcn(B, x):
    return B[0] + np.exp(B[1] * x)


def _exp_fjd(B, x):
    return B[1] * np.exp(B[1] * x)


def _exp_fjb(B, x):
    return np.vstack([np.ones(np.shape(x)[-1]), x * np.exp(B[1] * x)])


def _exp_est(data):
    return np.array([1.0, 1.0])


exponential = Model(_exp_fcn, fjacd=_exp_fjd, fjacb=_exp_fjb, estimate=_exp_est,
                    meta={"name": "Exponential", "equ": "y= B_0 + exp(B_1 * x)",
                          "TeXequ": r"$y=\beta_0 + e^{\beta_1 x}$"})


def _unilin(B, x):
    return x * B[0] + B[1]


def _unilin_fjd(B, x):
    return np.ones(np.shape(x), float) * B[0]


def _unilin_fjb(B, x):
    return np.vstack([x, np.ones(np.shape(x), float)])


def _unilin_est(data):
    return (1.0, 1.0)


unilinear = Model(_unilin, fjacd=_unilin_fjd, fjacb=_unilin_fjb, estimate=_unilin_est,
                  meta={"name": "Univariate Linear", "equ": "y = B_0 * x + B_1",
                        "TeXequ": "$y = \\beta_0 x + \\beta_1$"})


def _quadratic(B, x):
    return x * (x * B[0] + B[1]) + B[2]


def _quad_fjd(B, x):
    return 2 * x * B[0] + B[1]


def _quad_fjb(B, x):
    return np.vstack([x * x, x, np.ones(np.shape(x), float)])


def _quad_est(data):
    return (1.0, 1.0, 1.0)


quadratic = Model(_quadratic, fjacd=_quad_fjd, fjacb=_quad_fjb, estimate=_quad_est,
                  meta={"name": "Quadratic", "equ": "y = B_0*x**2 + B_1*x + B_2",
                        "TeXequ": "$y = \\beta_0 x^2 + \\beta_1 x + \\beta_2"})

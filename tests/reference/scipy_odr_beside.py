#!/usr/bin/python3
"""scipy.odr (ODRPACK) beside the engine's references.

Runs scipy.odr on the problems of tests/reference/solver_references.py
that it can state (the ellipse, the two-response model with its zero
weights, fixed x and initial deltas, the plane of two x variables, the
explicit example with fixed x, the plane with correlated x and y errors,
the bounded growth as a fit of b0 with b1
held at its bound) and compares its parameters and standard deviations
with the 40-digit references of tests/solver/references.h. York's line
with x-y correlations it cannot state. ODRPACK counts the degrees of
freedom of a fit of q responses as n - p (n the observations whose
responses carry weight), the engine as n*q - p (every weighted response
component): its standard deviations are compared after that conversion.
scipy.odr runs with its tightest tolerances (sstol = partol = 1E-15): its
defaults stop on a relative change of S of sqrt(eps), a few digits short
of the minimum. Its implicit fits (a sequence of penalty problems) end
about 1E-6 from the constrained minimum: 5 digits are asked of them.

Prints one row per parameter (the agreeing digits) and fails when
scipy.odr and a reference disagree beyond ODRPACK's own tolerance (6
digits of b, 3 of the standard deviations): an independent check that the
references are the minima of the problems stated.

Run:  /usr/bin/python3 tests/reference/scipy_odr_beside.py
"""
import math
import os
import re
import sys
import warnings

import numpy as np

warnings.simplefilter("ignore")
from scipy import odr  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import solver_references as R  # noqa: E402
import mpmath as mp  # noqa: E402


def read_references():
    text = open(os.path.join(HERE, "..", "solver", "references.h")).read()
    refs = {}
    for name, body in re.findall(r"std::vector<double> (\w+) = \{([^}]*)\};", text):
        refs[name] = [float(v) for v in body.split(",")]
    for name, v in re.findall(r"constexpr double (\w+) = ([^;]+);", text):
        refs[name] = float(v)
    return refs


def digits(a, b):
    if a == b:
        return 16.0
    return -math.log10(abs(a - b) / max(abs(b), 1e-300))


def mp_to_np(v):
    return np.array([[float(x) for x in row] for row in v])


def stated(P):
    """The scipy.odr Data, Model and ODR arguments of a problem."""
    n, m, q = P.n, P.m, P.q
    x = np.array([[float(v) for v in P.x[i]] for i in range(n)]).T
    y = np.array([[float(v) for v in P.y[i]] for i in range(n)]).T
    W = [mp_to_np(P.W[i]) for i in range(n)]
    f = P.f

    def fcn(beta, xx):
        xx = np.atleast_2d(xx)
        out = []
        for i in range(xx.shape[1]):
            out.append([float(v) for v in f([mp.mpf(b) for b in beta], [mp.mpf(float(c)) for c in xx[:, i]])])
        out = np.array(out).T
        return out[0] if out.shape[0] == 1 else out
    kw = {}
    if P.implicit:
        data = odr.Data(np.vstack([x, y]), 1, wd=np.array([[W[i][c][c] for i in range(n)] for c in range(m + q)]))
        model = odr.Model(fcn, implicit=1)
    else:
        if m == 1:
            wd = np.array([[W[i][0][0] for i in range(n)]])
        else:
            wd = np.zeros((m, m, n))
            for i in range(n):
                wd[:, :, i] = W[i][:m, :m]
        if q == 1:
            we = np.array([W[i][m][m] for i in range(n)])
        else:
            we = np.zeros((q, q, n))
            for i in range(n):
                we[:, :, i] = W[i][m:, m:]
        data = odr.Data(x[0] if m == 1 else x, y[0] if q == 1 else y, wd=wd[0] if m == 1 else wd, we=we)
        model = odr.Model(fcn)
        if any(any(fx) for fx in P.fixed_x):
            kw["ifixx"] = np.array([[0 if P.fixed_x[i][k] else 1 for i in range(n)] for k in range(m)])
            if m == 1:
                kw["ifixx"] = kw["ifixx"][0]
        if P.delta0:
            kw["delta0"] = np.array([P.delta0[i][0] for i in range(n)])
    if any(P.fixed):
        kw["ifixb"] = [0 if fx else 1 for fx in P.fixed]
    return data, model, kw


def main():
    refs = read_references()
    bad = 0
    print(f"{'problem':18s} {'parameter':9s} {'scipy.odr b':>24s} {'digits':>6s} {'sd digits':>9s}")
    for P in R.problems():
        if P.name == "york":
            continue
        data, model, kw = stated(P)
        start = list(P.start)
        if P.name == "growth_bounded":
            start = [1.0, 0.9]  # b1 held at its bound
        # ODRPACK's default tolerances stop on a relative change of S of
        # sqrt(eps), which leaves the parameters a few digits short; these
        # are its tightest.
        # For an implicit model ODRPACK solves a sequence of penalty
        # problems, whose end lies about 1E-6 from the constrained minimum
        # whatever its tolerances: its defaults, and 5 digits expected.
        tight = {} if P.implicit else {"sstol": 1e-15, "partol": 1e-15}
        want_b = 5 if P.implicit else 6
        job = odr.ODR(data, model, beta0=start, maxit=1000, **tight, **kw)
        job.set_job(deriv=1, del_init=1 if "delta0" in kw else 0)
        out = job.run()
        b_ref = refs[P.name + "_b"]
        sd_ref = refs[P.name + "_sd"]
        dof_engine = refs[P.name + "_dof"]
        nfree = sum(1 for fx in P.fixed if not fx)
        # ODRPACK counts the observations whose responses carry weight.
        first = 0 if P.implicit else P.m
        d = P.m + P.q
        nobs = sum(1 for i in range(P.n) if any(P.W[i][r][c] != 0 for r in range(first, d) for c in range(first, d)))
        dof_odrpack = nobs - nfree
        for j in range(len(b_ref)):
            db = digits(out.beta[j], b_ref[j])
            if sd_ref[j] == 0:
                dsd = 16.0
            else:
                sd = out.sd_beta[j] * math.sqrt(dof_odrpack / dof_engine)
                dsd = digits(sd, sd_ref[j])
            flag = ""
            if db < want_b or dsd < 3:
                bad += 1
                flag = "  <-- disagrees"
            print(f"{P.name:18s} b{j:<8d} {out.beta[j]:24.16g} {min(db, 16):6.1f} {min(dsd, 16):9.1f}{flag}")
    if bad:
        print(f"{bad} parameters disagree")
        return 1
    print("scipy.odr agrees with every reference")
    return 0


if __name__ == "__main__":
    sys.exit(main())

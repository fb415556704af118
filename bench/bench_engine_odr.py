"""scipy.odr (it wraps ODRPACK) beside drelk's general engine on the data and
starts of bench/bench_engine_odr.cpp: a straight line, Michaelis-Menten and
a sum of two exponentials at N = 151, 1e4 and 1e5 (not a test).

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_engine_odr.py [--repeat R] [--sizes 151,10000]

scipy.odr gets vectorised NumPy models (ODRPACK's default forward
differences, no jacobians given) and a tight tolerance (sstol, partol
1E-12), so that both reach the same minimum; its model calls and
evaluations (points asked: the observations of every call) are counted.
drelk's engine runs through the Python module (an expression model; a
bound that is never active sends the fit to the general engine); its
evaluations are the C++ benchmark's counters (BM_Engine). Both fits are
checked to reach the same S and parameters (to 1E-7). Times are the best
of R runs (default 3), in milliseconds.
"""

import argparse
import math
import time

import numpy as np
from scipy import odr

import drelk

GOLDEN, ROOT2 = 0.6180339887498949, 1.4142135623730951


def spread(v):
    return math.sqrt(12.0) * (v - np.floor(v) - 0.5)


CASES = [
    ("line", "A1+A2*X", ["A1", "A2"], [2.5, 0.75], [2.0, 0.9], 0.0, 15.0,
     lambda b, x: b[0] + b[1] * x, lambda x: np.full_like(x, 0.05), lambda x: np.full_like(x, 0.1)),
    ("michaelis-menten", "Vmax*X/(Km+X)", ["Vmax", "Km"], [1.85, 0.155], [2.0, 0.3], 0.05, 5.0,
     lambda b, x: b[0] * x / (b[1] + x), lambda x: 0.01 + 0.02 * x, lambda x: np.full_like(x, 0.03)),
    ("two-exponentials", "A1*exp(-A2*X)+A3*exp(-A4*X)", ["A1", "A2", "A3", "A4"],
     [3.0, 0.5, 2.0, 0.05], [3.3, 0.45, 1.8, 0.055], 0.0, 15.0,
     lambda b, x: b[0] * np.exp(-b[1] * x) + b[2] * np.exp(-b[3] * x),
     lambda x: np.full_like(x, 0.01), lambda x: np.full_like(x, 0.01)),
]


def data(case, n):
    _, _, _, truth, _, x0, x1, f, fsx, fsy = case
    i = np.arange(n, dtype=float)
    xt = x0 + (x1 - x0) * i / (n - 1)
    sx, sy = fsx(xt), fsy(xt)
    x = xt + sx * spread(GOLDEN * (i + 1))
    y = f(truth, xt) + sy * spread(ROOT2 * (i + 1))
    return x, y, sx, sy


def best(f, repeat):
    times, out = [], None
    for _ in range(repeat):
        t = time.perf_counter()
        out = f()
        times.append(time.perf_counter() - t)
    return 1000 * min(times), out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--sizes", default="151,10000,100000")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    print("%-17s %7s %12s %8s %12s %12s %10s  %s" % (
        "model", "N", "odr evals", "calls", "odr ms", "drelk ms", "ratio", "same minimum"))
    for case in CASES:
        name, expr, names, _, start, _, _, f, _, _ = case
        for n in sizes:
            x, y, sx, sy = data(case, n)
            count = {"calls": 0, "points": 0}

            def fcn(b, xx):
                count["calls"] += 1
                count["points"] += xx.size
                return f(b, xx)

            def run_odr():
                count["calls"] = count["points"] = 0
                o = odr.ODR(odr.RealData(x, y, sx=sx, sy=sy), odr.Model(fcn), beta0=start,
                            sstol=1e-12, partol=1e-12, maxit=200)
                return o.run()

            t_odr, out = best(run_odr, args.repeat)
            calls, points = count["calls"], count["points"]
            bounds = {names[0]: (-1e300, 1e300)}
            t_drelk, r = best(lambda: drelk.fit(x, y, sx=sx, sy=sy, model=expr,
                                                start=dict(zip(names, start)), bounds=bounds),
                              args.repeat)
            params = [r.params[k] for k in names] if isinstance(r.params, dict) else list(r.params)
            same = (abs(out.sum_square - r.s) <= 1e-7 * r.s and
                    all(abs(a - b) <= 1e-7 * max(abs(b), 1e-300) for a, b in zip(out.beta, params)))
            print("%-17s %7d %12d %8d %12.2f %12.2f %10.2f  %s (S %.10g / %.10g)" % (
                name, n, points, calls, t_odr, t_drelk, t_drelk / t_odr, "yes" if same else "NO",
                out.sum_square, r.s))


if __name__ == "__main__":
    main()

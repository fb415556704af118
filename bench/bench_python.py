"""Timings of the Python module (not a test): many small fits through
fit_many and through a loop of fit, and the cost of the Result's extras.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--repeat R]

Each figure is the best of R runs (default 5), in milliseconds.
"""

import argparse
import pickle
import time

import numpy as np

import drelk


def line_requests(n, points=6):
    rng = np.random.default_rng(1)
    x = np.linspace(1.0, 6.0, points)
    out = []
    for k in range(n):
        y = 0.5 + 2.0 * x + rng.normal(0, 0.2, points)
        out.append({"x": x, "y": y, "sx": np.full(points, 0.1), "sy": np.full(points, 0.2),
                    "model": "line", "start": {"A1": 0.5, "A2": 1.0}})
    return out


def mm_requests(n):
    rng = np.random.default_rng(2)
    conc = np.array([0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50])
    out = []
    for k in range(n):
        rate = 1.85 * conc / (0.155 + conc) * (1 + rng.normal(0, 0.02, conc.size))
        out.append({"x": conc, "y": rate, "sx": conc * 0.03 + 0.001, "sy": rate * 0.03 + 0.01,
                    "model": "Vmax*X/(Km+X)", "start": {"Vmax": 2, "Km": 0.3}})
    return out


def best(f, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        f()
        times.append(time.perf_counter() - t)
    return 1000 * min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    rows = []
    for name, qs in (("1000 lines (6 points)", line_requests(1000)),
                     ("1000 Michaelis-Menten (8 points)", mm_requests(1000))):
        rows.append((name + ", fit_many, 1 thread",
                     best(lambda: drelk.fit_many(qs, threads=1), args.repeat)))
        rows.append((name + ", fit_many, 4 threads",
                     best(lambda: drelk.fit_many(qs, threads=4), args.repeat)))
        rows.append((name + ", loop of fit", best(lambda: [drelk.fit(**q) for q in qs],
                                                  args.repeat)))
    rs = drelk.fit_many(mm_requests(1000), threads=1)
    if hasattr(rs[0], "to_dict"):
        rows.append(("1000 results: pickle.dumps + loads",
                     best(lambda: pickle.loads(pickle.dumps(rs)), args.repeat)))
        rows.append(("1000 results: str (the summary)", best(lambda: [str(r) for r in rs],
                                                              args.repeat)))
        rows.append(("100 results: predict with a confidence band",
                     best(lambda: [r.predict([0.1, 1.0], band="confidence") for r in rs[:100]],
                          args.repeat)))
    # A Python function model (the general engine) against the same model
    # as an expression (drelk's own method), N = 1,000 points.
    rng = np.random.default_rng(3)
    n = 1000
    xt = np.linspace(0.05, 5, n)
    sx, sy = 0.01 + 0.02 * xt, np.full(n, 0.03)
    x, y = xt + rng.normal(0, sx), 1.85 * xt / (0.155 + xt) + rng.normal(0, sy)
    calls = [0]

    def mm(x, b):
        calls[0] += 1
        return b[0] * x / (b[1] + x)

    rows.append(("N = 1000, expression model", best(
        lambda: drelk.fit(x, y, sx=sx, sy=sy, model="Vmax*X/(Km+X)", start={"Vmax": 2, "Km": 0.3}),
        args.repeat)))
    # Its twin on the general engine (a bound that is never active sends
    # the expression there): the engine's cost without Python.
    rows.append(("N = 1000, expression model, general engine", best(
        lambda: drelk.fit(x, y, sx=sx, sy=sy, model="Vmax*X/(Km+X)", start={"Vmax": 2, "Km": 0.3},
                          bounds={"Km": (0, None)}),
        args.repeat)))
    calls[0] = 0
    try:
        rows.append(("N = 1000, Python function model", best(
            lambda: drelk.fit(x, y, sx=sx, sy=sy, model=mm, start={"Vmax": 2, "Km": 0.3}), 1)))
        rows.append(("  (calls of the function in that fit: %d)" % calls[0], 0.0))
    except ValueError as e:  # a module without function models
        print("no Python function models: %s" % e)
    width = max(len(n) for n, _ in rows)
    for n, ms in rows:
        print("%-*s %9.1f ms" % (width, n, ms))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The problems of the convergence tests (tests/support/convergence_cases.h)
and their high-precision minima.

Each case is a small errors-in-variables problem of one kind of failure of
the default general method from a poor start: its model (a user model of
slot 7, muparser syntax), its data (drawn once from the true curve with a
seeded normal noise on x and y), the poor start, and the true minimum of
S = sum wx*(x - X)**2 + wy*(y - f(X; A))**2 over the parameters A and every
adjusted abscissa X, found here by Levenberg-Marquardt on the stacked
residuals at 40 significant digits (mpmath), started from the true curve's
parameters, and checked by the gradient of S at the end.

  python3 convergence_cases.py            prints the C++ header to stdout
  python3 convergence_cases.py --check    prints each minimum and its gradient

Needs mpmath (Debian: python3-mpmath).
"""
import math
import random
import sys

from mpmath import mp, mpf, matrix, lu_solve, exp, sqrt

mp.dps = 40


def draw(f, xs, sx, sy, seed, rel_sy=False):
    """Observations (x, sigma x, y, sigma y) around the curve f, rounded as
    a data file would hold them."""
    r = random.Random(seed)
    out = []
    for x in xs:
        y = f(x)
        s_y = sy * abs(y) if rel_sy else sy
        out.append((round(x + r.gauss(0, sx), 6), sx, float("%.6g" % (y + r.gauss(0, s_y))),
                    float("%.4g" % s_y)))
    return out


def gauss(x, c, w):
    return math.exp(-((x - c) / w) ** 2)


# name, kind, model (muparser), the same in Python (mpmath), true parameters,
# data, poor start.
CASES = [
    ("exp_offset_overshoot", 1, "A1*exp(-A2*X)+A3", lambda X, A: A[0] * exp(-A[1] * X) + A[2],
     [10, 0.5, 2], draw(lambda x: 10 * math.exp(-0.5 * x) + 2, [0.5 * i for i in range(21)],
                        0.05, 0.1, 1), [1, 2, 0.1]),
    ("exp_offset_singular", 1, "A1*exp(-A2*X)+A3", lambda X, A: A[0] * exp(-A[1] * X) + A[2],
     [10, 0.5, 2], draw(lambda x: 10 * math.exp(-0.5 * x) + 2, [0.5 * i for i in range(21)],
                        0.05, 0.1, 1), [2, 0.05, 10]),
    ("saturation_rate_tenfold", 2, "A1*(1-exp(-A2*X))", lambda X, A: A[0] * (1 - exp(-A[1] * X)),
     [5, 0.3], draw(lambda x: 5 * (1 - math.exp(-0.3 * x)), [0.5 + 0.75 * i for i in range(20)],
                    0.05, 0.05, 2), [5, 10]),
    ("sigmoid_far", 2, "A1/(1+exp(A2-A3*X))^(1/A4)",
     lambda X, A: A[0] / (1 + exp(A[1] - A[2] * X)) ** (1 / A[3]), [10, 2, 0.8, 1.5],
     draw(lambda x: 10 / (1 + math.exp(2 - 0.8 * x)) ** (1 / 1.5), [0.5 * i for i in range(20)],
          0.05, 0.08, 3), [10, 8, 0.2, 1]),
    ("thermistor_meyer", 3, "A1*exp(A2/(X+A3))", lambda X, A: A[0] * exp(A[1] / (X + A[2])),
     [0.0056, 6181, 345],
     draw(lambda x: 0.0056 * math.exp(6181 / (x + 345)), [50 + 5 * i for i in range(16)], 0.1,
          0.005, 4, rel_sy=True), [1, 1000, 100]),
    ("gaussian_far_peak", 4, "A1*exp(-((X-A2)/A3)^2)",
     lambda X, A: A[0] * exp(-((X - A[1]) / A[2]) ** 2), [8, 5, 1.2],
     draw(lambda x: 8 * gauss(x, 5, 1.2), [0.5 * i for i in range(21)], 0.05, 0.1, 6),
     [8, 10, 1.5]),
    ("two_gaussians_baseline", 5, "A1*exp(-A2*X)+A3*exp(-((X-A4)/A5)^2)+A6*exp(-((X-A7)/A8)^2)",
     lambda X, A: (A[0] * exp(-A[1] * X) + A[2] * exp(-((X - A[3]) / A[4]) ** 2) +
                   A[5] * exp(-((X - A[6]) / A[7]) ** 2)), [5, 0.1, 4, 3, 0.8, 3, 7, 1],
     draw(lambda x: 5 * math.exp(-0.1 * x) + 4 * gauss(x, 3, 0.8) + 3 * gauss(x, 7, 1.0),
          [0.4 * i for i in range(26)], 0.03, 0.05, 14), [5, 0.1, 4, 7, 1, 3, 9, 1]),
    ("two_exp_large_x_errors", 6, "A1*exp(-A2*X)+A3*exp(-A4*X)",
     lambda X, A: A[0] * exp(-A[1] * X) + A[2] * exp(-A[3] * X), [6, 1.5, 3, 0.25],
     draw(lambda x: 6 * math.exp(-1.5 * x) + 3 * math.exp(-0.25 * x),
          [0.3 * i for i in range(1, 21)], 0.5, 0.05, 9), None),
    ("quadratic_far_from_origin", 7, "A1+A2*X+A3*X^2", lambda X, A: A[0] + A[1] * X + A[2] * X * X,
     [1, 0.5, -0.02],
     draw(lambda x: 1 + 0.5 * x - 0.02 * x * x, [100 + 0.5 * i for i in range(21)], 0.3, 0.5, 13),
     [1, 0.5, -0.02]),
]


def solve(f, a, obs, iters=400):
    """Levenberg-Marquardt on the stacked residuals (x part, y part) over
    the parameters and every adjusted abscissa."""
    a = [mpf(v) for v in a]
    X = [mpf(o[0]) for o in obs]
    n, p = len(obs), len(a)
    sx = [sqrt(1 / mpf(o[1]) ** 2) for o in obs]
    sy = [sqrt(1 / mpf(o[3]) ** 2) for o in obs]

    def resid(a, X):
        r = [sx[i] * (mpf(obs[i][0]) - X[i]) for i in range(n)]
        r += [sy[i] * (mpf(obs[i][2]) - f(X[i], a)) for i in range(n)]
        return r

    def S(r):
        return sum(v * v for v in r)

    lam = mpf("1e-3")
    r = resid(a, X)
    s = S(r)
    for _ in range(iters):
        m = p + n
        J = matrix(2 * n, m)
        for i in range(n):
            J[i, p + i] = -sx[i]
            h = mpf(10) ** -15
            for j in range(p):
                ap = list(a)
                am = list(a)
                ap[j] += h * (1 + abs(a[j]))
                am[j] -= h * (1 + abs(a[j]))
                J[n + i, j] = -sy[i] * (f(X[i], ap) - f(X[i], am)) / (2 * h * (1 + abs(a[j])))
            hx = h * (1 + abs(X[i]))
            J[n + i, p + i] = -sy[i] * (f(X[i] + hx, a) - f(X[i] - hx, a)) / (2 * hx)
        JTJ = J.T * J
        g = J.T * matrix(r)
        while True:
            M = JTJ.copy()
            for k in range(m):
                M[k, k] *= 1 + lam
            d = lu_solve(M, -g)
            a2 = [a[j] + d[j] for j in range(p)]
            X2 = [X[i] + d[p + i] for i in range(n)]
            r2 = resid(a2, X2)
            s2 = S(r2)
            if s2 < s:
                break
            lam *= 10
            if lam > 1e30:
                return a, X, s
        step = max(abs(d[k]) / (1 + abs((a + X)[k])) for k in range(m))
        a, X, r, s = a2, X2, r2, s2
        lam = max(lam / 10, mpf("1e-30"))
        if step < mpf(10) ** -32:
            break
    return a, X, s


def gradient(f, a, X, obs):
    """dS/dA at fixed X (zero at the minimum over X), relative to S."""
    p = len(a)
    g = []
    for j in range(p):
        h = mpf(10) ** -20 * (1 + abs(a[j]))
        tot = mpf(0)
        for i, o in enumerate(obs):
            ap = list(a)
            am = list(a)
            ap[j] += h
            am[j] -= h
            wy = 1 / mpf(o[3]) ** 2
            tot += wy * ((mpf(o[2]) - f(X[i], ap)) ** 2 - (mpf(o[2]) - f(X[i], am)) ** 2) / (2 * h)
        g.append(tot)
    return g


def main():
    check = "--check" in sys.argv
    rows = []
    for name, kind, model, f, true, obs, start in CASES:
        a, X, s = solve(f, true, obs)
        if start is None:  # started at the minimum itself, rounded to 10 digits
            start = [float("%.10g" % float(v)) for v in a]
        if check:
            g = gradient(f, a, X, obs)
            print(name, mp.nstr(s, 25), [mp.nstr(v, 20) for v in a],
                  "max |g*a/S| =", mp.nstr(max(abs(g[j] * a[j] / s) for j in range(len(a))), 3))
        rows.append((name, kind, model, obs, start, s, a))
    if check:
        return
    print("// Generated by bench/reference/convergence_cases.py; do not edit by hand.")
    print("// The problems of the convergence tests and benchmark: one per kind of")
    print("// failure of the default general method from a poor start, with the true")
    print("// minimum of S to 20 digits from an independent minimiser (40-digit")
    print("// Levenberg-Marquardt over the parameters and every adjusted abscissa).")
    print("#pragma once\n")
    print("#include \"support/reference_data.h\"\n")
    print("namespace drelk::test {\n")
    print("struct ConvergenceCase {")
    print("  const char* name;")
    print("  int kind;            // 1..7, the kinds of failure of the README's table")
    print("  const char* model;   // a user model of slot 7")
    print("  int np;")
    print("  double start[8];     // the poor start (kind 6: the minimum itself, 10 digits)")
    print("  double s_min;        // the true minimum of S")
    print("  double a_min[8];     // and its parameters")
    print("  int sign_free;       // a parameter whose sign S does not see (0: none)")
    print("  const Obs* data;")
    print("  int n;")
    print("};\n")
    for name, kind, model, obs, start, s, a in rows:
        print("inline constexpr Obs CASE_%s[] = {" % name.upper())
        for o in obs:
            print("    {%r, %r, %r, %r}," % o)
        print("};")
    print("\ninline constexpr ConvergenceCase CONVERGENCE_CASES[] = {")
    for name, kind, model, obs, start, s, a in rows:
        print("    {\"%s\", %d, \"%s\", %d, {%s}, %s, {%s}, %d, CASE_%s, %d}," % (
            name, kind, model, len(a), ", ".join(repr(float(v)) for v in start),
            mp.nstr(s, 20), ", ".join(mp.nstr(v, 20) for v in a),
            3 if "^2)" in model and "A3)^2" in model else 0, name.upper(), len(obs)))
    print("};\n")
    print("}  // namespace drelk::test")


if __name__ == "__main__":
    main()

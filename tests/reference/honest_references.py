#!/usr/bin/env python3
"""40-digit references of the honest-answers cases (tests/engine,
tests/api and tests/fitcli paste the values printed here).

Nested minimisation, mpmath only: for given parameters A every abscissa
X(K) is moved by Newton's method to the minimum of its own distance
    d(K) = WX*(XD - X)**2 + WY*(YD - f(X; A))**2
(started from the data x and from the far side, the lower kept), which
makes S a function of A alone; S(A) is then minimised by Newton's method
on its gradient (the envelope theorem: dS/dA = -2 sum WY*R*df/dA at X(K))
with the Hessian of S by mpmath's differentiation of that gradient.

At the minimum two covariances are printed:
  gn:   s**2 (J^T J)**-1, J(K,J) = -df/dA(J)(X(K)) / sqrt(V(K)),
        V(K) = 1/WY + f'(X(K))**2/WX, s**2 = S/(N - free parameters):
        the covariance of the Jacobian of the effective residuals, which
        the trust-region method forms;
  hess: 2 s**2 H**-1, H the exact Hessian of S(A).

Run: /usr/bin/python3 tests/reference/honest_references.py
"""
from mpmath import mp, mpf, exp, matrix, inverse, sqrt, diff

mp.dps = 40


class Case:
    def __init__(self, name, f, fx, fa, xs, ys, start, fixed=(), wx=None, wy=None):
        self.name, self.f, self.fx, self.fa = name, f, fx, fa
        self.xs = [mpf(v) for v in xs]
        self.ys = [mpf(v) for v in ys]
        self.start = [mpf(v) for v in start]
        self.fixed = set(fixed)
        n = len(xs)
        self.wx = [mpf(1)] * n if wx is None else [mpf(v) for v in wx]
        self.wy = [mpf(1)] * n if wy is None else [mpf(v) for v in wy]


def adjust(c, a, k, x0):
    """Newton's method on d'(X) = 0 from x0; returns X and d."""
    xd, yd, wx, wy = c.xs[k], c.ys[k], c.wx[k], c.wy[k]
    x = x0
    for _ in range(200):
        f = c.f(x, a)
        b = c.fx(x, a)
        b2 = diff(lambda t: c.fx(t, a), x)
        g = -wx * (xd - x) - wy * (yd - f) * b
        h = wx + wy * (b * b - (yd - f) * b2)
        if h <= 0:
            h = wx + wy * b * b
        step = g / h
        x = x - step
        if abs(step) <= mpf(10) ** (-mp.dps + 5) * (1 + abs(x)):
            break
    f = c.f(x, a)
    return x, wx * (xd - x) ** 2 + wy * (yd - f) ** 2


def adjusted(c, a):
    X = []
    for k in range(len(c.xs)):
        x, d = adjust(c, a, k, c.xs[k])
        X.append(x)
    return X


def s_of(c, a):
    return sum(c.wx[k] * (c.xs[k] - x) ** 2 + c.wy[k] * (c.ys[k] - c.f(x, a)) ** 2
               for k, x in enumerate(adjusted(c, a)))


def free(c):
    return [j for j in range(len(c.start)) if j not in c.fixed]


def gradient(c, a):
    X = adjusted(c, a)
    g = [mpf(0)] * len(a)
    for k, x in enumerate(X):
        r = c.ys[k] - c.f(x, a)
        da = c.fa(x, a)
        for j in free(c):
            g[j] += -2 * c.wy[k] * r * da[j]
    return g


def with_free(c, a, j, v):
    b = list(a)
    b[j] = v
    return b


def hessian(c, a):
    F = free(c)
    H = matrix(len(F), len(F))
    for q, j in enumerate(F):
        for p, i in enumerate(F):
            H[p, q] = diff(lambda t: gradient(c, with_free(c, a, j, t))[i], a[j])
    return H


def minimise(c):
    a = list(c.start)
    F = free(c)
    for _ in range(100):
        g = gradient(c, a)
        H = hessian(c, a)
        gv = matrix([g[j] for j in F])
        step = inverse(H) * gv
        for q, j in enumerate(F):
            a[j] -= step[q]
        if max(abs(step[q]) / (1 + abs(a[j])) for q, j in enumerate(F)) < mpf(10) ** -35:
            break
    return a


def report(c):
    a = minimise(c)
    F = free(c)
    X = adjusted(c, a)
    S = s_of(c, a)
    s2 = S / (len(c.xs) - len(F))
    JTJ = matrix(len(F), len(F))
    for k, x in enumerate(X):
        V = 1 / c.wy[k] + c.fx(x, a) ** 2 / c.wx[k]
        da = c.fa(x, a)
        for p, i in enumerate(F):
            for q, j in enumerate(F):
                JTJ[p, q] += da[i] * da[j] / V
    gn = inverse(JTJ) * s2
    hs = inverse(hessian(c, a)) * (2 * s2)
    print(c.name)
    print("  S      ", mp.nstr(S, 20))
    for q, j in enumerate(F):
        print("  A%d     " % (j + 1), mp.nstr(a[j], 20))
    for q, j in enumerate(F):
        print("  sd%d gn  %s   hess %s" % (j + 1, mp.nstr(sqrt(gn[q, q]), 15),
                                         mp.nstr(sqrt(hs[q, q]), 15)))


# 1. Exponential growth, unit weights on both axes.
growth = Case(
    "exponential growth y = B1*exp(B2*x)",
    lambda x, a: a[0] * exp(a[1] * x),
    lambda x, a: a[0] * a[1] * exp(a[1] * x),
    lambda x, a: [exp(a[1] * x), a[0] * x * exp(a[1] * x)],
    ["0.982", "1.998", "4.978", "6.01"], ["2.7", "7.4", "148", "403"],
    ["1.0", "1.0"])

# 2. The Michaelis-Menten example (examples/michaelis.csv), the data's sigmas.
MM = [(0.102, 0.003, 0.290, 0.012), (0.197, 0.004, 0.482, 0.014), (0.304, 0.005, 0.707, 0.016),
      (0.494, 0.006, 0.952, 0.018), (0.708, 0.008, 1.198, 0.020), (0.991, 0.010, 1.367, 0.021),
      (1.512, 0.014, 1.645, 0.023), (1.985, 0.018, 1.751, 0.024), (3.030, 0.026, 2.002, 0.026),
      (3.960, 0.034, 2.071, 0.027), (6.070, 0.050, 2.246, 0.028), (7.920, 0.065, 2.243, 0.028)]
michaelis = Case(
    "Michaelis-Menten y = Vmax*X/(Km+X), examples/michaelis.csv",
    lambda x, a: a[0] * x / (a[1] + x),
    lambda x, a: a[0] * a[1] / (a[1] + x) ** 2,
    lambda x, a: [x / (a[1] + x), -a[0] * x / (a[1] + x) ** 2],
    [str(r[0]) for r in MM], [str(r[2]) for r in MM], ["2.5", "0.8"],
    wx=[1 / mpf(str(r[1])) ** 2 for r in MM], wy=[1 / mpf(str(r[3])) ** 2 for r in MM])

# 3. A pole y = B1/(x - B2), B1 held at 1.01, 40 points with unit weights on
# both axes: x = 0.51 + 0.05k, y = 1/(x - 1) + 0.05 sin(7k) (k = 0..39), as
# written to 4 and 6 decimals.
import math  # noqa: E402
POLE_X = ["%.4f" % (0.51 + 0.05 * k) for k in range(40)]
POLE_Y = ["%.6f" % (1.0 / (0.51 + 0.05 * k - 1.0) + 0.05 * math.sin(7 * k)) for k in range(40)]
pole = Case(
    "pole y = B1/(x - B2), B1 = 1.01 fixed",
    lambda x, a: a[0] / (x - a[1]),
    lambda x, a: -a[0] / (x - a[1]) ** 2,
    lambda x, a: [1 / (x - a[1]), a[0] / (x - a[1]) ** 2],
    POLE_X, POLE_Y, ["1.01", "0.9985"], fixed=(0,))

# 4. The same pole with B1 free, from B1 = B2 = 1 (the search of 32 starts).
pole_free = Case(
    "pole y = B1/(x - B2), both free",
    pole.f, pole.fx, pole.fa, POLE_X, POLE_Y, ["1.0", "0.9985"])

if __name__ == "__main__":
    report(growth)
    report(michaelis)
    report(pole)
    report(pole_free)

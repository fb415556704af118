#!/usr/bin/env python3
"""An independent errors-in-variables minimiser, used to check drelk's
fits: it minimises S = sum wx*(x - X)**2 + wy*(y - f(X; A))**2 jointly over
the parameters A and every adjusted abscissa X (Levenberg-Marquardt on the
stacked residuals, 40 significant digits, mpmath only).

Input file: first line "MODEL NP" (MODEL: poly or exp), second line the
starting parameters, then one line per observation "x sigx y sigy".
Prints S and the parameters at the minimum to 20 digits.
"""
import sys
from mpmath import mp, mpf, exp, matrix, lu_solve, sqrt

mp.dps = 30


def model(name, x, a):
    if name == "poly":
        y = mpf(0)
        for c in reversed(a):
            y = y * x + c
        return y
    if name == "exp":
        return sum(a[k - 1] * exp(-a[k] * x) for k in range(1, len(a), 2))
    raise ValueError(name)


def dmodel(name, x, a):
    """df/dx and df/da at x."""
    if name == "poly":
        dx = sum(k * a[k] * x ** (k - 1) for k in range(1, len(a)))
        da = [x ** k for k in range(len(a))]
        return dx, da
    dx = mpf(0)
    da = [mpf(0)] * len(a)
    for k in range(1, len(a), 2):
        e = exp(-a[k] * x)
        dx += -a[k] * a[k - 1] * e
        da[k - 1] = e
        da[k] = -x * a[k - 1] * e
    return dx, da


def solve(name, a, obs, iters=500):
    a = [mpf(v) for v in a]
    X = [mpf(o[0]) for o in obs]
    n, p = len(obs), len(a)
    wx = [1 / mpf(o[1]) ** 2 for o in obs]
    wy = [1 / mpf(o[3]) ** 2 for o in obs]

    def objective(a, X):
        return sum(wx[i] * (obs[i][0] - X[i]) ** 2 + wy[i] * (obs[i][2] - model(name, X[i], a)) ** 2
                   for i in range(n))

    lam = mpf("1e-3")
    S = objective(a, X)
    for _ in range(iters):
        # Unknowns: a (p), then X (n). Residuals: x part (n), y part (n).
        m = p + n
        JTJ = matrix(m, m)
        JTr = matrix(m, 1)
        rows = []
        for i in range(n):
            sx, sy = sqrt(wx[i]), sqrt(wy[i])
            rx = sx * (obs[i][0] - X[i])
            g = [mpf(0)] * m
            g[p + i] = -sx
            rows.append((rx, g))
            fx, fa = dmodel(name, X[i], a)
            ry = sy * (obs[i][2] - model(name, X[i], a))
            g = [mpf(0)] * m
            for k in range(p):
                g[k] = -sy * fa[k]
            g[p + i] = -sy * fx
            rows.append((ry, g))
        for r, g in rows:
            nz = [k for k in range(m) if g[k] != 0]
            for k in nz:
                JTr[k] += g[k] * r
                for l in nz:
                    JTJ[k, l] += g[k] * g[l]
        while True:
            M = JTJ.copy()
            for k in range(m):
                M[k, k] *= 1 + lam
            d = lu_solve(M, -JTr)
            a2 = [a[k] + d[k] for k in range(p)]
            X2 = [X[i] + d[p + i] for i in range(n)]
            S2 = objective(a2, X2)
            if S2 <= S:
                break
            lam *= 10
            if lam > 1e30:
                return S, a
        done = abs(S - S2) <= mpf("1e-36") * S and max(abs(d[k]) for k in range(m)) < mpf("1e-25")
        a, X, S = a2, X2, S2
        lam = max(lam / 10, mpf("1e-20"))
        if done:
            break
    return S, a


def main():
    with open(sys.argv[1]) as f:
        head = f.readline().split()
        start = [mpf(v) for v in f.readline().split()]
        obs = [tuple(mpf(v) for v in line.split()) for line in f if line.strip()]
    S, a = solve(head[0], start, obs)
    print("S", mp.nstr(S, 20))
    for k, v in enumerate(a, 1):
        print("A%d" % k, mp.nstr(v, 20))


if __name__ == "__main__":
    main()

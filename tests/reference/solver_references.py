#!/usr/bin/python3
"""40-digit references of the general engine's test problems.

Prints tests/solver/references.h: the data of each problem and its
reference parameters and standard deviations, computed here in 45-digit
arithmetic (mpmath) by nested minimisation:

  inner: each observation's adjustment, the minimum of z.W.z over its free
         values (explicit: the free x, y = f(x); implicit: x and y subject
         to g = 0), found by mpmath's Newton iteration on the optimality
         conditions (the Lagrange system for implicit models);
  outer: Gauss-Newton on S(b) with the gradient of the envelope theorem
         (exact: the derivative of each minimum at its fixed adjusted
         point), repeated until the step is below 1E-40 of the parameters.

The standard deviations are those of the Gauss-Newton covariance of the
effective residuals at the solution, (J'J)^-1 S/DOF (the convention of
ODRPACK), J from the linearised projection of each observation. York's
straight line with x-y correlations is also computed by the closed-form
iteration of York et al. (2004), Am. J. Phys. 72, 367.

Run:  /usr/bin/python3 tests/reference/solver_references.py > tests/solver/references.h
"""
import sys
import mpmath as mp

mp.mp.dps = 45
M = mp.mpf


def mat(rows):
    return mp.matrix(rows)


class Prob:
    def __init__(self, name, m, q, implicit, f, x, y, W, start, fixed_x=None, delta0=None,
                 fixed=None, lower=None, upper=None, names=None, near=None):
        self.name, self.m, self.q, self.implicit, self.f = name, m, q, implicit, f
        self.x, self.y, self.W = x, y, W  # x[i] list of m, y[i] list of q, W[i] (m+q)x(m+q)
        self.n = len(x)
        self.start = start
        self.fixed_x = fixed_x or [[0] * m for _ in range(self.n)]
        self.delta0 = delta0
        self.fixed = fixed or [0] * len(start)
        self.lower, self.upper, self.names = lower, upper, names
        # A point near the minimum, where the 45-digit iteration starts
        # (the published solution where there is one).
        self.near = near or start


def jac_num(fun, v, k):
    """d fun / d v_k for a vector-valued fun (list of mpf)."""
    out = []
    q = len(fun(v))
    for r in range(q):
        def comp(t, r=r):
            w = list(v)
            w[k] = t
            return fun(w)[r]
        out.append(mp.diff(comp, v[k]))
    return out


def weight_quad(W, z):
    d = len(z)
    return mp.fsum(z[r] * W[r][c] * z[c] for r in range(d) for c in range(d))


def adjust(P, i, b, u0):
    """The adjusted point u (d values) of observation i at b, from u0."""
    m, q, d = P.m, P.q, P.m + P.q
    ud = [M(v) for v in P.x[i]] + [M(v) for v in P.y[i]]
    W = P.W[i]
    free = [k for k in range(m) if not P.fixed_x[i][k]]
    if all(W[r][c] == 0 for r in range(d) for c in range(d)):
        return ud
    if not P.implicit:
        def point(xf):
            x = [ud[k] for k in range(m)]
            for a, k in enumerate(free):
                x[k] = xf[a]
            return x + P.f(b, x)

        def grad(*xf):
            u = point(list(xf))
            z = [u[c] - ud[c] for c in range(d)]
            x = u[:m]
            A = [jac_num(lambda xx: P.f(b, xx), x, k) for k in range(m)]  # A[k][r]
            g = []
            for k in free:
                col = [M(1) if c == k else M(0) for c in range(m)] + [A[k][r] for r in range(q)]
                g.append(mp.fsum(col[r] * W[r][c] * z[c] for r in range(d) for c in range(d)))
            return g
        if not free:
            return point([])
        x0 = [u0[k] for k in free]
        sol = mp.findroot(grad, x0, tol=mp.mpf(10) ** (-2 * mp.mp.dps + 20))
        sol = [sol] if len(free) == 1 and not isinstance(sol, mp.matrix) else list(sol)
        return point(sol)
    # Implicit: Newton on the Lagrange system W z = G' lam, g = 0.
    fr = free + list(range(m, d))

    def full(v):
        u = list(ud)
        for a, c in enumerate(fr):
            u[c] = v[a]
        return u

    def eqs(*v):
        v = list(v)
        uf, lam = v[:len(fr)], v[len(fr):]
        u = full(uf)
        z = [u[c] - ud[c] for c in range(d)]
        G = [jac_num(lambda uu: P.f(b, uu), u, c) for c in range(d)]  # G[c][r]
        out = []
        for c in fr:
            out.append(mp.fsum(W[c][e] * z[e] for e in range(d)) -
                       mp.fsum(G[c][r] * lam[r] for r in range(q)))
        out += P.f(b, u)
        return out
    u = list(u0)
    z = [u[c] - ud[c] for c in range(d)]
    G = [jac_num(lambda uu: P.f(b, uu), u, c) for c in range(d)]
    lam = []
    for r in range(q):
        wz = [mp.fsum(W[c][e] * z[e] for e in range(d)) for c in range(d)]
        gg = mp.fsum(G[c][r] ** 2 for c in range(d))
        lam.append(mp.fsum(G[c][r] * wz[c] for c in range(d)) / gg)
    v0 = [u[c] for c in fr] + lam
    sol = list(mp.findroot(eqs, v0, tol=mp.mpf(10) ** (-2 * mp.mp.dps + 20)))
    return full(sol[:len(fr)])


def linearise(P, b, us, free_par):
    """S, the envelope gradient and J'J (free parameters) at b."""
    m, q, d = P.m, P.q, P.m + P.q
    nf = len(free_par)
    S = M(0)
    g = [M(0)] * nf
    JJ = mp.zeros(nf, nf)
    nw = 0
    for i in range(P.n):
        W = P.W[i]
        ud = [M(v) for v in P.x[i]] + [M(v) for v in P.y[i]]
        u = us[i]
        if all(W[r][c] == 0 for r in range(d) for c in range(d)):
            continue
        nw += q if P.implicit else sum(1 for r in range(q) if W[m + r][m + r] != 0)
        z = [u[c] - ud[c] for c in range(d)]
        S += weight_quad(W, z)
        if P.implicit:
            fun = lambda uu: P.f(b, uu)
            G = [[jac_num(fun, u, c)[r] for c in range(d)] for r in range(q)]
            gv = P.f(b, u)
            Gb = [[mp.diff(lambda t, j=j, r=r: P.f([t if jj == j else b[jj] for jj in range(len(b))], u)[r], b[j])
                   for j in range(len(b))] for r in range(q)]
        else:
            x = u[:m]
            A = [jac_num(lambda xx: P.f(b, xx), x, k) for k in range(m)]
            G = [[A[k][r] for k in range(m)] + [M(-1) if c == r else M(0) for c in range(q)] for r in range(q)]
            gv = [M(0)] * q
            Gb = [[mp.diff(lambda t, j=j, r=r: P.f([t if jj == j else b[jj] for jj in range(len(b))], x)[r], b[j])
                   for j in range(len(b))] for r in range(q)]
        fx = [k for k in range(m) if P.fixed_x[i][k]]
        k = d + q + len(fx)
        K = mp.zeros(k, k)
        for r in range(d):
            for c in range(d):
                K[r, c] = W[r][c]
        for r in range(q):
            for c in range(d):
                K[d + r, c] = G[r][c]
                K[c, d + r] = G[r][c]
        for a, kk in enumerate(fx):
            K[d + q + a, kk] = 1
            K[kk, d + q + a] = 1
        Kinv = mp.inverse(K)
        rhs0 = mp.zeros(k, 1)
        for r in range(q):
            rhs0[d + r] = mp.fsum(G[r][c] * z[c] for c in range(d)) - gv[r]
        z0 = Kinv * rhs0
        Z = []
        for j in free_par:
            rh = mp.zeros(k, 1)
            for r in range(q):
                rh[d + r] = -Gb[r][j]
            Z.append(Kinv * rh)
        for a in range(nf):
            Wz = [mp.fsum(W[r][c] * Z[a][c] for c in range(d)) for r in range(d)]
            g[a] += 2 * mp.fsum(Wz[r] * z0[r] for r in range(d))
            for c2 in range(nf):
                JJ[a, c2] += mp.fsum(Wz[r] * Z[c2][r] for r in range(d))
    return S, g, JJ, nw


def solve(P, b0, us0, verbose=False):
    b = [M(v) for v in b0]
    free_par = [j for j in range(len(b)) if not P.fixed[j]]
    us = [[M(v) for v in u] for u in us0]
    for it in range(200):
        us = [adjust(P, i, b, us[i]) for i in range(P.n)]
        S, g, JJ, nw = linearise(P, b, us, free_par)
        step = mp.lu_solve(JJ, mp.matrix([-gi / 2 for gi in g]))
        rel = max(abs(step[a]) / (abs(b[j]) + mp.mpf(10) ** -30) for a, j in enumerate(free_par))
        for a, j in enumerate(free_par):
            b[j] += step[a]
        if verbose:
            print(P.name, it, mp.nstr(S, 20), mp.nstr(rel, 5), file=sys.stderr)
        if rel < mp.mpf(10) ** -40:
            break
    us = [adjust(P, i, b, us[i]) for i in range(P.n)]
    S, g, JJ, nw = linearise(P, b, us, free_par)
    dof = nw - len(free_par)
    cov = mp.inverse(JJ)
    sd = [M(0)] * len(b)
    for a, j in enumerate(free_par):
        sd[j] = mp.sqrt(cov[a, a] * S / dof)
    return b, sd, S, dof, us, g


def york(X, Y, wX, wY, r, b0):
    """York et al. (2004): slope b, intercept a, their standard errors."""
    b = M(b0)
    n = len(X)
    for _ in range(500):
        al = [mp.sqrt(wX[i] * wY[i]) for i in range(n)]
        Wi = [wX[i] * wY[i] / (wX[i] + b * b * wY[i] - 2 * b * r[i] * al[i]) for i in range(n)]
        sw = mp.fsum(Wi)
        xb = mp.fsum(Wi[i] * X[i] for i in range(n)) / sw
        yb = mp.fsum(Wi[i] * Y[i] for i in range(n)) / sw
        U = [X[i] - xb for i in range(n)]
        V = [Y[i] - yb for i in range(n)]
        beta = [Wi[i] * (U[i] / wY[i] + b * V[i] / wX[i] - (b * U[i] + V[i]) * r[i] / al[i])
                for i in range(n)]
        bn = mp.fsum(Wi[i] * beta[i] * V[i] for i in range(n)) / mp.fsum(Wi[i] * beta[i] * U[i] for i in range(n))
        if abs(bn - b) < mp.mpf(10) ** -42 * abs(b):
            b = bn
            break
        b = bn
    al = [mp.sqrt(wX[i] * wY[i]) for i in range(n)]
    Wi = [wX[i] * wY[i] / (wX[i] + b * b * wY[i] - 2 * b * r[i] * al[i]) for i in range(n)]
    sw = mp.fsum(Wi)
    xb = mp.fsum(Wi[i] * X[i] for i in range(n)) / sw
    yb = mp.fsum(Wi[i] * Y[i] for i in range(n)) / sw
    U = [X[i] - xb for i in range(n)]
    V = [Y[i] - yb for i in range(n)]
    beta = [Wi[i] * (U[i] / wY[i] + b * V[i] / wX[i] - (b * U[i] + V[i]) * r[i] / al[i]) for i in range(n)]
    a = yb - b * xb
    xs = [xb + beta[i] for i in range(n)]  # adjusted x
    xbar = mp.fsum(Wi[i] * xs[i] for i in range(n)) / sw
    u = [xs[i] - xbar for i in range(n)]
    sb = mp.sqrt(1 / mp.fsum(Wi[i] * u[i] ** 2 for i in range(n)))
    sa = mp.sqrt(1 / sw + xbar ** 2 * sb ** 2)
    return a, b, sa, sb


def problems():
    out = []
    # 1. The implicit ellipse of the ODRPACK user guide (its data as in
    # scipy.odr's tests): unit weights on x and y.
    ex = [0.5, 1.2, 1.6, 1.86, 2.12, 2.36, 2.44, 2.36, 2.06, 1.74, 1.34, 0.9, -0.28, -0.78, -1.36,
          -1.9, -2.5, -2.88, -3.18, -3.44]
    ey = [-0.12, -0.6, -1., -1.4, -2.54, -3.36, -4., -4.75, -5.25, -5.64, -5.97, -6.32, -6.44,
          -6.44, -6.41, -6.25, -5.88, -5.5, -5.24, -4.86]

    def ellipse(b, u):
        a, c = u[0] - b[0], u[1] - b[1]
        return [b[2] * a * a + 2 * b[3] * a * c + b[4] * c * c - 1]
    W1 = [[[M(1), M(0)], [M(0), M(1)]] for _ in ex]
    out.append(Prob("ellipse", 1, 1, True, ellipse, [[v] for v in ex], [[v] for v in ey], W1,
                    [-1.0, -3.0, 0.09, 0.02, 0.08],
                    near=[-0.9993809167281279, -2.9310484652026476, 0.0875730502693354,
                          0.0162299708984738, 0.0797537982976416]))
    # 2. The two-response model of the ODRPACK user guide (scipy.odr's
    # test_multi): 2x2 correlated response weights, x weights 1e-4/x^2,
    # x fixed below 100, zero weights at x = 100 and 150, initial deltas.
    mx = [30.0, 50.0, 70.0, 100.0, 150.0, 200.0, 300.0, 500.0, 700.0, 1000.0, 1500.0, 2000.0,
          3000.0, 5000.0, 7000.0, 10000.0, 15000.0, 20000.0, 30000.0, 50000.0, 70000.0, 100000.0,
          150000.0]
    my1 = [4.22, 4.167, 4.132, 4.038, 4.019, 3.956, 3.884, 3.784, 3.713, 3.633, 3.54, 3.433,
           3.358, 3.258, 3.193, 3.128, 3.059, 2.984, 2.934, 2.876, 2.838, 2.798, 2.759]
    my2 = [0.136, 0.167, 0.188, 0.212, 0.236, 0.257, 0.276, 0.297, 0.309, 0.311, 0.314, 0.311,
           0.305, 0.289, 0.277, 0.255, 0.24, 0.218, 0.202, 0.182, 0.168, 0.153, 0.139]

    def multi(b, x):
        th = mp.pi * b[3] / 2
        ct, st = mp.cos(th), mp.sin(th)
        om = (2 * mp.pi * x[0] * mp.exp(-b[2])) ** b[3]
        ph = mp.atan2(om * st, 1 + om * ct)
        r = (b[0] - b[1]) * mp.sqrt((1 + om * ct) ** 2 + (om * st) ** 2) ** (-b[4])
        return [b[1] + r * mp.cos(b[4] * ph), r * mp.sin(b[4] * ph)]
    W2, fx2, d02 = [], [], []
    for xv in mx:
        wd = M(1) / 10000 / M(xv) ** 2
        we = [[M('559.6'), M(-1634)], [M(-1634), M(8397)]]
        if xv in (100.0, 150.0):
            we = [[M(0), M(0)], [M(0), M(0)]]
        W2.append([[wd, M(0), M(0)], [M(0), we[0][0], we[0][1]], [M(0), we[1][0], we[1][1]]])
        fx2.append([1 if xv < 100.0 else 0])
        d0 = 0.0
        if 150.0 < xv <= 1000.0:
            d0 = 25.0
        elif 1000.0 < xv <= 10000.0:
            d0 = 560.0
        elif 10000.0 < xv <= 100000.0:
            d0 = 9500.0
        elif xv > 100000.0:
            d0 = 144000.0
        d02.append([d0])
    out.append(Prob("multi", 1, 2, False, multi, [[v] for v in mx],
                    [[my1[i], my2[i]] for i in range(len(mx))], W2, [4., 2., 7., .4, .5],
                    fixed_x=fx2, delta0=d02,
                    near=[4.3799880305938963, 2.4333057577497703, 8.0028845899503978,
                          0.5101147161764654, 0.5173902330489161]))
    # 3. Two x variables, two responses, linear: the errors of scipy.odr's
    # ticket 11800 (sx = 0.01, sy = 0.05) on two distinct x variables (its
    # own two x variables are the same, so that only b1 + b2 and b4 + b5
    # are determined).
    bt = [1.0, 2.3, 1.1, -1.0, 1.3, 0.5]
    xe = [[0.00063445, 0.00515731, 0.00162719, 0.01022866, -0.01624845, 0.00482652, 0.00275988,
           -0.00714734, -0.00929201, -0.00687301],
          [-0.00831623, -0.00821211, -0.00203459, 0.00938266, -0.00701829, 0.0032169, 0.00259194,
           -0.00581017, -0.0030283, 0.01014164]]
    ye = [[0.05275304, 0.04519563, -0.07524086, 0.03575642, 0.04745194, 0.03806645, 0.07061601,
           -0.00753604, -0.02592543, -0.02394929],
          [0.03632366, 0.06642266, 0.08373122, 0.03988822, -0.0092536, -0.03750469, -0.03198903,
           0.01642066, 0.01293648, -0.05627085]]
    xt = [1 + 9 * k / 9.0 for k in range(10)]
    xt1 = [3.0, 7.0, 1.0, 9.0, 4.0, 10.0, 2.0, 6.0, 8.0, 5.0]
    lx, ly = [], []
    for k in range(10):
        x0, x1 = xt[k] + xe[0][k], xt1[k] + xe[1][k]
        y0 = bt[0] + bt[1] * xt[k] + bt[2] * xt1[k] + ye[0][k]
        y1 = bt[3] + bt[4] * xt[k] + bt[5] * xt1[k] + ye[1][k]
        lx.append([x0, x1])
        ly.append([y0, y1])

    def lin22(b, x):
        return [b[0] + b[1] * x[0] + b[2] * x[1], b[3] + b[4] * x[0] + b[5] * x[1]]
    wx, wy = 1 / M('0.01') ** 2, 1 / M('0.05') ** 2
    W3 = [[[wx, 0, 0, 0], [0, wx, 0, 0], [0, 0, wy, 0], [0, 0, 0, wy]] for _ in range(10)]
    W3 = [[[M(v) for v in row] for row in w] for w in W3]
    out.append(Prob("plane2", 2, 2, False, lin22, lx, ly, W3, [0.9 * v for v in bt],
                    near=bt))
    # 3b. The same plane with correlated errors: the x errors of each
    # observation correlated (r = 0.5 between x1 and x2), the y errors too
    # (r = -0.3), the covariances' inverses as the weights.
    cx = mp.matrix([[M('0.01') ** 2, M('0.5') * M('0.01') ** 2], [M('0.5') * M('0.01') ** 2, M('0.01') ** 2]])
    cy = mp.matrix([[M('0.05') ** 2, M('-0.3') * M('0.05') ** 2], [M('-0.3') * M('0.05') ** 2, M('0.05') ** 2]])
    ix, iy = mp.inverse(cx), mp.inverse(cy)
    W3c = [[[ix[0, 0], ix[0, 1], M(0), M(0)], [ix[1, 0], ix[1, 1], M(0), M(0)],
            [M(0), M(0), iy[0, 0], iy[0, 1]], [M(0), M(0), iy[1, 0], iy[1, 1]]] for _ in range(10)]
    out.append(Prob("plane2_correlated", 2, 2, False, lin22, lx, ly, W3c, [0.9 * v for v in bt],
                    near=bt))
    # 4. The explicit example of the ODRPACK user guide (scipy.odr's
    # test_explicit): x exact at the first two and the last points.
    px = [0., 0., 5., 7., 7.5, 10., 16., 26., 30., 34., 34.5, 100.]
    py = [1265., 1263.6, 1258., 1254., 1253., 1249.8, 1237., 1218., 1220.6, 1213.8, 1215.5, 1212.]
    ifixx = [0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0]  # ODRPACK: 0 = fixed

    def expl(b, x):
        return [b[0] + b[1] * (mp.exp(b[2] * x[0]) - 1) ** 2]
    W4 = [[[M(1), M(0)], [M(0), M(1)]] for _ in px]
    out.append(Prob("explicit_fixed_x", 1, 1, False, expl, [[v] for v in px], [[v] for v in py],
                    W4, [1500.0, -50.0, -0.1], fixed_x=[[1 if f == 0 else 0] for f in ifixx],
                    near=[1.2646548050648876e+03, -5.4018409956678255e+01,
                          -8.7849712165253724e-02]))
    # 5. Exponential growth y = b0 exp(b1 x) with b1 <= 0.9, the bound
    # active at the minimum (the data follow b1 = 1): the reference is the
    # fit of b0 alone with b1 = 0.9.
    gx = [0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5, 4.0]
    gy = [1.05, 1.62, 2.71, 4.52, 7.31, 12.3, 20.0, 33.4, 54.2]
    gsx = [0.05] * 9
    gsy = [0.05 * v + 0.02 for v in gy]

    def growth(b, x):
        return [b[0] * mp.exp(b[1] * x[0])]
    W5 = [[[1 / M(gsx[i]) ** 2, M(0)], [M(0), 1 / M(gsy[i]) ** 2]] for i in range(9)]
    out.append(Prob("growth_bounded", 1, 1, False, growth, [[v] for v in gx], [[v] for v in gy],
                    W5, [1.0, 0.5], fixed=[0, 1], upper=[float('inf'), 0.9], near=[1.3, 0.9]))
    # 6. York's straight line with x-y correlations: the data of Pearson
    # with York's weights, a correlation per point.
    yx = [0.0, 0.9, 1.8, 2.6, 3.3, 4.4, 5.2, 6.1, 6.5, 7.4]
    yy = [5.9, 5.4, 4.4, 4.6, 3.5, 3.7, 2.8, 2.8, 2.4, 1.5]
    ywx = [1000., 1000., 500., 800., 200., 80., 60., 20., 1.8, 1.]
    ywy = [1., 1.8, 4., 8., 20., 20., 70., 70., 100., 500.]
    yr = [0.0, 0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7, -0.8, 0.9]

    def line(b, x):
        return [b[0] + b[1] * x[0]]
    W6 = []
    for i in range(10):
        sx, sy = 1 / mp.sqrt(M(ywx[i])), 1 / mp.sqrt(M(ywy[i]))
        C = mp.matrix([[sx * sx, M(yr[i]) * sx * sy], [M(yr[i]) * sx * sy, sy * sy]])
        Ci = mp.inverse(C)
        W6.append([[Ci[0, 0], Ci[0, 1]], [Ci[1, 0], Ci[1, 1]]])
    yp = Prob("york", 1, 1, False, line, [[v] for v in yx], [[v] for v in yy], W6, [6.0, -0.5],
              near=[5.48, -0.48])
    yp.york = (yx, yy, ywx, ywy, yr)
    out.append(yp)
    return out


def cnum(v):
    return mp.nstr(v, 40, min_fixed=-1, max_fixed=-1) if v != 0 else "0.0"


def main():
    import numpy  # noqa: F401  (the starts come from scipy.odr where it can state the problem)
    from scipy import odr as sodr
    probs = problems()
    print("// Generated by tests/reference/solver_references.py (40-digit mpmath); do not edit.")
    print("#pragma once")
    print("#include <vector>")
    print("namespace drelk::solver::testing::ref {")
    for P in probs:
        # A start near the minimum for the high-precision iteration: a
        # double-precision nested Gauss-Newton from the published start.
        b0 = list(P.near)
        us0 = []
        for i in range(P.n):
            u = list(P.x[i]) + list(P.y[i])
            if P.delta0:
                u[0] += P.delta0[i][0]
            us0.append([M(v) for v in u])
        if not P.implicit:
            for i in range(P.n):
                us0[i] = us0[i][:P.m] + P.f([M(v) for v in b0], us0[i][:P.m])
        b, sd, S, dof, us, g = solve(P, b0, us0, verbose=True)
        print(f"// {P.name}: S = {cnum(S)}, DOF = {dof}")
        print(f"inline const std::vector<double> {P.name}_b = {{" + ", ".join(cnum(v) for v in b) + "};")
        print(f"inline const std::vector<double> {P.name}_sd = {{" + ", ".join(cnum(v) for v in sd) + "};")
        print(f"inline constexpr double {P.name}_s = {cnum(S)};")
        print(f"inline constexpr double {P.name}_dof = {dof};")
        if P.name == "growth_bounded":
            # The gradient of S in b1 at the bound: negative (pushing up, out).
            S2, g2, JJ2, _ = linearise(P, b, us, [1])
            print(f"inline constexpr double {P.name}_grad_b1 = {cnum(g2[0])};")
        if hasattr(P, "york"):
            yx, yy, ywx, ywy, yr = P.york
            a, bb, sa, sb = york([M(v) for v in yx], [M(v) for v in yy], [M(v) for v in ywx],
                                 [M(v) for v in ywy], [M(v) for v in yr], b[1])
            print(f"// York et al. (2004): a = {cnum(a)}, b = {cnum(bb)}")
            print(f"inline const std::vector<double> york2004_b = {{{cnum(a)}, {cnum(bb)}}};")
            print(f"inline const std::vector<double> york2004_se = {{{cnum(sa)}, {cnum(sb)}}};")
        sys.stdout.flush()
    print("}  // namespace drelk::solver::testing::ref")


if __name__ == "__main__":
    main()

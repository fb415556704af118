"""drelk.odr beside scipy.odr (Debian's python3-scipy) on scipy.odr's own
documented examples: the ODRPACK guide's explicit model with jacobians and
fixed x, the implicit ellipse, the multi-response model with 2x2 weights,
fixed x and initial deltas, Pearson's straight line both ways, the Lorentz
peak, the built-in models, ordinary least squares, a two-response model
with jacobians; beta, sd_beta and cov_beta to 6 decimals, and the other
fields of Output.

Run as: python3 test_odr.py (the module's folder on PYTHONPATH)."""

import sys
import unittest
import warnings

import numpy as np
from numpy import pi
from numpy.testing import assert_array_almost_equal

import drelk.odr as D

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import scipy.odr as S


def explicit_fcn(B, x):
    return B[0] + B[1] * np.power(np.exp(B[2] * x) - 1.0, 2)


def explicit_fjd(B, x):
    eBx = np.exp(B[2] * x)
    return B[1] * 2.0 * (eBx - 1.0) * B[2] * eBx


def explicit_fjb(B, x):
    eBx = np.exp(B[2] * x)
    return np.vstack([np.ones(x.shape[-1]), np.power(eBx - 1.0, 2), B[1] * 2.0 * (eBx - 1.0) * eBx * x])


def implicit_fcn(B, x):
    return (B[2] * np.power(x[0] - B[0], 2) + 2.0 * B[3] * (x[0] - B[0]) * (x[1] - B[1])
            + B[4] * np.power(x[1] - B[1], 2) - 1.0)


def multi_fcn(B, x, stop):
    if (x < 0.0).any():
        raise stop
    theta = pi * B[3] / 2.
    ctheta, stheta = np.cos(theta), np.sin(theta)
    omega = np.power(2. * pi * x * np.exp(-B[2]), B[3])
    phi = np.arctan2((omega * stheta), (1.0 + omega * ctheta))
    r = (B[0] - B[1]) * np.power(np.sqrt(np.power(1.0 + omega * ctheta, 2)
                                         + np.power(omega * stheta, 2)), -B[4])
    return np.vstack([B[1] + r * np.cos(B[4] * phi), r * np.sin(B[4] * phi)])


def line(B, x):
    return B[0] + B[1] * x


def lorentz(beta, x):
    return (beta[0] * beta[1] * beta[2]
            / np.sqrt(np.power(x * x - beta[2] * beta[2], 2.0) + np.power(beta[1] * x, 2.0)))


def two_fcn(beta, x):
    return np.vstack((beta[0] + beta[1] * x[0, :] + beta[2] * x[1, :],
                      beta[3] + beta[4] * x[0, :] + beta[5] * x[1, :]))


def two_fjb(beta, x):
    n = np.shape(x)[1]
    z, o = np.zeros(n), np.ones(n)
    return np.stack((np.array([o, x[0, :], x[1, :], z, z, z]),
                     np.array([z, z, z, o, x[0, :], x[1, :]])))


def two_fjd(beta, x):
    o = np.ones(np.shape(x)[1])
    return np.stack((np.array([beta[1] * o, beta[2] * o]), np.array([beta[4] * o, beta[5] * o])))


def explicit(M):
    fit = M.ODR(M.Data([0., 0., 5., 7., 7.5, 10., 16., 26., 30., 34., 34.5, 100.],
                       [1265., 1263.6, 1258., 1254., 1253., 1249.8, 1237., 1218., 1220.6, 1213.8,
                        1215.5, 1212.]),
                M.Model(explicit_fcn, fjacb=explicit_fjb, fjacd=explicit_fjd),
                beta0=[1500.0, -50.0, -0.1], ifixx=[0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0])
    fit.set_job(deriv=2)
    fit.set_iprint(init=0, iter=0, final=0)
    return fit


def implicit(M):
    data = M.Data([[0.5, 1.2, 1.6, 1.86, 2.12, 2.36, 2.44, 2.36, 2.06, 1.74, 1.34, 0.9, -0.28,
                    -0.78, -1.36, -1.9, -2.5, -2.88, -3.18, -3.44],
                   [-0.12, -0.6, -1., -1.4, -2.54, -3.36, -4., -4.75, -5.25, -5.64, -5.97, -6.32,
                    -6.44, -6.44, -6.41, -6.25, -5.88, -5.5, -5.24, -4.86]], 1)
    return M.ODR(data, M.Model(implicit_fcn, implicit=1), beta0=[-1.0, -3.0, 0.09, 0.02, 0.08])


def multi(M):
    x = np.array([30.0, 50.0, 70.0, 100.0, 150.0, 200.0, 300.0, 500.0, 700.0, 1000.0, 1500.0,
                  2000.0, 3000.0, 5000.0, 7000.0, 10000.0, 15000.0, 20000.0, 30000.0, 50000.0,
                  70000.0, 100000.0, 150000.0])
    y = np.array([
        [4.22, 4.167, 4.132, 4.038, 4.019, 3.956, 3.884, 3.784, 3.713, 3.633, 3.54, 3.433, 3.358,
         3.258, 3.193, 3.128, 3.059, 2.984, 2.934, 2.876, 2.838, 2.798, 2.759],
        [0.136, 0.167, 0.188, 0.212, 0.236, 0.257, 0.276, 0.297, 0.309, 0.311, 0.314, 0.311,
         0.305, 0.289, 0.277, 0.255, 0.24, 0.218, 0.202, 0.182, 0.168, 0.153, 0.139]])
    n = len(x)
    we = np.zeros((2, 2, n))
    ifixx = np.ones(n, dtype=int)
    delta = np.zeros(n)
    we[0, 0, :] = 559.6
    we[1, 0, :] = we[0, 1, :] = -1634.0
    we[1, 1, :] = 8397.0
    for i in range(n):
        if x[i] < 100.0:
            ifixx[i] = 0
        elif x[i] <= 150.0:
            pass
        elif x[i] <= 1000.0:
            delta[i] = 25.0
        elif x[i] <= 10000.0:
            delta[i] = 560.0
        elif x[i] <= 100000.0:
            delta[i] = 9500.0
        else:
            delta[i] = 144000.0
        if x[i] == 100.0 or x[i] == 150.0:
            we[:, :, i] = 0.0
    fit = M.ODR(M.Data(x, y, wd=1e-4 / np.power(x, 2), we=we),
                M.Model(multi_fcn, extra_args=(M.OdrStop,)), beta0=[4., 2., 7., .4, .5],
                delta0=delta, ifixx=ifixx)
    fit.set_job(deriv=1, del_init=1)
    return fit


P_X = np.array([0., .9, 1.8, 2.6, 3.3, 4.4, 5.2, 6.1, 6.5, 7.4])
P_Y = np.array([5.9, 5.4, 4.4, 4.6, 3.5, 3.7, 2.8, 2.8, 2.4, 1.5])
P_SX = np.array([.03, .03, .04, .035, .07, .11, .13, .22, .74, 1.])
P_SY = np.array([1., .74, .5, .35, .22, .22, .12, .12, .1, .04])


def pearson(M):
    return M.ODR(M.RealData(P_X, P_Y, sx=P_SX, sy=P_SY), M.Model(line), beta0=[1., 1.])


def pearson_reversed(M):
    return M.ODR(M.RealData(P_Y, P_X, sx=P_SY, sy=P_SX), M.Model(line), beta0=[1., 1.])


def lorentz_peak(M):
    sx = np.array([.000972971, .000948268, .000707632, .000706679, .000706074, .000703918,
                   .000698955, .000456856, .000455207, .000662717, .000654619, .000652694,
                   .000000859202, .00106589, .00106378, .00125483, .00140818, .00241839])
    data = M.RealData([3.9094, 3.85945, 3.84976, 3.84716, 3.84551, 3.83964, 3.82608, 3.78847,
                       3.78163, 3.72558, 3.70274, 3.6973, 3.67373, 3.65982, 3.6562, 3.62498,
                       3.55525, 3.41886],
                      [652, 910.5, 984, 1000, 1007.5, 1053, 1160.5, 1409.5, 1430, 1122, 957.5,
                       920, 777.5, 709.5, 698, 578.5, 418.5, 275.5], sx=sx, sy=np.array([.29] * 18))
    return M.ODR(data, M.Model(lorentz), beta0=(1000., .1, 3.8))


def ols(M):
    fit = M.ODR(M.RealData(P_X, P_Y, sy=P_SY), M.Model(line, fjacb=lambda B, x: np.vstack(
        [np.ones_like(x), x]), fjacd=lambda B, x: B[1] * np.ones_like(x)), beta0=[1., 1.])
    fit.set_job(fit_type=2, deriv=3)
    return fit


def two_responses(M):
    e_x = np.array([[0.00063445, 0.00515731, 0.00162719, 0.01022866, -0.01624845, 0.00482652,
                     0.00275988, -0.00714734, -0.00929201, -0.00687301],
                    [-0.00831623, -0.00821211, -0.00203459, 0.00938266, -0.00701829, 0.0032169,
                     0.00259194, -0.00581017, -0.0030283, 0.01014164]])
    e_y = np.array([[0.05275304, 0.04519563, -0.07524086, 0.03575642, 0.04745194, 0.03806645,
                     0.07061601, -0.00753604, -0.02592543, -0.02394929],
                    [0.03632366, 0.06642266, 0.08373122, 0.03988822, -0.0092536, -0.03750469,
                     -0.03198903, 0.01642066, 0.01293648, -0.05627085]])
    beta_true = np.array([1.0, 2.3, 1.1, -1.0, 1.3, 0.5])
    xt = np.array([np.linspace(1, 10, 10), np.linspace(1, 10, 10)])
    fit = M.ODR(M.RealData(xt + e_x, two_fcn(beta_true, xt) + e_y, sx=0.01, sy=0.05),
                M.Model(two_fcn, fjacb=two_fjb, fjacd=two_fjd), beta0=0.9 * beta_true)
    fit.set_job(deriv=3)
    return fit


def builtin(model, y_of):
    x = np.linspace(0.0, 5.0)

    def make(M):
        return M.ODR(M.Data(x, y_of(x)), getattr(M, model))
    return make


CASES = [
    ("explicit, jacobians checked, fixed x", explicit),
    ("implicit ellipse", implicit),
    ("multi-response, 2x2 weights, fixed x, delta0", multi),
    ("Pearson's line from a start near it", lambda M: M.ODR(
        M.RealData(P_X, P_Y, sx=P_SX, sy=P_SY), M.Model(line), beta0=[5., -0.5])),
    ("Lorentz peak", lorentz_peak),
    ("ordinary least squares", ols),
]
# From scipy's start (1, 1) Pearson's line has a local minimum of S on the
# way (S = 234 at a slope of the wrong sign; the minimum is S = 12.07): the
# engine's Deming start steps over it.
POOR_STARTS = [
    ("Pearson's line", pearson),
    ("Pearson's line reversed", pearson_reversed),
]
# Two responses of two x variables that differ by their noise only: the
# parameters are nearly degenerate (correlations -1.0000000, the scaled
# matrix's condition 2.4E+12). The engine converges (S 3.72292476705,
# below scipy's) and warns so; b agrees with scipy's to 5 digits (at
# times 6, as the path along the degenerate direction falls), which is
# what the data determine.
ENGINE_FAULTS = [
    ("two responses of two x, jacobians", two_responses),
]
# Exact data (S = 0): scipy.odr's cov_beta, ODRPACK's covariance divided by
# a res_var of rounding size, means nothing there; beta and sd_beta do.
BUILTIN = [
    ("multilinear", builtin("multilinear", lambda x: 10.0 + 5.0 * x)),
    ("exponential", builtin("exponential", lambda x: -10.0 + np.exp(0.5 * x))),
    ("polynomial", lambda M: M.ODR(M.Data(np.linspace(0.0, 5.0), 1.0 + 2.0 * np.linspace(
        0.0, 5.0) + 3.0 * np.linspace(0.0, 5.0) ** 2 + 4.0 * np.linspace(0.0, 5.0) ** 3),
        M.polynomial(3))),
    ("unilinear", builtin("unilinear", lambda x: 1.0 * x + 2.0)),
    ("quadratic", builtin("quadratic", lambda x: 1.0 * x ** 2 + 2.0 * x + 3.0)),
]


def tight(fit):
    # ODRPACK's default tolerances stop a digit or two short of the
    # minimum; tightened, scipy.odr's numbers are the minimum's.
    fit.sstol = fit.partol = 1e-15
    fit.maxit = 1000
    return fit


def same_as_scipy(case, make):
    ref = tight(make(S)).run()
    with warnings.catch_warnings():
        warnings.simplefilter("error", D.OdrWarning)
        out = make(D).run()
    scale = np.abs(ref.beta) + 1
    assert_array_almost_equal(out.beta / scale, ref.beta / scale, decimal=6)
    return out, ref, scale


class BesideScipyOdr(unittest.TestCase):
    def test_the_documented_examples(self):
        for name, make in CASES:
            with self.subTest(name):
                out, ref, scale = same_as_scipy(self, make)
                assert_array_almost_equal(out.sd_beta / scale, ref.sd_beta / scale, decimal=6)
                cs = np.outer(scale, scale)
                assert_array_almost_equal(out.cov_beta / cs, ref.cov_beta / cs, decimal=6)
                self.assertAlmostEqual(out.res_var, ref.res_var, delta=1e-6 * (ref.res_var + 1))
                self.assertAlmostEqual(out.sum_square, ref.sum_square,
                                       delta=1e-6 * (ref.sum_square + 1))
                self.assertIn(out.info, (1, 2, 3))
                xs = np.abs(ref.xplus) + 1
                assert_array_almost_equal(out.delta / xs, ref.delta / xs, decimal=6)
                assert_array_almost_equal(out.xplus / xs, ref.xplus / xs, decimal=6)
                self.assertEqual(np.shape(out.eps), np.shape(ref.eps))

    def test_the_built_in_models(self):
        for name, make in BUILTIN:
            with self.subTest(name):
                out, ref, scale = same_as_scipy(self, make)
                assert_array_almost_equal(out.sd_beta, ref.sd_beta, decimal=6)
                self.assertIn(out.info, (1, 2, 3))

    def test_the_examples_from_poor_starts(self):
        for name, make in POOR_STARTS:
            with self.subTest(name):
                same_as_scipy(self, make)

    def test_nearly_degenerate_parameters_agree_to_what_the_data_determine(self):
        # b to 5 digits (the 6th depends on the path along the nearly
        # degenerate direction), S no higher than scipy's, and the warning.
        for name, make in ENGINE_FAULTS:
            with self.subTest(name):
                ref = tight(make(S)).run()
                out = make(D).run()
                scale = np.abs(ref.beta) + 1
                assert_array_almost_equal(out.beta / scale, ref.beta / scale, decimal=5)
                self.assertLessEqual(out.sum_square, ref.sum_square * (1 + 1e-10))
                self.assertIn("curvature", [w["check"] for w in out.drelk.warnings])

    def test_the_pinned_numbers_of_scipys_own_tests(self):
        # scipy.odr's tests pin these, ODRPACK's at its default tolerances,
        # which stop 2E-6 short of the minimum in Pearson's intercept (the
        # minimum, with the tolerances tightened, is 5.4767378).
        out = CASES[3][1](D).run()
        assert_array_almost_equal(out.beta, [5.4767400299231674, -0.4796082367610305], decimal=5)
        assert_array_almost_equal(out.sd_beta, [0.3590121690702467, 0.0706291186037444])
        assert_array_almost_equal(out.cov_beta, [[0.0854275622946333, -0.0161807025443155],
                                                 [-0.0161807025443155, 0.003306337993922]])
        out = explicit(D).run()
        pinned = np.array([1.2646548050648876e+03, -5.4018409956678255e+01,
                           -8.7849712165253724e-02])
        assert_array_almost_equal(out.beta / (np.abs(pinned) + 1), pinned / (np.abs(pinned) + 1),
                                  decimal=6)
        assert_array_almost_equal(out.sd_beta, [1.0349270280543437, 1.583997785262061,
                                                0.0063321988657267])


class ImplicitWithExactX(unittest.TestCase):
    def test_scipys_ifixx_example(self):
        # x2 = b*x1**2 with x1 exact (fix, or ifixx): the adjustment of x2
        # is then b*x1**2 - x2 in closed form. ODRPACK's penalty method
        # for implicit models meets it to about 1e-4 (its eps is ~1e-6);
        # drelk's to rounding, so their covariances differ in the 4th digit.
        x1 = np.array([-2.01, -0.99, -0.001, 1.02, 1.98])
        x2 = np.array([3.98, 1.01, 0.001, 0.998, 4.01])
        fix = np.vstack((np.zeros_like(x1, dtype=int), np.ones_like(x2, dtype=int)))
        model = D.Model(lambda beta, x: x[1, :] - beta[0] * x[0, :] ** 2., implicit=True)
        s1 = D.ODR(D.Data(np.vstack((x1, x2)), y=1, fix=fix), model, beta0=np.array([1.])).run()
        s2 = D.ODR(D.Data(np.vstack((x1, x2)), y=1), model, beta0=np.array([1.]), ifixx=fix).run()
        np.testing.assert_array_equal(s1.beta, s2.beta)
        ref = tight(S.ODR(S.Data(np.vstack((x1, x2)), y=1, fix=fix),
                          S.Model(lambda beta, x: x[1, :] - beta[0] * x[0, :] ** 2., implicit=True),
                          beta0=np.array([1.]))).run()
        assert_array_almost_equal(s1.beta, ref.beta, decimal=6)
        np.testing.assert_array_equal(s1.delta[0], 0.0)
        np.testing.assert_allclose(s1.delta[1], s1.beta[0] * x1 ** 2 - x2, rtol=1e-9, atol=1e-12)
        self.assertLess(np.abs(s1.eps).max(), 1e-10)


class Interface(unittest.TestCase):
    def test_odr_function_and_full_output(self):
        beta, sd, cov = D.odr(line, [5., -.5], P_Y, P_X, we=1 / P_SY ** 2, wd=1 / P_SX ** 2)
        ref = CASES[3][1](D).run()
        assert_array_almost_equal(beta, ref.beta, decimal=10)
        assert_array_almost_equal(cov, ref.cov_beta, decimal=10)
        out = D.odr(line, [5., -.5], P_Y, P_X, we=1 / P_SY ** 2, wd=1 / P_SX ** 2, full_output=1)
        self.assertEqual(len(out), 4)
        self.assertIn("res_var", out[3])
        self.assertIn("stopreason", out[3])

    def test_ifixb_restart_pprint_and_meta(self):
        fit = D.ODR(D.RealData(P_X, P_Y, sx=P_SX, sy=P_SY), D.Model(line, meta={"name": "L"}),
                    beta0=[5.0, -0.5], ifixb=[1, 0])
        out = fit.run()
        self.assertEqual(out.beta[1], -0.5)
        self.assertEqual(out.sd_beta[1], 0.0)
        again = fit.restart()
        assert_array_almost_equal(again.beta, out.beta, decimal=9)
        self.assertEqual(fit.model.name, "L")
        import contextlib
        import io
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            out.pprint()
        self.assertIn("Beta:", buf.getvalue())
        self.assertIn("Reason(s) for Halting:", buf.getvalue())

    def test_wrong_jacobians_are_reported_with_deriv_2(self):
        fit = D.ODR(D.RealData(P_X, P_Y, sx=P_SX, sy=P_SY),
                    D.Model(line, fjacb=lambda B, x: np.vstack([np.ones_like(x), 2 * x]),
                            fjacd=lambda B, x: B[1] * np.ones_like(x)), beta0=[5., -.5])
        fit.set_job(deriv=2)
        out = fit.run()
        self.assertEqual(out.info // 1000 % 10, 1)
        self.assertIn("Derivatives possibly not correct", out.stopreason)

    def test_bad_shapes_are_refused(self):
        with self.assertRaisesRegex(ValueError, "delta0"):
            D.ODR(D.Data(P_X, P_Y), D.Model(line), beta0=[1., 1.], delta0=np.zeros(3)).run()
        with self.assertRaisesRegex(ValueError, "ifixb"):
            D.ODR(D.Data(P_X, P_Y), D.Model(line), beta0=[1., 1.], ifixb=[1]).run()
        with self.assertRaisesRegex(ValueError, "wd"):
            D.ODR(D.Data(P_X, P_Y, wd=np.ones((3, 3))), D.Model(line), beta0=[1., 1.]).run()

    def test_numpy_error_state_does_not_matter(self):
        old = np.seterr(all="raise")
        try:
            out = lorentz_peak(D).run()
        finally:
            np.seterr(**old)
        assert_array_almost_equal(out.beta, lorentz_peak(D).run().beta, decimal=12)

    def test_a_stop_raised_by_fcn_is_raised(self):
        def stop(B, x):
            raise D.OdrStop("enough")
        with self.assertRaises(D.OdrStop):
            D.ODR(D.Data(P_X, P_Y), D.Model(stop), beta0=[1., 1.]).run()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""drelk.fit with a Python function f(x, b) as the model (the general
engine): side by side with scipy.odr (Debian's python3-scipy) on the same
problems, against the same expression fitted by drelk's own method, the
function's exceptions, pickling, fit_many, bounds, the GIL.

Run as: python3 test_function_models.py (the module's folder on PYTHONPATH)."""

import pickle
import sys
import threading
import unittest
import warnings

import numpy as np

import drelk

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import scipy.odr as odr

CONC = np.array([0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50])
SCONC = np.array([0.002, 0.004, 0.006, 0.01, 0.02, 0.04, 0.08, 0.15])
RATE = np.array([0.20, 0.52, 0.79, 1.08, 1.44, 1.61, 1.74, 1.79])
SRATE = np.array([0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.06, 0.07])


def mm(x, b):
    return b[0] * x / (b[1] + x)


def decay(x, b):
    return b[0] * np.exp(-b[1] * x) + b[2]


def plane(x, b):
    return b[0] + b[1] * x[0] + b[2] * x[1]


def two(x, b):
    # Two responses of one x: a line and a parabola sharing the intercept.
    return np.vstack([b[0] + b[1] * x, b[0] + b[2] * x * x])


def line(x, b):
    return b[0] + b[1] * x


rng = np.random.default_rng(5)
XT = np.linspace(0.5, 6.0, 12)
DX, DY = np.full(12, 0.05), np.full(12, 0.04)
DECAY_X = XT + rng.normal(0, DX)
DECAY_Y = 2.0 * np.exp(-0.6 * XT) + 0.3 + rng.normal(0, DY)
P1, P2 = rng.uniform(0, 5, 15), rng.uniform(0, 5, 15)
PLANE_X = np.vstack([P1 + rng.normal(0, 0.05, 15), P2 + rng.normal(0, 0.08, 15)])
PLANE_Y = 1.0 + 0.5 * P1 - 0.7 * P2 + rng.normal(0, 0.1, 15)
TWO_X = XT + rng.normal(0, 0.03, 12)
TWO_Y = np.vstack([1.0 + 0.8 * XT + rng.normal(0, 0.05, 12),
                   1.0 + 0.2 * XT ** 2 + rng.normal(0, 0.1, 12)])

# name, drelk.fit keywords, the scipy.odr data and model, beta0
CASES = [
    ("Michaelis-Menten", dict(x=CONC, y=RATE, sx=SCONC, sy=SRATE, model=mm,
                              start={"Vmax": 2.0, "Km": 0.3}),
     odr.RealData(CONC, RATE, sx=SCONC, sy=SRATE), mm, [2.0, 0.3]),
    ("exponential decay", dict(x=DECAY_X, y=DECAY_Y, sx=DX, sy=DY, model=decay,
                               start=[1.5, 0.5, 0.2], names=["A", "k", "c"]),
     odr.RealData(DECAY_X, DECAY_Y, sx=DX, sy=DY), decay, [1.5, 0.5, 0.2]),
    ("plane, two x variables", dict(x=PLANE_X, y=PLANE_Y, sx=np.vstack([np.full(15, 0.05),
                                                                        np.full(15, 0.08)]),
                                    sy=np.full(15, 0.1), model=plane,
                                    start={"c": 0.0, "a1": 1.0, "a2": -1.0}),
     odr.RealData(PLANE_X, PLANE_Y, sx=np.vstack([np.full(15, 0.05), np.full(15, 0.08)]),
                  sy=np.full(15, 0.1)), plane, [0.0, 1.0, -1.0]),
    ("two responses", dict(x=TWO_X, y=TWO_Y, sx=np.full(12, 0.03),
                           sy=np.vstack([np.full(12, 0.05), np.full(12, 0.1)]), model=two,
                           start={"c": 0.5, "s": 1.0, "p": 0.1}),
     odr.RealData(TWO_X, TWO_Y, sx=np.full(12, 0.03),
                  sy=np.vstack([np.full(12, 0.05), np.full(12, 0.1)])), two, [0.5, 1.0, 0.1]),
]


def scipy_fit(data, f, beta0):
    out = odr.ODR(data, odr.Model(lambda b, x: f(x, b)), beta0=beta0, sstol=1e-15,
                  partol=1e-15, maxit=500).run()
    return out


class BesideScipyOdr(unittest.TestCase):
    def test_beta_sd_and_cov_agree_to_6_digits(self):
        for name, kw, data, f, beta0 in CASES:
            with self.subTest(name):
                r = drelk.fit(**kw)
                ref = scipy_fit(data, f, beta0)
                self.assertEqual(r.status, "converged", r.message)
                b = np.array([r.params[n] for n in r.names])
                sd = np.array([r.sd[n] for n in r.names])
                np.testing.assert_allclose(b, ref.beta, rtol=1e-6, atol=1e-9)
                np.testing.assert_allclose(r.cov_unscaled, ref.cov_beta, rtol=1e-5,
                                           atol=1e-6 * np.abs(ref.cov_beta).max())
                # ODRPACK's degrees of freedom are n - p whatever the number
                # of responses q; drelk's n*q - p (every weighted component).
                n, q, p = len(np.atleast_2d(data.y)[0]), np.atleast_2d(data.y).shape[0], len(b)
                self.assertEqual(r.dof, n * q - p)
                scale = np.sqrt((n * q - p) / (n - p))
                np.testing.assert_allclose(sd * scale, ref.sd_beta, rtol=1e-5)
                self.assertAlmostEqual(r.s / (n - p), ref.res_var, delta=1e-6 * ref.res_var)


class BesideTheExpression(unittest.TestCase):
    def test_a_function_and_its_expression_reach_one_minimum(self):
        f = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=mm, start={"Vmax": 2, "Km": 0.3})
        e = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model="Vmax*X/(Km+X)",
                      start={"Vmax": 2, "Km": 0.3})
        self.assertEqual(f.names, e.names)
        for n in f.names:
            self.assertAlmostEqual(f.params[n], e.params[n], delta=1e-7 * abs(e.params[n]))
        self.assertAlmostEqual(f.s, e.s, delta=1e-9 * e.s)
        self.assertIn("model      y = mm(x; Vmax, Km)", str(f))
        self.assertIn("the general engine", str(f))

    def test_the_function_gets_arrays_of_the_observations(self):
        seen = []

        def spy(x, b):
            seen.append((type(x), x.dtype == np.float64, x.ndim, type(b), b.shape))
            return mm(x, b)

        drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=spy, start={"Vmax": 2, "Km": 0.3})
        self.assertTrue(seen)
        self.assertEqual(set(seen), {(np.ndarray, True, 1, np.ndarray, (2,))})


class Faults(unittest.TestCase):
    def test_the_functions_exception_is_raised(self):
        def broken(x, b):
            return b[0] * x / undefined_name  # noqa: F821

        with self.assertRaises(NameError):
            drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=broken, start={"a": 1})

    def test_a_wrong_shape_is_named(self):
        with self.assertRaisesRegex(ValueError, r"shape \(3,\), not \(1,\)|shape \(3,\), not \(8,\)"):
            drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=lambda x, b: np.zeros(3),
                      start={"a": 1})

    def test_keywords(self):
        cases = [
            (dict(start=[2, 0.3]), "names= is missing"),
            (dict(start={"Vmax": 2}, names=["Vmax", "Km"]), "start= has no value for Km"),
            (dict(start={"Vmax": 2, "Km": 0.3}, max_general=9), "max_general=: a setting of"),
            (dict(start={"Vmax": 2, "Km": 0.3}, fix=["K"]), "fix=: 'K' is not a parameter"),
        ]
        for kw, words in cases:
            with self.subTest(words):
                with self.assertRaisesRegex(ValueError, words):
                    drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=mm, **kw)


class Travels(unittest.TestCase):
    def test_pickles_with_its_function(self):
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=mm, start={"Vmax": 2, "Km": 0.3})
        c = pickle.loads(pickle.dumps(r))
        self.assertEqual(c, r)
        self.assertEqual(str(c), str(r))
        np.testing.assert_array_equal(c.predict([0.5, 1.0], band="confidence"),
                                      r.predict([0.5, 1.0], band="confidence"))
        self.assertNotEqual(r, drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model="Vmax*X/(Km+X)",
                                         start={"Vmax": 2, "Km": 0.3}))

    def test_fit_many_equals_the_serial_loop(self):
        qs = [dict(x=CONC, y=RATE * (1 + 0.01 * k), sx=SCONC, sy=SRATE, model=mm,
                   start={"Vmax": 2, "Km": 0.3}) for k in range(12)]
        self.assertEqual(drelk.fit_many(qs, threads=4), [drelk.fit(**q) for q in qs])


class Engine(unittest.TestCase):
    def test_bounds_on_an_expression_say_what_to_give(self):
        # This build's general engine fits Python functions; its message
        # names the keyword's remedy, not the library's field.
        try:
            r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model="Vmax*X/(Km+X)",
                          start={"Vmax": 2, "Km": 0.3}, bounds={"Km": (0, None)})
        except ValueError as e:
            self.assertNotIn("Model::custom", str(e))
            self.assertIn("Python function", str(e))
        else:
            self.assertEqual(r.method, "engine")

    def test_an_active_bound(self):
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=mm, start={"Vmax": 1.5, "Km": 0.3},
                      bounds={"Vmax": (None, 1.7)})
        self.assertEqual(r.params["Vmax"], 1.7)
        self.assertIn("bound", [w["check"] for w in r.warnings])

    def test_the_line_band_is_the_closed_form(self):
        x = np.array([1.0, 2, 3, 4, 5, 6, 7, 8, 9, 10])
        y = np.array([3.1, 4.8, 7.2, 8.9, 11.1, 13.2, 14.7, 17.1, 19.0, 20.8])
        r = drelk.fit(x, y, sx=np.full(10, 1e-7), sy=np.full(10, 0.3), model=line,
                      start={"a": 1, "b": 2})
        n = len(x)
        X = np.column_stack([np.ones(n), x])
        bb, rss = np.linalg.lstsq(X, y, rcond=None)[:2]
        s2 = rss[0] / (n - 2)
        x0 = np.array([0.0, 5.5, 12.0])
        conf = np.sqrt(s2 * (1 / n + (x0 - x.mean()) ** 2 / np.sum((x - x.mean()) ** 2)))
        yv, se = r.predict(x0, band="confidence")
        np.testing.assert_allclose(yv, bb[0] + bb[1] * x0, rtol=1e-8)
        np.testing.assert_allclose(se, conf, rtol=1e-5)
        _, se2 = r.predict(x0, band="prediction")
        np.testing.assert_allclose(se2, np.sqrt(conf ** 2 + s2), rtol=1e-5)

    def test_the_gil_is_free_outside_the_function(self):
        # Enough work that the engine's own time between the function's
        # calls (now one call per evaluation of all the points) is long.
        n = 3000
        x = np.linspace(1.0, 10.0, n)
        y = 0.5 + 2.0 * x + np.sin(np.arange(n)) * 0.01

        def fits():
            for _ in range(2):
                drelk.fit(x, y, weights="none", model=line, start={"a": 0, "b": 1})
            done.set()

        done = threading.Event()
        t = threading.Thread(target=fits)
        t.start()
        ticks = 0
        while not done.is_set():
            ticks += 1
        t.join()
        self.assertGreater(ticks, 100)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""The Python module: types, errors, digits against `drelk fit`, threads.

Run as: python3 test_module.py DRELK_BINARY SOURCE_DIR (the module's folder
on PYTHONPATH)."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

import numpy as np

import drelk

BINARY = sys.argv[1] if len(sys.argv) > 1 else "drelk"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."

# Michaelis-Menten rates with errors in the concentration and the rate.
CONC = [0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50]
SCONC = [0.002, 0.004, 0.006, 0.01, 0.02, 0.04, 0.08, 0.15]
RATE = [0.20, 0.52, 0.79, 1.08, 1.44, 1.61, 1.74, 1.79]
SRATE = [0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.06, 0.07]
MODEL = "Vmax*X/(Km+X)"
START = {"Vmax": 2, "Km": 0.3}


def line_request(k):
    x = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    y = [2.1 + 0.01 * k, 3.9, 6.2, 7.8, 10.1 + 0.02 * k, 12.2]
    return {"x": x, "y": y, "sx": [0.1] * 6, "sy": [0.2] * 6, "model": "line",
            "start": {"A1": 0.0, "A2": 1.0}}


class Types(unittest.TestCase):
    def test_result_types(self):
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START)
        self.assertEqual(r.status, "converged")
        self.assertEqual(r.names, ["Vmax", "Km"])
        self.assertEqual(set(r.params), {"Vmax", "Km"})
        self.assertIsInstance(r.cov, np.ndarray)
        self.assertEqual(r.cov.shape, (2, 2))
        self.assertAlmostEqual(r.corr[0, 0], 1.0)
        self.assertIsInstance(r.x_adjusted, np.ndarray)
        self.assertEqual(len(r.x_adjusted), len(CONC))
        self.assertGreater(r.params["Vmax"], 1.5)
        self.assertLess(r.params["Km"], 1.0)
        self.assertGreater(r.sd["Km"], 0.0)
        self.assertEqual(r.dof, len(CONC) - 2)
        self.assertIsInstance(r.warnings, list)

    def test_any_float_dtype_and_lists_give_one_fit(self):
        ref = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START)
        arrays = drelk.fit(np.array(CONC), np.array(RATE), sx=np.array(SCONC),
                           sy=np.array(SRATE), model=MODEL, start=START)
        self.assertEqual(arrays.params, ref.params)
        # float32 data are other numbers; the fit still runs on their values.
        f32 = drelk.fit(np.array(CONC, np.float32), np.array(RATE, np.float32),
                        sx=np.array(SCONC, np.float32), sy=np.array(SRATE, np.float32),
                        model=MODEL, start=START)
        self.assertEqual(f32.status, "converged")
        self.assertAlmostEqual(f32.params["Km"], ref.params["Km"], places=4)

    def test_failed_fit_is_a_result(self):
        # From Km = 1 the classic steps of this problem end on a singular
        # system: the fit's own status comes back, not an exception.
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start={"Vmax": 2, "Km": 1},
                      method="classic")
        self.assertEqual(r.status, "singular")
        self.assertEqual(r.sd, {})
        self.assertIsNone(r.cov)
        self.assertFalse(r.ok)

    def test_the_default_is_the_trust_region_method(self):
        # The default method reaches from Km = 1 the minimum that the
        # classic method reaches from Km = 0.3, and the JSON says which ran.
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start={"Vmax": 2, "Km": 1})
        c = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START, method="classic")
        self.assertEqual(r.status, "converged")
        self.assertAlmostEqual(r.s, c.s, delta=1e-12 * c.s)
        self.assertAlmostEqual(r.params["Km"], c.params["Km"], delta=1e-7 * c.params["Km"])
        t = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START,
                      method="trust-region")
        self.assertEqual(t.params, drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL,
                                             start=START).params)


class Errors(unittest.TestCase):
    CASES = [
        ("unknown model word", dict(model="nosuchmodel(", start={"a": 1})),
        ("start misses a parameter", dict(model="a*X+b", start={"a": 1})),
        ("fixed name not a parameter", dict(model=MODEL, start=START, fix=["Vm"])),
        ("ratio with per-point sigmas", dict(model=MODEL, start=START, weights="ratio:2")),
    ]

    def test_bad_requests_raise_value_error(self):
        for name, kw in self.CASES:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, **kw)

    def test_an_unknown_keyword_is_a_type_error_naming_it(self):
        # As for any Python function: TypeError, the keyword named.
        with self.assertRaisesRegex(TypeError, "no_such_flag"):
            drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START, no_such_flag=3)

    def test_bad_arrays_raise_value_error(self):
        with self.assertRaises(ValueError):
            drelk.fit([1, 2, 3], [1, 2], model="line", start=[0, 1], weights="none")
        with self.assertRaises(ValueError):
            drelk.fit([[1, 2], [3, 4]], [1, 2], model="line", start=[0, 1], weights="none")
        with self.assertRaises(ValueError):
            drelk.fit(["a", "b"], [1, 2], model="line", start=[0, 1], weights="none")


class SameDigitsAsTheCommand(unittest.TestCase):
    def test_fit_equals_drelk_fit_json(self):
        with tempfile.TemporaryDirectory() as d:
            data = os.path.join(d, "mm.dat")
            with open(data, "w") as f:
                f.write("conc sconc rate srate\n")
                for row in zip(CONC, SCONC, RATE, SRATE):
                    f.write(" ".join(repr(v) for v in row) + "\n")
            out = subprocess.run([BINARY, "fit", data, "--x", "conc", "--sx", "sconc", "--y",
                                  "rate", "--sy", "srate", "--model", MODEL, "--start",
                                  "Vmax=2,Km=0.3", "--json", "-", "--quiet"],
                                 capture_output=True, text=True, cwd=d)
            self.assertEqual(out.returncode, 0, out.stderr)
            line = json.loads(out.stdout.strip().splitlines()[-1])
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START)
        self.assertEqual(line["status"], r.status)
        self.assertEqual(line["parameters"], [r.params[n] for n in r.names])
        self.assertEqual(line["standard_deviations"], [r.sd[n] for n in r.names])


class Many(unittest.TestCase):
    def test_fit_many_equals_the_serial_loop(self):
        requests = [line_request(k) for k in range(200)]
        serial = [drelk.fit(**q) for q in requests]
        for threads in (1, 8):
            with self.subTest(threads=threads):
                many = drelk.fit_many(requests, threads=threads)
                self.assertEqual([r.params for r in many], [r.params for r in serial])
                self.assertEqual([r.sd for r in many], [r.sd for r in serial])

    def test_the_gil_is_released_during_a_fit(self):
        # A long fit on another Python thread; this thread keeps running
        # Python code meanwhile only if the fit does not hold the GIL.
        n = 200000
        x = np.linspace(1.0, 10.0, n)
        y = 0.5 + 2.0 * x + np.sin(np.arange(n)) * 0.01
        done = threading.Event()
        t = threading.Thread(target=lambda: (drelk.fit(x, y, weights="none", model="line",
                                                       start=[0, 1], threads=1), done.set()))
        t.start()
        ticks = 0
        while not done.is_set():
            ticks += 1
        t.join()
        self.assertGreater(ticks, 1000)


class Tutorial(unittest.TestCase):
    def test_calibration_example_runs_headless(self):
        with tempfile.TemporaryDirectory() as d:
            png = os.path.join(d, "cal.png")
            env = dict(os.environ, MPLBACKEND="Agg")
            out = subprocess.run([sys.executable, os.path.join(SOURCE, "examples", "python",
                                                              "calibration.py"), png],
                                 capture_output=True, text=True, env=env)
            self.assertEqual(out.returncode, 0, out.stderr)
            self.assertIn("status: converged", out.stdout)
            with open(png, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""The Python door's own request and its Result: pickling, equality, the
summary and report against `drelk fit`, predict against the closed form
of a straight line's band, the covariances, data as tables, messages in
Python's words, bad requests in fit_many, Ctrl-C, a process limit.

Run as: python3 test_result.py DRELK_BINARY SOURCE_DIR (the module's folder
on PYTHONPATH)."""

import concurrent.futures
import doctest
import json
import math
import multiprocessing
import os
import pickle
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import drelk

BINARY = sys.argv[1] if len(sys.argv) > 1 else "drelk"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."

CONC = [0.02, 0.06, 0.11, 0.22, 0.56, 1.10, 2.20, 4.50]
SCONC = [0.002, 0.004, 0.006, 0.01, 0.02, 0.04, 0.08, 0.15]
RATE = [0.20, 0.52, 0.79, 1.08, 1.44, 1.61, 1.74, 1.79]
SRATE = [0.02, 0.03, 0.04, 0.05, 0.05, 0.06, 0.06, 0.07]
MODEL = "Vmax*X/(Km+X)"
START = {"Vmax": 2, "Km": 0.3}
TABLE = {"conc": CONC, "sconc": SCONC, "rate": RATE, "srate": SRATE}


def mm(**kw):
    args = dict(data=TABLE, x="conc", y="rate", sx="sconc", sy="srate", model=MODEL,
                start=START)
    args.update(kw)
    return drelk.fit(**args)


def line_request(k):
    x = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    y = [2.1 + 0.01 * k, 3.9, 6.2, 7.8, 10.1 + 0.02 * k, 12.2]
    return {"x": x, "y": y, "sx": [0.1] * 6, "sy": [0.2] * 6, "model": "line",
            "start": {"A1": 0.5, "A2": 1.0}}


def fit_request(q):
    return drelk.fit(**q)


class Pickling(unittest.TestCase):
    def test_round_trip_keeps_every_field_and_the_request(self):
        cases = {
            "converged": mm(),
            "singular": drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL,
                                  start={"Vmax": 2, "Km": 1}),
            "lines": drelk.fit([1, 2, 3, 4, 5], [2.1, 3.9, 6.2, 7.8, 10.1], model="line",
                               weights="constant:0.1,0.2", solution="both"),
            "fixed, starts": mm(fix=["Vmax"], starts=5, seed=7),
        }
        for name, r in cases.items():
            with self.subTest(name):
                c = pickle.loads(pickle.dumps(r))
                self.assertIsNot(c, r)
                self.assertEqual(c, r)
                self.assertEqual(c.to_dict().keys(), r.to_dict().keys())
                self.assertEqual(json.dumps(c.to_dict()), json.dumps(r.to_dict()))
                self.assertEqual(str(c), str(r))
                self.assertEqual(c.report(), r.report())
                self.assertEqual(hash(c), hash(r))

    def test_equality_tells_fits_apart(self):
        a, b = mm(), mm()
        self.assertEqual(a, b)
        self.assertNotEqual(a, mm(start={"Vmax": 2, "Km": 0.31}))  # same end, another request
        self.assertNotEqual(a, mm(fix=["Km"]))
        self.assertNotEqual(a, "converged")

    def test_a_foreign_state_is_refused(self):
        r = mm()
        # Protocol 3: the state's bytes framed by their length alone.
        state = r.__reduce_ex__(3)[2][0]
        good = pickle.dumps(r, protocol=3)
        framed = b"B" + struct.pack("<I", len(state)) + state
        self.assertIn(framed, good)
        for bad in (b"", b"nonsense", state[:-1], state + b"x", b"\0" + state[1:]):
            with self.subTest(bad=bad[:12]):
                with self.assertRaisesRegex(ValueError, "not the state of a drelk.Result"):
                    pickle.loads(good.replace(framed, b"B" + struct.pack("<I", len(bad)) + bad))

    def test_processes_give_the_serial_results(self):
        requests = [line_request(k) for k in range(40)]
        serial = [drelk.fit(**q) for q in requests]
        with multiprocessing.get_context("spawn").Pool(2) as pool:
            self.assertEqual(pool.map(fit_request, requests), serial)
        with concurrent.futures.ProcessPoolExecutor(2) as ex:
            self.assertEqual(list(ex.map(fit_request, requests)), serial)


class AsDrelkFitShowsIt(unittest.TestCase):
    """print(r) is the summary of drelk fit and r.report() its --report."""

    def run_command(self, d, *flags):
        data = os.path.join(d, "mm.dat")
        with open(data, "w") as f:
            f.write("conc sconc rate srate\n")
            for row in zip(CONC, SCONC, RATE, SRATE):
                f.write(" ".join(repr(v) for v in row) + "\n")
        return subprocess.run([BINARY, "fit", "mm.dat", "--x", "conc", "--sx", "sconc",
                               "--y", "rate", "--sy", "srate", "--model", MODEL] + list(flags),
                              capture_output=True, text=True, cwd=d)

    def test_summary_and_report_are_those_of_the_command(self):
        cases = [
            ("defaults", ["--start", "Vmax=2,Km=0.3"], dict()),
            ("settings", ["--start", "Vmax=2,Km=0.3", "--max-general", "50", "--fac", "0.001",
                          "--trust-region"], dict(max_general=50, fac=0.001, trust_region=True)),
            ("fixed", ["--start", "Vmax=1.9,Km=0.3", "--fix", "Vmax"],
             dict(start={"Vmax": 1.9, "Km": 0.3}, fix="Vmax")),
            ("failed", ["--start", "Vmax=2,Km=1"], dict(start={"Vmax": 2, "Km": 1})),
        ]
        for name, flags, kw in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                out = self.run_command(d, *flags, "--report", "rep.txt")
                r = mm(title="mm.dat", **kw)
                self.assertEqual(str(r), out.stdout)
                if os.path.exists(os.path.join(d, "rep.txt")):
                    with open(os.path.join(d, "rep.txt"), "rb") as f:
                        self.assertEqual(r.report(), f.read().decode().replace("\r\n", "\n"))
                else:
                    self.assertEqual(r.status, "singular")
                    self.assertEqual(r.report(), "")

    def test_messages_are_the_methods_console_text(self):
        # The module asks the library for the text, which it renders only
        # when asked.
        r = mm()
        self.assertIn("CONVERGENCE ACHIEVED", r.messages)
        self.assertIn("STANDARD DEVIATION OF FIT, SF", r.messages)
        self.assertNotIn("\r", r.messages)

    def test_summary_names_the_columns_and_shows_the_sds(self):
        text = str(mm())
        self.assertIn("x = conc, y = rate", text)
        self.assertIn("(sconc and srate)", text)
        r = mm()
        self.assertIn("%.5E" % r.sd["Km"], text)
        self.assertIn("status     converged", text)


class Flags(unittest.TestCase):
    def test_the_flags_of_a_request_make_the_same_fit_on_the_command_line(self):
        cases = [
            dict(model=MODEL, start=[2, 0.3]),
            dict(model=MODEL, start={"Km": 0.3, "Vmax": 2}, max_general=40, trust_region=True),
            dict(model="rational:1/1", start=[1, 0.5, 1]),
        ]
        for kw in cases:
            with self.subTest(**{k: str(v) for k, v in kw.items()}), \
                    tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "mm.dat")
                with open(path, "w") as f:
                    f.write("conc sconc rate srate\n")
                    for row in zip(CONC, SCONC, RATE, SRATE):
                        f.write(" ".join(repr(v) for v in row) + "\n")
                out = subprocess.run([BINARY, "fit", path, "--x", "conc", "--sx", "sconc", "--y",
                                      "rate", "--sy", "srate", "--json", "-", "--quiet"]
                                     + drelk.flags(**kw), capture_output=True, text=True)
                line = json.loads(out.stdout.strip().splitlines()[-1])
                r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, **kw)
                self.assertEqual(line["status"], r.status)
                self.assertEqual(line["parameters"], [r.params[n] for n in r.names])


class Covariances(unittest.TestCase):
    def test_scaled_is_unscaled_times_s_over_dof(self):
        for kw in (dict(), dict(fix=["Km"])):
            with self.subTest(**kw):
                r = mm(**kw)
                np.testing.assert_allclose(r.cov, r.cov_unscaled * r.s / r.dof, rtol=1e-12,
                                           atol=0)
                for k, n in enumerate(r.names):
                    self.assertAlmostEqual(math.sqrt(r.cov[k, k]), r.sd[n], delta=1e-12 * r.sd[n]
                                           if r.sd[n] else 0)
                if kw:
                    self.assertTrue(np.all(r.cov_unscaled[1] == 0))
                    self.assertTrue(np.all(r.cov_unscaled[:, 1] == 0))

    def test_unscaled_is_that_of_the_stated_sigmas(self):
        # A straight line with exact x: (X' W X)^-1 with W = 1/sy**2.
        x = np.array([1.0, 2, 3, 4, 5, 6, 7])
        y = np.array([2.9, 5.2, 6.8, 9.1, 11.2, 12.8, 15.1])
        r = drelk.fit(x, y, model="line", weights="constant:1e-7,0.25", start=[1, 2])
        X = np.column_stack([np.ones_like(x), x])
        np.testing.assert_allclose(r.cov_unscaled, np.linalg.inv(X.T @ X / 0.25 ** 2), rtol=1e-6)

    def test_no_statistics_no_covariance(self):
        # The classic method fails from this start (the trust-region
        # method, the default, reaches the minimum).
        r = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start={"Vmax": 2, "Km": 1}, method="classic")
        self.assertIsNone(r.cov)
        self.assertIsNone(r.cov_unscaled)


class Predict(unittest.TestCase):
    # x nearly exact (sigma_x = 1e-7): the fit is the least-squares line,
    # whose bands have closed forms.
    X = np.array([1.0, 2, 3, 4, 5, 6, 7, 8, 9, 10])
    Y = np.array([3.1, 4.8, 7.2, 8.9, 11.1, 13.2, 14.7, 17.1, 19.0, 20.8])

    def test_bands_of_a_line_are_the_closed_forms(self):
        r = drelk.fit(self.X, self.Y, model="line", weights="constant:1e-7,0.3", start=[1, 2])
        x0 = np.array([-3.0, 0.0, 1.0, 5.5, 12.0, 40.0])
        n = len(self.X)
        X = np.column_stack([np.ones(n), self.X])
        b, rss = np.linalg.lstsq(X, self.Y, rcond=None)[:2]
        s2 = rss[0] / (n - 2)
        sxx = np.sum((self.X - self.X.mean()) ** 2)
        conf = np.sqrt(s2 * (1 / n + (x0 - self.X.mean()) ** 2 / sxx))
        y, se = r.predict(x0, band="confidence")
        np.testing.assert_allclose(y, b[0] + b[1] * x0, rtol=1e-9)
        np.testing.assert_allclose(se, conf, rtol=1e-6)
        y2, se2 = r.predict(x0, band="prediction")
        np.testing.assert_array_equal(y2, y)
        np.testing.assert_allclose(se2, np.sqrt(conf ** 2 + s2), rtol=1e-6)

    def test_plain_values_and_scalars(self):
        r = mm()
        v = r.predict([0.5, 1.0])
        self.assertIsInstance(v, np.ndarray)
        vm, km = r.params["Vmax"], r.params["Km"]
        np.testing.assert_allclose(v, [vm * 0.5 / (km + 0.5), vm / (km + 1)], rtol=1e-14)
        self.assertIsInstance(r.predict(1.0), float)
        y, se = r.predict(1.0, band="confidence")
        self.assertGreater(se, 0)
        np.testing.assert_allclose(r.predict(r.x_adjusted), r.y_calc, rtol=1e-13)

    def test_what_has_no_band_says_so(self):
        bad = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start={"Vmax": 2, "Km": 1}, method="classic")
        with self.assertRaisesRegex(ValueError, "no model"):
            bad.predict(1.0)
        with self.assertRaisesRegex(ValueError, "band="):
            mm().predict(1.0, band="wide")
        with self.assertRaises(ValueError):
            mm().predict([[1.0]])


class Documented(unittest.TestCase):
    def test_every_property_and_method_has_a_docstring(self):
        for name, value in vars(drelk.Result).items():
            if name.startswith("_"):
                continue
            with self.subTest(name):
                self.assertTrue(value.__doc__ and len(value.__doc__) > 20, name)

    def test_the_module_docstring_examples_run(self):
        failed, tried = doctest.testmod(drelk)
        self.assertGreater(tried, 3)
        self.assertEqual(failed, 0)


class Tables(unittest.TestCase):
    def test_a_dataframe_series_mapping_and_arrays_give_one_fit(self):
        import pandas as pd
        ref = drelk.fit(CONC, RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START)
        df = pd.DataFrame(TABLE)
        cases = {
            "dataframe": mm(data=df),
            "mapping": mm(),
            "series": drelk.fit(df["conc"], df["rate"], sx=df["sconc"], sy=df["srate"],
                                model=MODEL, start=START),
            "float64 arrays": drelk.fit(*(np.array(v) for v in (CONC, RATE)),
                                        sx=np.array(SCONC), sy=np.array(SRATE), model=MODEL,
                                        start=START),
            "tuples": drelk.fit(tuple(CONC), tuple(RATE), sx=tuple(SCONC), sy=tuple(SRATE),
                                model=MODEL, start=[2, 0.3]),
        }
        for name, r in cases.items():
            with self.subTest(name):
                self.assertEqual(r.to_dict(), ref.to_dict())
        self.assertIn("x = conc, y = rate", str(cases["series"]))

    def test_other_float_dtypes_are_their_values(self):
        for dt in (np.float32, np.float16, np.longdouble, np.int64):
            with self.subTest(dtype=dt.__name__):
                x = np.array([1, 2, 3, 4, 5, 6], dtype=dt)
                y = np.array([2, 4, 7, 8, 10, 12], dtype=dt)
                r = drelk.fit(x, y, model="line", weights="constant:0.1,0.2", start=[0, 2])
                ref = drelk.fit(x.astype(float).tolist(), y.astype(float).tolist(),
                                model="line", weights="constant:0.1,0.2", start=[0, 2])
                self.assertEqual(r, ref)

    def test_a_missing_column_is_named(self):
        with self.assertRaisesRegex(ValueError, r"y='speed': data= has no column 'speed'.*'rate'"):
            mm(y="speed")
        with self.assertRaisesRegex(ValueError, "names a column: give the table as data="):
            drelk.fit("conc", RATE, weights="none", model="line")


class PythonWords(unittest.TestCase):
    """Messages name keywords, never the command line's flags."""

    CASES = [
        ("no weighting", dict(x=CONC, y=RATE, model="line"), "weights= is missing"),
        ("weights with sigmas", dict(weights="ratio:2"), "weights='ratio:2' with sx=, sy="),
        ("bad weights", dict(x=CONC, y=RATE, weights="constant:1"), "weights=constant:1"),
        ("bad model form", dict(model="poly:x"), "model=poly:x"),
        ("start misses", dict(start={"Vmax": 2}), "start= has no value for Km"),
        ("start unknown", dict(start={"Vmax": 2, "Km": 1, "K": 3}), "start=: 'K' is not"),
        ("start list length", dict(start=[1, 2, 3]), "start= holds 3 values; the model takes 2"),
        ("fix unknown", dict(fix=["Vm"]), "fix=: 'Vm' is not a parameter"),
        ("fix all", dict(fix=["Vmax", "Km"]), "fix=: every parameter"),
        ("sx alone", dict(sy=None), "sx= without sy="),
        ("short sy", dict(sy=SRATE[:-1]), "sy= holds 7 values and x= 8"),
        ("nan", dict(x=CONC[:-1] + [float("nan")]), r"x\[7\] is not a finite number"),
        ("threads", dict(threads=0), "threads= needs a whole number from 1 to 1024"),
        ("fac", dict(fac=0), "fac= needs a finite positive number"),
        ("switch", dict(trust_region="yes"), "trust_region= needs True or False"),
        ("solution", dict(solution="lines"), "solution='lines': the PW and GM straight lines"),
        ("strings", dict(x=["a"] * 8), "x=: a sequence of numbers was expected"),
        ("matrix", dict(x=[[1, 2]] * 8), "x=: a one-dimensional sequence"),
    ]

    def test_each_message_names_its_keyword(self):
        for name, kw, words in self.CASES:
            with self.subTest(name):
                args = dict(x=CONC, y=RATE, sx=SCONC, sy=SRATE, model=MODEL, start=START)
                args.update(kw)
                if "x" in kw and "sx" not in kw and name in ("no weighting", "bad weights"):
                    del args["sx"], args["sy"]
                with self.assertRaisesRegex(ValueError, words) as cm:
                    drelk.fit(**args)
                self.assertNotIn("--", str(cm.exception))


class BadRequests(unittest.TestCase):
    """A bad model raises ValueError, as drelk fit exits 2; fit_many names
    the request."""

    MODELS = ["foo(X)*a", "a=X", "a*X, b"]

    def test_a_model_muparser_cannot_read_raises(self):
        for model in self.MODELS:
            with self.subTest(model), tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "d.dat")
                with open(path, "w") as f:
                    f.write("1 2\n2 4\n3 6.5\n4 8\n")
                out = subprocess.run([BINARY, "fit", path, "--x", "1", "--y", "2", "--weights",
                                      "none", "--model", model, "--start",
                                      ",".join(n + "=1" for n in ("a", "b") if n in model)],
                                     capture_output=True, text=True)
                self.assertEqual(out.returncode, 2, out.stderr)
                with self.assertRaises(ValueError):
                    drelk.fit([1, 2, 3, 4], [2, 4, 6.5, 8], weights="none", model=model,
                              start={n: 1 for n in ("a", "b") if n in model})

    def requests(self):
        qs = [line_request(k) for k in range(6)]
        qs[3] = dict(qs[3], model="foo(X)*a", start={"a": 1})
        return qs

    def test_fit_many_names_the_index(self):
        with self.assertRaisesRegex(ValueError, r"^requests\[3\]: "):
            drelk.fit_many(self.requests())
        qs = [line_request(k) for k in range(4)]
        qs[2] = dict(qs[2], start={"A1": 0})
        with self.assertRaisesRegex(ValueError, r"^requests\[2\]: start= has no value for A2"):
            drelk.fit_many(qs)
        qs[2] = dict(line_request(2), maxg=50)
        with self.assertRaisesRegex(TypeError, r"^requests\[2\]: unknown keyword 'maxg'"):
            drelk.fit_many(qs)

    def test_or_returns_the_invalid_results_in_place(self):
        qs = self.requests()
        rs = drelk.fit_many(qs, invalid="return")
        self.assertEqual(rs[3].status, "invalid")
        self.assertTrue(rs[3].message)
        self.assertEqual(rs[:3] + rs[4:], [drelk.fit(**q) for q in qs[:3] + qs[4:]])


CHILD = r"""
import sys, time
import numpy as np
import drelk
x = np.linspace(1, 10, 2000)
y = 2 + 3 * x + np.sin(np.arange(2000)) * 0.1
q = dict(x=x, y=y, weights="constant:0.01,0.1", model="line", start=[1, 1])
print("started", flush=True)
t = time.monotonic()
try:
    drelk.fit_many([q] * 40000, threads=2)
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted after %.2f s" % (time.monotonic() - t), flush=True)
"""


class Interrupt(unittest.TestCase):
    def test_sigint_stops_fit_many_promptly(self):
        # The whole run takes about a minute; Ctrl-C ends it within a second.
        p = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, text=True)
        self.assertEqual(p.stdout.readline().strip(), "started")
        time.sleep(1.0)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out, _ = p.communicate(timeout=120)
        elapsed = time.monotonic() - sent
        self.assertIn("interrupted", out)
        self.assertEqual(p.returncode, 0)
        self.assertLess(elapsed, 5.0)


LIMITED = r"""
import resource, warnings
import drelk
qs = [dict(x=[1, 2, 3, 4, 5], y=[2.1, 3.9, 6.2, 7.8, 10.1 + 0.01 * k], model="line",
           weights="constant:0.1,0.2", start=[0, 2]) for k in range(20)]
serial = [drelk.fit(**q) for q in qs]
resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
with warnings.catch_warnings(record=True) as w:
    warnings.simplefilter("always")
    many = drelk.fit_many(qs, threads=4)
print(many == serial)
print(w[0].message if w else "no warning")
"""


class ProcessLimit(unittest.TestCase):
    def test_no_thread_to_be_had_runs_on_the_calling_one(self):
        # RLIMIT_NPROC does not bind root: the child runs as nobody.
        def as_nobody():
            if os.getuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in sys.path if p))
        out = subprocess.run([sys.executable, "-c", LIMITED], capture_output=True, text=True,
                             preexec_fn=as_nobody, env=env, cwd="/")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.splitlines()
        self.assertEqual(lines[0], "True")
        self.assertIn("0 of 4 threads could be started; the fits ran on the calling thread",
                      lines[1])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

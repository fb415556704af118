#!/usr/bin/env python3
"""End-to-end tests of --json and --plot, read back with independent
parsers: Python's json module for the JSON lines, xml.etree for the SVG
figures, the PNG header for the PNG figures.

Usage: test_results.py DRELK_BINARY SOURCE_DIR
"""
import hashlib
import json
import math
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

BINARY = None
SOURCE = None


def run(args, answers, files=(), cwd=None):
    """Runs drelk in a new folder with the given answers; returns
    (folder, completed process)."""
    work = cwd or tempfile.mkdtemp(prefix="drelk-results-")
    for f in files:
        shutil.copy(f, work)
    p = subprocess.run([BINARY] + args, cwd=work, input=answers.encode(),
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    return work, p


def after_read_line(err):
    """Standard error (bytes or text) without its first line when that line
    names the observations read ("drelk: read N observations from ..."),
    which every run that gets past menu 0 writes."""
    head = b"drelk: read " if isinstance(err, bytes) else "drelk: read "
    newline = b"\n" if isinstance(err, bytes) else "\n"
    if not err.startswith(head):
        return err
    return err.split(newline, 1)[1] if newline in err else err[:0]


def scenario(name):
    return os.path.join(SOURCE, "tests", "e2e", name)


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def json_lines(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def d_numbers(text):
    """Numbers of a D-format or E-format line of the report."""
    return [float(t.replace("D", "E")) for t in text.split()]


def report_block(console, heading):
    """The value line(s) under the last heading of that name in the
    console text."""
    lines = console.replace("\r", "").split("\n")
    at = max(i for i, l in enumerate(lines) if l.strip() == heading)
    return d_numbers(lines[at + 1])


def printed_value(console, label):
    """The number after the last occurrence of a label such as
    'WEIGHTED SUM OF SQUARES, S ='."""
    found = re.findall(r"(?:^|\n|  )\s*" + re.escape(label) + r"\s*(\S+)",
                       console.replace("\r", ""))
    return float(found[-1].replace("D", "E"))


# The answers that fit a straight line with sigma x = 0.05, sigma y = 0.1 to
# the data of line_points and end the session.
LINE_ANSWERS = "1\n4\n1\n1\n2\n2\n5\n3\n2\n0.05 0.1\n8\n"


def line_points(title, n, dx, scatter):
    """A new folder with many.dat: n points x = dx*k of y = 1 + 2x with the
    deterministic scatter scatter*sin(7k)."""
    work = tempfile.mkdtemp(prefix="drelk-results-")
    with open(os.path.join(work, "many.dat"), "w") as f:
        f.write(title + "\n")
        for k in range(n):
            x = dx * k
            f.write("%.4f %.6f\n" % (x, 1.0 + 2.0 * x + scatter * math.sin(7.0 * k)))
    return work


def close(a, b, digits):
    """a agrees with b to the number of significant digits printed."""
    return abs(a - b) <= 0.5 * 10 ** (1 - digits) * abs(b) * 1.0001 + 1e-300


class TypicalSession(unittest.TestCase):
    """The straight-line session of the README with --json: every key
    read back and compared with what the console printed."""

    @classmethod
    def setUpClass(cls):
        cls.work, cls.proc = run(["--json", "fits.jsonl", "line.dat"],
                                 read(os.path.join(SOURCE, "examples", "line.answers")),
                                 [os.path.join(SOURCE, "examples", "line.dat")])
        cls.console = cls.proc.stdout.decode("latin-1")
        cls.fits = json_lines(os.path.join(cls.work, "fits.jsonl"))

    def test_one_line_per_fit_with_the_run_description(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(after_read_line(self.proc.stderr), b"")
        self.assertEqual(len(self.fits), 1)
        f = self.fits[0]
        self.assertEqual(f["program"], "drelk")
        self.assertEqual(f["version"], "1.0.0")
        self.assertEqual(f["data_file"], "line.dat")
        self.assertEqual(f["title"],
                         "Flow meter calibration: reading (V) against reference flow (L/min)")
        self.assertEqual((f["n"], f["layout"], f["status"], f["warnings"]),
                         (12, 1, "converged", []))
        self.assertEqual(f["model"], {"nf": 1, "np": 2, "name": "polynomial",
                                      "formula": "y = A1 + A2*x", "fixed": [],
                                      "parameter_names": ["A1", "A2"]})
        self.assertEqual(f["weighting"]["choice"], 3)
        self.assertEqual((f["weighting"]["sigma_x"], f["weighting"]["sigma_y"],
                          f["weighting"]["lambda"]), (0.05, 0.1, 4.0))
        self.assertEqual(f["settings"], {"fac": 1e-4, "eps": 1e-6, "eps1": 1e-8, "eps2": 1e-9,
                                         "eps3": 1e-10, "maxd": 10, "maxg": 36, "g": 1.0,
                                         "ilm": 0, "accurate": False})
        self.assertEqual(f["iterations"]["general"], 2)  # "CONVERGENCE ACHIEVED IN  2"

    def test_parameters_and_deviations_as_printed(self):
        f = self.fits[0]
        for got, shown in zip(f["parameters"], report_block(self.console, "PARAMETER VALUES")):
            self.assertTrue(close(got, shown, 10), (got, shown))
        for got, shown in zip(f["standard_deviations"],
                              report_block(self.console, "STANDARD DEVIATIONS OF PARAMETERS")):
            self.assertTrue(close(got, shown, 6), (got, shown))
        for got, shown in zip(f["relative_standard_deviations"],
                              report_block(self.console,
                                           "RELATIVE STANDARD DEVIATIONS OF PARAMETERS")):
            self.assertTrue(close(got, shown, 6), (got, shown))
        self.assertTrue(close(f["s"], printed_value(self.console, "WEIGHTED SUM OF SQUARES, S ="), 8))
        self.assertTrue(close(f["s_x"], printed_value(self.console, "S(X) ="), 8))
        self.assertTrue(close(f["s_y"], printed_value(self.console, "S(Y) ="), 8))
        self.assertTrue(close(f["sf"], printed_value(self.console, "STANDARD DEVIATION OF FIT, SF ="), 6))
        self.assertTrue(close(f["stdev_x_part"], printed_value(self.console, "STDEV OF X PART ="), 4))
        self.assertTrue(close(f["stdev_y_part"], printed_value(self.console, "STDEV OF Y PART ="), 4))
        self.assertEqual(f["dof"], 10.0)
        # More digits than the report: the full doubles.
        self.assertGreater(len(repr(f["parameters"][0]).replace(".", "")), 12)

    def test_covariance_correlation_and_deviations_agree(self):
        f = self.fits[0]
        cov, cor, sd = f["covariance"], f["correlation"], f["standard_deviations"]
        self.assertEqual((len(cov), len(cov[0])), (2, 2))
        for i in range(2):
            self.assertAlmostEqual(math.sqrt(cov[i][i]) / sd[i], 1.0, places=12)
            for j in range(2):
                self.assertAlmostEqual(cov[i][j], cov[j][i], places=15)
                self.assertAlmostEqual(cor[i][j], cov[i][j] / (sd[i] * sd[j]), places=12)
        printed = self.console.replace("\r", "").split("PARAMETER CORRELATION MATRIX\n")[-1]
        self.assertTrue(close(cor[0][1], d_numbers(printed.split("\n")[0])[1], 5))

    def test_straight_lines_as_printed(self):
        lines = self.fits[0]["lines"]
        self.assertFalse(lines["undefined"])
        blocks = self.console.replace("\r", "").split("*******  PW SOLUTION  *******")[1]
        pw_values = d_numbers(blocks.split("PARAMETER VALUES\n")[1].split("\n")[0])
        self.assertTrue(close(lines["pw"]["intercept"], pw_values[0], 10))
        self.assertTrue(close(lines["pw"]["slope"], pw_values[1], 10))
        self.assertEqual(lines["pw"]["lambda"], 4.0)
        gm = blocks.split("*******  GM SOLUTION  *******")[1]
        gm_values = d_numbers(gm.split("PARAMETER VALUES\n")[1].split("\n")[0])
        self.assertTrue(close(lines["gm"]["slope"], gm_values[1], 10))
        # The GM ratio is the ratio of the y to the x spread: 0.7116.
        self.assertTrue(close(lines["gm"]["lambda"], 0.7116, 4))

    def test_every_observation_with_its_residuals(self):
        obs = self.fits[0]["observations"]
        rows = [l.split() for l in read(os.path.join(SOURCE, "examples", "line.dat")).splitlines()[1:]
                if l.strip()]
        self.assertEqual(len(obs), len(rows))
        for o, row in zip(obs, rows):
            self.assertEqual((o["x"], o["y"]), (float(row[0]), float(row[1])))
            self.assertEqual((o["sigma_x"], o["sigma_y"]), (0.05, 0.1))
            # rx = x - X, and the adjusted point lies on the fitted line.
            self.assertAlmostEqual(o["rx"], o["x"] - o["x_adjusted"], places=14)
            a1, a2 = self.fits[0]["parameters"]
            self.assertAlmostEqual(o["y_calc"], a1 + a2 * o["x_adjusted"], places=12)
            self.assertAlmostEqual(o["ry"], o["y"] - o["y_calc"], places=14)
            self.assertAlmostEqual(abs(o["composite_residual"]),
                                   math.hypot(o["rx"] / 0.05, o["ry"] / 0.1), places=12)
        s = sum(o["composite_residual"] ** 2 for o in obs)
        self.assertAlmostEqual(s / self.fits[0]["s"], 1.0, places=12)

    def test_the_dialogue_and_the_files_are_unchanged(self):
        exp = os.path.join(scenario("fit_typical_line_session"), "expected")
        self.assertEqual(self.proc.stdout, read(os.path.join(exp, "console"), "rb"))
        for name in ("DRKOUTC", "DRKOUTF"):
            self.assertEqual(read(os.path.join(self.work, name), "rb"),
                             read(os.path.join(exp, name), "rb"), name)

    def test_a_run_that_dies_later_keeps_the_fit(self):
        # The answers end at menu 5, right after the fit: an input error
        # (status 1), but the fit's line and figure were written already.
        answers = read(os.path.join(SOURCE, "examples", "line.answers")).split("\n")
        cut = "\n".join(answers[:answers.index("0.05 0.1") + 1]) + "\n"
        work, p = run(["--json", "fits.jsonl", "--plot", "fit.png", "line.dat"], cut,
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"end of input", p.stderr)
        fits = json_lines(os.path.join(work, "fits.jsonl"))
        self.assertEqual([f["status"] for f in fits], ["converged"])
        self.assertEqual(read(os.path.join(work, "fit.png"), "rb")[:4], b"\x89PNG")

    def test_a_second_run_appends(self):
        work, p = run(["--json", "fits.jsonl", "line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")), cwd=self.work)
        self.assertEqual(p.returncode, 0)
        again = json_lines(os.path.join(work, "fits.jsonl"))
        self.assertEqual(len(again), 2)
        self.assertEqual(again[0], again[1])
        # Undo, so that the other tests see one line.
        with open(os.path.join(work, "fits.jsonl"), "w") as f:
            f.write(json.dumps(again[0]) + "\n")


class Statuses(unittest.TestCase):
    """Every way a fit ends, from the end-to-end sessions: the status of
    each fit, and the console and files exactly as without the options."""

    CASES = [
        ("fit_failure_maxg1_back_to_menu2_then_refit", ["not_converged", "converged"]),
        ("fit_rational_nf4_singular_then_four_fixed", ["singular", "converged"]),
        ("fit_nf2_exponent_guard_stops", ["stopped"]),
        ("fit_reweighting_limit_maxg1_then_report_replaces_s", ["reweighting_limit"]),
        ("fit_straight_line_only_then_menu5_5_6_7", ["straight_line_only"]),
        ("fit_empty_user_slot_nf7_singular_back_to_menu2", None),
    ]

    def test_status_of_every_fit(self):
        for name, statuses in self.CASES:
            with self.subTest(name):
                src = scenario(name)
                work, p = run(["--json", "f.jsonl", "--plot", "f.svg", "data.dat"],
                              read(os.path.join(src, "input")), [os.path.join(src, "data.dat")])
                exp = os.path.join(src, "expected")
                status = int(read(os.path.join(exp, "status")) if os.path.exists(
                    os.path.join(exp, "status")) else 0)
                self.assertEqual(p.returncode, status)
                self.assertEqual(p.stdout, read(os.path.join(exp, "console"), "rb"))
                for f in ("DRKOUTC", "DRKOUTF", "DRKOUTT", "DRKOUTR"):
                    if os.path.exists(os.path.join(exp, f)):
                        self.assertEqual(read(os.path.join(work, f), "rb"),
                                         read(os.path.join(exp, f), "rb"), f)
                fits = json_lines(os.path.join(work, "f.jsonl"))
                if statuses is not None:
                    self.assertEqual([f["status"] for f in fits], statuses)
                # One figure per fit: f.svg, f-2.svg, ...
                names = ["f.svg"] + ["f-%d.svg" % k for k in range(2, len(fits) + 1)]
                self.assertEqual(sorted(x for x in os.listdir(work) if x.endswith(".svg")),
                                 sorted(names))
                for f in fits:
                    failed = f["status"] in ("not_converged", "singular", "stopped")
                    statistics = f["status"] in ("converged", "reweighting_limit")
                    self.assertEqual(f["sf"] is not None, statistics)
                    self.assertEqual(f["observations"][0]["composite_residual"] is None, failed)
                    self.assertEqual(len(f["observations"]), f["n"])

    def test_failed_fit_keeps_what_the_engine_reached(self):
        src = scenario("fit_failure_maxg1_back_to_menu2_then_refit")
        work, p = run(["--json", "f.jsonl", "data.dat"], read(os.path.join(src, "input")),
                      [os.path.join(src, "data.dat")])
        failed, good = json_lines(os.path.join(work, "f.jsonl"))
        self.assertEqual(failed["settings"]["maxg"], 1)
        self.assertEqual(failed["iterations"]["general"], 2)  # MAXG + 1
        self.assertIsNotNone(failed["standard_deviations"])
        self.assertIsNone(failed["s"])
        self.assertEqual(good["settings"]["maxg"], 36)

    def test_warnings_are_the_checks_the_report_prints(self):
        src = scenario("fit_reweighting_limit_maxg1_then_report_replaces_s")
        work, p = run(["--json", "f.jsonl", "data.dat"], read(os.path.join(src, "input")),
                      [os.path.join(src, "data.dat")])
        fit = json_lines(os.path.join(work, "f.jsonl"))[0]
        console = p.stdout.decode("latin-1")
        # The console says: one observation, the first is number 13.
        self.assertIn("OBSERVATIONS:    1, THE FIRST IS NUMBER   13", console)
        self.assertEqual(fit["warnings"], [{
            "check": "adjustment",
            "message": "ADJUSTED POINTS FARTHER FROM THEIR DATA THAN THE CURVE AT THE DATA X",
            "advice": "TRY OTHER STARTING VALUES, OR MORE ITERATIONS (MENU 1A #2)",
            "observations": 1, "first_observation": 13}])
        self.assertTrue(fit["checks"]["checked"])
        self.assertEqual(len(fit["checks"]["estimated_errors"]), 4)
        # The typical session passes every check.
        typical = scenario("fit_typical_line_session")
        work, p = run(["--json", "f.jsonl", "data.dat"], read(os.path.join(typical, "input")),
                      [os.path.join(typical, "data.dat")])
        fit = json_lines(os.path.join(work, "f.jsonl"))[0]
        self.assertEqual(fit["warnings"], [])
        self.assertTrue(fit["checks"]["checked"])

    def test_straight_line_residuals_match_the_iterative_fit(self):
        # The PW line is the minimum of the exact weighted sum of squares
        # for a straight line: its closed-form adjusted points and composite
        # residuals must agree with those of the general method.
        src = scenario("fit_straight_line_only_then_menu5_5_6_7")
        _, p = run(["--json", "line.jsonl", "data.dat"], read(os.path.join(src, "input")),
                   [os.path.join(src, "data.dat")], cwd=tempfile.mkdtemp())
        work1 = _
        line = json_lines(os.path.join(work1, "line.jsonl"))[0]
        src2 = scenario("fit_typical_line_session")
        work2, _ = run(["--json", "fit.jsonl", "data.dat"], read(os.path.join(src2, "input")),
                       [os.path.join(src2, "data.dat")])
        fit = json_lines(os.path.join(work2, "fit.jsonl"))[0]
        self.assertIsNone(line["iterations"]["general"])
        self.assertIsNone(line["covariance"])
        self.assertEqual(line["parameters"], [line["lines"]["pw"]["intercept"],
                                              line["lines"]["pw"]["slope"]])
        for a, b in zip(line["observations"], fit["observations"]):
            self.assertAlmostEqual(a["x_adjusted"], b["x_adjusted"], places=6)
            self.assertAlmostEqual(a["composite_residual"], b["composite_residual"], places=5)


class Figures(unittest.TestCase):
    OBS = "fill:rgb(0%,44.705882%,69.803922%)"   # observations and residuals
    ADJ = "fill:rgb(90.196078%,62.352941%,0%)"  # adjusted points

    @staticmethod
    def markers(svg_path, fill, vertices):
        """Centres (in page coordinates, y up) of the filled markers of one
        colour with the given number of vertices."""
        root = ET.parse(svg_path).getroot()
        out = []
        for el in root.iter("{http://www.w3.org/2000/svg}path"):
            if fill not in el.get("style", ""):
                continue
            pts = re.findall(r"[ML] ([-0-9.]+) ([-0-9.]+)", el.get("d", ""))
            # A filled polygon ends on its first vertex again.
            if len(pts) != vertices + 1 or pts[0] != pts[-1]:
                continue
            pts = pts[:-1]
            xs = [float(x) for x, _ in pts]
            ys = [float(y) for _, y in pts]
            out.append((sum(xs) / len(xs), sum(ys) / len(ys)))
        return out

    def test_svg_has_every_point_in_both_panels(self):
        work, p = run(["--plot", "fit.svg", "line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")),
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(after_read_line(p.stderr), b"")  # PLplot has nothing to say
        svg = os.path.join(work, "fit.svg")
        circles = self.markers(svg, self.OBS, 24)
        diamonds = self.markers(svg, self.ADJ, 4)
        top = [c for c in circles if c[1] > 0.33 * 720]
        bottom = [c for c in circles if c[1] < 0.33 * 720]
        self.assertEqual((len(top), len(bottom), len(diamonds)), (12, 12, 12))
        # The points run from left to right in the order of the data file,
        # the residuals below at the same abscissae.
        self.assertEqual([round(c[0], 3) for c in top], sorted(round(c[0], 3) for c in top))
        for t, b in zip(top, bottom):
            self.assertAlmostEqual(t[0], b[0], delta=0.01)
        text = read(svg)
        self.assertIn("<svg", text)

    def test_png_and_pdf_signature_and_size(self):
        for ext in ("png", "pdf"):
            with self.subTest(ext):
                work, p = run(["--plot", "fit." + ext, "line.dat"],
                              read(os.path.join(SOURCE, "examples", "line.answers")),
                              [os.path.join(SOURCE, "examples", "line.dat")])
                self.assertEqual(p.returncode, 0, p.stderr)
                data = read(os.path.join(work, "fit." + ext), "rb")
                if ext == "png":
                    self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(data[12:16], b"IHDR")
                    self.assertEqual(struct.unpack(">II", data[16:24]), (960, 720))
                else:
                    self.assertEqual(data[:5], b"%PDF-")
                    self.assertIn(b"%%EOF", data[-32:])


class Extremes(unittest.TestCase):
    """Sessions at the edges (from the reliability tests): every fit gets
    its JSON line and a figure that parses, whatever its numbers."""

    LINE_FIT = "1\n4\n5\n3\n3\n0.1 0.1\n"
    CASES = [
        ("no observation", "T\n", LINE_FIT + "5\n6\n", ["singular"]),
        ("all x equal", "T\n2 1\n2 2\n2 3\n2 4\n", LINE_FIT + "5\n6\n", ["singular"]),
        ("one observation, constant model", "T\n1 2\n",
         "1\n4\n2\n1\n5\n3\n2\n0.1 0.1\n8\n", ["converged"]),
        ("exact data", "T\n1 3\n2 5\n3 7\n", LINE_FIT + "8\n", ["converged"]),
        ("huge values", "T\n1E300 2E300\n2E300 3.9E300\n3E300 6.2E300\n4E300 8.1E300\n",
         LINE_FIT + "5\n6\n", ["singular"]),
        ("exponent out of range", "T\n1 2\n2 1\n3 0.5\n",
         "1\n4\n1\n2\n4\n1 300\n5\n3\n2\n0.1 0.1\n8\n", ["stopped"]),
        ("power law at negative x", "T\n-1 2\n1 3\n2 4\n3 5\n4 6\n",
         "1\n4\n1\n5\n2\n3\n4\n1 1 0.5\n5\n3\n2\n0.1 0.1\n5\n6\n", ["singular"]),
    ]

    def test_every_fit_is_recorded_and_drawn(self):
        for name, data, answers, statuses in self.CASES:
            with self.subTest(name):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                with open(os.path.join(work, "d.dat"), "w") as f:
                    f.write(data)
                _, p = run(["--json", "f.jsonl", "--plot", "f.svg", "d.dat"], answers, cwd=work)
                # A stop raised by the fit ends the run with status 4.
                self.assertEqual(p.returncode, 4 if "stopped" in statuses else 0, p.stderr)
                fits = json_lines(os.path.join(work, "f.jsonl"))
                self.assertEqual([f["status"] for f in fits], statuses)
                for k in range(len(fits)):
                    svg = "f.svg" if k == 0 else "f-%d.svg" % (k + 1)
                    ET.parse(os.path.join(work, svg))  # well-formed
                if name == "exact data":
                    self.assertEqual(fits[0]["s"], 0.0)
                    self.assertEqual(fits[0]["standard_deviations"], [0.0, 0.0])
                    self.assertEqual(fits[0]["correlation"], [[1.0, 0.0], [0.0, 1.0]])


class ManyObservations(unittest.TestCase):
    def test_every_observation_beyond_the_default_capacity(self):
        # 300 points of y = 1 + 2x with a deterministic scatter, more than
        # the 151 of the default capacity.
        work = line_points("Three hundred points", 300, 0.1, 0.05)
        _, p = run(["--max-observations", "400", "--json", "f.jsonl", "--plot", "f.svg",
                    "many.dat"], LINE_ANSWERS, cwd=work)
        self.assertEqual(p.returncode, 0, p.stderr)
        fit = json_lines(os.path.join(work, "f.jsonl"))[0]
        self.assertEqual((fit["n"], len(fit["observations"]), fit["status"]),
                         (300, 300, "converged"))
        self.assertEqual(fit["observations"][299]["x"], 29.9)
        self.assertAlmostEqual(fit["parameters"][1], 2.0, places=2)
        s = sum(o["composite_residual"] ** 2 for o in fit["observations"])
        self.assertAlmostEqual(s / fit["s"], 1.0, places=12)
        svg = os.path.join(work, "f.svg")
        self.assertEqual(len(Figures.markers(svg, Figures.OBS, 24)), 600)
        self.assertEqual(len(Figures.markers(svg, Figures.ADJ, 4)), 300)


class StreamedJson(unittest.TestCase):
    """The observations are written one object at a time: the line stays
    byte for byte the one the whole document built in memory gave (the
    fixture and the digest were written by that writer)."""

    def test_small_session_as_the_fixture(self):
        _, p = run(["--json", "fits.jsonl", "line.dat"],
                   read(os.path.join(SOURCE, "examples", "line.answers")),
                   [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(read(os.path.join(_, "fits.jsonl"), "rb"),
                         read(os.path.join(SOURCE, "tests", "results", "fixtures", "line.jsonl"),
                              "rb"))

    def test_three_thousand_points_as_the_whole_document(self):
        work = line_points("Three thousand points", 3000, 0.01, 0.05)
        _, p = run(["--max-observations", "3000", "--json", "many.jsonl", "many.dat"],
                   LINE_ANSWERS, cwd=work)
        self.assertEqual(p.returncode, 0, p.stderr)
        line = read(os.path.join(work, "many.jsonl"), "rb")
        self.assertEqual(line.count(b"\n"), 1)
        fit = json.loads(line)
        self.assertEqual(len(fit["observations"]), 3000)
        self.assertEqual(list(fit)[-2:], ["lines", "observations"])
        self.assertEqual(hashlib.sha256(line).hexdigest(),
                         "75428dd0b84a0f02d3c879aa53ad66d260ce9267fc98bdeb7cd40140b6833fff")


class LargeFigures(unittest.TestCase):
    """Above 5000 observations a figure draws dots, at most one per cell
    of a fine grid, and no error bars; at 5000 it is drawn as always."""

    BAR = "stroke:rgb(15.686275%,35.294118%,54.901961%)"  # error bars
    OBS = "stroke:rgb(0%,44.705882%,69.803922%)"
    ADJ = "stroke:rgb(90.196078%,62.352941%,0%)"

    @staticmethod
    def dots(svg_path, stroke):
        """Page positions (y up) of the dots of one colour: lines of no
        length with round ends."""
        out = []
        root = ET.parse(svg_path).getroot()
        for el in root.iter("{http://www.w3.org/2000/svg}path"):
            style = el.get("style", "")
            if stroke not in style or "stroke-linecap:round" not in style:
                continue
            m = re.fullmatch(r"M ([-0-9.]+) ([-0-9.]+) L \1 \2 ", el.get("d", ""))
            if m:
                out.append((float(m.group(1)), float(m.group(2))))
        return out

    @staticmethod
    def session(n):
        # n points of y = 1 + 2x with a deterministic scatter of 0.3.
        work = line_points("Many points", n, 0.001, 0.3)
        _, p = run(["--max-observations", str(n), "--plot", "f.svg", "many.dat"],
                   LINE_ANSWERS, cwd=work)
        return os.path.join(work, "f.svg"), p

    def test_at_the_limit_markers_and_error_bars(self):
        svg, p = self.session(5000)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(len(Figures.markers(svg, Figures.OBS, 24)), 10000)
        self.assertEqual(len(Figures.markers(svg, Figures.ADJ, 4)), 5000)
        self.assertIn(self.BAR, read(svg))
        self.assertEqual(self.dots(svg, self.OBS), [])

    def test_beyond_the_limit_dots_without_error_bars(self):
        svg, p = self.session(20000)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(after_read_line(p.stderr), b"")
        self.assertEqual(Figures.markers(svg, Figures.OBS, 24), [])
        self.assertEqual(Figures.markers(svg, Figures.ADJ, 4), [])
        self.assertNotIn(self.BAR, read(svg))
        obs = self.dots(svg, self.OBS)
        top = [d for d in obs if d[1] > 0.33 * 720]
        bottom = [d for d in obs if d[1] < 0.33 * 720]
        # Both panels, fewer dots than points (one per covered cell), and
        # the data from end to end.
        self.assertTrue(100 < len(top) < 20000, len(top))
        self.assertTrue(100 < len(bottom) < 20000, len(bottom))
        xs = [d[0] for d in top]
        self.assertLess(max(xs) - min(xs), 0.66 * 960 - 0.125 * 960)
        self.assertGreater(max(xs) - min(xs), 0.8 * (0.66 - 0.125) * 960)
        # The adjusted points lie on the fitted straight line.
        adj = self.dots(svg, self.ADJ)
        self.assertGreater(len(adj), 50)
        (x0, y0), (x1, y1) = min(adj), max(adj)
        for x, y in adj:
            self.assertAlmostEqual(y, y0 + (y1 - y0) * (x - x0) / (x1 - x0), delta=0.5)


class WriterFailures(unittest.TestCase):
    """A result file that cannot be written ends the run like any output
    file: a message, the output files kept, exit status 3."""

    def test_unwritable_result_files(self):
        for args, name in ((["--json", "no/such/folder/f.jsonl"], "no/such/folder/f.jsonl"),
                           (["--plot", "no/such/folder/f.svg"], "no/such/folder/f.svg")):
            with self.subTest(name):
                work, p = run(args + ["line.dat"],
                              read(os.path.join(SOURCE, "examples", "line.answers")),
                              [os.path.join(SOURCE, "examples", "line.dat")])
                err = after_read_line(p.stderr.decode())
                self.assertEqual(p.returncode, 3, err)
                self.assertTrue(err.startswith("drelk: output file error: " + name), err)
                self.assertIn("No such file or directory", err)
                # The log was flushed and closed with the answers up to the fit.
                log = read(os.path.join(work, "DRKOUTC"), "rb")
                self.assertIn(b"MENU 4:  SIGX =", log)

    @unittest.skipUnless(os.path.exists("/dev/full"), "no /dev/full")
    def test_a_full_disk_in_the_middle_of_a_line(self):
        # 3000 observations: the line is written in many pieces, and the
        # first that fails ends the run with its reason.
        work = line_points("Three thousand points", 3000, 0.01, 0.05)
        _, p = run(["--max-observations", "3000", "--json", "/dev/full", "many.dat"],
                   LINE_ANSWERS, cwd=work)
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertEqual(after_read_line(p.stderr.decode()), "drelk: output file error: /dev/full: cannot write "
                         "/dev/full: No space left on device\n")

    def test_a_line_that_fails_part_way_is_taken_back(self):
        # A file size limit stops the second run's line of 3000 observations
        # part-way (EFBIG, as a full disk would). Before, the part written
        # stayed at the end of the file, which then no longer read as lines.
        work = line_points("Three thousand points", 3000, 0.01, 0.05)
        answers = read(os.path.join(SOURCE, "examples", "line.answers"))
        shutil.copy(os.path.join(SOURCE, "examples", "line.dat"), work)
        _, p = run(["--json", "fits.jsonl", "line.dat"], answers, cwd=work)
        self.assertEqual(p.returncode, 0, p.stderr)
        first = read(os.path.join(work, "fits.jsonl"), "rb")
        limit = len(first) + 65536

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        p = subprocess.run([BINARY, "--max-observations", "3000", "--json", "fits.jsonl",
                            "many.dat"], cwd=work, preexec_fn=limited,
                           input=LINE_ANSWERS.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertEqual(after_read_line(p.stderr.decode()), "drelk: output file error: fits.jsonl: cannot write "
                         "fits.jsonl: File too large\n")
        self.assertEqual(read(os.path.join(work, "fits.jsonl"), "rb"), first)

    def test_the_data_file_is_never_a_result_file(self):
        data = os.path.join(SOURCE, "examples", "line.dat")
        work = tempfile.mkdtemp(prefix="drelk-results-")
        shutil.copy(data, work)
        # The data file by another name.
        os.symlink(os.path.join(work, "line.dat"), os.path.join(work, "alias.jsonl"))
        for target in ("line.dat", "alias.jsonl"):
            with self.subTest(target):
                _, p = run(["--json", target, "line.dat"],
                           read(os.path.join(SOURCE, "examples", "line.answers")), cwd=work)
                self.assertEqual(p.returncode, 3)
                self.assertIn("refused: it is the data file 'line.dat'", p.stderr.decode())
                self.assertEqual(read(os.path.join(work, "line.dat")), read(data))

    def test_result_files_never_take_an_output_file_or_each_other(self):
        """Before, --json DRKOUTF lost its line when menu 5 answer 7 emptied
        DRKOUTF, --json DRKOUTC went into the log, and --json and --plot on
        one file left the figure alone; each ended with status 0."""
        answers = read(os.path.join(SOURCE, "examples", "line.answers"))
        data = os.path.join(SOURCE, "examples", "line.dat")
        cases = (
            (["--json", "DRKOUTF"], "--json 'DRKOUTF' is the output file DRKOUTF"),
            (["--json", "./DRKOUTC"], "--json './DRKOUTC' is the output file DRKOUTC"),
            (["--output-dir", "out", "--json", "out/DRKOUTT"],
             "--json 'out/DRKOUTT' is the output file out/DRKOUTT"),
            (["--json", "link.jsonl"], "--json 'link.jsonl' is the output file DRKOUTR"),
            (["--json", "fit.svg", "--plot", "fit.svg"],
             "--json 'fit.svg' and --plot 'fit.svg' name the same file"),
            (["--json", "out/../fit.svg", "--plot", "fit.svg"],
             "--json 'out/../fit.svg' and --plot 'fit.svg' name the same file"),
        )
        for args, message in cases:
            with self.subTest(" ".join(args)):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                shutil.copy(data, work)
                os.mkdir(os.path.join(work, "out"))
                os.symlink("DRKOUTR", os.path.join(work, "link.jsonl"))  # not there yet
                _, p = run(args + ["line.dat"], answers, cwd=work)
                err = p.stderr.decode()
                self.assertEqual(p.returncode, 3, err)
                self.assertEqual(err, "drelk: output file error: " + message + (
                    "; each needs a file of its own\n" if "same file" in message else
                    "; a result file never takes the place of one of the four output files\n"))
                # Refused before anything is read or written.
                self.assertEqual(p.stdout, b"")
                self.assertEqual(sorted(os.listdir(work)), ["line.dat", "link.jsonl", "out"])
                self.assertEqual(os.listdir(os.path.join(work, "out")), [])

    def test_a_fifo_without_a_reader_is_refused_not_waited_for(self):
        # Before, opening it waited for a reader for ever.
        answers = read(os.path.join(SOURCE, "examples", "line.answers")).encode()
        for option, name, verb in (("--json", "f.jsonl", "open f.jsonl for appending"),
                                   ("--plot", "f.svg", "create f.svg")):
            with self.subTest(option):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                shutil.copy(os.path.join(SOURCE, "examples", "line.dat"), work)
                os.mkfifo(os.path.join(work, name))
                p = subprocess.run([BINARY, option, name, "line.dat"], cwd=work, input=answers,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
                self.assertEqual(p.returncode, 3, p.stderr)
                self.assertEqual(after_read_line(p.stderr.decode()), "drelk: output file error: %s: cannot %s: "
                                 "it is a FIFO with no reader\n" % (name, verb))
                self.assertIn(b"MENU 4:  SIGX =", read(os.path.join(work, "DRKOUTC"), "rb"))

    def test_runs_appending_to_one_file_at_once_keep_every_line_whole(self):
        # A script fitting several data sets at once into one results file:
        # a line of 10,000 observations goes out in many writes, and before
        # the lock the runs' writes interleaved and no line could be read.
        work = tempfile.mkdtemp(prefix="drelk-results-")
        with open(os.path.join(work, "l.dat"), "w") as f:
            f.write("line of 10000\n")
            for i in range(1, 10001):
                f.write("%d %.6f\n" % (i, 5000 + 2 * i + 0.3 * math.sin(7.0 * i)))
        answers = read(os.path.join(SOURCE, "examples", "line.answers")).encode()
        runs = []
        for k in range(4):
            os.mkdir(os.path.join(work, "o%d" % k))
            runs.append(subprocess.Popen(
                [BINARY, "--threads", "2", "--max-observations", "10000", "--output-dir",
                 "o%d" % k, "--json", "all.jsonl", "l.dat"], cwd=work, stdin=subprocess.PIPE,
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
        for p in runs:  # all answered before any is waited for: the runs overlap
            p.stdin.write(answers)
            p.stdin.close()
        for p in runs:
            err = p.stderr.read()
            p.wait(timeout=120)
            p.stderr.close()
            self.assertEqual(p.returncode, 0, err)
        fits = json_lines(os.path.join(work, "all.jsonl"))
        self.assertEqual(len(fits), 4)
        for fit in fits:
            self.assertEqual(len(fit["observations"]), 10000)
        self.assertEqual(len({json.dumps(f, sort_keys=True) for f in fits}), 1)

    def test_a_later_figure_never_takes_the_json_file(self):
        # Two fits: the second figure would be f-2.svg, the JSON file.
        sc = scenario("fit_failure_maxg1_back_to_menu2_then_refit")
        work, p = run(["--json", "f-2.svg", "--plot", "f.svg", "data.dat"],
                      read(os.path.join(sc, "input")), [os.path.join(sc, "data.dat")])
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertEqual(after_read_line(p.stderr.decode()), "drelk: output file error: f-2.svg: refused: it is "
                         "the file of --json 'f-2.svg'\n")
        fits = json_lines(os.path.join(work, "f-2.svg"))
        self.assertEqual([f["status"] for f in fits], ["not_converged", "converged"])
        ET.parse(os.path.join(work, "f.svg"))


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])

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


def fit_run(work, args):
    """Runs `drelk fit ARGS` in the folder work; returns the completed
    process (its output as text)."""
    return subprocess.run([BINARY, "fit"] + args, cwd=work, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, text=True)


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
                                         "ilm": 0, "accurate": False,
                                         "trust_region": False, "method": "classic"})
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
        # The parameters it reached, but no standard deviations: a fit that
        # did not converge has none (as the summary of drelk fit says).
        self.assertEqual(len(failed["parameters"]), 2)
        for key in ("standard_deviations", "relative_standard_deviations", "covariance",
                    "correlation", "s"):
            self.assertIsNone(failed[key], key)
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


SVG = "{http://www.w3.org/2000/svg}"
# PLplot's SVG driver draws in points with y up (a flipped group): the
# bottom panel lies below this height of the 720 points of the page, the
# top panel above it.
PANEL_SPLIT = 230


def polylines(svg_path):
    """(style attributes, vertices) of every polyline of the figure, in
    page coordinates with y up."""
    out = []
    for el in ET.parse(svg_path).getroot().iter(SVG + "polyline"):
        pts = [tuple(float(v) for v in p.split(",")) for p in el.get("points", "").split()]
        out.append((el.attrib, pts))
    return out


def svg_texts(svg_path):
    """The text of every <text> element, in the order drawn."""
    return ["".join(el.itertext()) for el in ET.parse(svg_path).getroot().iter(SVG + "text")]


def legend_box(svg_path):
    """(x0, x1, y0, y1) of the legend: the one white filled rectangle."""
    for attr, pts in polylines(svg_path):
        if attr.get("fill") == "#FFFFFF" and len(pts) >= 5:
            xs = [p[0] for p in pts]
            ys = [p[1] for p in pts]
            return min(xs), max(xs), min(ys), max(ys)
    return None


def holds_run(texts, run):
    """True when the texts hold `run` as consecutive elements."""
    return any(texts[k:k + len(run)] == run for k in range(len(texts)))


def in_box(box, p):
    return box[0] <= p[0] <= box[1] and box[2] <= p[1] <= box[3]


class Figures(unittest.TestCase):
    OBS = "#0072B2"  # observations and residuals
    ADJ = "#E69F00"  # adjusted points

    @staticmethod
    def markers(svg_path, colour, vertices, filled=True, legend=False, widths=False):
        """Centres (in page coordinates, y up) of the markers of one colour
        with the given number of vertices: filled polygons, or closed lines
        (filled=False). Those in the legend only with legend=True; their
        widths instead with widths=True."""
        box = legend_box(svg_path)
        out = []
        for attr, pts in polylines(svg_path):
            if filled and attr.get("fill") != colour:
                continue
            if not filled and (attr.get("stroke") != colour or attr.get("fill") != "none"):
                continue
            # A marker ends on its first vertex again.
            if len(pts) != vertices + 1 or pts[0] != pts[-1]:
                continue
            pts = pts[:-1]
            c = (sum(x for x, _ in pts) / len(pts), sum(y for _, y in pts) / len(pts))
            if box is not None and in_box(box, c) != legend:
                continue
            out.append(max(x for x, _ in pts) - min(x for x, _ in pts) if widths else c)
        return out

    def test_svg_has_every_point_in_both_panels(self):
        work, p = run(["--plot", "fit.svg", "line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")),
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(after_read_line(p.stderr), b"")  # PLplot has nothing to say
        svg = os.path.join(work, "fit.svg")
        circles = self.markers(svg, self.OBS, 24)
        diamonds = self.markers(svg, self.ADJ, 4, filled=False)
        top = [c for c in circles if c[1] > PANEL_SPLIT]
        bottom = [c for c in circles if c[1] < PANEL_SPLIT]
        self.assertEqual((len(top), len(bottom), len(diamonds)), (12, 12, 12))
        # The legend shows one marker of each, of the size plotted.
        for colour, vertices, filled in ((self.OBS, 24, True), (self.ADJ, 4, False)):
            plotted = self.markers(svg, colour, vertices, filled, widths=True)
            shown = self.markers(svg, colour, vertices, filled, legend=True, widths=True)
            self.assertEqual(len(shown), 1)
            self.assertAlmostEqual(shown[0], plotted[0], delta=0.05)
        # The points run from left to right in the order of the data file,
        # the residuals below at the same abscissae.
        self.assertEqual([round(c[0], 3) for c in top], sorted(round(c[0], 3) for c in top))
        for t, b in zip(top, bottom):
            self.assertAlmostEqual(t[0], b[0], delta=0.01)
        text = read(svg)
        self.assertIn("<svg", text)

    def test_extreme_values_are_drawn_in_units_of_a_power_of_ten(self):
        """Before, data near 1.7E+308 and subnormal data drew panels
        without points, and near 1E+300 the note of the residual panel was
        missing."""
        ys = [-1.7, -1.1, 0.02, 1.05, 1.69]
        xs = [-1.7, -1.0, 0.0, 1.0, 1.7]
        for scale in (1e308, 1e300, 1e-310, 1e-320 * 1e5):
            with self.subTest(scale):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                with open(os.path.join(work, "d.dat"), "w") as f:
                    f.write("T\n" + "".join("%r %r\n" % (x * scale, y * scale)
                                            for x, y in zip(xs, ys)))
                _, p = run(["--plot", "f.svg", "d.dat"], "1\n4\n5\n3\n3\n0.05 0.1\n5\n6\n",
                           cwd=work)
                self.assertEqual(p.returncode, 0, p.stderr)
                svg = os.path.join(work, "f.svg")
                # Every observation in the top panel, at places in the
                # proportions of the data along both axes.
                top = sorted(c for c in self.markers(svg, self.OBS, 24) if c[1] > 0.33 * 720)
                self.assertEqual(len(top), len(xs))
                for k in range(len(xs)):
                    for v, c in ((xs, 0), (ys, 1)):
                        self.assertAlmostEqual(
                            (top[k][c] - top[0][c]) / (top[-1][c] - top[0][c]),
                            (v[k] - v[0]) / (v[-1] - v[0]), delta=2e-3)
                # The axes name their unit, the power of ten of the largest
                # magnitude; tick labels on both axes; the residual panel
                # says why it has no residuals.
                texts = ["".join(t.itertext()).strip() for t in
                         ET.parse(svg).getroot().iter("{http://www.w3.org/2000/svg}text")]
                for name, v in (("x", xs), ("y", ys)):
                    k = math.floor(math.log10(max(abs(float(repr(a * scale))) for a in v)))
                    self.assertIn("%s / 1E%+d" % (name, k), texts)
                ticks = [t for t in texts if re.fullmatch(r"-?[0-9.]+", t)]
                self.assertGreaterEqual(len(ticks), 6, texts)
                self.assertIn("no residuals: the fit did not end with a result", texts)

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
        self.assertEqual(len(Figures.markers(svg, Figures.ADJ, 4, filled=False)), 300)


class StreamedJson(unittest.TestCase):
    """The observations are written one object at a time: the line stays
    byte for byte the one the whole document built in memory gave (the
    fixture and the digest were written by that writer; the settings'
    "method" and the weighting's "held_exact_x", "held_exact_y" were added
    to both later, the rest unchanged)."""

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
                         "77c0b4915ea3631c9a6884d1437a6d041625c67aa7dadbc25bbfa7880139517a")


class LargeFigures(unittest.TestCase):
    """Above 5000 observations a figure draws dots, at most one per cell
    of a fine grid, and no error bars; at 5000 it is drawn as always."""

    BAR = "#285A8C"  # error bars

    @staticmethod
    def dots(svg_path, stroke):
        """Page positions (y up) of the dots of one colour outside the
        legend: strokes of the dot's length and width (0.7 mm), centred."""
        out = []
        box = legend_box(svg_path)
        for attr, pts in polylines(svg_path):
            if attr.get("stroke") != stroke or len(pts) != 2 or pts[0][1] != pts[1][1]:
                continue
            if abs(float(attr.get("stroke-width", "0")) - 0.7 / 25.4 * 72) > 0.01:
                continue
            if abs((pts[1][0] - pts[0][0]) - 0.7 / 25.4 * 72) > 0.02:
                continue
            c = (0.5 * (pts[0][0] + pts[1][0]), pts[0][1])
            if box is None or not in_box(box, c):
                out.append(c)
        return out

    @staticmethod
    def error_bars(svg_path):
        return [p for a, p in polylines(svg_path) if a.get("stroke") == LargeFigures.BAR]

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
        self.assertEqual(len(Figures.markers(svg, Figures.ADJ, 4, filled=False)), 5000)
        self.assertNotEqual(self.error_bars(svg), [])
        self.assertEqual(self.dots(svg, Figures.OBS), [])

    def test_beyond_the_limit_dots_without_error_bars(self):
        svg, p = self.session(20000)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(after_read_line(p.stderr), b"")
        self.assertEqual(Figures.markers(svg, Figures.OBS, 24), [])
        self.assertEqual(Figures.markers(svg, Figures.ADJ, 4, filled=False), [])
        self.assertEqual(self.error_bars(svg), [])
        obs = self.dots(svg, Figures.OBS)
        top = [d for d in obs if d[1] > PANEL_SPLIT]
        bottom = [d for d in obs if d[1] < PANEL_SPLIT]
        # Both panels, fewer dots than points (one per covered cell), and
        # the data from end to end.
        self.assertTrue(100 < len(top) < 20000, len(top))
        self.assertTrue(100 < len(bottom) < 20000, len(bottom))
        xs = [d[0] for d in top]
        # (the top panel is about 840 of the page's 960 points wide)
        self.assertLess(max(xs) - min(xs), 0.9 * 960)
        self.assertGreater(max(xs) - min(xs), 0.7 * 960)
        # The band and the legend are drawn as for fewer points.
        self.assertTrue(any(a.get("fill") == "#D55E00" and len(pts) > 6
                            for a, pts in polylines(svg)))
        self.assertIn("95 % confidence band", svg_texts(svg))
        self.assertIsNotNone(legend_box(svg))
        # The adjusted points lie on the fitted straight line.
        adj = self.dots(svg, Figures.ADJ)
        self.assertGreater(len(adj), 50)
        (x0, y0), (x1, y1) = min(adj), max(adj)
        for x, y in adj:
            self.assertAlmostEqual(y, y0 + (y1 - y0) * (x - x0) / (x1 - x0), delta=0.5)


class TextFieldsAndCutLines(unittest.TestCase):
    """What a JSON line says of texts from outside (the title, the data
    file's name), and a file that an earlier run left with a cut line."""

    @staticmethod
    def line_session(work, args, data_name="line.dat"):
        return run(args + [data_name], read(os.path.join(SOURCE, "examples", "line.answers")),
                   cwd=work)

    def test_a_cut_line_gets_its_line_break_before_the_new_line(self):
        # What the file holds before the run, whether it is left cut.
        cases = (
            ('{"program":"drelk","vers', True),
            ('{"a":1}\n{"program":"drelk","vers', True),
            ('{"a":1}\n', False),
            ("", False),
        )
        for before, cut in cases:
            with self.subTest(before):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                shutil.copy(os.path.join(SOURCE, "examples", "line.dat"), work)
                path = os.path.join(work, "pre.jsonl")
                with open(path, "w") as f:
                    f.write(before)
                _, p = self.line_session(work, ["--json", "pre.jsonl"])
                self.assertEqual(p.returncode, 0, p.stderr)
                text = read(path)
                # The file as it was, a line break where it was cut, then
                # the new line, which reads.
                self.assertTrue(text.startswith(before + ("\n" if cut else "")), text[:80])
                new = text[len(before) + (1 if cut else 0):]
                self.assertTrue(new.endswith("\n") and new.count("\n") == 1)
                self.assertEqual(json.loads(new)["status"], "converged")
                self.assertEqual(after_read_line(p.stderr.decode()), (
                    "drelk: warning: pre.jsonl ended in a cut line (a run that did not finish "
                    "its line?); the new lines start after it, and the cut line is left as it "
                    "is\n") if cut else "")
                # The next run finds a whole last line: nothing to mend.
                _, p = self.line_session(work, ["--json", "pre.jsonl"])
                self.assertEqual(after_read_line(p.stderr), b"")
                self.assertEqual(read(path), text + new)

    def test_titles_cut_after_78_bytes_keep_whole_characters(self):
        # (title line, the title the JSON line gives)
        cases = (
            ("x" * 77 + "é tail", "x" * 77),       # 2-byte character split
            ("x" * 76 + "€ tail", "x" * 76),       # 3-byte character, 2 bytes kept
            ("x" * 75 + "€ tail", "x" * 75 + "€"),  # whole within 78 bytes
            ("x" * 75 + "😀 tail", "x" * 75),      # 4-byte character, 3 bytes kept
            ("x" * 74 + "😀 tail", "x" * 74 + "😀"),
            ("é" * 39 + "x", "é" * 39),              # exactly 78 bytes of 2-byte characters
        )
        for title, want in cases:
            with self.subTest(want):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                data = read(os.path.join(SOURCE, "examples", "line.dat")).split("\n", 1)[1]
                with open(os.path.join(work, "line.dat"), "w", encoding="utf-8") as f:
                    f.write(title + "\n" + data)
                _, p = self.line_session(work, ["--json", "f.jsonl"])
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(os.path.join(work, "f.jsonl"), "rb") as f:
                    raw = f.read()
                fit = json.loads(raw)
                self.assertEqual(fit["title"], want)
                self.assertNotIn("\ufffd", fit["title"])

    def test_a_data_file_name_keeps_its_bytes(self):
        def decoded(text):
            # The documented reading: every \xHH is the byte HH.
            return re.sub(rb"\\x([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]),
                          text.encode("utf-8"))

        # (the name's bytes, the data_file the JSON line gives)
        cases = (
            (b"line.dat", "line.dat"),
            ("d\u00e9j\u00e0.dat".encode("utf-8"), "d\u00e9j\u00e0.dat"),
            (b"d\xff.dat", "d\\xFF.dat"),
            (b"back\\slash.dat", "back\\x5Cslash.dat"),
            (b"l\xc3\xa9\xe9\xc3.dat", "l\u00e9\\xE9\\xC3.dat"),  # valid, Latin-1, cut
        )
        for name, want in cases:
            with self.subTest(name):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                shutil.copy(os.path.join(SOURCE, "examples", "line.dat"),
                            os.path.join(os.fsencode(work), name))
                _, p = self.line_session(work, ["--json", "f.jsonl"], data_name=name)
                self.assertEqual(p.returncode, 0, p.stderr)
                fit = json_lines(os.path.join(work, "f.jsonl"))[0]
                self.assertEqual(fit["data_file"], want)
                self.assertEqual(decoded(fit["data_file"]), name)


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
        # The data file by another name (a symbolic link is refused as
        # such before this check).
        os.link(os.path.join(work, "line.dat"), os.path.join(work, "alias.jsonl"))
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
            # A link is refused as such, whatever it points to.
            (["--json", "link.jsonl"], "--json 'link.jsonl' is a symbolic link"),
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
                    "; a result file is never written through a link\n" if "link" in message else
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

    def test_a_later_figure_never_goes_through_a_link(self):
        # A link planted as the second figure's name (in a shared folder,
        # while the run goes on) is refused; the file it points to stays.
        sc = scenario("fit_failure_maxg1_back_to_menu2_then_refit")
        work = tempfile.mkdtemp(prefix="drelk-results-")
        shutil.copy(os.path.join(sc, "data.dat"), work)
        with open(os.path.join(work, "victim.txt"), "w") as f:
            f.write("victim\n")
        os.symlink("victim.txt", os.path.join(work, "f-2.svg"))
        _, p = run(["--plot", "f.svg", "data.dat"], read(os.path.join(sc, "input")), cwd=work)
        self.assertEqual(p.returncode, 3, p.stderr)
        self.assertEqual(after_read_line(p.stderr.decode()), "drelk: output file error: f-2.svg: "
                         "refused: it is a symbolic link; a result file is never written through a "
                         "link\n")
        self.assertEqual(read(os.path.join(work, "victim.txt")), "victim\n")
        self.assertTrue(os.path.islink(os.path.join(work, "f-2.svg")))
        ET.parse(os.path.join(work, "f.svg"))
        self.assertEqual(sorted(os.listdir(work)),
                         [".drelk.lock", "DRKOUTC", "data.dat", "f-2.svg", "f.svg", "victim.txt"])


# Twelve points of y = 1 + 2x with a scatter of 0.5, and the answers that
# fit a straight line with sigma x = 1E-6 and sigma y = 0.1: in effect the
# ordinary least-squares line, whose bands have a closed form.
BAND_X = [float(k) for k in range(1, 13)]
BAND_Y = [1.0 + 2.0 * x + 0.5 * math.sin(7.0 * x) for x in BAND_X]
BAND_ANSWERS = LINE_ANSWERS.replace("0.05 0.1", "0.000001 0.1")
T_975_DOF_10 = 2.2281388519649385  # Student's t, 97.5 % quantile, 10 degrees of freedom


def band_data():
    work = tempfile.mkdtemp(prefix="drelk-results-")
    with open(os.path.join(work, "band.dat"), "w") as f:
        f.write("Band of a straight line\n")
        for x, y in zip(BAND_X, BAND_Y):
            f.write("%.1f %.12f\n" % (x, y))
    return work


class Bands(unittest.TestCase):
    """The shaded band of the curve read back from the SVG polygon and
    compared with the closed form of the least-squares line: half width
    t * s * sqrt(1/n + (x - mean x)**2 / Sxx), with 1 + under the root for
    the prediction band, s**2 the residual variance over n - 2."""

    def closed_form(self, x, prediction):
        n = len(BAND_X)
        mx = sum(BAND_X) / n
        my = sum(BAND_Y) / n
        sxx = sum((v - mx) ** 2 for v in BAND_X)
        b = sum((u - mx) * (v - my) for u, v in zip(BAND_X, BAND_Y)) / sxx
        a = my - b * mx
        s2 = sum((v - a - b * u) ** 2 for u, v in zip(BAND_X, BAND_Y)) / (n - 2)
        root = (1.0 if prediction else 0.0) + 1.0 / n + (x - mx) ** 2 / sxx
        return a + b * x, T_975_DOF_10 * math.sqrt(s2 * root)

    def band_polygon(self, svg):
        # (the legend's sample of it is a rectangle)
        found = [pts for attr, pts in polylines(svg)
                 if attr.get("fill") == "#D55E00" and float(attr.get("fill-opacity", "1")) < 0.5
                 and len(pts) > 6]
        self.assertEqual(len(found), 1)
        return found[0]

    def test_band_against_the_closed_form(self):
        for kind in ("confidence", "prediction"):
            with self.subTest(kind):
                work = band_data()
                _, p = run(["--plot", "f.svg", "--band", kind, "--x-range", "1,12", "band.dat"],
                           BAND_ANSWERS, cwd=work)
                self.assertEqual(p.returncode, 0, p.stderr)
                svg = os.path.join(work, "f.svg")
                pts = self.band_polygon(svg)
                # The upper edge from left to right at 401 abscissae over
                # the whole --x-range, then the lower edge back.
                upper, lower = pts[:401], pts[401:802][::-1]
                self.assertEqual([round(u[0], 2) for u in upper], [round(l[0], 2) for l in lower])
                x0, x1 = upper[0][0], upper[-1][0]
                to_x = lambda px: 1.0 + 11.0 * (px - x0) / (x1 - x0)
                # The page's y of a value: from the band's middle, which is
                # the fitted line, by least squares against the closed form.
                pairs = [(self.closed_form(to_x(u[0]), kind == "prediction")[0],
                          0.5 * (u[1] + l[1])) for u, l in zip(upper, lower)]
                n = len(pairs)
                mv = sum(v for v, _ in pairs) / n
                mp = sum(q for _, q in pairs) / n
                beta = (sum((v - mv) * (q - mp) for v, q in pairs) /
                        sum((v - mv) ** 2 for v, _ in pairs))
                for (v, q) in pairs:
                    self.assertAlmostEqual(q, mp + beta * (v - mv), delta=0.03)
                for u, l in zip(upper, lower):
                    _, hw = self.closed_form(to_x(u[0]), kind == "prediction")
                    self.assertAlmostEqual(0.5 * (u[1] - l[1]) / beta, hw, delta=0.003 * hw + 1e-3)
                names = [t for t in svg_texts(svg) if "95 %" in t]
                self.assertEqual(names, ["95 % " + kind + " band"])

    def test_no_band(self):
        work = band_data()
        _, p = run(["--plot", "f.svg", "--band", "none", "band.dat"], BAND_ANSWERS, cwd=work)
        self.assertEqual(p.returncode, 0, p.stderr)
        svg = os.path.join(work, "f.svg")
        self.assertEqual([a for a, _ in polylines(svg) if a.get("fill", "none") != "none" and
                          float(a.get("fill-opacity", "1")) < 1.0], [])
        self.assertFalse(any("95 %" in t for t in svg_texts(svg)))


class FigureText(unittest.TestCase):
    """The words of the figure are SVG text: the labels and the title as
    given (or their defaults), the legend's parameters as the fit gave
    them."""

    def session(self, args):
        work, p = run(["--json", "f.jsonl", "--plot", "f.svg"] + args + ["line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")),
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 0, p.stderr)
        return svg_texts(os.path.join(work, "f.svg")), json_lines(os.path.join(work, "f.jsonl"))[0]

    def test_labels_and_title(self):
        title = "Flow meter calibration: reading (V) against reference flow (L/min)"
        cases = [
            ([], "x", "y", title),
            (["--xlabel", "flow (L/min)", "--ylabel=reading (V)", "--title", "Calibration #3 ± σ"],
             "flow (L/min)", "reading (V)", "Calibration #3 ± σ"),
        ]
        for args, xl, yl, t in cases:
            with self.subTest(args):
                texts, _ = self.session(args)
                for want in (xl, yl, t, "standardised", "residual"):
                    self.assertIn(want, texts)
        texts, _ = self.session(["--title", ""])
        self.assertNotIn(title, texts)

    def test_legend_names_the_parameters_with_their_values(self):
        texts, fit = self.session([])
        rows = [t for t in texts if re.match(r"A\d = ", t)]
        self.assertEqual(rows, ["A%d = %.6g ± %.3g" % (k + 1, v, sd) for k, (v, sd) in
                                enumerate(zip(fit["parameters"], fit["standard_deviations"]))])
        self.assertIn("S = %.6g,  SF = %.4g" % (fit["s"], fit["sf"]), texts)
        self.assertIn("weights: constant SDs, σx = 0.05, σy = 0.1", texts)
        self.assertIn("± 1 SD of the parameters, scaled by SF", texts)

    def test_composite_residuals_keep_the_old_panel(self):
        texts, _ = self.session(["--residuals", "composite"])
        self.assertIn("composite", texts)
        self.assertIn("residual DI", texts)
        self.assertNotIn("standardised", texts)


class ResidualPanel(unittest.TestCase):
    def test_standardised_residuals_between_their_lines(self):
        # The residual markers lie at sqrt(wrx**2 + wry**2) with the sign of
        # the composite residual, on the scale of the dashed lines at 0, +-2.
        work, p = run(["--json", "f.jsonl", "--plot", "f.svg", "line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")),
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 0, p.stderr)
        svg = os.path.join(work, "f.svg")
        fit = json_lines(os.path.join(work, "f.jsonl"))[0]
        # The dashes of the lines are short horizontal pieces.
        dashed = sorted({pts[0][1] for a, pts in polylines(svg)
                         if a.get("stroke") == "#6E6E6E" and len(pts) == 2 and
                         pts[0][1] == pts[1][1] and pts[0][1] < PANEL_SPLIT})
        self.assertEqual(len(dashed), 3)
        low, zero, high = dashed
        self.assertAlmostEqual(high - zero, zero - low, delta=0.02)
        bottom = [c for c in Figures.markers(svg, Figures.OBS, 24) if c[1] < PANEL_SPLIT]
        for (_, y), o in zip(bottom, fit["observations"]):
            d = math.copysign(math.hypot(o["weighted_rx"], o["weighted_ry"]),
                              o["composite_residual"])
            self.assertAlmostEqual(y, zero + d * (high - zero) / 2.0, delta=0.05)
        s = sum(o["weighted_rx"] ** 2 + o["weighted_ry"] ** 2 for o in fit["observations"])
        self.assertAlmostEqual(s, fit["s"], places=9)


class LogAxes(unittest.TestCase):
    def test_points_at_or_below_zero_are_refused(self):
        nf6 = scenario("fit_nf6_twice_line_on_ln_y_then_menu3_reset")
        cases = [
            # The data as read: refused before any fit.
            ("T\n1 2\n0 3\n2 4\n", "1\n", ["--log-x"], False,
             "--log-x: observation 2 has x = 0, at or below 0"),
            ("T\n1 2\n2 -3\n3 4\n", "1\n", ["--log-y"], False,
             "--log-y: observation 2 has y = -3, at or below 0"),
            # ln y of the growth data is below 0: refused at the figure,
            # after the fit's JSON line.
            (read(os.path.join(nf6, "data.dat")), read(os.path.join(nf6, "input")), ["--log-y"],
             True, "--log-y: observation 1 has ln y = -2.95651, at or below 0"),
        ]
        for data, answers, args, fitted, message in cases:
            with self.subTest(message):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                with open(os.path.join(work, "d.dat"), "w") as f:
                    f.write(data)
                _, p = run(["--json", "f.jsonl", "--plot", "f.svg"] + args + ["d.dat"], answers,
                           cwd=work)
                self.assertEqual(p.returncode, 2, p.stderr)
                # (after the line that says what was read)
                self.assertEqual(p.stderr.decode().splitlines()[-1], "drelk: usage error: " +
                                 message + ", which a logarithmic axis cannot show")
                self.assertFalse(os.path.exists(os.path.join(work, "f.svg")))
                self.assertEqual(os.path.exists(os.path.join(work, "f.jsonl")), fitted)
                # Refused before any fit, the run has written nothing.
                self.assertEqual(os.path.exists(os.path.join(work, "DRKOUTC")), fitted)

    def test_points_on_logarithmic_axes(self):
        # The observations' page positions are linear in log10 of the
        # values on a logarithmic axis, and the axis is labelled in powers
        # of ten: the decay example on a log y axis, the power law on both.
        ex = os.path.join(SOURCE, "examples")
        for name, args in (("decay", ["--log-y"]), ("power", ["--log-x", "--log-y"])):
            with self.subTest(name):
                work, p = run(["--json", "f.jsonl", "--plot", "f.svg"] + args + [name + ".dat"],
                              read(os.path.join(ex, name + ".answers")),
                              [os.path.join(ex, name + ".dat")])
                self.assertEqual(p.returncode, 0, p.stderr)
                svg = os.path.join(work, "f.svg")
                fit = json_lines(os.path.join(work, "f.jsonl"))[0]
                top = [c for c in Figures.markers(svg, Figures.OBS, 24) if c[1] > PANEL_SPLIT]
                self.assertEqual(len(top), len(fit["observations"]))
                for axis, key in ((0, "x"), (1, "y")):
                    log = "--log-" + key in args
                    vs = [math.log10(o[key]) if log else o[key] for o in fit["observations"]]
                    ps = [c[axis] for c in top]
                    k0, k1 = vs.index(min(vs)), vs.index(max(vs))
                    for v, q in zip(vs, ps):
                        self.assertAlmostEqual(q, ps[k0] + (v - vs[k0]) * (ps[k1] - ps[k0]) /
                                               (vs[k1] - vs[k0]), delta=0.05)
                # Both examples span fewer than three decades on their
                # logarithmic axes: labelled at 1, 2 and 5 times the powers
                # of ten, in order, not at the decades alone.
                texts = svg_texts(svg)
                want = {"decay": [["2", "5", "10", "20", "50", "100"]],
                        "power": [["2", "5", "10", "20", "50"],
                                  ["0.5", "1", "2", "5", "10", "20", "50", "100"]]}[name]
                for labels in want:
                    self.assertTrue(holds_run(texts, labels), (labels, texts))

    def test_wide_and_narrow_logarithmic_windows(self):
        # x from 38 to 900 (the window a little wider): 50, 100, 200, 500
        # and 1000 on the x axis; over six decades the decades alone, as
        # 10 with a raised exponent (a tspan moved up), with minor ticks.
        for xs, labels, powers in (([38, 55, 80, 120, 170, 250, 360, 520, 700, 900],
                                    ["50", "100", "200", "500", "1000"], False),
                                   ([1, 10, 100, 1e3, 1e4, 1e5, 1e6], [], True)):
            with self.subTest(xs[-1]):
                work = tempfile.mkdtemp(prefix="drelk-results-")
                with open(os.path.join(work, "p.csv"), "w") as f:
                    f.write("x,sx,y,sy\n" + "".join("%g,%g,%g,%g\n" % (
                        x, 0.03 * x, 2 * x ** 0.5 * (1 + 0.02 * (-1) ** k),
                        0.06 * 2 * x ** 0.5) for k, x in enumerate(xs)))
                p = fit_run(work, ["p.csv", "--x", "x", "--sx", "sx", "--y", "y", "--sy", "sy",
                                   "--model", "a*X^b", "--start", "a=1,b=0.5", "--log-x",
                                   "--plot", "f.svg"])
                self.assertEqual(p.returncode, 0, p.stderr)
                svg = os.path.join(work, "f.svg")
                texts = svg_texts(svg)
                if labels:
                    self.assertTrue(holds_run(texts, labels), (labels, texts))
                raised = [el for el in ET.parse(svg).getroot().iter(SVG + "text")
                          if "".join(el.itertext()).startswith("10") and
                          any(t.get("dy", "0").startswith("-") for t in el.iter(SVG + "tspan"))]
                self.assertEqual(len(raised) >= 6, powers, texts)


class FigureFormats(unittest.TestCase):
    def test_pdf_text_is_selectable_and_sizes_follow_the_option(self):
        for ext, size, expect in (("pdf", [], b"/MediaBox [ 0 0 960 720 ]"),
                                  ("pdf", ["--plot-size", "3.5,2.5"], b"/MediaBox [ 0 0 252 180 ]"),
                                  ("png", ["--plot-size", "3.5,2.5"], (1050, 750))):
            with self.subTest((ext, size)):
                work, p = run(["--plot", "fit." + ext, "--font-scale", "1.2"] + size + ["line.dat"],
                              read(os.path.join(SOURCE, "examples", "line.answers")),
                              [os.path.join(SOURCE, "examples", "line.dat")])
                self.assertEqual(p.returncode, 0, p.stderr)
                data = read(os.path.join(work, "fit." + ext), "rb")
                if ext == "pdf":
                    self.assertEqual(data[:5], b"%PDF-")
                    self.assertIn(expect, data)
                    # Embedded fonts with a map back to Unicode: the text
                    # can be selected and searched.
                    self.assertIn(b"/FontFile", data)
                    self.assertIn(b"/ToUnicode", data)
                else:
                    self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                    self.assertEqual(struct.unpack(">II", data[16:24]), expect)

    def test_svg_names_its_size_and_font(self):
        work, p = run(["--plot", "fit.svg", "--plot-size", "3.5,2.5", "line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")),
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 0, p.stderr)
        root = ET.parse(os.path.join(work, "fit.svg")).getroot()
        self.assertEqual((root.get("width"), root.get("height")), ("252pt", "180pt"))
        spans = list(root.iter(SVG + "tspan"))
        self.assertTrue(spans)
        # The font of the PNG and PDF named first, the generic family after.
        self.assertEqual({s.get("font-family") for s in spans}, {"DejaVu Sans, sans-serif"})
        # The legend stays on the page, whatever its place.
        box = legend_box(os.path.join(work, "fit.svg"))
        self.assertTrue(0 <= box[0] < box[1] <= 252 and 0 <= box[2] < box[3] <= 180, box)


class LegendPlace(unittest.TestCase):
    def test_below_the_plot_when_every_corner_holds_data(self):
        # Points in all four corners of the top panel: no corner is free.
        work = tempfile.mkdtemp(prefix="drelk-results-")
        pts = [(1, 0), (1, 10), (12, 0), (12, 10)] + [(k, 5 + (-1) ** k) for k in range(2, 12)]
        with open(os.path.join(work, "c.dat"), "w") as f:
            f.write("Corners\n" + "".join("%d %d\n" % p for p in pts))
        _, p = run(["--plot", "f.svg", "c.dat"], LINE_ANSWERS, cwd=work)
        self.assertEqual(p.returncode, 0, p.stderr)
        svg = os.path.join(work, "f.svg")
        box = legend_box(svg)
        marks = Figures.markers(svg, Figures.OBS, 24)
        self.assertEqual(len(marks), 2 * len(pts))
        # Under the lowest residual, whole on the page.
        self.assertLess(box[3], min(y for _, y in marks))
        self.assertTrue(0 <= box[0] < box[1] <= 960 and 0 <= box[2], box)
        self.assertEqual(len([t for t in svg_texts(svg) if re.match(r"A[12] = ", t)]), 2)

    def test_the_same_figure_twice(self):
        # The SVG drawing is deterministic: the same session gives the same
        # bytes (the PDF and PNG drivers stamp a date or differ in
        # compression, so only the SVG is compared).
        figures = []
        for _ in range(2):
            work, p = run(["--plot", "f.svg", "line.dat"],
                          read(os.path.join(SOURCE, "examples", "line.answers")),
                          [os.path.join(SOURCE, "examples", "line.dat")])
            self.assertEqual(p.returncode, 0, p.stderr)
            figures.append(read(os.path.join(work, "f.svg"), "rb"))
        self.assertEqual(figures[0], figures[1])
        # The figure of the straight-line example as drawn (and looked at)
        # with PLplot 5.15's SVG driver; another PLplot may draw the same
        # figure in other bytes. (Renewed when the legend's clip was made a
        # little larger than its frame: the frame's closing vertex and the
        # ends of its symbols moved by up to 0.03 points; and when the y
        # axis labels were moved 0.4 character heights further from their
        # tick labels, with the panels' left edge.)
        try:
            plplot = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libplplot17"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    timeout=30).stdout.decode()
        except OSError:
            plplot = ""
        if not plplot.startswith("5.15.0"):
            self.skipTest("the stored digest is of PLplot 5.15.0, not '%s'" % plplot)
        self.assertEqual(hashlib.sha256(figures[0]).hexdigest(),
                         "3821e795318740f495c75406808d6e0309dfa8f80fc5d09b2c5e639ec491b997")


MICHAELIS = ["michaelis.csv", "--x", "conc", "--sx", "sconc", "--y", "rate", "--sy", "srate",
             "--model", "Vmax*X/(Km+X)", "--start", "Vmax=2,Km=1"]


def michaelis_folder():
    work = tempfile.mkdtemp(prefix="drelk-results-")
    shutil.copy(os.path.join(SOURCE, "examples", "michaelis.csv"), work)
    return work


def text_sizes(svg_path):
    """(text, font size) of every <text> element, in the order drawn."""
    return [("".join(el.itertext()), float(el.get("font-size")))
            for el in ET.parse(svg_path).getroot().iter(SVG + "text")]


class PaperFigures(unittest.TestCase):
    """The figures of drelk fit are figures for a paper: the model by its
    expression and names, the title of the data (or none), the values
    rounded by their SDs, the legend and its statistics as asked."""

    def figure(self, args, name="f.svg", work=None):
        work = work or michaelis_folder()
        p = fit_run(work, MICHAELIS + ["--plot", name, "--json", "f.jsonl"] + args)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        return (os.path.join(work, name), json_lines(os.path.join(work, "f.jsonl"))[-1])

    def test_the_model_by_its_expression_the_values_by_their_sd(self):
        svg, fit = self.figure([])
        text = read(svg)
        self.assertNotIn("slot", text)
        texts = svg_texts(svg)
        self.assertIn("y = Vmax*X/(Km+X)", texts)
        # Vmax = 2.49639 +- 0.0198388, Km = 0.793501 +- 0.0178615 (the
        # trust-region method, the default): the SDs to two significant
        # digits, the values to their decimal place.
        self.assertEqual(["%.4f %.5f" % (v, sd) for v, sd in
                          zip(fit["parameters"], fit["standard_deviations"])],
                         ["2.4964 0.01984", "0.7935 0.01786"])
        self.assertIn("Vmax = 2.496 ± 0.020", texts)
        self.assertIn("Km = 0.794 ± 0.018", texts)
        # --digits full: 6 significant digits, the SD to 3, as the dialogue.
        texts = svg_texts(self.figure(["--digits", "full"])[0])
        self.assertIn("Vmax = %.6g ± %.3g" % (fit["parameters"][0], fit["standard_deviations"][0]),
                      texts)

    def test_the_dialogues_figure_keeps_its_slot_and_digits(self):
        work, p = run(["--models", "michaelis.models", "--plot", "f.svg", "--json", "f.jsonl",
                       "michaelis.dat"],
                      read(os.path.join(SOURCE, "examples", "michaelis.answers")),
                      [os.path.join(SOURCE, "examples", f)
                       for f in ("michaelis.dat", "michaelis.models")])
        self.assertEqual(p.returncode, 0, p.stderr)
        texts = svg_texts(os.path.join(work, "f.svg"))
        fit = json_lines(os.path.join(work, "f.jsonl"))[0]
        self.assertIn("user model, slot 7", texts)
        self.assertIn("S = %.6g,  SF = %.4g" % (fit["s"], fit["sf"]), texts)
        self.assertTrue(any(re.fullmatch(r"\S+ = %.6g ± %.3g" % (fit["parameters"][0],
                                                               fit["standard_deviations"][0]), t)
                            for t in texts), texts)
        # The dialogue's JSON lines keep their keys.
        self.assertNotIn("chi2_per_dof", fit)

    def test_title_of_the_data_or_none(self):
        title = "Michaelis-Menten kinetics: initial rate v (mM/min) against substrate S (mM)."
        svg, _ = self.figure([])
        self.assertIn(title, svg_texts(svg))
        svg, _ = self.figure(["--title", ""])
        texts = svg_texts(svg)
        self.assertNotIn(title, texts)
        self.assertFalse([t for t in texts if "michaelis" in t or "Michaelis" in t], texts)
        svg, _ = self.figure(["--title", "Rate against substrate"])
        self.assertIn("Rate against substrate", svg_texts(svg))
        # A file whose first line is not a comment has no title: never
        # the file's name.
        work = tempfile.mkdtemp(prefix="drelk-results-")
        with open(os.path.join(SOURCE, "examples", "michaelis.csv")) as f:
            rows = [l for l in f if not l.startswith("#")]
        with open(os.path.join(work, "michaelis.csv"), "w") as f:
            f.write("".join(rows))
        svg, _ = self.figure([], work=work)
        texts = svg_texts(svg)
        self.assertFalse([t for t in texts if "michaelis" in t], texts)
        top = max(float(el.get("transform").split()[-1].rstrip(")"))
                  for el in ET.parse(svg).getroot().iter(SVG + "text"))
        with_title = max(float(el.get("transform").split()[-1].rstrip(")"))
                         for el in ET.parse(self.figure([])[0]).getroot().iter(SVG + "text"))
        self.assertLess(top, with_title)

    def test_stats_none_short_full(self):
        rows = {}
        for stats in ("none", "short", "full"):
            svg, fit = self.figure(["--stats", stats])
            rows[stats] = svg_texts(svg)
        self.assertFalse([t for t in rows["none"] if " = " in t and "y =" not in t], rows["none"])
        self.assertIn("Vmax = 2.496 ± 0.020", rows["short"])
        self.assertFalse([t for t in rows["short"] if t.startswith("S = ") or "χ²" in t])
        full = rows["full"]
        self.assertIn("Vmax = 2.496 ± 0.020", full)
        self.assertIn("S = %.4g,  DOF = %g,  SF = %.3g" % (fit["s"], fit["dof"], fit["sf"]), full)
        from scipy.stats import chi2
        self.assertIn("χ²/DOF = %.3g,  p = %.2g" % (fit["s"] / fit["dof"],
                                                   chi2.sf(fit["s"], fit["dof"])), full)
        self.assertIn("± 1 SD of the parameters, scaled by SF", full)
        self.assertIn("weights: the SDs of the data file", full)
        # Unit SDs: no chi-square, which S without a scale cannot have.
        work = michaelis_folder()
        p = fit_run(work, ["michaelis.csv", "--x", "conc", "--y", "rate", "--model",
                           "Vmax*X/(Km+X)", "--start", "Vmax=2,Km=1", "--weights", "none",
                           "--plot", "f.svg", "--stats", "full"])
        self.assertEqual(p.returncode, 0, p.stderr)
        texts = svg_texts(os.path.join(work, "f.svg"))
        self.assertTrue([t for t in texts if t.startswith("S = ")], texts)
        self.assertFalse([t for t in texts if "χ²" in t], texts)

    def test_legend_none_inside_below(self):
        svg, _ = self.figure(["--legend", "none"])
        self.assertIsNone(legend_box(svg))
        self.assertNotIn("fitted curve", svg_texts(svg))
        for place in ("inside", "below", "auto"):
            with self.subTest(place):
                svg, _ = self.figure(["--legend", place])
                box = legend_box(svg)
                marks = Figures.markers(svg, Figures.OBS, 24)
                lowest = min(y for _, y in marks)
                if place == "below":
                    self.assertLess(box[3], lowest)
                else:
                    self.assertGreater(box[2], PANEL_SPLIT)

    def test_single_column_legend_inside_or_beside_and_small(self):
        # 3.5 x 2.6 inches (252 x 187.2 points): the legend inside the top
        # panel or beside it, at most a fifth of the page; every text at
        # 6 points or more, the residual label at the tick labels' size.
        for args in ([], ["--band", "none"], ["--stats", "none"]):
            with self.subTest(args):
                svg, _ = self.figure(["--plot-size", "3.5,2.6"] + args)
                box = legend_box(svg)
                area = (box[1] - box[0]) * (box[3] - box[2])
                self.assertLessEqual(area, 0.2 * 252 * 187.2)
                frame = [pts for a, pts in polylines(svg)
                         if a.get("stroke") == "#000000" and len(pts) == 5]
                # The legend is not under the plot: its top above the
                # bottom panel's top.
                marks = Figures.markers(svg, Figures.OBS, 24)
                residual_top = max(y for _, y in sorted(marks, key=lambda c: c[1])[:12])
                self.assertGreater(box[3], residual_top)
                sizes = text_sizes(svg)
                self.assertGreaterEqual(min(s for _, s in sizes), 6.0, sizes)
                ticks = [s for t, s in sizes if re.fullmatch(r"-?[0-9.]+", t)]
                label = [s for t, s in sizes if "resid" in t]
                self.assertTrue(label)
                self.assertGreaterEqual(min(label), max(ticks))

    def test_single_column_legend_below_a_diagonal_at_most_a_fifth(self):
        # A straight line across the whole panel leaves no corner free: the
        # legend goes below, in two columns (the model heading the second),
        # still at most a fifth of the page.
        work = tempfile.mkdtemp(prefix="drelk-results-")
        with open(os.path.join(SOURCE, "examples", "line.dat")) as f:
            rows = f.read().split("\n")[1:]
        with open(os.path.join(work, "line.txt"), "w") as f:
            f.write("# Flow meter calibration\nflow reading\n" + "\n".join(rows))
        p = fit_run(work, ["line.txt", "--x", "flow", "--y", "reading", "--model", "line",
                           "--weights", "constant:0.05,0.1", "--plot", "f.svg",
                           "--plot-size", "3.5,2.6", "--quiet"])
        self.assertEqual(p.returncode, 0, p.stderr)
        svg = os.path.join(work, "f.svg")
        box = legend_box(svg)
        self.assertLessEqual((box[1] - box[0]) * (box[3] - box[2]), 0.2 * 252 * 187.2)
        texts = svg_texts(svg)
        self.assertTrue(holds_run(texts, ["95 % confidence band", "y = A1 + A2*x",
                                          "A1 = 2.438 ± 0.035", "A2 = 0.8435 ± 0.0048"]), texts)
        # 6000 points, drawn as dots: the note that there are no error bars
        # in one row at the end, the legend still at most a fifth.
        with open(os.path.join(work, "many.csv"), "w") as f:
            f.write("x,sx,y,sy\n" + "".join("%g,0.01,%g,0.1\n" % (k / 600, 1 + k / 1200 +
                                                                  0.1 * math.sin(k))
                                             for k in range(6000)))
        p = fit_run(work, ["many.csv", "--x", "x", "--sx", "sx", "--y", "y", "--sy", "sy",
                           "--model", "line", "--plot", "m.svg", "--plot-size", "3.5,2.6",
                           "--quiet"])
        self.assertEqual(p.returncode, 0, p.stderr)
        svg = os.path.join(work, "m.svg")
        box = legend_box(svg)
        self.assertLessEqual((box[1] - box[0]) * (box[3] - box[2]), 0.2 * 252 * 187.2)
        self.assertEqual(svg_texts(svg)[-1], "no error bars: N > 5000")

    def test_pages_too_small_are_refused_and_plplot_says_nothing(self):
        # Before, each drew a figure without its top panel, with 33 lines
        # of "*** PLPLOT ERROR, ABORTING OPERATION ***", exit status 0.
        for args in (["--plot-size", "3.5,2.6", "--font-scale", "2"],
                     ["--plot-size", "3.5,2.6", "--font-scale", "4"],
                     ["--plot-size", "1,1"],
                     # a tick label on another, a label over the residuals'
                     ["--plot-size", "3.5,2.6", "--font-scale", "1.5", "--legend", "none"]):
            for ext in ("png", "svg", "pdf"):
                with self.subTest((args, ext)):
                    work = michaelis_folder()
                    p = fit_run(work, MICHAELIS + ["--plot", "f." + ext, "--quiet"] + args)
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertNotIn("PLPLOT", p.stderr)
                    self.assertRegex(p.stderr, r"^drelk fit: --plot-size [0-9.,]+.*: the page is "
                                               r"too small for the figure at this text size")
                    self.assertEqual(p.stderr.count("\n"), 1, p.stderr)
                    self.assertFalse(os.path.exists(os.path.join(work, "f." + ext)))
                    self.assertEqual([f for f in os.listdir(work) if f.startswith(".")], [])
        # The dialogue refuses it alike, after its fit.
        work, p = run(["--plot", "f.png", "--plot-size", "1,1", "line.dat"],
                      read(os.path.join(SOURCE, "examples", "line.answers")),
                      [os.path.join(SOURCE, "examples", "line.dat")])
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertNotIn(b"PLPLOT", p.stderr)
        self.assertFalse(os.path.exists(os.path.join(work, "f.png")))
        # The smallest page the text allows is drawn whole.
        svg, _ = self.figure(["--plot-size", "2,1.5", "--legend", "none", "--title", ""])
        self.assertEqual(len(Figures.markers(svg, Figures.OBS, 24)), 24)

    def test_an_x_range_far_beyond_the_data(self):
        # Before: empty panels without ticks, exit status 0.
        svg, fit = self.figure(["--x-range", "-1e307,1e307"])
        texts = svg_texts(svg)
        self.assertIn("conc / 1E+307", texts)
        self.assertTrue(holds_run(texts, ["-1.0", "-0.5", "0.0", "0.5", "1.0"]), texts)
        marks = Figures.markers(svg, Figures.OBS, 24)
        self.assertEqual(len(marks), 24)
        # The data at x = 0 in units of 1E+307: every point in the middle.
        xs = sorted({round(x, 1) for x, _ in marks})
        self.assertEqual(len(xs), 1, xs)
        self.assertTrue(polylines(svg))

    def test_windows_too_narrow_for_their_values(self):
        # Before, each of these hung in PLplot's ticks for ever: an
        # --x-range of one unit in the last place is refused, and data
        # that differ in their last digits get the narrowest window that
        # can be drawn.
        work = michaelis_folder()
        p = fit_run(work, MICHAELIS + ["--plot", "f.svg", "--quiet", "--x-range",
                                       "1,1.0000000000000002"])
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertEqual(p.stderr, "drelk fit: --x-range 1,1.0000000000000002: a range this "
                                   "narrow for its values cannot be drawn; give one whose span "
                                   "is at least 1e-10 of its largest value\n")
        self.assertFalse(os.path.exists(os.path.join(work, "f.svg")))
        for rows, weights in (("1,1\n2,1.0000000000000002\n3,1\n4,1.0000000000000002\n5,1\n",
                               "constant:0.1,1e-16"),
                              ("1,1\n1.0000000000000002,2\n1,3\n1.0000000000000002,4\n",
                               "constant:1e-16,0.1")):
            with self.subTest(weights):
                with open(os.path.join(work, "flat.csv"), "w") as f:
                    f.write("x,y\n" + rows)
                p = fit_run(work, ["flat.csv", "--x", "x", "--y", "y", "--model", "line",
                                   "--weights", weights, "--plot", "flat.svg", "--quiet"])
                self.assertEqual(p.stderr, "")
                self.assertEqual(len(Figures.markers(os.path.join(work, "flat.svg"),
                                                     Figures.OBS, 24)), rows.count("\n"))

    def test_no_error_bar_cut_on_a_logarithmic_axis(self):
        # The lowest point's y error bar reaches below the data (and the
        # margin) on a logarithmic y axis: before, the window ignored the
        # bars of logarithmic axes, and the bar ran into the axis without
        # its cap.
        work = tempfile.mkdtemp(prefix="drelk-results-")
        xs = [38, 55, 80, 120, 170, 250, 360, 520, 700, 900]
        with open(os.path.join(work, "p.csv"), "w") as f:
            f.write("x,sx,y,sy\n" + "".join("%g,%g,%g,%g\n" % (
                x, 0.03 * x, 2 * x ** 0.5 * (1 + 0.02 * (-1) ** k),
                (0.3 if k == 0 else 0.05) * 2 * x ** 0.5) for k, x in enumerate(xs)))
        p = fit_run(work, ["p.csv", "--x", "x", "--sx", "sx", "--y", "y", "--sy", "sy",
                           "--model", "a*X^b", "--start", "a=1,b=0.5", "--log-x", "--log-y",
                           "--plot", "f.svg", "--json", "f.jsonl"])
        self.assertEqual(p.returncode, 0, p.stderr)
        svg = os.path.join(work, "f.svg")
        bars = [pts for a, pts in polylines(svg) if a.get("stroke") == "#285A8C" and len(pts) == 2]
        box = legend_box(svg)
        bars = [b for b in bars if not (in_box(box, b[0]) and in_box(box, b[1]))]
        vertical = [b for b in bars if abs(b[0][0] - b[1][0]) < 1e-6]
        horizontal = [b for b in bars if abs(b[0][1] - b[1][1]) < 1e-6]
        # The y bars: through the centre of an observation of the top panel.
        centres = [c for c in Figures.markers(svg, Figures.OBS, 24) if c[1] > PANEL_SPLIT]
        self.assertEqual(len(centres), len(xs))
        tops = [b for b in vertical for c in centres
                if abs(b[0][0] - c[0]) < 0.05 and min(b[0][1], b[1][1]) < c[1] < max(b[0][1], b[1][1])]
        self.assertEqual(len(tops), len(xs))
        # Every end of every y bar has its cap, centred on the bar.
        for b in tops:
            for end in (min(b[0][1], b[1][1]), max(b[0][1], b[1][1])):
                self.assertTrue([h for h in horizontal if abs(h[0][1] - end) < 0.02 and
                                 abs((h[0][0] + h[1][0]) / 2 - b[0][0]) < 0.05], (b, end))


class ChiSquareStatistics(unittest.TestCase):
    """chi2/DOF and the p-value of S in the summary, the report and the
    JSON lines of drelk fit and drelk batch, against scipy.stats."""

    def test_p_value_against_scipy(self):
        from scipy.stats import chi2
        # The example's SDs as given, and a third of them (S nine times as
        # large, far out in the tail of the law).
        for shrink in (1.0, 3.0):
            with self.subTest(shrink):
                work = michaelis_folder()
                with open(os.path.join(work, "michaelis.csv")) as f:
                    lines = f.read().split("\n")
                out = []
                for l in lines:
                    parts = l.split(",")
                    if len(parts) == 4 and not l.startswith("#") and parts[0] != "conc":
                        parts[1] = repr(float(parts[1]) / shrink)
                        parts[3] = repr(float(parts[3]) / shrink)
                    out.append(",".join(parts))
                with open(os.path.join(work, "michaelis.csv"), "w") as f:
                    f.write("\n".join(out))
                p = fit_run(work, MICHAELIS + ["--json", "f.jsonl", "--report", "r.txt"])
                self.assertEqual(p.returncode, 0, p.stderr)
                fit = json_lines(os.path.join(work, "f.jsonl"))[0]
                self.assertTrue(fit["sigma_weighted"])
                self.assertEqual(fit["dof"], 10)
                want = chi2.sf(fit["s"], fit["dof"])
                self.assertAlmostEqual(fit["chi2_per_dof"], fit["s"] / 10, places=14)
                self.assertLess(abs(fit["chi2_p_value"] - want), 1e-12 * want + 1e-300)
                self.assertIn("chi2/DOF = %.5E (reduced chi-square, MSWD)   p = %.4g\n" %
                              (fit["s"] / 10, want), p.stdout)
                self.assertIn("SDs        scaled by SF: the standard deviations of the parameters",
                              p.stdout)
                report = read(os.path.join(work, "r.txt"))
                self.assertIn("P-VALUE OF S, CHI-SQUARE WITH    10 DOF =%14.5E" % want, report)

    def test_batch_lines_have_the_keys(self):
        work = tempfile.mkdtemp(prefix="drelk-results-")
        xs = [1, 2, 3, 4, 5, 6]
        ys = [2.1, 3.9, 6.2, 7.8, 10.1, 12.2]
        reqs = [{"id": 1, "x": xs, "y": ys, "sx": [0.1] * 6, "sy": [0.2] * 6, "model": "line"},
                {"id": 2, "x": xs, "y": ys, "model": "line", "weights": "none"}]
        with open(os.path.join(work, "r.jsonl"), "w") as f:
            f.write("".join(json.dumps(r) + "\n" for r in reqs))
        p = subprocess.run([BINARY, "batch", "r.jsonl", "--threads", "1"], cwd=work,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        a, b = [json.loads(l) for l in p.stdout.splitlines()]
        from scipy.stats import chi2
        self.assertTrue(a["sigma_weighted"])
        self.assertLess(abs(a["chi2_p_value"] - chi2.sf(a["s"], a["dof"])), 1e-12)
        self.assertEqual((b["sigma_weighted"], b["chi2_per_dof"], b["chi2_p_value"]),
                         (False, None, None))


if __name__ == "__main__":
    BINARY, SOURCE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])

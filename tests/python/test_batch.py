"""drelk batch: order, ids, bad lines in the middle, the same results on 1
and 8 threads and as drelk fit, streaming with bounded memory, the same
line as drelk fit --json and the same outcome as Python, a line written
while a later one still runs.

Run as: python3 test_batch.py DRELK_BINARY"""

import json
import os
import resource
import select
import subprocess
import sys
import tempfile
import threading
import unittest

BINARY = sys.argv[1] if len(sys.argv) > 1 else "drelk"

# The Python module beside the program in the build folder, where it is
# built (not in the sanitizer builds).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(BINARY)), "python"))
try:
    import drelk
except ImportError:
    drelk = None

X = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
SX = [0.1] * 6
SY = [0.2] * 6


def line_request(k):
    y = [2.1 + 0.001 * k, 3.9, 6.2 - 0.002 * k, 7.8, 10.1, 12.2 + 0.001 * k]
    return {"id": k, "x": X, "y": y, "sx": SX, "sy": SY, "model": "line",
            "start": {"A1": 0.5, "A2": 1}}


def exp_request(k):
    x = [0.5 * i for i in range(1, 21)]
    y = [3.0 * 2.718281828 ** (-0.4 * v) + 0.01 * ((i * 7 + k) % 5 - 2) for i, v in enumerate(x)]
    return {"id": "e%d" % k, "x": x, "y": y, "weights": "constant:0.01,0.02", "model": "A*exp(-k*X)",
            "start": {"A": 2, "k": 0.3}, "accurate": True}


def run(lines, *args):
    text = "".join(l + "\n" for l in lines)
    return subprocess.run([BINARY, "batch", *args], input=text, capture_output=True, text=True,
                          timeout=120)


class Batch(unittest.TestCase):
    def test_order_ids_and_threads(self):
        reqs = [json.dumps(line_request(k) if k % 3 else exp_request(k)) for k in range(60)]
        one = run(reqs, "--threads", "1")
        eight = run(reqs, "--threads", "8")
        self.assertEqual(one.returncode, 0, one.stderr)
        self.assertEqual(one.stdout, eight.stdout)
        out = [json.loads(l) for l in one.stdout.splitlines()]
        self.assertEqual([o["id"] for o in out], [k if k % 3 else "e%d" % k for k in range(60)])
        self.assertTrue(all(o["status"] == "converged" for o in out))
        self.assertEqual(out[1]["model"]["parameter_names"], ["A1", "A2"])
        self.assertEqual(out[0]["model"]["parameter_names"], ["A", "k"])
        # The exponential's k: a hand check that the fit is the decay fitted.
        self.assertAlmostEqual(out[0]["parameters"][1], 0.4, places=2)

    def test_bad_lines_in_the_middle(self):
        good = json.dumps(line_request(1))
        cases = [
            ("not json", "{\"x\": [1, 2", "not a JSON object"),
            ("not an object", "[1, 2, 3]", "not a JSON object"),
            ("no y", json.dumps({"id": 5, "x": X, "model": "line", "start": [1, 1],
                                 "weights": "none"}), "y is missing"),
            ("unequal arrays", json.dumps({"x": X, "y": [1, 2], "model": "line",
                                           "start": [1, 1], "weights": "none"}), "y holds 2"),
            ("unknown flag", json.dumps(dict(line_request(2), nosuch=1)), "--nosuch"),
            ("missing start", json.dumps({"x": X, "y": X, "sx": SX, "sy": SY,
                                          "model": "a*X+b", "start": {"a": 1}}), "b"),
            ("output flag", json.dumps(dict(line_request(3), json="f.jsonl")), "--json"),
            ("empty line", "", "empty"),
        ]
        lines = []
        for _, text, _ in cases:
            lines += [good, text]
        lines.append(good)
        r = run(lines, "--threads", "4")
        self.assertEqual(r.returncode, 7, r.stderr)
        out = [json.loads(l) for l in r.stdout.splitlines()]
        self.assertEqual(len(out), len(lines))
        for k, (name, _, word) in enumerate(cases):
            with self.subTest(name):
                self.assertEqual(out[2 * k]["status"], "converged")
                bad = out[2 * k + 1]
                self.assertEqual(bad["status"], "invalid")
                self.assertIn(word, bad["message"])
        self.assertEqual(out[5]["id"], 5)
        self.assertEqual(out[-1]["status"], "converged")

    def test_a_failed_fit_keeps_its_status(self):
        # a and b apart are not determined by the data: singular.
        q = dict(line_request(0), model="a*b + c*X", start={"a": 1, "b": 2, "c": 1})
        r = run([json.dumps(q)])
        self.assertEqual(r.returncode, 7)
        self.assertEqual(json.loads(r.stdout)["status"], "singular")

    def test_same_numbers_as_drelk_fit_and_file_requests(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "l.dat")
            q = line_request(4)
            with open(path, "w") as f:
                f.write("x sx y sy\n")
                for row in zip(q["x"], q["sx"], q["y"], q["sy"]):
                    f.write(" ".join(repr(v) for v in row) + "\n")
            fit = subprocess.run([BINARY, "fit", path, "--x", "x", "--y", "y", "--sx", "sx",
                                  "--sy", "sy", "--model", "line", "--start", "A1=0.5,A2=1",
                                  "--json", "-", "--quiet"], capture_output=True, text=True)
            self.assertEqual(fit.returncode, 0, fit.stderr)
            ref = json.loads(fit.stdout)
            from_file = {"id": "f", "file": path, "x": "x", "y": 3, "sx": "sx", "sy": 4,
                         "model": "line", "start": {"A1": 0.5, "A2": 1}}
            r = run([json.dumps(q), json.dumps(from_file)])
        self.assertEqual(r.returncode, 0, r.stderr)
        inline, filed = [json.loads(l) for l in r.stdout.splitlines()]
        for key in ("status", "parameters", "standard_deviations", "covariance", "s", "sf"):
            self.assertEqual(inline[key], ref[key], key)
            self.assertEqual(filed[key], ref[key], key)
        self.assertEqual(filed["data_file"], ref["data_file"])
        self.assertEqual(inline["data_file"], "")

    def test_streaming_with_bounded_memory(self):
        # Requests from a generator: the first results come back while
        # stdin is still open, and the peak memory does not grow with the
        # number of requests.
        def peak_rss(count, check_first=False):
            # Under AddressSanitizer freed memory is held back in a
            # quarantine that grows with every allocation: kept small here,
            # so that what is measured is what the batch holds.
            env = dict(os.environ)
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=1"
            p = subprocess.Popen([BINARY, "batch", "--threads", "4"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            got = []
            reader = threading.Thread(target=lambda: got.extend(p.stdout))
            line = (json.dumps(line_request(1)) + "\n").encode()
            if check_first:
                p.stdin.write(line * 50)
                p.stdin.flush()
                ready, _, _ = select.select([p.stdout], [], [], 30)
                self.assertTrue(ready, "no result before the end of the input")
                got.append(p.stdout.readline())
            reader.start()
            for _ in range(count // 1000):
                p.stdin.write(line * 1000)
            p.stdin.close()
            reader.join(120)
            p.wait(120)
            usage = resource.getrusage(resource.RUSAGE_CHILDREN)
            self.assertEqual(p.returncode, 0, p.stderr.read())
            return len(got), usage.ru_maxrss

        n_small, rss_small = peak_rss(2000, check_first=True)
        n_large, rss_large = peak_rss(40000)
        self.assertEqual(n_small, 2050)
        self.assertEqual(n_large, 40000)
        # ru_maxrss of the children is the largest child so far (kB); 20
        # times the requests may not cost 20 times the memory.
        self.assertLess(rss_large, rss_small + 8 * 1024)

    def test_usage_and_file_errors(self):
        self.assertEqual(subprocess.run([BINARY, "batch", "--frob"], capture_output=True).returncode, 2)
        self.assertEqual(subprocess.run([BINARY, "batch", "--threads", "0"],
                                        capture_output=True).returncode, 2)
        r = subprocess.run([BINARY, "batch", "/no/such/requests.jsonl"], capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 1)
        self.assertIn("/no/such/requests.jsonl", r.stderr)
        h = subprocess.run([BINARY, "batch", "--help"], capture_output=True, text=True)
        self.assertEqual(h.returncode, 0)
        self.assertIn("--threads N", h.stdout)


# The same requests through every door: as a data file for drelk fit and a
# file request of the batch, inline for the batch and for Python.
DOOR_CASES = [
    # name, columns, flags (key: value as a batch request states them), drelk fit's exit status
    ("converged", {"x": X, "y": [2.1, 3.9, 6.2, 7.8, 10.1, 12.2], "sx": SX, "sy": SY},
     {"model": "line", "start": {"A1": 0.5, "A2": 1}}, 0),
    ("accurate and trust region", {"x": X, "y": [2.1, 3.9, 6.2, 7.8, 10.1, 12.2], "sx": SX, "sy": SY},
     {"model": "line", "start": {"A1": 0.5, "A2": 1}, "accurate": True, "trust-region": True}, 0),
    ("a stop in the weighting's set-up", {"x": X, "y": [5, 3, 2, 1.5, 1.2, 1]},
     {"model": "expdecay:2", "weights": "general:0,1,1,0.01,0,1"}, 4),
    ("a stop in the fit", {"x": X, "y": [5, 3, 2, 1.5, 1.2, 1]},
     {"model": "A/(X-1)+B", "start": {"A": 1, "B": 1}, "weights": "none"}, 4),
    ("a stop in the classic method's fit", {"x": X, "y": [5, 3, 2, 1.5, 1.2, 1]},
     {"model": "A/(X-1)+B", "start": {"A": 1, "B": 1}, "weights": "none", "method": "classic"}, 4),
    # One general iteration: the classic method's line is not converged
    # there (the trust-region method's is).
    ("no convergence", {"x": X, "y": [2.1, 3.9, 6.2, 7.8, 10.1, 12.2], "sx": SX, "sy": SY},
     {"model": "line", "start": {"A1": 0.5, "A2": 1}, "max-general": 1, "method": "classic"}, 7),
    # a and b enter only as their product: singular in both methods.
    ("singular", {"x": X, "y": [2.1, 3.9, 6.2, 7.8, 10.1, 12.2], "sx": SX, "sy": SY},
     {"model": "a*b+c*X", "start": {"a": 1, "b": 1, "c": 1}}, 7),
]


def fit_flags(keys):
    """The drelk fit flags of a batch request's keys."""
    args = []
    for k, v in keys.items():
        if v is True:
            args.append("--" + k)
        elif k == "start":
            args += ["--start", ",".join("%s=%r" % (n, float(a)) for n, a in v.items())]
        else:
            args += ["--" + k, str(v)]
    return args


class SameLineEveryDoor(unittest.TestCase):
    def test_every_door_writes_the_same_line_and_status(self):
        with tempfile.TemporaryDirectory() as d:
            batch_lines = []
            fits = []
            for k, (name, cols, keys, status) in enumerate(DOOR_CASES):
                path = os.path.join(d, "case%d.dat" % k)
                names = list(cols)
                with open(path, "w") as f:
                    f.write(" ".join(names) + "\n")
                    for row in zip(*(cols[n] for n in names)):
                        f.write(" ".join(repr(float(v)) for v in row) + "\n")
                columns = ["--x", "x", "--y", "y"] + (["--sx", "sx", "--sy", "sy"] if "sx" in cols else [])
                jsonl = os.path.join(d, "case%d.jsonl" % k)
                fit = subprocess.run([BINARY, "fit", path, *columns, *fit_flags(keys), "--json", "-",
                                      "--quiet"], capture_output=True, text=True)
                to_file = subprocess.run([BINARY, "fit", path, *columns, *fit_flags(keys), "--json",
                                          jsonl, "--quiet"], capture_output=True, text=True)
                with self.subTest(name):
                    self.assertEqual(fit.returncode, status, fit.stderr)
                    self.assertEqual(to_file.returncode, status, to_file.stderr)
                    # One line, on standard output and in the file alike.
                    self.assertEqual(fit.stdout.count("\n"), 1, fit.stdout)
                    with open(jsonl) as f:
                        self.assertEqual(f.read(), fit.stdout)
                fits.append(fit.stdout.rstrip("\n"))
                filed = dict(keys, id="f%d" % k, file=path, x="x", y="y")
                if "sx" in cols:
                    filed.update(sx="sx", sy="sy")
                batch_lines += [json.dumps(filed), json.dumps(dict(keys, id=k, **cols))]
            r = run(batch_lines, "--threads", "3")
            self.assertEqual(r.returncode, 7, r.stderr)
            out = r.stdout.splitlines()
            self.assertEqual(len(out), 2 * len(DOOR_CASES))
            for k, (name, cols, keys, status) in enumerate(DOOR_CASES):
                with self.subTest(name):
                    ref = json.loads(fits[k])
                    filed, inline = json.loads(out[2 * k]), json.loads(out[2 * k + 1])
                    # A file request's line is drelk fit's, byte for byte,
                    # after its id.
                    self.assertEqual(filed.pop("id"), "f%d" % k)
                    self.assertEqual(out[2 * k], '{"id":"f%d",' % k + fits[k][1:])
                    # Inline data have no file and no title; all else is the same.
                    self.assertEqual(inline.pop("id"), k)
                    self.assertEqual((inline.pop("data_file"), inline.pop("title")), ("", ""))
                    del ref["data_file"], ref["title"]
                    self.assertEqual(inline, ref)
                    self.assertEqual(ref["settings"]["accurate"], keys.get("accurate", False))
                    # Whether the trust-region method ran: the default, or
                    # asked for over "method": "classic"; never under the
                    # general weighting.
                    ran = (keys.get("trust-region", False) or keys.get("method") != "classic") and \
                        not str(keys.get("weights", "")).startswith("general")
                    self.assertEqual(ref["settings"]["trust_region"], ran)
                    if ref["status"] == "converged":
                        self.assertNotIn("message", ref)
                    else:
                        self.assertTrue(ref["message"])
                    if drelk is None:
                        continue
                    # Python: the same status, message and numbers.
                    kw = {key.replace("-", "_"): v for key, v in keys.items()}
                    res = drelk.fit(cols["x"], cols["y"], cols.get("sx"), cols.get("sy"), **kw)
                    self.assertEqual(res.status, ref["status"])
                    self.assertEqual(res.message, ref.get("message", ""))
                    self.assertEqual(list(res.params.values()), ref["parameters"])
                    if ref["standard_deviations"] is not None:
                        self.assertEqual(list(res.sd.values()), ref["standard_deviations"])
                    if ref["s"] is not None:
                        self.assertEqual(res.s, ref["s"])
                    self.assertEqual(res.iterations, ref["iterations"]["general"])
                    self.assertEqual(len(res.warnings), len(ref["warnings"]))
            # Expected statuses: two converged, three stops, a failed fit, a singular one.
            self.assertEqual([json.loads(out[2 * k])["status"] for k in range(len(DOOR_CASES))],
                             ["converged", "converged", "stopped", "stopped", "stopped",
                              "not_converged", "singular"])


class Streaming(unittest.TestCase):
    def test_a_line_is_written_while_a_later_line_runs(self):
        # The second request reads its data from a named pipe, so it ends
        # only when the test writes them: the first line (and nothing
        # after the second) must come out before that.
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "slow.dat")
            os.mkfifo(fifo)
            lines = [json.dumps(line_request(0)),
                     json.dumps({"id": "slow", "file": fifo, "x": 1, "y": 2, "model": "line",
                                 "weights": "none"})]
            lines += [json.dumps(line_request(k)) for k in range(2, 40)]
            for threads in ("2", "4"):
                with self.subTest(threads=threads):
                    p = subprocess.Popen([BINARY, "batch", "--threads", threads],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                    p.stdin.write("".join(l + "\n" for l in lines).encode())
                    p.stdin.close()
                    ready, _, _ = select.select([p.stdout], [], [], 60)
                    first = p.stdout.readline() if ready else b""
                    # Now the slow line may end.
                    with open(fifo, "w") as f:
                        f.write("x y\n1 1\n2 2.1\n3 2.9\n")
                    rest = p.stdout.read()
                    p.wait(60)
                    p.stderr.close()
                    p.stdout.close()
                    self.assertTrue(ready, "the first line waited for the slow one")
                    self.assertEqual(json.loads(first)["id"], 0)
                    out = [json.loads(l) for l in rest.splitlines()]
                    self.assertEqual([o["id"] for o in out], ["slow"] + list(range(2, 40)))
                    self.assertEqual(out[0]["status"], "converged")
                    self.assertEqual(p.returncode, 0)


def limited(args, processes=8, **kw):
    """args run under `ulimit -u processes` in a shell of its own (as the
    user nobody when this runs as root, for whom the limit does not bind);
    None where no such shell can be had."""
    shell = ["bash", "-c", 'ulimit -u %d && exec "$@"' % processes, "bash"]
    if os.geteuid() == 0:
        shell = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + shell
    # LeakSanitizer (the sanitizer build) checks for leaks at the end from
    # a thread of its own, which the limit refuses: the other tests check
    # for leaks, these for the threads.
    env = dict(kw.pop("env", os.environ))
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    try:
        return subprocess.run(shell + list(args), capture_output=True, text=True, timeout=120,
                              env=env, **kw)
    except FileNotFoundError:
        return None


WARNING = ("the system started only %d of the %d threads asked for; the fits run on %d "
           "(with the same results)")


class ThreadLimit(unittest.TestCase):
    """ulimit -u 8, as containers and clusters set it: every door runs on
    the threads the system starts, says so once, and gives what it gives
    without the limit."""

    def setUp(self):
        probe = limited(["true"])
        if probe is None or probe.returncode != 0:
            self.skipTest("no shell under a process limit here")
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o755)
        # Enough observations that a fit hands its loops to the threads
        # (a small fit keeps them on the calling thread and starts none).
        self.data = os.path.join(self.dir, "l.dat")
        with open(self.data, "w") as f:
            f.write("x y sx sy\n")
            for i in range(3000):
                f.write("%r %r 0.05 0.1\n" % (0.01 * i, 1 + 0.02 * i + 0.1 * ((i * 7919) % 11 - 5) / 5))
        os.chmod(self.data, 0o644)

    def tearDown(self):
        os.remove(self.data)
        os.rmdir(self.dir)

    def check_warning(self, stderr, prefix):
        lines = stderr.splitlines()
        self.assertEqual(len(lines), 1, stderr)
        self.assertTrue(lines[0].startswith(prefix + "warning: the system started only "), stderr)

    def test_batch(self):
        text = "".join(json.dumps(line_request(k) if k % 3 else exp_request(k)) + "\n"
                       for k in range(100))
        free = run(text.splitlines(), "--threads", "12")
        self.assertEqual(free.returncode, 0, free.stderr)
        for threads in ("12", "2"):
            with self.subTest(threads=threads):
                r = limited([BINARY, "batch", "--threads", threads], input=text)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, free.stdout)
                if threads == "12":
                    self.check_warning(r.stderr, "drelk batch: ")
                else:
                    # Two threads are most often to be had (the limit
                    # counts every process of the user, elsewhere too).
                    self.assertLessEqual(len(r.stderr.splitlines()), 1, r.stderr)
        # No thread at all beside the calling one.
        r = limited([BINARY, "batch", "--threads", "4"], processes=1, input=text)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, free.stdout)
        self.assertEqual(r.stderr, "drelk batch: warning: " + WARNING % (1, 4, 1) + "\n")

    def test_drelk_fit_and_its_search(self):
        for extra in ([], ["--starts", "40"]):
            with self.subTest(extra=extra):
                args = [BINARY, "fit", self.data, "--x", "x", "--y", "y", "--sx", "sx", "--sy",
                        "sy", "--model", "line", "--start", "A1=0.5,A2=1", "--threads", "12",
                        "--json", "-", *extra]
                free = subprocess.run(args, capture_output=True, text=True)
                self.assertEqual(free.returncode, 0, free.stderr)
                r = limited(args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, free.stdout)
                self.check_warning(r.stderr, "drelk fit: ")

    def test_python_fit_many(self):
        if drelk is None:
            self.skipTest("the Python module is not built here")
        code = ("import json, warnings, drelk\n"
                "warnings.simplefilter('always')\n"
                "reqs = [dict(x=%r, y=[2.1+0.001*k, 3.9, 6.2, 7.8, 10.1, 12.2], sx=%r, sy=%r,"
                " model='line', start=[0.5, 1]) for k in range(40)]\n"
                "rs = drelk.fit_many(reqs, threads=16)\n"
                "print(json.dumps([[r.status, list(r.params.values())] for r in rs]))\n"
                % (X, SX, SY))
        env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(drelk.__file__)))
        free = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        self.assertEqual(free.returncode, 0, free.stderr)
        r = limited([sys.executable, "-c", code], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, free.stdout)
        self.assertIn("RuntimeWarning: fit_many: ", r.stderr)
        self.assertIn(" threads could be started", r.stderr)
        self.assertEqual(r.stderr.count("RuntimeWarning"), 1, r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

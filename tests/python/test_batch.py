"""drelk batch: order, ids, bad lines in the middle, the same results on 1
and 8 threads and as drelk fit, streaming with bounded memory.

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

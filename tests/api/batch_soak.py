"""A soak of drelk batch: random valid and invalid request lines, bounded
by their count, through the batch on one thread and on several (built with
the sanitizers, every report of theirs ends the run with a status of its
own). Checks one result per line, in order, each a JSON object with the
request's id, the same lines on any number of threads, and the exit status.

Run as: python3 batch_soak.py DRELK_BINARY [LINES [SEED [THREADS]]]"""

import json
import math
import random
import subprocess
import sys

STATUSES = {"converged", "not_converged", "singular", "reweighting_limit", "stopped",
            "straight_line_only", "invalid"}


def numbers(rng, n, lo, hi):
    return [round(rng.uniform(lo, hi), rng.choice([1, 3, 6, 17])) for _ in range(n)]


def valid(rng, k):
    n = rng.randint(3, 40)
    x = sorted(numbers(rng, n, 0.1, 20))
    kind = rng.choice(["line", "poly:2", "exp:1", "expdecay:1", "power", "rational:1/1",
                       "Vmax*X/(Km+X)", "a*exp(-b*X)+c", "A/(X-1)+B"])
    a, b = rng.uniform(0.5, 3), rng.uniform(0.05, 1)
    y = [a + b * v + rng.gauss(0, 0.05) for v in x] if kind in ("line", "poly:2") else \
        [a * math.exp(-b * v) + 0.01 * rng.random() for v in x]
    q = {"id": rng.choice([k, "r%d" % k, [k, {"k": None}]]), "x": x, "y": y, "model": kind}
    if kind == "Vmax*X/(Km+X)":
        q["start"] = {"Vmax": a, "Km": b}
    elif kind == "a*exp(-b*X)+c":
        q["start"] = {"a": a, "b": b, "c": 0.01}
    elif kind == "A/(X-1)+B":
        q["start"] = {"A": 1, "B": 1}
    elif rng.random() < 0.5 and kind == "line":
        q["start"] = [rng.uniform(-1, 1), rng.uniform(0, 2)]
    w = rng.choice(["data", "none", "constant", "ratio", "general", "weights"])
    if w == "data":
        q["sx"] = [abs(v) * 0.01 + 0.01 for v in x]
        q["sy"] = [abs(v) * 0.02 + 0.01 for v in y]
    elif w == "weights":
        q["wx"] = [100.0] * n
        q["wy"] = [rng.choice([25.0, 0.0, 1e-30]) for _ in range(n)]
    elif w == "constant":
        q["weights"] = "constant:%g,%g" % (rng.uniform(0.01, 1), rng.uniform(0.01, 1))
    elif w == "ratio":
        q["weights"] = "ratio:%g" % rng.uniform(0.1, 5)
    elif w == "general":
        q["weights"] = "general:0,%g,1,%g,0,1" % (rng.uniform(0, 1), rng.uniform(0.001, 0.1))
    else:
        q["weights"] = "none"
    for key, value in (("accurate", True), ("trust-region", True), ("damping", True),
                       ("no-deming", True), ("max-general", rng.randint(0, 50)),
                       ("fac", rng.choice([1e-4, 0.2, 1e-9])), ("starts", rng.randint(1, 6)),
                       ("seed", rng.randint(1, 99)), ("title", rng.choice(["--json", "t", "\u00e9\x01"])),
                       ("threads", rng.randint(1, 3))):
        if rng.random() < 0.15:
            q[key] = value
    return json.dumps(q, ensure_ascii=rng.random() < 0.5)


def invalid(rng, k):
    good = valid(rng, k)
    choice = rng.randrange(16)
    if choice == 0:
        return good[:rng.randrange(len(good))]  # cut
    if choice == 1:
        return "".join(chr(rng.randrange(1, 256)) for _ in range(rng.randrange(200))).replace("\n", " ")
    if choice == 2:
        d = rng.randrange(1, 80000)
        return '{"id":%s,"x":[1,2],"y":[1,2],"model":"line","weights":"none"}' % ("[" * d + "]" * d)
    if choice == 3:
        d = rng.randrange(1, 80000)
        return '{"x":[1,2],"y":[1,2],"weights":"none","model":%s}' % ('{"a":' * d + "1" + "}" * d)
    if choice == 4:
        return good.replace('"x": [', '"x": [1e400, ', 1)
    q = json.loads(good)
    if choice == 5:
        q["y"] = q["y"][:-1]
    elif choice == 6:
        q[rng.choice(["json", "plot", "report", "quiet", "band", "json=/x", "--json", "help",
                      "x-range", "nosuch"])] = rng.choice([True, "f.png", 1])
    elif choice == 7:
        del q["x"]
    elif choice == 8:
        q["model"] = rng.choice(["foo(X)*a", "a=X", "a*X, b", "", "X", "poly:99", "exp:0"])
    elif choice == 9:
        q["start"] = rng.choice([{"A1": "one"}, "1,2", [None], {"": 1}])
    elif choice == 10:
        q["weights"] = rng.choice(["general:", "constant:0,0", "ratio:-1", "data", "x"])
    elif choice == 11:
        q[rng.choice(["max-general", "fac", "starts", "seed", "threads", "g", "eps-s"])] = \
            rng.choice([-1, 0, 1e300, "many", True, [1]])
    elif choice == 12:
        q["file"] = rng.choice(["/nonexistent", "-", 7, "/dev/null"])
    elif choice == 13:
        q["sx"] = [0.0] * len(q["x"])
        q["sy"] = [-1.0] * len(q["x"])
    elif choice == 14:
        return ""
    else:
        return json.dumps([q])
    return json.dumps(q)


def main():
    binary = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    threads = sys.argv[4] if len(sys.argv) > 4 else "8"
    rng = random.Random(seed)
    lines = [valid(rng, k) if rng.random() < 0.6 else invalid(rng, k) for k in range(count)]
    text = "".join(l + rng.choice(["\n", "\r\n"]) for l in lines).encode("utf-8", "surrogateescape")
    runs = {}
    for t in ("1", threads):
        p = subprocess.run([binary, "batch", "--threads", t], input=text, capture_output=True,
                           timeout=3600)
        err = p.stderr.decode(errors="replace")
        if p.returncode not in (0, 7) or "Sanitizer" in err or "runtime error" in err:
            print("threads %s: exit status %d\n%s" % (t, p.returncode, err[-4000:]))
            return 1
        runs[t] = p.stdout
    if runs["1"] != runs[threads]:
        print("the lines on 1 and %s threads differ" % threads)
        return 1
    out = runs["1"].decode().splitlines()
    if len(out) != count:
        print("%d results for %d lines" % (len(out), count))
        return 1
    tally = {}
    for k, (line, result) in enumerate(zip(lines, out)):
        r = json.loads(result)
        if r.get("status") not in STATUSES:
            print("line %d: status %r" % (k + 1, r.get("status")))
            return 1
        if r["status"] != "converged" and r["status"] != "straight_line_only" and not r.get("message"):
            print("line %d: %s without a message" % (k + 1, r["status"]))
            return 1
        try:
            q = json.loads(line)
        except (ValueError, RecursionError):
            q = None
        if isinstance(q, dict) and "id" in q and r["status"] != "invalid" and r.get("id") != q["id"]:
            print("line %d: the id %r came back as %r" % (k + 1, q["id"], r.get("id")))
            return 1
        tally[r["status"]] = tally.get(r["status"], 0) + 1
    print("%d lines, seed %d, threads 1 and %s: %s" % (count, seed, threads,
                                                       ", ".join("%s %d" % kv for kv in sorted(tally.items()))))
    return 0


if __name__ == "__main__":
    sys.exit(main())

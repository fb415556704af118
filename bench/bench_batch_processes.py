#!/usr/bin/python3
"""drelk batch on N workers against N separate one-worker batch processes,
each on an N-th of the same requests, every output to a file.

    bench/bench_batch_processes.py BUILD/drelk [OTHER/drelk ...] [--workers 15]
        [--rounds 5] [--lines 30000] [--exp2 6000] [--observations all|none]

Two cases: 20-point straight lines and 50-point two exponentials (the
requests of bench_batch.cpp). The two ways run interleaved, round after
round (the order alternating), on the same machine at the same time of its
load; each round gives the ratio (time of the N processes) / (time of the
batch): 1 is the batch at the throughput of the separate processes, above
1 faster. Printed: every round's times and ratio, and the median ratio.
The results of both ways are checked to hold the same lines. Several
programs (an earlier build beside this one) run in the same rounds, one
after the other.
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time


def requests(kind, count):
    """The request lines of bench_batch.cpp: kind 0 the line, 1 two exponentials."""
    out = []
    for k in range(count):
        n = 20 if kind == 0 else 50
        x, y = [], []
        for i in range(n):
            noise = ((i * 7 + k * 3) % 11 - 5) / 5.0
            if kind == 0:
                xi = 1.0 + 0.5 * i
                x.append(xi)
                y.append(0.7 + 1.3 * xi + 0.05 * noise)
            else:
                t = 0.2 * (i + 1)
                x.append(t)
                y.append(3 * math.exp(-0.5 * t) + math.exp(-0.05 * t) + 0.003 * noise)
        head = '{"id":%d,"x":[%s],"y":[%s],' % (k, ",".join(repr(v) for v in x),
                                               ",".join(repr(v) for v in y))
        if kind == 0:
            tail = ('"weights":"constant:0.02,0.05","model":"line",'
                    '"start":{"A1":0.5,"A2":1}}')
        else:
            tail = ('"weights":"constant:0.01,0.003","model":"exp:2",'
                    '"start":{"A1":3.3,"A2":0.55,"A3":1.1,"A4":0.055}}')
        out.append(head + tail + "\n")
    return out


def one_batch(drelk, workers, source, target, extra):
    with open(target, "wb") as f:
        t = time.perf_counter()
        subprocess.run([drelk, "batch", source, "--threads", str(workers)] + extra, stdout=f,
                       check=True)
        return time.perf_counter() - t


def separate(drelk, parts, targets, extra):
    files = [open(t, "wb") for t in targets]
    t = time.perf_counter()
    procs = [subprocess.Popen([drelk, "batch", p, "--threads", "1"] + extra, stdout=f)
             for p, f in zip(parts, files)]
    codes = [p.wait() for p in procs]
    elapsed = time.perf_counter() - t
    for f in files:
        f.close()
    if any(codes):
        sys.exit("a separate batch process failed: %s" % codes)
    return elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("drelk", nargs="+")
    ap.add_argument("--workers", type=int, default=15)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--lines", type=int, default=30000)
    ap.add_argument("--exp2", type=int, default=6000)
    ap.add_argument("--observations", default="all", choices=["all", "none"])
    a = ap.parse_args()
    # (a build from before --observations is given nothing for "all")
    extra = [] if a.observations == "all" else ["--observations", a.observations]
    with tempfile.TemporaryDirectory() as work:
        for name, kind, count in (("20-point lines", 0, a.lines), ("50-point exp:2", 1, a.exp2)):
            lines = requests(kind, count)
            whole = os.path.join(work, "all.jsonl")
            with open(whole, "w") as f:
                f.writelines(lines)
            share = (count + a.workers - 1) // a.workers
            parts, targets = [], []
            for k in range(a.workers):
                p = os.path.join(work, "part%d.jsonl" % k)
                with open(p, "w") as f:
                    f.writelines(lines[k * share:(k + 1) * share])
                parts.append(p)
                targets.append(os.path.join(work, "out%d.jsonl" % k))
            out = os.path.join(work, "out.jsonl")
            ratios = {d: [] for d in a.drelk}
            print("%s: %d requests, %d workers against %d processes (--observations %s)"
                  % (name, count, a.workers, a.workers, a.observations))
            for r in range(a.rounds):
                for d in a.drelk:
                    if r % 2 == 0:
                        tb = one_batch(d, a.workers, whole, out, extra)
                        tp = separate(d, parts, targets, extra)
                    else:
                        tp = separate(d, parts, targets, extra)
                        tb = one_batch(d, a.workers, whole, out, extra)
                    ratios[d].append(tp / tb)
                    print("  round %d %s: batch %.3f s, processes %.3f s, ratio %.2f"
                          % (r + 1, d, tb, tp, tp / tb))
                    joined = b"".join(open(t, "rb").read() for t in targets)
                    if joined != open(out, "rb").read():
                        sys.exit("the batch and the processes wrote different lines")
            for d in a.drelk:
                print("  %s: median ratio (processes' time / batch's time): %.2f"
                      % (d, statistics.median(ratios[d])))


if __name__ == "__main__":
    main()

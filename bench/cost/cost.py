#!/usr/bin/python3
"""Instructions of one small fit, and where they go, counted by callgrind.

    cmake -S . -B build -DDRELK_BENCH=ON && cmake --build build --target drelk_fit_cost
    bench/cost/cost.py build/drelk_fit_cost [more builds of it ...]

For each build of drelk_fit_cost (bench/cost/fit_cost.cpp), two cases of
a 20-point straight line: `library`, one drelk::fit, and `batch`, one
request line through drelk batch's loop (read, fit, JSON line). Each
case runs under `valgrind --tool=callgrind --toggle-collect='*measured*'`
with 1 and with 11 fits after one uncounted fit; the difference over 10
is the cost of one fit, without the loop's own fixed cost (the batch's
start and end). Callgrind counts instructions, the same on every run
whatever the machine's load.

The shares, of the 11-fit run, are inclusive costs of:
  console text  Io::write, Io::render_console and the text's copy
                (as_text): the records of the fit made into text, or kept
                to be made later;
  zero-fill     memset, whoever calls it (the arrays value-initialised
                or assigned 0);
  run_fit       the steps of the fit (the console text and the memset
                of the fit's own sums inside them included).
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

CONSOLE = (r"drelk::Io::write\(", r"drelk::Io::render_console\(", r"as_text\(")
ZERO = (r"__memset_\w+",)


def callgrind(binary, mode, fits, out):
    subprocess.run(["valgrind", "--tool=callgrind", "--toggle-collect=*measured*",
                    "--callgrind-out-file=" + out, binary, mode, str(fits)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def inclusive(out):
    """{function: inclusive instructions} and the total of a callgrind file."""
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                          check=True, capture_output=True, text=True).stdout
    costs, total = {}, 0
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \([ \d.]+%\)\s+(\S.*)$", line)
        if not m:
            continue
        v = int(m.group(1).replace(",", ""))
        name = m.group(2)
        if name == "PROGRAM TOTALS":
            total = v
            continue
        # One entry per function: the file-qualified name with its object.
        if "[" not in name:
            continue
        fn = name.split(":", 1)[1] if ":" in name else name
        costs[fn] = max(costs.get(fn, 0), v)
    return costs, total


def share(costs, patterns):
    return sum(v for fn, v in costs.items() if any(re.search(p, fn) for p in patterns))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        for b in a.binaries:
            for mode in ("library", "batch"):
                per = {}
                for fits in (1, 11):
                    out = os.path.join(d, f"{mode}.{fits}.out")
                    callgrind(b, mode, fits, out)
                    per[fits] = inclusive(out)
                costs, total = per[11]
                one = (total - per[1][1]) / 10
                console = share(costs, CONSOLE)
                zero = share(costs, ZERO)
                fit = share(costs, (r"drelk::run_fit\(",))
                print(f"{b} {mode}: {one:,.0f} instructions a fit; of the 11 fits' "
                      f"{total:,}: console text {100 * console / total:.1f} %, zero-fill "
                      f"{100 * zero / total:.1f} %, run_fit {100 * fit / total:.1f} %")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Process start-up of drelk beside a hello-world program linked the same way.

Each round runs every case of every program once, in an order shuffled
anew for every round (interleaved, so that a change of the machine's load
falls on all of them alike, and no case keeps the favoured places), and takes
the processor time of each run from the kernel (user plus system time of
the child, all its threads, as perf's task-clock counts it) and its wall
time. The figures are the medians over the rounds; the ratios of medians
are taken within the one run.

    cmake -S . -B build -DDRELK_BENCH=ON && cmake --build build --target drelk drelk_startup_hello
    bench/startup/startup.py --hello build/drelk_startup_hello new=build/drelk [old=PATH ...]

Cases: `--version`, and `fit` on a 5-point straight line with standard
deviations of x and y (`drelk fit five.dat --x 1 --y 3 --sx 2 --sy 4
--model line --quiet`, the file written to a temporary folder). Programs
are given as NAME=PATH, one or more (e.g. a build before and after a
change: the later ones are also given as ratios to the first); the
hello-world programs (--hello [NAME=]PATH, bench/startup/hello.cpp, the
first of them the baseline of the column "x hello") run first in every
round.
"""

import argparse
import os
import random
import shutil
import statistics
import sys
import tempfile
import time

FIVE = "1 0.1 2.1 0.2\n2 0.1 3.9 0.2\n3 0.1 6.2 0.2\n4 0.1 7.8 0.2\n5 0.1 10.1 0.2\n"


def run_once(argv):
    """One run in the current folder: (processor seconds, wall seconds, exit status)."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        t0 = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - t0
    finally:
        os.close(devnull)
    return usage.ru_utime + usage.ru_stime, wall, os.waitstatus_to_exitcode(status)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=200)
    ap.add_argument("--hello", action="append", default=[], metavar="[NAME=]PROGRAM",
                    help="a hello-world program; the first is the baseline (may be repeated)")
    ap.add_argument("programs", nargs="+", metavar="NAME=PROGRAM")
    args = ap.parse_args()
    hellos = []
    for spec in args.hello:
        name, sep, path = spec.partition("=")
        if not sep:
            name, path = "hello", spec
        hellos.append((name, os.path.abspath(path)))

    programs = []
    for spec in args.programs:
        name, sep, path = spec.partition("=")
        if not sep:
            name, path = os.path.basename(spec), spec
        programs.append((name, os.path.abspath(path)))

    with tempfile.TemporaryDirectory(prefix="drelk-startup-") as tmp:
        os.chdir(tmp)
        # Each program runs from a copy of its own: a file as the linker
        # wrote it starts about 10 % slower than a copy of it (as
        # `cmake --install` makes), so that programs are compared alike.
        for k, (name, path) in enumerate(hellos + programs):
            copy = os.path.join(tmp, f"program-{k}")
            shutil.copy2(path, copy)
            if k < len(hellos):
                hellos[k] = (name, copy)
            else:
                programs[k - len(hellos)] = (name, copy)
        with open(os.path.join(tmp, "five.dat"), "w") as f:
            f.write(FIVE)
        cases = []
        for name, path in hellos:
            cases.append((name, [path]))
        for name, path in programs:
            cases.append((f"{name} --version", [path, "--version"]))
            cases.append((f"{name} fit", [path, "fit", "five.dat", "--x", "1", "--y", "3",
                                          "--sx", "2", "--sy", "4", "--model", "line",
                                          "--quiet"]))
        # Every case must work before it is timed.
        for label, argv in cases:
            _, _, rc = run_once(argv)
            if rc != 0:
                sys.exit(f"startup.py: {label} exited with status {rc}")
        cpu = {label: [] for label, _ in cases}
        wall = {label: [] for label, _ in cases}
        # The order within a round is shuffled, so that no case keeps the
        # place after a given other one (caches, the processor's clock).
        rng = random.Random(12345)
        order = list(cases)
        for _ in range(args.rounds):
            rng.shuffle(order)
            for label, argv in order:
                c, w, _ = run_once(argv)
                cpu[label].append(c)
                wall[label].append(w)

    base = statistics.median(cpu[hellos[0][0]]) if hellos else None
    print(f"{args.rounds} interleaved rounds; medians (processor time = user + system "
          f"of the child; wall = spawn to exit)")
    print(f"{'case':34s} {'processor ms':>12s} {'wall ms':>9s} {'x hello':>8s}")
    for label, _ in cases:
        c = statistics.median(cpu[label]) * 1e3
        w = statistics.median(wall[label]) * 1e3
        ratio = f"{c / (base * 1e3):8.2f}" if base else ""
        print(f"{label:34s} {c:12.3f} {w:9.3f} {ratio}")
    if len(programs) > 1:
        first = programs[0][0]
        for name, _ in programs[1:]:
            for case in ("--version", "fit"):
                r = statistics.median(cpu[f"{name} {case}"]) / statistics.median(
                    cpu[f"{first} {case}"])
                print(f"{name} / {first}, {case}: {r:.3f}")


if __name__ == "__main__":
    main()

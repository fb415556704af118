#!/usr/bin/env python3
"""Random whole sessions of a sanitizer build, as a soak run (not part of
the test command): every session takes a data file of the examples or of
the reliability sessions (its line ends now LF, CR LF or CR alone, its
values now scaled to extreme sizes), the recorded answers of a session
with random changes (lines dropped, repeated, replaced by other answers,
numbers, blanks or junk), and random options (--json, --plot in each
format, --threads, --models, --output-dir, --accurate). Each session must
end by itself within the time limit with a known status (0 to 4), with no
sanitizer report on standard error, every whole JSON line readable, every
figure whole (an SVG that parses, a PNG or PDF with its signature and
end), and no temporary file of a figure left.

Usage: random-sessions.py BINARY SOURCE_DIR [SESSIONS [SEED [JOBS]]]
"""
import concurrent.futures
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SANITIZER = re.compile(r"AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|"
                       r"ThreadSanitizer|runtime error:")
TIMEOUT = 60.0

# The data files and the layout (menu 0 answer) each is written in.
DATA = [("examples/line.dat", 1), ("examples/decay.dat", 2), ("examples/power.dat", 2),
        ("examples/michaelis.dat", 1), ("tests/reliability/sessions/line.dat", 1),
        ("tests/reliability/sessions/sigmas.dat", 2),
        ("tests/reliability/sessions/blocks.dat", 3),
        ("tests/reliability/sessions/weights.dat", 4)]
ANSWERS = ["examples/line.answers", "examples/decay.answers", "examples/power.answers",
           "examples/michaelis.answers", "tests/reliability/sessions/line.answers",
           "tests/reliability/sessions/sigmas.answers",
           "tests/reliability/sessions/blocks.answers",
           "tests/reliability/sessions/weights.answers"]
OTHER = ["", " ", "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "-1",
         "-8", "0.5", "1E-5", "1E300", "-1E-300", "0.1 0.1", "1 1 1", "abc", "#", "1,2",
         "2147483647", "1E400", "\t", "7 8"]
SCALES = [1.0] * 9 + [1e150, 1e300, 1.5e307, 1e-150, 1e-305, 1e-312]


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def scaled(text, scale):
    if scale == 1.0:
        return text
    lines = text.split("\n")
    out = [lines[0]]
    for line in lines[1:]:
        nums = []
        for tok in line.split():
            try:
                nums.append(repr(float(tok) * scale))
            except ValueError:
                nums.append(tok)
        out.append(" ".join(nums))
    return "\n".join(out)


def mutated_answers(rng, text):
    # Some sessions as recorded, the others changed at a rate of their own.
    rate = rng.choice([0.0, 0.0, 0.01, 0.03, 0.1])
    out = []
    for l in text.split("\n"):
        r = rng.random()
        if r < rate:
            continue
        if r < 2 * rate:
            out.append(rng.choice(OTHER))
        elif r < 2.5 * rate:
            out.extend([l, l])
        else:
            out.append(l)
    if rng.random() < 0.15:
        out = out[:rng.randrange(len(out) + 1)]
    return "\n".join(out) + ("\n" if rng.random() < 0.9 else "")


def check_figure(path):
    data = read(path, "rb")
    if path.endswith(".svg"):
        ET.fromstring(data)
    elif path.endswith(".png"):
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[-8:-4] == b"IEND", "cut PNG"
    else:
        assert data[:5] == b"%PDF-" and b"%%EOF" in data[-32:], "cut PDF"


def one(binary, source, k, seed):
    rng = random.Random(seed * 100003 + k)
    work = tempfile.mkdtemp(prefix="drelk-random-")
    try:
        data_path, layout = rng.choice(DATA)
        data = scaled(read(os.path.join(source, data_path)), rng.choice(SCALES))
        end = rng.choice(["\n", "\n", "\r\n", "\r"])
        with open(os.path.join(work, "d.dat"), "w", newline="") as f:
            f.write(data.replace("\n", end))
        # The answers recorded for that data file, most of the time; a
        # line "~" of the reliability sessions is the blank line of a pause.
        own = data_path.replace(".dat", ".answers")
        recorded = read(os.path.join(source, own if rng.random() < 0.75 else rng.choice(ANSWERS)))
        recorded = "\n".join("" if l.startswith("~") else l for l in recorded.split("\n"))
        answers = mutated_answers(rng, recorded)
        args = []
        if rng.random() < 0.7:
            args += ["--json", "r.jsonl"]
            if rng.random() < 0.2:
                with open(os.path.join(work, "r.jsonl"), "w") as f:
                    f.write('{"program":"drelk","vers')
        plot = None
        if rng.random() < 0.7:
            plot = "fig." + rng.choice(["svg", "svg", "png", "pdf"])
            args += ["--plot", plot]
        if rng.random() < 0.5:
            args += ["--threads", rng.choice(["1", "2", "4"])]
        if "michaelis" in data_path or rng.random() < 0.3:
            shutil.copy(os.path.join(source, "examples/michaelis.models"), work)
            args += ["--models", "michaelis.models"]
        if rng.random() < 0.2:
            os.mkdir(os.path.join(work, "out"))
            args += ["--output-dir", "out"]
        if rng.random() < 0.2:
            args += ["--accurate"]
        args.append("d.dat")
        # The sanitizers as the test command sets them: LeakSanitizer told
        # about the font and drawing libraries' caches.
        env = dict(os.environ)
        env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0"
                       % os.path.join(source, "tests", "lsan.supp"))
        env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
        try:
            p = subprocess.run([binary] + args, cwd=work, input=answers.encode(),
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               timeout=TIMEOUT, env=env)
        except subprocess.TimeoutExpired:
            return k, "timeout", args
        err = p.stderr.decode("utf-8", "replace")
        if SANITIZER.search(err):
            return k, "sanitizer: " + err[-2000:], args
        if p.returncode not in (0, 1, 2, 3, 4):
            return k, "status %d: %s" % (p.returncode, err[-500:]), args
        jsonl = os.path.join(work, "r.jsonl")
        if os.path.exists(jsonl):
            lines = read(jsonl, "rb").split(b"\n")
            for line in lines[:-1]:
                if line.startswith(b'{"program":"drelk","vers') and not line.endswith(b"}"):
                    continue  # the cut line left there before the run
                json.loads(line)
            if lines[-1] not in (b"", b'{"program":"drelk","vers'):
                return k, "JSON file without its last line break", args
        for name in os.listdir(work):
            if name.startswith(".fig."):
                return k, "temporary figure left: " + name, args
            if name.startswith("fig") and not name.endswith("~"):
                try:
                    check_figure(os.path.join(work, name))
                except Exception as e:  # noqa: BLE001 - any fault of the figure
                    return k, "figure %s: %s" % (name, e), args
        fits = len(read(jsonl, "rb").split(b"\n")) - 1 if os.path.exists(jsonl) else 0
        return k, None, (p.returncode, fits, args)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    binary, source = sys.argv[1], sys.argv[2]
    sessions = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    jobs = int(sys.argv[5]) if len(sys.argv) > 5 else 8
    statuses = {}
    fits = 0
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for k, fault, info in pool.map(lambda k: one(binary, source, k, seed), range(sessions)):
            if fault is None:
                statuses[info[0]] = statuses.get(info[0], 0) + 1
                fits += info[1]
            else:
                failures.append((k, fault, info))
                print("session %d: %s\n  args: %s" % (k, fault, info), flush=True)
    print("statuses:", dict(sorted(statuses.items())), "JSON lines:", fits)
    print("%d passed, %d failed" % (sessions - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The checker of the documents finds what it is there to find: on the
small tree of fixture/, doc_examples.py passes the right examples and
links and names each stale example, failing command, untagged block,
unfenced command and broken link, and nothing else.

    test_doc_examples.py BUILD_DIR
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixture")


def check(args, want_ok, want_fail):
    p = subprocess.run([sys.executable, os.path.join(HERE, "doc_examples.py")] + args,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    fails = [l[5:] for l in p.stderr.splitlines() if l.startswith("FAIL ")]
    problems = []
    if p.returncode != 1:
        problems.append(f"exit status {p.returncode}, not 1")
    for w in want_ok:
        if w not in p.stdout:
            problems.append(f"not passed: {w}")
    for w in want_fail:
        if not any(f.startswith(w) for f in fails):
            problems.append(f"not reported: {w}")
    if len(fails) != len(want_fail):
        problems.append(f"{len(fails)} failures reported, {len(want_fail)} expected:\n" +
                        "\n".join(fails))
    if problems:
        print(p.stdout + p.stderr)
    return problems


def main():
    build = sys.argv[1]
    problems = check(["examples", build, FIXTURE],
                     want_ok=["README.md:5: console ok", "README.md:34: console ok",
                              "docs/page.md:7: sh ok", "5 examples run"],
                     want_fail=["README.md:17: the output differs from the one shown",
                                "docs/page.md:12: exit status 1",
                                "docs/page.md:16: a fenced block must say what it is",
                                "docs/page.md:25: a command in an indented block"])
    problems += check(["links", FIXTURE],
                      want_ok=["6 links followed"],
                      want_fail=["docs/page.md:20: none.md: no such file",
                                 "docs/page.md:20: #the---opt-flag: no heading with this anchor",
                                 "docs/page.md:21: ../README.md: a page of docs/ links outside docs/"])
    for p in problems:
        print("FAIL " + p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

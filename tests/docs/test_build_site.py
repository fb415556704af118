#!/usr/bin/env python3
"""The site's checker finds what it is there to find: on the small site of
site-fixture/, build_site.py passes the page written for both renderers
(index.md) and names each fault of faults.md, where the site would show a
page otherwise than a Git host: a list right after a paragraph line, a
code block and a fenced block inside a list item, emphasis that GitHub
does not see, a code span over two lines.

    test_build_site.py
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import build_site  # noqa: E402

FIXTURE = os.path.join(HERE, "site-fixture")

# (the start of a failure, a text it holds)
WANT = [
    ("docs/faults.md: the site shows it otherwise", "p \"A paragraph with a list right after it: - the list"),
    ("docs/faults.md: the site shows it otherwise", "Git host: pre \"drelk: input error: line 7\""),
    ("docs/faults.md: the site shows it otherwise", "Git host: pre \"drelk --echo line.dat\""),
    ("docs/faults.md: the site shows it otherwise", "site:     p \"The power law A1 + A2X*A3"),
    ("docs/faults.md: write it so that both read it alike", ""),
    ("docs/faults.md: a list marker inside a paragraph", "- the list runs into the paragraph"),
    ("docs/faults.md: a code span broken over lines", "drelk --echo line.dat"),
    ("docs/faults.md: a code span broken over lines", "the output folder is in"),
]


def main():
    site = tempfile.mkdtemp(prefix="drelk-site-fixture-")
    try:
        build_site.build(FIXTURE, site)
        failures = build_site.rendering(FIXTURE, site)
    finally:
        shutil.rmtree(site, ignore_errors=True)
    problems = []
    left = list(failures)
    for start, holds in WANT:
        found = next((f for f in left if f.startswith(start) and holds in f), None)
        if found is None:
            problems.append(f"not reported: {start} ... {holds}")
        else:
            left.remove(found)
    for f in left:
        problems.append(f"reported and not expected: {f}")
    if problems:
        print("\n".join("reported: " + f for f in failures))
    for p in problems:
        print("FAIL " + p, file=sys.stderr)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The documentation site builds offline with no warning.

    build_site.py SOURCE_DIR

Runs `mkdocs build --strict` (every warning an error: a link to a page or
an image that does not exist, a page of docs/ missing from the navigation's
files) with the mkdocs.yml of SOURCE_DIR into a temporary folder, then
checks what was built: a page for every file of docs/*.md, the home page
made from README.md with its links into docs/ made relative, the manual
page made from docs/drelk.1, the figures, and no script, style sheet or
image fetched from another host (the site works offline).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = os.path.abspath(sys.argv[1])
    mkdocs = shutil.which("mkdocs")
    if mkdocs is None:
        sys.exit("mkdocs is not installed (Debian's mkdocs package; scripts/install-deps.sh)")
    failures = []
    site = tempfile.mkdtemp(prefix="drelk-site-")
    try:
        env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        p = subprocess.run([mkdocs, "build", "--strict", "--config-file",
                            os.path.join(source, "mkdocs.yml"), "--site-dir", site],
                           cwd=site, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           text=True, timeout=300)
        print(p.stdout)
        if p.returncode != 0:
            sys.exit(f"mkdocs build --strict: exit status {p.returncode}")
        pages = [f[:-3] for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md")]
        for page in pages + ["index", "manual"]:
            if not os.path.isfile(os.path.join(site, page + ".html")):
                failures.append(f"no page {page}.html")
        for image in os.listdir(os.path.join(source, "docs", "images")):
            if not os.path.isfile(os.path.join(site, "images", image)):
                failures.append(f"no image images/{image}")
        index = open(os.path.join(site, "index.html"), encoding="utf-8").read()
        for want in ("scripts/run-example.sh", "scripts/run-tests.sh", 'href="fit.html"',
                     'src="images/michaelis-fit.png"'):
            if want not in index:
                failures.append(f"index.html (from README.md) lacks {want}")
        manual = open(os.path.join(site, "manual.html"), encoding="utf-8").read()
        for want in ('id="SYNOPSIS"', 'id="EXIT_STATUS"', "drelk fit"):
            if want not in manual:
                failures.append(f"manual.html (from docs/drelk.1) lacks {want}")
        for root, _, files in os.walk(site):
            for f in files:
                if f.endswith((".html", ".css", ".js")):
                    text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
                    for m in re.finditer(r"""(?:src=|<link[^>]*href=|@import\s+url\(|url\()["']?(https?:)?//[^"')\s]+""", text):
                        failures.append(f"{os.path.relpath(os.path.join(root, f), site)}: "
                                        f"fetches from the network: {m.group(0)}")
    finally:
        shutil.rmtree(site, ignore_errors=True)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The documentation site builds offline with no warning, and shows every
page as a Git host shows its Markdown.

    build_site.py SOURCE_DIR

Runs `mkdocs build --strict` (every warning an error: a link to a page or
an image that does not exist, a page of docs/ missing from the navigation's
files) with the mkdocs.yml of SOURCE_DIR into a temporary folder, then
checks what was built: a page for every file of docs/*.md, the home page
made from README.md with its links into docs/ made relative, the manual
page made from docs/drelk.1, the figures, and no script, style sheet or
image fetched from another host (the site works offline).

Then the rendering: Python-Markdown (MkDocs) reads some Markdown otherwise
than GitHub does. A list right after a paragraph line runs into the
paragraph, a list item's second paragraph or code block needs four more
blanks of indentation, a fenced block inside a list item is not a block.
Each page of the site is compared, block by block (headings, paragraphs,
list items, code blocks, tables, images, with their text), with its
Markdown as cmark-gfm renders it (GitHub's own CommonMark with the GFM
tables; Debian's cmark-gfm package), and the first blocks that differ are
named. Two faults are also looked for on the site alone, so that their
message is plain: a paragraph with a line that starts a list ("- ",
"* ", "+ ", "1. "), and a code span broken over two lines.
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from html.parser import HTMLParser

BLOCKS = {"h1", "h2", "h3", "h4", "h5", "h6", "p", "li", "pre", "th", "td",
          "blockquote", "dt", "dd"}


class Blocks(HTMLParser):
    """The blocks of a page in the order they open: (tag, text), a list
    (ul, ol) with no text. A paragraph inside a list item counts as the
    item (GitHub and Python-Markdown tell a loose list from a tight one by
    different rules, which changes spacing only), the permalink of a
    heading is left out, and an image is its file name."""

    def __init__(self):
        super().__init__()
        self.out, self.stack, self.skip = [], [], 0

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "a" and "headerlink" in (attrs.get("class") or ""):
            self.skip += 1
        elif tag == "img":
            self.out.append(("img", os.path.basename(attrs.get("src") or "")))
        elif tag in ("ul", "ol"):
            self.out.append((tag, ""))
        elif tag in BLOCKS:
            self.out.append(None)
            self.stack.append([tag, [], len(self.out) - 1])

    def handle_endtag(self, tag):
        if tag == "a" and self.skip:
            self.skip -= 1
        elif tag in BLOCKS and self.stack and self.stack[-1][0] == tag:
            tag, parts, slot = self.stack.pop()
            text = "".join(parts)
            text = text.strip("\n") if tag == "pre" else " ".join(text.split())
            if tag == "p" and self.stack and self.stack[-1][0] == "li":
                tag = "li"
            self.out[slot] = (tag, text)

    def handle_data(self, data):
        if not self.skip and self.stack:
            self.stack[-1][1].append(data)


def blocks(html):
    parser = Blocks()
    parser.feed(html)
    parser.close()
    return [b for b in parser.out if b is not None and b != ("li", "")]


def main_content(page):
    """The page's own content in the mkdocs theme: the main column, up to
    the footer."""
    start = page.find('role="main">')
    end = page.find("<footer", start)
    if start < 0 or end < 0:
        return None
    return page[start + len('role="main">'):end]


def short(block):
    tag, text = block
    return f"{tag} \"{text[:90]}{'...' if len(text) > 90 else ''}\""


def compare(name, markdown_path, page_path):
    """Where the site's page differs from the Markdown as GitHub shows it."""
    gfm = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table", "-e", "autolink",
                          "-e", "strikethrough", markdown_path],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if gfm.returncode != 0:
        return [f"{name}: cmark-gfm failed: {gfm.stderr.strip()}"]
    content = main_content(open(page_path, encoding="utf-8").read())
    if content is None:
        return [f"{name}: no main column in {os.path.basename(page_path)}"]
    git, site = blocks(gfm.stdout), blocks(content)
    out = []
    hunks = difflib.SequenceMatcher(None, git, site, autojunk=False).get_opcodes()
    for op, g1, g2, s1, s2 in hunks:
        if op == "equal":
            continue
        if len(out) == 5:
            out.append(f"{name}: more differences")
            break
        shown = lambda seq, a, b: "; then ".join(short(x) for x in seq[a:min(b, a + 2)]) or "nothing"
        out.append(f"{name}: the site shows it otherwise than a Git host, after "
                   f"{short(git[g1 - 1]) if g1 else 'the start'}:\n"
                   f"    Git host: {shown(git, g1, g2)}\n    site:     {shown(site, s1, s2)}")
    if out:
        out.append(f"{name}: write it so that both read it alike: a blank line before a list, "
                   f"four blanks of indentation for what belongs to a "
                   f"list item, a fenced block only outside lists")
    return out


def site_faults(name, content):
    """Faults visible in the site's page alone."""
    out = []
    without_code = re.sub(r"<pre>.*?</pre>", "", content, flags=re.S)
    for m in re.finditer(r"<p>(.*?)</p>", without_code, re.S):
        text = re.sub(r"<[^>]+>", "", m.group(1))
        for line in text.split("\n")[1:]:
            if re.match(r"\s*([-*+]|1[.)])\s", line):
                out.append(f"{name}: a list marker inside a paragraph (a list needs a blank "
                           f"line before it): {line.strip()[:90]}")
    for m in re.finditer(r"(?<!<pre>)<code>([^<]*)</code>", content):
        if "\n" in m.group(1):
            out.append(f"{name}: a code span broken over lines: {m.group(1)[:90]!r}")
    return out


def build(source, site):
    """mkdocs build --strict of SOURCE_DIR/mkdocs.yml into site: its output,
    or None when it failed."""
    mkdocs = shutil.which("mkdocs")
    if mkdocs is None:
        sys.exit("mkdocs is not installed (Debian's mkdocs package; scripts/install-deps.sh)")
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    p = subprocess.run([mkdocs, "build", "--strict", "--config-file",
                        os.path.join(os.path.abspath(source), "mkdocs.yml"), "--site-dir", site],
                       cwd=site, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       text=True, timeout=300)
    print(p.stdout)
    if p.returncode != 0:
        sys.exit(f"mkdocs build --strict: exit status {p.returncode}")


def rendering(source, site):
    """Every page made from Markdown, as the site shows it and as a Git host
    shows its source (README.md is the site's home page)."""
    if shutil.which("cmark-gfm") is None:
        sys.exit("cmark-gfm is not installed (Debian's cmark-gfm package; "
                 "scripts/install-deps.sh)")
    pages = [(os.path.join("docs", f), f[:-3] + ".html")
             for f in sorted(os.listdir(os.path.join(source, "docs"))) if f.endswith(".md")]
    if os.path.isfile(os.path.join(source, "README.md")):
        pages.insert(0, ("README.md", "index.html"))
    failures = []
    for md, html in pages:
        page = os.path.join(site, html)
        if not os.path.isfile(page):
            continue
        failures += compare(md, os.path.join(source, md), page)
        content = main_content(open(page, encoding="utf-8").read()) or ""
        failures += site_faults(md, content)
    print(f"{len(pages)} pages compared with their Markdown as a Git host shows it")
    return failures


def contents(source, site):
    failures = []
    pages = [f[:-3] for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md")]
    for page in pages + ["index", "manual"]:
        if not os.path.isfile(os.path.join(site, page + ".html")):
            failures.append(f"no page {page}.html")
    for image in os.listdir(os.path.join(source, "docs", "images")):
        if not os.path.isfile(os.path.join(site, "images", image)):
            failures.append(f"no image images/{image}")
    index = open(os.path.join(site, "index.html"), encoding="utf-8").read()
    for want in ("scripts/run-example.sh", "scripts/run-tests.sh", 'href="fit.html"',
                 'src="images/michaelis-paper.png"'):
        if want not in index:
            failures.append(f"index.html (from README.md) lacks {want}")
    manual = open(os.path.join(site, "manual.html"), encoding="utf-8").read()
    for want in ('id="SYNOPSIS"', 'id="EXIT_STATUS"', "drelk fit", '<a href="#EXIT_STATUS" class="nav-link">'):
        if want not in manual:
            failures.append(f"manual.html (from docs/drelk.1) lacks {want}")
    for root, _, files in os.walk(site):
        for f in files:
            if f.endswith((".html", ".css", ".js")):
                text = open(os.path.join(root, f), encoding="utf-8", errors="replace").read()
                for m in re.finditer(r"""(?:src=|<link[^>]*href=|@import\s+url\(|url\()["']?(https?:)?//[^"')\s]+""", text):
                    failures.append(f"{os.path.relpath(os.path.join(root, f), site)}: "
                                    f"fetches from the network: {m.group(0)}")
    return failures


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = os.path.abspath(sys.argv[1])
    site = tempfile.mkdtemp(prefix="drelk-site-")
    try:
        build(source, site)
        failures = contents(source, site) + rendering(source, site)
    finally:
        shutil.rmtree(site, ignore_errors=True)
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

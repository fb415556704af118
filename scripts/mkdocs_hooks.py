"""Hooks of the documentation site (mkdocs.yml): the pages that have their
one source outside docs/ are made when the site is built, so that no copy
can drift from its source.

- index.md, the home page: README.md with its links into docs/ made
  relative to the site (docs/fit.md -> fit.md).
- manual.md: the manual page docs/drelk.1 converted to HTML by mandoc.

Every page's inline code is then set as a Git host sets it (on_page_content):
a line break inside a code span, with the indentation of the line after
it, is one blank, as CommonMark has it (Python-Markdown keeps both, and
the theme's code style would show them), and a code span without a blank
(`--max-observations`, `python3-scipy`) is never broken at a hyphen, so
no flag reads as two.
"""
import os
import re
import shutil
import subprocess
import tempfile

from mkdocs.exceptions import PluginError
from mkdocs.structure.files import File

_made = []

# Inline code: a <code> not opened right after <pre> (Python-Markdown writes
# code blocks as <pre><code ...>, code spans as a bare <code>).
_INLINE_CODE = re.compile(r"(?<!<pre>)<code>([^<]*)</code>")


def _write(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write(text)


def _home(source):
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    return re.sub(r"\]\(docs/", "](", text)


def _manual(source):
    page = os.path.join(source, "docs", "drelk.1")
    mandoc = shutil.which("mandoc")
    if mandoc is None:
        raise PluginError("the manual page needs mandoc (Debian's mandoc package; "
                          "scripts/install-deps.sh installs it)")
    p = subprocess.run([mandoc, "-man", "-Thtml", "-Ofragment", "-Werror", page],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if p.returncode != 0 or p.stderr.strip():
        raise PluginError(f"mandoc {page}: status {p.returncode}\n{p.stderr}")
    return ("# The manual page\n\n"
            "The manual page `drelk(1)` (`man drelk` once installed, `man -l docs/drelk.1` "
            "in the source tree), as installed.\n\n"
            "<div class=\"manual-page\">\n" + p.stdout + "\n</div>\n")


def on_files(files, config):
    source = os.path.dirname(os.path.abspath(config["config_file_path"]))
    folder = tempfile.mkdtemp(prefix="drelk-site-pages-")
    _made.append(folder)
    _write(folder, "index.md", _home(source))
    _write(folder, "manual.md", _manual(source))
    for name in ("index.md", "manual.md"):
        files.append(File(name, folder, config["site_dir"], config["use_directory_urls"]))
    return files


def _inline_code(m):
    text = re.sub(r"[ \t]*\n[ \t]*", " ", m.group(1))
    if " " in text:
        return "<code>" + text + "</code>"
    return '<code style="white-space: nowrap">' + text + "</code>"


def on_page_content(html, page, config, files):
    return _INLINE_CODE.sub(_inline_code, html)


def on_post_build(config):
    while _made:
        shutil.rmtree(_made.pop(), ignore_errors=True)

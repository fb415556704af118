"""Hooks of the documentation site (mkdocs.yml): the pages that have their
one source outside docs/ are made when the site is built, so that no copy
can drift from its source.

- index.md, the home page: README.md with its links into docs/ made
  relative to the site (docs/fit.md -> fit.md).
- manual.md: the manual page docs/drelk.1 converted to HTML by mandoc,
  with the few rules of mandoc's own style sheet its layout needs (the
  indented blocks, the section headings, the header and footer lines), and
  its sections in the page's table of contents.

Every page's inline code is then set as a Git host sets it (on_page_content):
a line break inside a code span, with the indentation of the line after
it, is one blank, as CommonMark has it (Python-Markdown keeps both, and
the theme's code style would show them), and a code span breaks at its
blanks only, never at a hyphen (`--max-observations`, `--ylabel TEXT`),
so no flag reads as two.
"""
import os
import re
import shutil
import subprocess
import tempfile

from mkdocs.exceptions import PluginError
from mkdocs.structure.files import File
from mkdocs.structure.toc import AnchorLink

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


# mandoc -Thtml marks up the page for mandoc.css, which the site does not
# load: these rules give its blocks the indentation and weight a terminal
# shows, and keep the theme from striping the header and footer lines as
# tables of data or colouring every section heading as a link.
_MANUAL_STYLE = """<style>
.manual-page table.head, .manual-page table.foot { width: 100%; margin: 1em 0; }
.manual-page table.head tr, .manual-page table.foot tr { background: none !important; }
.manual-page table.head td, .manual-page table.foot td { border: none; padding: 0; }
.manual-page td.head-vol { text-align: center; }
.manual-page td.head-rtitle, .manual-page td.foot-os { text-align: right; }
.manual-page h1.Sh { font-size: 1.4rem; font-weight: bold; margin-top: 1.5em; }
.manual-page h2.Ss { font-size: 1.15rem; font-weight: bold; margin-top: 1.2em; }
.manual-page a.permalink { color: inherit; text-decoration: none; }
.manual-page .Bd-indent { margin: 0.5em 0 0.5em 3.8em; }
.manual-page dl.Bl-tag > dd { margin-left: 3.8em; }
</style>

"""

# The sections of the manual page as mandoc writes them.
_MANUAL_SECTION = re.compile(r'<h1 class="Sh" id="([^"]+)"><a class="permalink" href="#[^"]+">(.*?)</a></h1>', re.S)


def _unbroken(html):
    # In a no-fill block (.nf) mandoc follows a line that ends in a
    # backslash with a <br/> of its own line, which inside <pre> shows as
    # two empty lines in the middle of a continued command.
    return re.sub(r"<pre>.*?</pre>", lambda m: m.group(0).replace("\n<br/>\n", "\n"), html, flags=re.S)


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
            + _MANUAL_STYLE +
            "<div class=\"manual-page\">\n" + _unbroken(p.stdout) + "\n</div>\n")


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
    if " " not in text:
        return '<code style="white-space: nowrap">' + text + "</code>"
    # A span with blanks may break at them, never inside a word.
    words = re.sub(r"[^ ]*-[^ ]*", lambda w: '<span style="white-space: nowrap">' + w.group(0) + "</span>", text)
    return "<code>" + words + "</code>"


def on_page_content(html, page, config, files):
    if page.file.src_path == "manual.md" and page.toc.items:
        for m in _MANUAL_SECTION.finditer(html):
            title = re.sub(r"\s+", " ", m.group(2)).strip()
            page.toc.items[0].children.append(AnchorLink(title, m.group(1), 2))
    return _INLINE_CODE.sub(_inline_code, html)


def on_post_build(config):
    while _made:
        shutil.rmtree(_made.pop(), ignore_errors=True)

"""Hooks of the documentation site (mkdocs.yml): the pages that have their
one source outside docs/ are made when the site is built, so that no copy
can drift from its source.

- index.md, the home page: README.md with its links into docs/ made
  relative to the site (docs/fit.md -> fit.md).
- manual.md: the manual page docs/drelk.1 converted to HTML by mandoc.
"""
import os
import re
import shutil
import subprocess
import tempfile

from mkdocs.exceptions import PluginError
from mkdocs.structure.files import File

_made = []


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


def on_post_build(config):
    while _made:
        shutil.rmtree(_made.pop(), ignore_errors=True)

"""The folder below PREFIX where this interpreter finds packages, relative
to PREFIX (for cmake --install of the module): one of its site folders
that lies under PREFIX (Debian: lib/python3/dist-packages below /usr,
lib/python3.X/dist-packages below /usr/local), else the one its install
scheme names there (lib/python3.X/site-packages: a venv, /opt/...), after
a line saying that the folder must be put on PYTHONPATH when the
interpreter does not look there.

    python3 site_folder.py PREFIX
"""

import os
import site
import sys
import sysconfig


def folder(prefix):
    prefix = os.path.normpath(os.path.abspath(prefix))
    for d in site.getsitepackages():
        rel = os.path.relpath(os.path.normpath(d), prefix)
        if rel.startswith("lib") and not rel.startswith(".."):
            return rel, None
    scheme = "venv" if "venv" in sysconfig.get_scheme_names() else "posix_prefix"
    path = sysconfig.get_path("platlib", scheme, vars={"base": prefix, "platbase": prefix})
    rel = os.path.relpath(path, prefix)
    # A virtual environment's own interpreter looks there.
    looked = os.path.exists(os.path.join(prefix, "pyvenv.cfg")) or any(
        os.path.normpath(p) == os.path.normpath(path) for p in sys.path)
    note = None if looked else (
        "the Python module goes to %s, where %s does not look: put that folder on PYTHONPATH"
        % (path, sys.executable))
    return rel, note


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: site_folder.py PREFIX")
    rel, note = folder(sys.argv[1])
    if note:
        print(note)
    print(rel)

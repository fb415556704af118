#!/bin/sh
# pip install of a clean copy of the checkout (its files that git tracks or
# would track, as they are in the working tree) into a
# fresh virtual environment made with --system-site-packages, offline and
# without build isolation (the system's setuptools, wheel and pybind11), as
# docs/python.md says; then the venv's interpreter imports the module from
# its site-packages and fits.
#   check_pip.sh SOURCE_DIR WORK PYTHON
set -eu
src=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work/src"
(cd "$src" && git ls-files -z --cached --others --exclude-standard |
   xargs -0 sh -c 'for f; do [ -e "$f" ] && cp --parents "$f" "$0"; done; true' "$work/src")
"$python" -m venv --system-site-packages --without-pip "$work/venv"
launcher=
command -v ccache >/dev/null 2>&1 && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
(cd "$work" && CMAKE_ARGS="$launcher" CMAKE_BUILD_PARALLEL_LEVEL=4 \
   "$work/venv/bin/python" -m pip install --no-build-isolation --no-index --quiet "$work/src")
out=$(cd / && "$work/venv/bin/python" -c "
import drelk
r = drelk.fit([0.5, 1, 2, 4, 8], [0.62, 0.95, 1.29, 1.55, 1.71], weights='constant:0.01,0.02',
              model='Vmax*X/(Km+X)', start={'Vmax': 2, 'Km': 0.5})
print(drelk.__file__)
print(r.status)")
case "$out" in
  "$work"/venv/lib/python3*/site-packages/drelk/__init__.py*converged) ;;
  *) echo "the module pip installed: $out" >&2; exit 1 ;;
esac
"$work/venv/bin/python" -m pip uninstall --yes --quiet drelk
rm -rf "$work"

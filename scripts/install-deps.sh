#!/usr/bin/env bash
# Installs what the build needs when a fresh machine lacks it: a C++
# compiler, CMake with make, GoogleTest, Google Benchmark and muparser; nlohmann-json
# (the --json results), PLplot with its cairo drivers and a font (the
# --plot figures) and the Boost headers (the t quantile of the figures'
# band); Python 3 (the tests that read the results back) and
# groff (the install test formats the manual page with it); pybind11 and the
# Python packages of the module and its tests; MkDocs and mandoc (the
# documentation site) and cmark-gfm (its test).
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/muParser.h ] || [ -f /usr/include/muparser/muParser.h ] || need+=(libmuparser-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/plplot/plplot.h ] || need+=(libplplot-dev)
ls /usr/lib/*/plplot*/drivers/cairo.so >/dev/null 2>&1 || need+=(plplot-driver-cairo)
[ -f /usr/include/boost/math/distributions/students_t.hpp ] || need+=(libboost-dev)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
[ -x /usr/bin/python3 ] || need+=(python3)
command -v groff >/dev/null 2>&1 || need+=(groff-base)
# The documentation site (mkdocs.yml): MkDocs builds it from docs/, mandoc
# turns the manual page docs/drelk.1 into its HTML page.
command -v mkdocs >/dev/null 2>&1 || need+=(mkdocs)
command -v mandoc >/dev/null 2>&1 || need+=(mandoc)
# GitHub's CommonMark (cmark-gfm): the site's test compares every page with
# its Markdown as a Git host renders it.
command -v cmark-gfm >/dev/null 2>&1 || need+=(cmark-gfm)
# The Python module (pybind11 for the interpreter of Debian's python3) and
# what its tests and examples use: NumPy, Dask with its distributed
# scheduler, matplotlib, pandas; mpmath (the 40-digit references of the
# general engine's tests) and SciPy (scipy.odr, run beside drelk as a
# reference).
[ -f /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
/usr/bin/python3 -c "import pybind11" >/dev/null 2>&1 || need+=(python3-pybind11)
# pip install . of the module offline (pip, setuptools and wheel as the
# build backend without isolation) and the virtual environments of its
# install tests (venv).
for mod in pip:python3-pip setuptools:python3-setuptools wheel:python3-wheel \
           ensurepip:python3-venv; do
  /usr/bin/python3 -c "import ${mod%%:*}" >/dev/null 2>&1 || need+=("${mod#*:}")
done
[ -n "$(ls /usr/include/python3*/Python.h 2>/dev/null)" ] || need+=(python3-dev)
for mod in numpy:python3-numpy dask:python3-dask distributed:python3-distributed \
           matplotlib:python3-matplotlib pandas:python3-pandas \
           mpmath:python3-mpmath scipy:python3-scipy; do
  /usr/bin/python3 -c "import ${mod%%:*}" >/dev/null 2>&1 || need+=("${mod#*:}")
done

if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi

# The source of the installed muparser (Debian's source package of the same
# version, through apt-get source from the machine's own package sources read
# as sources of source packages, with lists of its own, so that the system's
# lists are left as they are), unpacked into
# /usr/local/src/muparser-VERSION: the program is linked with a static
# muparser built from it, since Debian ships only the shared library, and
# so starts without loading any C++ library (docs/performance.md). Without
# it the program links the shared library, as the library and the Python
# module always do.
# A failure here (no network, no deb-src served) is a warning: the build
# then links the shared muparser.
fetch_muparser_source() {
  local src_version="$1" upstream="$2" SUDO="" work orig
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  work="$(mktemp -d)" || return 1
  muparser_work="$work"
  trap 'rm -rf "${muparser_work:-}"' EXIT
  chmod 755 "$work"  # apt's download user writes there
  # The machine's own package sources, each as a source of source packages.
  mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial" || return 1
  : > "$work/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list > "$work/sources.list" || return 1
  fi
  local f
  for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    case "$f" in
      *.sources) sed 's/^Types:.*$/Types: deb-src/' "$f" > "$work/parts/$(basename "$f")" || return 1 ;;
      *.list) sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" > "$work/parts/$(basename "$f")" || return 1 ;;
    esac
  done
  local apt_src=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
                 -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
                 -o "APT::Sandbox::User=root")
  apt-get "${apt_src[@]}" update -qq || return 1
  (cd "$work" && apt-get "${apt_src[@]}" source -qq --download-only "muparser=$src_version") || return 1
  # With Debian's patches where dpkg-source is there (dpkg-dev), else the
  # upstream tarball as it is; apt has checked the files against the signed
  # release already.
  if command -v dpkg-source >/dev/null 2>&1; then
    (cd "$work" && dpkg-source -q --no-check -x "muparser_${src_version#*:}.dsc" unpacked) || return 1
  else
    orig="$(ls "$work"/muparser_"$upstream".orig.tar.* | head -n 1)"
    mkdir -p "$work/unpacked" && tar -xf "$orig" -C "$work/unpacked" --strip-components=1 || return 1
  fi
  [ -f "$work/unpacked/src/muParserBase.cpp" ] || return 1
  $SUDO mkdir -p /usr/local/src || return 1
  $SUDO rm -rf "/usr/local/src/muparser-$upstream" || return 1
  $SUDO cp -r "$work/unpacked" "/usr/local/src/muparser-$upstream"
}
src_version="$(dpkg-query -W -f='${source:Version}' libmuparser-dev 2>/dev/null || true)"
upstream="${src_version%-*}"
upstream="${upstream#*:}"
if [ -n "$upstream" ] && [ ! -f "/usr/local/src/muparser-$upstream/src/muParserBase.cpp" ]; then
  echo "fetching the source of muparser $src_version"
  fetch_muparser_source "$src_version" "$upstream" ||
    echo "warning: the source of muparser could not be fetched: the program links the shared muparser"
fi

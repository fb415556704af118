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

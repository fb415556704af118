#!/usr/bin/env bash
# Builds drelk and runs it on the bundled straight-line example with the
# answers of the typical session; the output files, the JSON line of the
# fit (fits.jsonl) and its figure (fit.svg) land in build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target drelk -j"$(nproc)"
mkdir -p build/example
cp examples/line.dat build/example/
cd build/example
rm -f fits.jsonl
../drelk --json fits.jsonl --plot fit.svg line.dat < ../../examples/line.answers
echo
echo "Output files in build/example: $(ls DRKOUT* fits.jsonl fit.svg | tr "\n" " ")"

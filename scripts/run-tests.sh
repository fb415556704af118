#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DDRELK_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

# ThreadSanitizer on the tests that run fits on several threads (the
# pool, the thread comparisons, the sessions with --threads 8, the large
# capacities, the user models parsed for the workers at once, the
# general engine's expression models evaluated on many threads at once,
# the batch's workers and their order of lines). It is run
# where it is quick: with at least 4 processors.
if [ "$jobs" -ge 4 ]; then
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRELK_TSAN=ON >/dev/null
  cmake --build build-tsan -j"$jobs" --target drelk test_parallel test_driver test_e2e test_search test_api test_usermodels test_expr
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R 'ThreadPool|SharedPool|Threads\.|threads8|MaxObservations|FitAllocation|StartsRun|ModelsFile\..*Worker|ExpressionModel\.ManyThreads|OrderedMap|BatchLines|BatchThreads'
else
  echo "ThreadSanitizer build skipped: fewer than 4 processors"
fi

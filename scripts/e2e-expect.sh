#!/usr/bin/env bash
# Writes the expected files of end-to-end scenarios from a run of the built
# program, exactly as tests/e2e/scenarios_test.cpp runs it: the scenario's
# files (all but args, input and expected/) copied into an empty folder,
# the arguments of "args" (one per line; default data.dat), "input" on
# standard input.
#
#   scripts/e2e-expect.sh [--build DIR] [--stderr] SCENARIO...
#
# SCENARIO is a folder name under tests/e2e/. For each one it rewrites
# expected/console, expected/status (only when the status is not 0),
# expected/stderr (only when the folder has one already, or with --stderr)
# and one expected/DRKOUT* per output file the run left; output files the
# run no longer writes are removed. Nothing else is touched.
#
# The result is a proposal, not a verdict: read every changed line with
# `git diff tests/e2e/SCENARIO` (the files keep CR LF; `git diff` shows
# them as ^M) and commit only what you can explain from the layouts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
keep_stderr=0
scenarios=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --stderr) keep_stderr=1; shift ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) scenarios+=("$1"); shift ;;
  esac
done
if [ ${#scenarios[@]} -eq 0 ]; then
  echo "usage: scripts/e2e-expect.sh [--build DIR] [--stderr] SCENARIO..." >&2
  exit 2
fi

cmake --build "$build" --target drelk -j"$(nproc)" >/dev/null
binary="$(pwd)/$build/drelk"

for name in "${scenarios[@]}"; do
  name="${name%/}"
  name="${name##*/}"
  src="tests/e2e/$name"
  if [ ! -f "$src/input" ]; then
    echo "$src: no such scenario (a scenario needs at least an input file)" >&2
    exit 2
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/drelk-expect.XXXXXX")"
  for f in "$src"/* "$src"/.[!.]*; do
    [ -e "$f" ] || continue
    case "$(basename "$f")" in expected|args|input) continue ;; esac
    cp -R "$f" "$work/"
  done
  args=(data.dat)
  if [ -f "$src/args" ]; then
    mapfile -t args < <(tr -d '\r' < "$src/args")
  fi
  input="$(cd "$src" && pwd)/input"
  set +e
  (cd "$work" && timeout 30 "$binary" "${args[@]}" < "$input" > .console 2> .stderr)
  status=$?
  set -e
  if [ "$status" -eq 124 ]; then
    echo "$name: the run did not end within 30 s; nothing written" >&2
    rm -rf "$work"
    exit 1
  fi

  exp="$src/expected"
  mkdir -p "$exp"
  cp "$work/.console" "$exp/console"
  if [ "$status" -ne 0 ]; then echo "$status" > "$exp/status"; else rm -f "$exp/status"; fi
  if [ -f "$exp/stderr" ] || [ "$keep_stderr" -eq 1 ]; then cp "$work/.stderr" "$exp/stderr"; fi
  for f in DRKOUTC DRKOUTF DRKOUTT DRKOUTR; do
    if [ -f "$work/$f" ]; then cp "$work/$f" "$exp/$f"; else rm -f "$exp/$f"; fi
  done
  rm -rf "$work"
  echo "$name: status $status"
done
git status --short -- tests/e2e

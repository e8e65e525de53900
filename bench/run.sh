#!/usr/bin/env bash
# Builds in release mode and runs the bench: bash bench/run.sh [--smoke] [--micro] [--limit SECONDS]
# [--programs DIR] (the programs to measure; by default the ones just built).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF -DTR_BENCH=ON >/dev/null
cmake --build "$build" -j8 >/dev/null
options=()
programs="$build/hosts"
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) options+=(--smoke) ;;
    --limit) options+=(--limit "$2"); shift ;;
    --programs) programs=$2; shift ;;
    --micro) micro=1 ;;
  esac
  shift
done
# The bench's scratch directory lies in a directory of our own, removed when the bench ends,
# also when it is interrupted.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch "$build/bench/tr_bench" "$programs" "${options[@]}"
if [ -n "${micro:-}" ]; then "$build/bench/tr_micro_bench" --benchmark_min_time=0.2; fi
exit 0

#!/usr/bin/env bash
# Builds in release mode and runs the bench: bash bench/run.sh [--smoke] [--micro]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF -DTR_BENCH=ON >/dev/null
cmake --build "$build" -j >/dev/null
smoke=""
for arg in "$@"; do [ "$arg" = "--smoke" ] && smoke="--smoke"; done
"$build/bench/tr_bench" "$build/hosts" $smoke
for arg in "$@"; do
  [ "$arg" = "--micro" ] && "$build/bench/tr_micro_bench" --benchmark_min_time=0.2
done
exit 0

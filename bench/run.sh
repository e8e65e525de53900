#!/usr/bin/env bash
# Builds in release mode and runs the bench: bash bench/run.sh [--smoke] [--micro] [--limit SECONDS]
# [--programs DIR] (the programs to measure; by default the ones just built)
# [--against COMMIT [--pairs N]] (instead of the table: the programs just built against those of
# COMMIT, built in a worktree of their own, alternated in N pairs, 9 by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-release"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF -DTR_BENCH=ON >/dev/null
cmake --build "$build" -j8 >/dev/null
options=()
programs="$build/hosts"
against=
while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) options+=(--smoke) ;;
    --limit) options+=(--limit "$2"); shift ;;
    --programs) programs=$2; shift ;;
    --micro) micro=1 ;;
    --against) against=$2; shift ;;
    --pairs) options+=(--pairs "$2"); shift ;;
    *) echo "bench/run.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
# The bench's scratch directory lies in a directory of our own, removed when the bench ends,
# also when it is interrupted; so is the worktree of the commit measured against.
scratch=$(mktemp -d)
cleanup() {
  if [ -d "$scratch/old" ]; then git -C "$top" worktree remove --force "$scratch/old" || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
if [ -n "$against" ]; then
  git -C "$top" worktree add --quiet --detach "$scratch/old" "$against"
  cmake -S "$scratch/old" -B "$scratch/old-build" -DCMAKE_BUILD_TYPE=Release -DTR_TESTS=OFF >/dev/null
  cmake --build "$scratch/old-build" -j8 --target trcmdkt trcmdnif trcmdvs trcmdbm >/dev/null
  options+=(--pair "$scratch/old-build/hosts")
fi
TMPDIR=$scratch "$build/bench/tr_bench" "$programs" "${options[@]}"
if [ -n "${micro:-}" ]; then "$build/bench/tr_micro_bench" --benchmark_min_time=0.2; fi
exit 0

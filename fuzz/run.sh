#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while on seeds made from the examples.
# Usage: fuzz/run.sh [seconds per target, default 30]. A finding is kept under fuzz/findings/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DTR_FUZZ=ON -DTR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
seeds() { mkdir -p "$work/$1"; cp "$top/fuzz/regressions/$1/"* "$work/$1/" 2>/dev/null || true; }
for t in wildcard_match field_splitter config_load config_edit text_reader whole_run own_files; do seeds "$t"; done
i=0
for host in ktbbs niftyserve vs bigmodel; do
  { printf "\\x$(printf %02x $i)"; cat "$top/examples/$host/MAIL.LOG"; } > "$work/whole_run/$host"
  { printf '\x40'; cat "$top/examples/$host/MAIL.LOG"; } > "$work/text_reader/$host"
  cp "$top/examples/$host/"*.cfg "$work/config_load/"
  { printf '\x0c=\x20'; head -c 300 "$top/examples/$host/"*.cfg; } > "$work/field_splitter/$host"
  i=$((i + 1))
done
printf 'TR0001*\0TR*' > "$work/wildcard_match/star"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$top/fuzz/findings"
for t in wildcard_match field_splitter config_load config_edit text_reader whole_run own_files; do
  echo "== fuzz_$t for ${seconds}s"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=0 \
    -artifact_prefix="$top/fuzz/findings/$t-" "$work/$t" 2>"$work/$t.log" || {
      tail -n 40 "$work/$t.log"
      echo "fuzz_$t found a failure; the input is in fuzz/findings/" >&2
      exit 1
    }
  grep -E '^#[0-9]+.*DONE|^Done' "$work/$t.log" | tail -n 1
done

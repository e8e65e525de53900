#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the programs and their manual pages
# are there, with relative destinations, and that every page renders without a warning.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in trcmdkt trcmdnif trcmdvs trcmdbm; do
  test -x "$prefix/bin/$program"
  test -f "$prefix/share/man/man1/$program.1"
  "$prefix/bin/$program" --version | grep -q "^$program (thornreach-cmd) [0-9]"
  "$prefix/bin/$program" --version | grep -q "^Type .* Version 0.0[23]$"
done
test -f "$prefix/share/man/man5/trcmd.cfg.5"
if command -v man >/dev/null; then
  for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man5/*.5; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then echo "$page: $warnings"; exit 1; fi
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "SEE ALSO"
  done
fi
echo "installed and rendered"

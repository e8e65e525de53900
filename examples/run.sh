#!/usr/bin/env bash
# Builds one program and runs it on its example in a scratch copy, so the example stays as it is.
# Usage: examples/run.sh ktbbs|niftyserve|vs|bigmodel
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
host=${1:-ktbbs}
case $host in
  ktbbs) program=trcmdkt ;;
  niftyserve) program=trcmdnif ;;
  vs) program=trcmdvs ;;
  bigmodel) program=trcmdbm ;;
  *) echo "unknown host: $host" >&2; exit 2 ;;
esac

# The build's own output is kept back; a first build takes a while, so say what is going on.
echo "== configuring and building $program in $top/build (a first build takes a minute)"
cmake -S "$top" -B "$top/build" >/dev/null
cmake --build "$top/build" --target "$program" -j >/dev/null
echo "== running $program $program.cfg on a copy of examples/$host"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/examples/$host/"* "$work/"
cd "$work"
status=0
"$top/build/hosts/$program" "$program.cfg" | iconv -f CP932 -t UTF-8 || status=$?
echo "== exit status: $status"
echo "== command file TRCMD.TXT (shown as UTF-8):"
iconv -f CP932 -t UTF-8 TRCMD.TXT | tr -d '\r'
echo "== files left: $(ls | tr '\n' ' ')"

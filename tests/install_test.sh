#!/usr/bin/env bash
# The installation as a user gets it, put into a scratch root and used from there.
#   install_test.sh install BUILD      cmake --install with DESTDIR, prefix /usr
#   install_test.sh package BUILD      the Debian package CPack makes, unpacked with dpkg -x and
#                                      checked by lintian where it is installed
#   install_test.sh reproducible BUILD a second build of the same tree, made here in a scratch
#                                      folder with BUILD's build type and compiler, must give a
#                                      Debian package of the same bytes, with no SOURCE_DATE_EPOCH
#                                      set; and one that is set must win
# install and package: the programs, the compressed manual pages (which render without a
# warning), the copyright file with every licence the programs contain, the user's README, and
# (in the package only) the changelog are where Debian wants them; the README's line for the
# installed examples, run as written against the scratch root, gives the same bytes (standard
# output, exit status, command file) as the built program on the source tree's example.
# Both also hold trcmd.cfg(5) to the programs: its table of keys to each program's --help, and
# each of its examples to the shipped configuration it shows, run on the shipped capture.
# Exit status 77 means the tools for the package check are not installed. KEEP=1 leaves the
# scratch folder for a look.
set -euo pipefail
mode=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$scratch"' EXIT
root=$scratch/root
doc=$root/usr/share/doc/thornreach-cmd

fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
  install)
    DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
    ;;
  package)
    command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "no cpack or dpkg-deb"; exit 77; }
    cpack -G DEB -B "$scratch/package" --config "$build/CPackConfig.cmake" >/dev/null
    debs=("$scratch"/package/thornreach-cmd_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no one package: ${debs[*]}"
    dpkg-deb -x "${debs[0]}" "$root"
    [ "$(dpkg-deb -f "${debs[0]}" Section)" = utils ] || fail "section is not utils"
    if command -v lintian >/dev/null; then
      # Any tag fails the check, the informational and pedantic ones included.
      report=$(lintian --pedantic -I "${debs[0]}" 2>&1 | grep -v 'running with root privileges' || true)
      [ -n "$report" ] && echo "$report"
      if grep -q '^[EWIPX]:' <<<"$report"; then fail "lintian reports tags"; fi
    else
      echo "lintian is not installed: the package was not checked by it"
    fi
    ;;
  reproducible)
    command -v cpack >/dev/null && command -v dpkg-deb >/dev/null || { echo "no cpack or dpkg-deb"; exit 77; }
    unset SOURCE_DATE_EPOCH
    export TZ=UTC  # dpkg-deb lists the time stamps in this zone
    setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
    cmake -S "$source_dir" -B "$scratch/again" -DCMAKE_BUILD_TYPE="$(setting CMAKE_BUILD_TYPE)" \
      -DCMAKE_CXX_COMPILER="$(setting CMAKE_CXX_COMPILER)" -DTR_TESTS=OFF >/dev/null
    cmake --build "$scratch/again" -j 4 >/dev/null
    for made in first again; do
      from=$build; [ $made = again ] && from=$scratch/again
      cpack -G DEB -B "$scratch/$made" --config "$from/CPackConfig.cmake" >/dev/null
      sleep 1  # a time stamp taken from the clock would differ
    done
    first=("$scratch"/first/thornreach-cmd_*.deb) again=("$scratch"/again/thornreach-cmd_*.deb)
    cmp "${first[0]}" "${again[0]}" || fail "two builds of one tree give two packages"
    dated=$(dpkg-deb -c "${first[0]}" | awk 'NR == 1 { print $4 " " $5 }')
    expected=$(sed -n '0,/^ -- /s/^ -- .*>  //p' "$source_dir/packaging/changelog")
    [ "$(date -u -d "$expected" '+%Y-%m-%d %H:%M')" = "$dated" ] || fail "dated $dated, not as the changelog: $expected"
    SOURCE_DATE_EPOCH=86400 cpack -G DEB -B "$scratch/given" --config "$build/CPackConfig.cmake" >/dev/null
    given=("$scratch"/given/thornreach-cmd_*.deb)
    [ "$(dpkg-deb -c "${given[0]}" | awk 'NR == 1 { print $4 }')" = 1970-01-02 ] || fail "SOURCE_DATE_EPOCH was not taken"
    echo "reproducible: two builds, one package, dated $dated"
    exit 0
    ;;
  *) echo "usage: $0 install|package|reproducible BUILD" >&2; exit 2 ;;
esac

for program in trcmdkt trcmdnif trcmdvs trcmdbm; do
  [ -x "$root/usr/bin/$program" ] || fail "$program is not installed"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "$program.1.gz is not installed"
  "$root/usr/bin/$program" --version | grep -q "^$program (thornreach-cmd) [0-9]" || fail "$program --version"
done
[ -f "$root/usr/share/man/man5/trcmd.cfg.5.gz" ] || fail "trcmd.cfg.5.gz is not installed"
[ -f "$doc/copyright" ] && [ -f "$doc/README.md.gz" ] || fail "copyright or README.md.gz missing from $doc"
[ ! -e "$doc/README.md" ] || fail "the README is installed uncompressed as well"
# The user's README, not the developers' (which tells how to build and test).
zcat "$doc/README.md.gz" | cmp -s - "$source_dir/packaging/README.md" || fail "the installed README is not packaging/README.md"
for licence in Expat BSD-2-clause; do
  grep -q "^License: $licence\$" "$doc/copyright" || fail "the copyright file has no $licence paragraph"
done
grep -q "^Files: third_party/xxhash/\*\$" "$doc/copyright" || fail "the copyright file does not name xxHash"
# The package's version is the changelog's latest, and NEWS.Debian, when it has an entry for it,
# names the same one.
if [ "$mode" = package ]; then
  latest=$(zcat "$doc/changelog.Debian.gz" | sed -n '1s/^thornreach-cmd (\([^)]*\)).*/\1/p')
  [ -n "$latest" ] || fail "changelog.Debian.gz does not begin with an entry"
  [ "$latest" = "$(dpkg-deb -f "${debs[0]}" Version)" ] || fail "the package is not version $latest"
  news=$(zcat "$doc/NEWS.Debian.gz" | sed -n '1s/^thornreach-cmd (\([^)]*\)).*/\1/p')
  [ -n "$news" ] || fail "NEWS.Debian.gz does not begin with an entry"
  zcat "$doc/changelog.Debian.gz" | grep -qF "thornreach-cmd ($news)" || fail "NEWS.Debian names $news, no changelog entry"
else
  for file in changelog.Debian.gz NEWS.Debian.gz; do
    [ ! -e "$doc/$file" ] || fail "a plain install holds the Debian $file"
  done
fi

version=$("$root/usr/bin/trcmdkt" --version | sed -n '1s/^trcmdkt (thornreach-cmd) //p')
for page in "$root"/usr/share/man/man1/*.1.gz "$root"/usr/share/man/man5/*.5.gz; do
  zcat "$page" | sed -n '/^\.TH /p' | grep -qF "\"thornreach-cmd $version\"" || fail "$page does not name version $version"
  if command -v man >/dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
    MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "SEE ALSO" || fail "$page has no SEE ALSO"
  fi
  if command -v mandoc >/dev/null; then
    lint=$(zcat "$page" | mandoc -Tlint -Wwarning 2>&1 || true)
    [ -z "$lint" ] || fail "$page: $lint"
  fi
done

# trcmd.cfg(5)'s table of keys names, for each program, the keys its --help lists, TAKEN among
# them.
page=$(zcat "$root/usr/share/man/man5/trcmd.cfg.5.gz")
rows=$(sed -n '/^\.TS$/,/^\.TE$/p' <<<"$page" | grep -P '^[A-Z]+\t') || fail "trcmd.cfg(5) has no table of keys"
for program in trcmdkt trcmdnif trcmdvs trcmdbm; do
  listed=$(awk -F '\t' -v p=$program '$2 == "all four" || ($2 == "all but trcmdnif" && p != "trcmdnif") || $2 == p {
             print $1 }' <<<"$rows" | sort)
  helped=$("$root/usr/bin/$program" --help | sed -n '/^Keys read from the configuration file:/,/^$/p' |
           grep -oP '^  \K[A-Z]+' | sort)
  [ "$listed" = "$helped" ] || fail "trcmd.cfg(5) says $program reads $(echo $listed), --help says $(echo $helped)"
done

# Each example of trcmd.cfg(5), in Shift-JIS with CR LF as a configuration file is, run on its
# host's shipped capture, gives what the shipped configuration gives.
examples=$(grep -c '^\.\\" example: ' <<<"$page") || fail "trcmd.cfg(5) marks no example"
[ "$examples" = 4 ] || fail "trcmd.cfg(5) marks $examples examples, not one for each host"
while read -r host program; do
  mkdir "$scratch/page-$host" "$scratch/shipped-$host"
  mark=".\\\" example: $host $program" awk '$0 == ENVIRON["mark"] { on = 1; next } on && /^\.nf$/ { next }
       on && /^\.fi$/ { exit } on' <<<"$page" |
    perl -CSD -pe 's/\\\[u([0-9A-F]{4})\]/chr(hex $1)/ge; s/\\-/-/g; s/\\e/\\/g' |
    iconv -f UTF-8 -t CP932 | sed 's/$/\r/' >"$scratch/page-$host/$program.cfg"
  cp "$doc/examples/$host/MAIL.LOG" "$scratch/page-$host/"
  cp "$doc/examples/$host/"* "$scratch/shipped-$host/"
  for made in page shipped; do
    status=0
    (cd "$scratch/$made-$host" && "$root/usr/bin/$program" "$program.cfg" >out 2>err) || status=$?
    echo "$status" >"$scratch/$made-$host/status"
  done
  for file in status out TRCMD.TXT; do
    cmp -s "$scratch/page-$host/$file" "$scratch/shipped-$host/$file" ||
      fail "trcmd.cfg(5)'s example for $host: $file differs from the shipped configuration's"
  done
  grep -q '^Command:[1-9]' "$scratch/page-$host/out" || fail "trcmd.cfg(5)'s example for $host takes no mail"
done < <(sed -n 's/^\.\\" example: \([a-z]*\) \([a-z]*\)$/\1 \2/p' <<<"$page")

# The README's line for the installed examples, as written, with /usr turned into the scratch
# root's and the installed programs first on the path; it runs in a directory of its own.
# (grep reads the whole text: one that stopped at its first match would cut zcat off, which
# pipefail counts as a failure once the README outgrows a pipe's buffer.)
line=$(zcat "$doc/README.md.gz" | grep '^    cp -r /usr/share/doc/thornreach-cmd/examples/ktbbs ' | head -n 1) ||
  fail "the installed README has no line for the installed examples"
mkdir "$scratch/home" "$scratch/reference"
installed_status=0
(cd "$scratch/home" && export PATH="$root/usr/bin:$PATH" && eval "${line//\/usr\/share/$root/usr/share}") \
  >"$scratch/installed.out" || installed_status=$?
cp "$source_dir"/examples/ktbbs/* "$scratch/reference/"
reference_status=0
(cd "$scratch/reference" && "$build/hosts/trcmdkt" trcmdkt.cfg) >"$scratch/reference.out" || reference_status=$?
[ "$installed_status" = 0 ] || fail "the installed example ended with status $installed_status"
[ "$installed_status" = "$reference_status" ] || fail "exit statuses differ: $installed_status, $reference_status"
cmp "$scratch/installed.out" "$scratch/reference.out" || fail "standard output differs"
cmp "$scratch/home/ktbbs/TRCMD.TXT" "$scratch/reference/TRCMD.TXT" || fail "command files differ"
[ ! -e "$doc/examples/ktbbs/TRCMD.TXT" ] || fail "the run wrote into the installed examples"
echo "$mode: installed, rendered and run"

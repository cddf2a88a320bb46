#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Checks the Debian artifacts that scripts/release_deb.sh put in OUT:
#   tests/release/debian.sh OUT [RECORDS]
# RECORDS is the folder of the builds' .changes and .buildinfo (default
# build/deb, where release_deb.sh leaves them).
#   versions   debian/changelog's upstream version is CMake's project VERSION
#              and the orig tarball's; the orig tarball is the release's
#              source tarball, byte for byte, when that is in OUT too
#   lintian    -EI --pedantic on the source and binary .changes: no error and
#              no warning; the tags left are printed
#   symbols    debian/libkalvor1.symbols, the symbols file libkalvor1 ships
#              and what its libKalvor.so.1 exports name the same functions,
#              in the same version node, as cmake/exports.map
#   depends    libkalvor1's Depends (printed), the same on amd64 and i386
#   bullseye   the amd64 packages installed with dpkg -i (dependencies from
#   bookworm   the mirror with apt-get -f, never removing a package) into a
#              fresh copy of a Debian 11 and of a Debian 12 root, then the
#              consumer test there (debian/tests/consumer: the ldconfig
#              cache, pkg-config and CMake hosts that round-trip frames)
#   multiarch  the i386 packages installed beside the amd64 ones in the
#              Debian 12 copy; an i386 host, cross-built here, runs there
#              from the system's lookup, and the amd64 consumer test again
#   autopkgtest  the source package's tests (debian/tests/control) with the
#              amd64 packages, run by autopkgtest's null runner inside a
#              fresh copy of the Debian 12 root
# The roots come from scripts/debroot.sh, made once and reused.  Needs root
# (debootstrap, chroot).
set -euo pipefail
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: $0 OUT [RECORDS]" >&2; exit 2; }
out=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
records=$(realpath "${2:-$root/build/deb}")
. "$root/scripts/lib.sh"
. "$root/scripts/debroot.sh"
[ "$(id -u)" = 0 ] || fail "tests/release/debian.sh needs root (debootstrap, chroot)"
bash "$root/scripts/deps.sh" debian
one() {  # PATTERN: the one file in OUT that matches
  local files
  files=$(cd "$out" && compgen -G "$1") || fail "no $1 in $out"
  [ "$(wc -l <<<"$files")" = 1 ] || fail "more than one $1 in $out"
  echo "$out/$files"
}

copies=/var/tmp/kalvor-debian-check
work=$(mktemp -d)
cleanup() {
  local dir
  for dir in "$copies"/*; do
    (debroot_remove "$dir") || true
  done
  rmdir "$copies" 2>/dev/null || true
  rm -rf "$work" "${lint:-}"
}
trap cleanup EXIT

dsc=$(one '*.dsc')
source=$(sed -n 's/^Source: //p' "$dsc")
version=$(sed -n 's/^Version: //p' "$dsc")
upstream=${version%-*}
upstream=${upstream#*:}
deb() { one "${1}_${version}_$2.deb"; }  # PACKAGE ARCH

step "versions"
dpkg-source -x "$dsc" "$work/src" >"$work/dpkg-source.log" 2>&1 || { cat "$work/dpkg-source.log"; fail "dpkg-source -x failed"; }
changelog=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -SVersion)
cmake_version=$(sed -n '/^project(Kalvor/,/)/s/.*VERSION \([0-9][0-9.]*\).*/\1/p' "$work/src/CMakeLists.txt")
orig=$(one "${source}_$upstream.orig.tar.*")
top=$(tar -tf "$orig" | cut -d / -f 1 | sort -u)
echo "debian/changelog $changelog, CMake project VERSION $cmake_version, orig tarball folder $top"
[ "$changelog" = "$version" ] || fail "the .dsc says $version, debian/changelog $changelog"
[ "$cmake_version" = "$upstream" ] || fail "debian/changelog's upstream version $upstream is not CMake's project VERSION $cmake_version"
[ "$top" = "$source-$upstream" ] || fail "the orig tarball holds $top, not $source-$upstream"
release=$out/$source-$upstream.tar.gz
if [ -f "$release" ]; then
  cmp "$release" "$orig" || fail "$(basename "$orig") is not the release tarball $(basename "$release")"
  echo "$(basename "$orig") is $(basename "$release") byte for byte"
fi

step "lintian -EI --pedantic"
# As an unprivileged user, since lintian unpacks what it checks: on copies
# in a folder that user can read.
lint=$(mktemp -d)
chmod 755 "$lint"
find "$records" -maxdepth 1 -type f \( -name '*.changes' -o -name '*.buildinfo' \) -exec cp -t "$lint" {} +
find "$out" -maxdepth 1 -type f -exec cp -t "$lint" {} +
changes=()
for arch in source amd64 i386; do
  changes+=("$lint/${source}_${version}_$arch.changes")
  [ -f "${changes[-1]}" ] || fail "no ${source}_${version}_$arch.changes in $records"
done
if ! (cd "$lint" && runuser -u nobody -- lintian -EI --pedantic --fail-on error,warning "${changes[@]}") >"$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt"
  fail "lintian reports errors or warnings (or did not run)"
fi
sort -u "$work/lintian.txt"

step "symbols"
map=$work/src/cmake/exports.map
node=$(awk '/\{/ { print $1; exit }' "$map")
# The names between "global:" and "local:" of the node, one a line.
awk -v node="$node" '$1 == node { inside = 1; next } inside && /local:/ { exit }
  inside && /;/ { gsub(/[ \t;]/, ""); print }' "$map" | sort >"$work/map.txt"
# A symbols file names each symbol NAME@NODE, and the node itself as NODE@NODE.
symbols_names() { awk '/^ / { print $1 }' "$1" | sort; }
expected=$( (sed "s/\$/@$node/" "$work/map.txt"; echo "$node@$node") | sort)
[ -s "$work/map.txt" ] || fail "no symbols found in node $node of cmake/exports.map"
echo "cmake/exports.map, node $node: $(xargs <"$work/map.txt")"
dpkg-deb --ctrl-tarfile "$(deb libkalvor1 amd64)" | tar -xO ./symbols >"$work/shipped.symbols"
for file in "$work/src/debian/libkalvor1.symbols" "$work/shipped.symbols"; do
  awk '!/^#/ { print; exit }' "$file" | grep -q '^libKalvor\.so\.1 libkalvor1 ' || fail "$file is not for libKalvor.so.1 in libkalvor1"
  [ "$(symbols_names "$file")" = "$expected" ] || { diff <(echo "$expected") <(symbols_names "$file") || true
    fail "$file differs from cmake/exports.map (left: the map)"; }
done
dpkg-deb -x "$(deb libkalvor1 amd64)" "$work/lib"
library=$(find "$work/lib" -name 'libKalvor.so.1.*' -type f)
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libKalvor.so.1 ] || fail "the library's SONAME is '$soname'"
# nm names a symbol NAME@@NODE, and the node's own symbol NODE alone.
exported=$(nm -D --defined-only "$library" | awk '{ n = $NF; if (n !~ /@/) n = n "@@" n; sub(/@@/, "@", n); print n }' | sort)
[ "$exported" = "$expected" ] || { diff <(echo "$expected") <(echo "$exported") || true
  fail "the library in libkalvor1 exports other symbols than cmake/exports.map (left: the map)"; }
echo "debian/libkalvor1.symbols, the shipped symbols file and the library's exports agree with it"

step "depends"
depends=$(dpkg-deb -f "$(deb libkalvor1 amd64)" Depends)
echo "libkalvor1 Depends: $depends"
[ "$(dpkg-deb -f "$(deb libkalvor1 i386)" Depends)" = "$depends" ] \
  || fail "libkalvor1:i386 Depends: $(dpkg-deb -f "$(deb libkalvor1 i386)" Depends)"

# A fresh copy of a cached root (made with what the checks use), /proc mounted.
new_copy() {  # SUITE COPY
  local cached start=$SECONDS
  cached=$(debroot_make "deb-$1-amd64" "$1" amd64 build-essential,cmake,pkg-config,autopkgtest usr/bin/autopkgtest)
  debroot_copy "deb-$1-amd64" "$copies/$2"
  mkdir -p "$copies/$2/tmp/debs"
  echo "root $cached copied to $copies/$2 in $((SECONDS - start)) s"
}
in_root() {  # COPY COMMAND...
  local dir=$copies/$1
  shift
  debroot_run "$dir" "$@"
}
# dpkg -i of the packages, then apt-get -f for what they depend on; either
# may not remove a package, and each package must end up installed.
install_debs() {  # COPY WHAT PACKAGE:ARCH...
  local copy=$1 what=$2 package arch log=$work/install-$1.log
  shift 2
  for package in "$@"; do
    arch=${package#*:}
    cp "$(deb "${package%:*}" "$arch")" "$copies/$copy/tmp/debs/"
  done
  if ! in_root "$copy" sh -c 'dpkg -i /tmp/debs/*.deb' >"$log" 2>&1; then
    if ! { in_root "$copy" apt-get update -qq && in_root "$copy" apt-get install -f -y -qq --no-remove; } >>"$log" 2>&1; then
      grep -E 'depends on|Version of|Depends:|^E:' "$log" >&2 || cat "$log" >&2
      fail "the packages do not install on $what (above: what dpkg and apt-get said)"
    fi
  fi
  for package in "$@"; do
    [ "$(in_root "$copy" dpkg-query -W -f='${db:Status-Abbrev}' "$package")" = "ii " ] \
      || { cat "$log" >&2; fail "$package is not installed on $what"; }
  done
  echo "installed on $what: $*"
}
consumer() {  # COPY
  rm -rf "$copies/$1/tmp/tests" "$copies/$1/tmp/consumer"
  cp -r "$work/src/debian/tests" "$copies/$1/tmp/tests"
  mkdir "$copies/$1/tmp/consumer"
  in_root "$1" env AUTOPKGTEST_TMP=/tmp/consumer /tmp/tests/consumer || fail "the consumer test failed in $1"
}

for suite in bullseye bookworm; do
  case $suite in bullseye) what="Debian 11 (bullseye)" ;; bookworm) what="Debian 12 (bookworm)" ;; esac
  step "$what: install and consumer test"
  new_copy "$suite" "$suite"
  install_debs "$suite" "$what" libkalvor1:amd64 libkalvor-dev:amd64
  consumer "$suite"
done

step "Multi-Arch: i386 beside amd64 on Debian 12"
in_root bookworm dpkg --add-architecture i386
rm -f "$copies/bookworm/tmp/debs/"*
install_debs bookworm "Debian 12 with i386 added" libkalvor1:i386 libkalvor-dev:i386 libkalvor1:amd64 libkalvor-dev:amd64
mkdir "$work/i386"
dpkg-deb -x "$(deb libkalvor1 i386)" "$work/i386"
dpkg-deb -x "$(deb libkalvor-dev i386)" "$work/i386"
i686-linux-gnu-gcc -std=c99 -Wall -Wextra -I"$work/i386/usr/include" "$work/src/debian/tests/roundtrip.c" \
  -L"$work/i386/usr/lib/i386-linux-gnu" -lKalvor -o "$copies/bookworm/tmp/roundtrip-i386"
found=$(in_root bookworm ldd /tmp/roundtrip-i386 | awk '$1 == "libKalvor.so.1" { print $3 }')
[ "$(in_root bookworm realpath "$found")" = /usr/lib/i386-linux-gnu/libKalvor.so.1.0.0 ] \
  || fail "the i386 host loads libKalvor.so.1 from '$found'"
in_root bookworm ldconfig -p | grep -q 'libKalvor\.so\.1 (libc6) => .*/i386-linux-gnu/libKalvor\.so\.1$' \
  || fail "the i386 libKalvor.so.1 is not in the ldconfig cache"
echo "== i386 host, cross-built here"
in_root bookworm /tmp/roundtrip-i386 /tmp/i386.wav || fail "the i386 host failed"
consumer bookworm

step "autopkgtest (null runner inside a fresh Debian 12 root)"
new_copy bookworm autopkgtest
cp "$dsc" "$orig" "$(one "${source}_$version.debian.tar.*")" "$(deb libkalvor1 amd64)" "$(deb libkalvor-dev amd64)" \
  "$copies/autopkgtest/tmp/debs/"
status=0
in_root autopkgtest sh -c "autopkgtest --output-dir /tmp/autopkgtest-out /tmp/debs/*.deb /tmp/debs/$(basename "$dsc") -- null" \
  >"$work/autopkgtest.log" 2>&1 || status=$?
grep -E '^[a-z-]+ +(PASS|FAIL|SKIP|FLAKY)' "$work/autopkgtest.log" || true
[ "$status" = 0 ] || { tail -n 40 "$work/autopkgtest.log"; fail "autopkgtest exited $status"; }

printf '\ndebian: all checks passed\n'

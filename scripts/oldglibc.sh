#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phase "oldglibc": the x86-64 and the i686 library loaded by an
# older Linux's own loader and C library, not by this machine's.
#   scripts/oldglibc.sh
# Both libraries are built (Release, the library alone) in build/oldglibc
# and each is copied into a Debian 11 root of its architecture (glibc 2.31),
# where, through chroot, the root's Python writes and reads back a mono and
# a stereo file with ctypes (tests/oldglibc/roundtrip.py) and ldd -r runs.
# Reading the symbol versions (scripts/runtime.sh) says which glibc the
# library asks for; this shows that an older one serves it: the library
# loads, each of the six functions binds and works, the files it writes are
# what Python's wave module of that root reads, and ldd -r finds every
# symbol with its version (Python itself links libpthread and libm, which
# would hide a symbol the library takes from them without naming them).
# The roots (scripts/debroot.sh: about a minute and 250 MB each, once) are
# /var/tmp/kalvor-bullseye-amd64 and -i386.  Needs root.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. scripts/debroot.sh
[ $# -eq 0 ] || { echo "usage: scripts/oldglibc.sh" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || fail "scripts/oldglibc.sh must run as root: it makes Debian roots with debootstrap and enters them with chroot"
bash scripts/deps.sh build m32 oldglibc
out=build/oldglibc
mkdir -p "$out"
export DEBROOT_LOGS=$PWD/$out

declare -A target=([amd64]=x86_64 [i386]=i686)
make_root() {  # ARCH
  debroot_make "bullseye-$1" bullseye "$1" python3-minimal,libpython3.9-stdlib \
    usr/bin/python3 usr/bin/ldd usr/lib/python3.9/ctypes/__init__.py usr/lib/python3.9/wave.py
}
# The roots are made (or found) side by side, while the libraries build;
# they are waited for before a failed build stops the script.
pids=()
for arch in amd64 i386; do make_root "$arch" >/dev/null & pids+=($!); done
built=0
for arch in amd64 i386; do
  args=()
  [ "$arch" = amd64 ] || args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i686-linux-gnu.cmake")
  build=$out/${target[$arch]}
  (quiet "$build.log" cmake -S . -B "$build" "${args[@]}" -DCMAKE_BUILD_TYPE=Release \
    -DKALVOR_WERROR="${KALVOR_WERROR:-OFF}" -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF &&
    quiet "$build-build.log" cmake --build "$build") || { built=1; break; }
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a Debian 11 root could not be made"; done
[ $built -eq 0 ] || fail "the ${target[$arch]} library did not build"

status=0
for arch in amd64 i386; do
  dir=$(make_root "$arch")
  step "${target[$arch]} library in the Debian 11 $arch root $dir: $(debroot_run "$dir" ldd --version | head -n 1)"
  rm -rf "$dir/kalvor" && mkdir -p "$dir/kalvor/work"
  cp -L "$out/${target[$arch]}/libKalvor.so" "$dir/kalvor/libKalvor.so.1"
  cp examples/python/kalvor.py tests/oldglibc/roundtrip.py "$dir/kalvor/"
  if debroot_run "$dir" KALVOR_LIBRARY=/kalvor/libKalvor.so.1 python3 /kalvor/roundtrip.py /kalvor/work 2>&1 |
      sed 's/^/  python3: /'; then
    echo "round trip through the six functions: ok"
  else
    echo "FAIL: the round trip through ctypes failed in the $arch root"; status=1
  fi
  report=$(debroot_run "$dir" ldd -r /kalvor/libKalvor.so.1 2>&1) || report+=$'\nnot found: ldd -r failed'
  sed 's/^/  ldd -r: /' <<<"$report"
  if ! grep -qE 'undefined symbol|not found' <<<"$report"; then
    echo "ldd -r: every library, version and symbol found"
  else
    echo "FAIL: ldd -r finds a missing library, version or symbol in the $arch root"; status=1
  fi
done
[ $status -eq 0 ] || fail "a library does not load or work on Debian 11's glibc"
echo "both libraries load and work on Debian 11's glibc"

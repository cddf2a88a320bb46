#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phase "musl": the library built against musl, as on Alpine, for
# x86-64 and 32-bit x86 (cmake/x86_64-linux-musl.cmake,
# cmake/i686-linux-musl.cmake), its programs run here under musl's loader:
#   scripts/musl.sh
# For each architecture, the library alone as Release
# (build/musl-ARCH-release) and the library with its C tests and example
# hosts as RelWithDebInfo (build/musl-ARCH).  Each library must need
# libc.so alone (no libgcc_s, no C++ library), import no symbol of a C++
# runtime or an unwinder, export the six functions in KALVOR_1.0 alone, and
# load under musl's loader with every symbol bound; the RelWithDebInfo one
# must match its architecture's ABI baseline (abi/x86_64.abi, abi/i686.abi).
# Then its tests (ctest: the C header host, the cancellation test, the
# oracles through the C oracle host, the example hosts; Debian has no C++
# library for musl, so no GoogleTest unit tests), and the files each build
# writes and what it serves from them against the x86-64 glibc build's
# (scripts/identity.sh, with build/x86_64's identity host, built here if
# need be).
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
werror=${KALVOR_WERROR:-OFF}
jobs=${KALVOR_JOBS:-$(nproc)}
[ $# -eq 0 ] || { echo "usage: scripts/musl.sh" >&2; exit 2; }

bash scripts/deps.sh build test peers abi musl

fail() { echo "FAIL: $*" >&2; exit 1; }

configure_and_build() {  # DIR [CMAKE ARGS...]
  local dir=$1; shift
  cmake -S . -B "$dir" -DKALVOR_WERROR="$werror" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
}

# What a musl library must and must not be.
check_library() {  # LIBRARY ELF-CLASS LOADER
  local lib=$1 class=$2 loader=$3
  local header
  header=$(readelf -h "$lib")
  grep -q "Class:.*$class" <<<"$header" || fail "$lib is not $class"
  local needed
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
  [ "$needed" = libc.so ] || fail "$lib needs '$needed', not libc.so alone"
  # crtbeginS.o's weak __cxa_finalize, which musl does not define, is
  # the one __cxa_ name allowed: the C library runs it if it has one.
  local cxx
  cxx=$(readelf -W --dyn-syms "$lib" | awk '$7 == "UND" && $8 != "" { print $5, $8 }' |
    awk '$2 ~ /^(_Z|__cxa_|__gxx_|_Unwind_|__gcc_personality)/ && !($1 == "WEAK" && $2 == "__cxa_finalize") { print $2 }' | xargs)
  [ -z "$cxx" ] || fail "$lib imports from a C++ runtime or an unwinder: $cxx"
  local versions
  versions=$(readelf -W -V "$lib")
  if grep -qE 'Name: (GLIBC|GLIBCXX|CXXABI|GCC)_' <<<"$versions"; then
    fail "$lib asks for symbol versions of glibc, libstdc++ or libgcc_s"
  fi
  local exported expected
  exported=$(nm -D --defined-only "$lib" | awk '{ print $NF }' | grep -vx KALVOR_1.0 | sort | xargs)
  expected=$(printf '%s@@KALVOR_1.0\n' Kalvor__constructor Kalvor__destructor Kalvor__read_mono \
    Kalvor__read_stereo Kalvor__write_mono Kalvor__write_stereo | sort | xargs)
  [ "$exported" = "$expected" ] || fail "$lib exports $exported"
  # The loader binds every symbol it imports, or names the one it cannot.
  local listed
  listed=$("$loader" --list "$lib" 2>&1) || fail "musl's loader cannot load $lib: $listed"
  if grep -q Error <<<"$listed"; then fail "musl's loader: $listed"; fi
  local imports
  imports=$(readelf -W --dyn-syms "$lib" | awk '$7 == "UND" && $8 != ""' | wc -l)
  echo "$lib: $(sed -n 's/^ *Machine: *//p' <<<"$header"), needs $needed, $imports imports, none of a C++ runtime or unwinder"
}

for arch in x86_64 i686; do
  case "$arch" in
    x86_64) class=ELF64 loader=/lib/ld-musl-x86_64.so.1 ;;
    i686) class=ELF32 loader=/lib/ld-musl-i386.so.1 ;;
  esac
  toolchain=-DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch-linux-musl.cmake"
  echo "== $arch musl: the library alone (Release), and with its C tests (RelWithDebInfo)"
  configure_and_build "build/musl-$arch-release" -DCMAKE_BUILD_TYPE=Release "$toolchain" \
    -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF
  configure_and_build "build/musl-$arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$toolchain"
  grep -qx 'KALVOR_HAVE_GLIBC:INTERNAL=' "build/musl-$arch/CMakeCache.txt" ||
    fail "the configure of build/musl-$arch took its C library for glibc"
  check_library "build/musl-$arch-release/libKalvor.so" "$class" "$loader"
  check_library "build/musl-$arch/libKalvor.so" "$class" "$loader"
  bash scripts/abi.sh check "$arch" "build/musl-$arch/libKalvor.so"
  # The hosts are musl programs: the identity below compares musl with glibc.
  interpreter=$(readelf -l "build/musl-$arch/tests/kalvor_identity_host" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
  [ "$interpreter" = "$loader" ] || fail "the identity host's loader is '$interpreter', not $loader"
  tests=$(cd "build/musl-$arch" && ctest -N)
  grep -q ' Cancel\.CHandlesLeaveNothingBehind$' <<<"$tests" || fail "build/musl-$arch has no cancellation test"
  (cd "build/musl-$arch" && ctest -j "$jobs" --output-on-failure --timeout 900)
done

echo "== the files each musl build writes and serves, against the x86-64 glibc build's"
cmake -S . -B build/x86_64 -DKALVOR_WERROR="$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/x86_64 -j "$jobs" --target kalvor_identity_host >/dev/null
for arch in x86_64 i686; do
  echo "$arch musl:"
  bash scripts/identity.sh "build/musl-$arch/identity" build/x86_64/tests/kalvor_identity_host \
    "build/musl-$arch/tests/kalvor_identity_host"
done
echo "musl: both libraries need libc.so alone, their C tests pass, and they write and serve what glibc's does"

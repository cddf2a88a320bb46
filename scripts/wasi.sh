#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The WebAssembly build (wasm32-wasi), cross-compiled with clang 14 against
# Debian's wasi-libc (cmake/wasm32-wasi.cmake) and run under Node's WASI
# (scripts/wasi_run.mjs):
#   scripts/wasi.sh                   the test phase "wasi": builds the static
#                                     libKalvor.a and the C hosts in
#                                     build/wasi and checks that the archive
#                                     holds the library's four objects, all
#                                     WebAssembly, defines the six functions
#                                     and needs nothing but the C library;
#                                     runs ctest under Node (the demo, the C
#                                     header test, writes refused once or
#                                     cut short, and the oracles: Python's
#                                     wave, sox, libsndfile and ffmpeg read
#                                     the files the identity host writes and
#                                     write files for it to read); compares
#                                     the files it writes with the x86-64
#                                     Linux build's; installs it into
#                                     build/wasi-install and builds and runs
#                                     a C host through the CMake package and
#                                     one through pkg-config
#   scripts/wasi.sh --bench [ARG...]  the per-frame benchmark (bench/wasi),
#                                     libKalvor against the call floor, both
#                                     compiled to WebAssembly and run under
#                                     Node; the ARGs go to it
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it);
# KALVOR_JOBS is the number of parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KALVOR_JOBS:-$(nproc)}
werror=${KALVOR_WERROR:-OFF}
toolchain=$root/cmake/wasm32-wasi.cmake
build=build/wasi
prefix=build/wasi-install
six=(Kalvor__constructor Kalvor__destructor Kalvor__read_mono Kalvor__read_stereo Kalvor__write_mono Kalvor__write_stereo)

bash scripts/deps.sh build peers wasi

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# Runs a command quietly into LOG; on failure shows the end of the log.
quiet() {  # LOG COMMAND...
  local log=$1; shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log"; fail "$* (log: $log)"; }
}
same() {  # WHAT EXPECTED GOT
  [ "$2" = "$3" ] || { diff <(echo "$2") <(echo "$3") || true; fail "$1"; }
}
# Runs a WASI module under Node, which reaches the working and temporary
# directories.
run_wasi() { node --no-warnings "$root/scripts/wasi_run.mjs" "$@"; }
started=$SECONDS

if [ "${1:-}" = --bench ]; then
  shift
  step "the per-frame benchmark under Node: libKalvor and the call floor, both WebAssembly"
  mkdir -p build
  quiet build/wasi-bench.configure.log cmake -S bench/wasi -B build/wasi-bench -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="$werror"
  quiet build/wasi-bench.build.log cmake --build build/wasi-bench -j "$jobs"
  run_wasi build/wasi-bench/kalvor_frames.wasm "$@"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: scripts/wasi.sh [--bench [ARG...]]" >&2; exit 2; }

step "configure and build $build"
mkdir -p build
quiet "$build.configure.log" cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVOR_WERROR="$werror"
quiet "$build.build.log" cmake --build "$build" -j "$jobs"
archive=$build/libKalvor.a
[ -f "$archive" ] || fail "no $archive"

step "libKalvor.a: its objects, the six functions, and nothing but the C library"
members=$(llvm-ar-14 t "$archive" | sort)
same "libKalvor.a holds other objects" "$(printf '%s\n' Kalvor.cpp.o cancel_wasi.c.o os_wasi.c.o stream.cpp.o)" "$members"
formats=$(llvm-readobj-14 --file-header "$archive" | sed -n 's/^Format: //p' | sort -u)
same "libKalvor.a holds objects that are not WebAssembly" "WASM" "$formats"
echo "members: $(xargs <<<"$members") (WebAssembly)"
# Defined and undefined symbols of the whole archive, without the
# "member:" lines.
defined=$(llvm-nm-14 --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u)
for f in "${six[@]}"; do grep -qx "$f" <<<"$defined" || fail "libKalvor.a does not define $f"; done
needed=$(llvm-nm-14 -u "$archive" | awk 'NF == 2 { print $2 }' | sort -u | comm -23 - <(echo "$defined"))
libc=$(llvm-nm-14 --defined-only /usr/lib/wasm32-wasi/libc.a 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u)
# __stack_pointer is the linker's own global, not the C library's.
needed=$(grep -vx __stack_pointer <<<"$needed")
others=$(comm -23 <(echo "$needed") <(echo "$libc") | xargs)
[ -z "$others" ] || fail "libKalvor.a needs symbols the C library does not define: $others"
echo "defines the six functions; needs from wasi-libc alone: $(xargs <<<"$needed")"

step "ctest under Node"
ctest_list=$(cd "$build" && ctest -N) || { echo "$ctest_list"; fail "ctest cannot list the tests of $build"; }
for t in Python.Oracles.wave Python.Oracles.sox Python.Oracles.libsndfile Python.Oracles.ffmpeg \
    Example.Demo CHeader.CompilesAsC99AndRoundTrips WASI.RefusedWritesEndTheHandleShortOnesAreCompleted; do
  grep -qE "Test +#[0-9]+: $t\$" <<<"$ctest_list" || fail "ctest has no test $t in $build"
done
(cd "$build" && ctest -j "$jobs" --output-on-failure --timeout 600) || fail "ctest in $build"

step "byte identity with the x86-64 Linux build"
quiet build/x86_64.configure.log cmake -S . -B build/x86_64 -DKALVOR_WERROR="$werror" -DCMAKE_BUILD_TYPE=RelWithDebInfo
quiet build/x86_64.identity.log cmake --build build/x86_64 -j "$jobs" --target kalvor_identity_host
bash scripts/identity.sh "$build/identity" build/x86_64/tests/kalvor_identity_host \
  "$build/tests/kalvor_identity_host.wasm" node --no-warnings scripts/wasi_run.mjs

step "install into $prefix"
rm -rf "$prefix"
quiet "$build.install.log" cmake --install "$build" --prefix "$prefix"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
expected=$(printf '%s\n' include/Kalvor.h lib/libKalvor.a lib/pkgconfig/kalvor.pc \
  lib/cmake/Kalvor/KalvorConfig.cmake lib/cmake/Kalvor/KalvorConfigVersion.cmake \
  lib/cmake/Kalvor/KalvorTargets.cmake lib/cmake/Kalvor/KalvorTargets-relwithdebinfo.cmake \
  share/doc/kalvor/CHANGELOG.md share/doc/kalvor/LICENSE share/doc/kalvor/README.md | sort)
same "the install holds other files" "$expected" "$installed"
cmp "$prefix/lib/libKalvor.a" "$archive" || fail "the installed libKalvor.a is not the one built"
xargs <<<"$installed"

step "a C host through find_package(Kalvor CONFIG), run under Node"
consumer=build/wasi-consumer
rm -rf "$consumer" "$consumer-pc"
quiet "$consumer.log" cmake -S tests/packaging/consumer -B "$consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DKalvor_DIR="$root/$prefix/lib/cmake/Kalvor"
quiet "$consumer.build.log" cmake --build "$consumer" -v
grep -qF "$root/$prefix/lib/libKalvor.a" "$consumer.build.log" ||
  fail "the CMake package did not give the consumer the installed libKalvor.a"
run_wasi "$consumer/consumer.wasm" "$consumer/consumer.wav"

step "a C host through pkg-config --cflags --libs kalvor, linked as C, run under Node"
pc() { PKG_CONFIG_LIBDIR=$root/$prefix/lib/pkgconfig PKG_CONFIG_PATH='' pkg-config "$@" kalvor; }
echo "pkg-config --cflags --libs kalvor: $(pc --cflags --libs)"
mkdir -p "$consumer-pc"
werror_flag=()
[[ ${werror^^} =~ ^(ON|1|TRUE|YES)$ ]] && werror_flag=(-Werror)
# shellcheck disable=SC2046  # the flags are words
quiet "$consumer-pc.log" clang-14 --target=wasm32-wasi --sysroot="$build/wasm32-wasi-sysroot" -fuse-ld="$(command -v wasm-ld-14)" \
  -std=c99 -Wall -Wextra -Wpedantic "${werror_flag[@]}" $(pc --cflags) tests/packaging/consumer/main.c \
  -o "$consumer-pc/consumer.wasm" $(pc --libs)
run_wasi "$consumer-pc/consumer.wasm" "$consumer-pc/consumer.wav"

echo "wasi: libKalvor.a built, inspected, tested under Node and installed in $((SECONDS - started)) s"

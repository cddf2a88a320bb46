#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Builds the library and the benchmark (bench/bench.c, one C program for
# every build) for each build asked for, and runs each build's benchmark in
# turn:
#   scripts/bench.sh [--build BUILD]... [--build-type TYPE]...
#                    [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]
# BUILD is one of:
#   x86_64, i686  glibc, with the host's libsndfile (i686: Debian's i386 one)
#   libcxx        x86-64 against libc++ (cmake/x86_64-linux-libcxx.cmake),
#                 with the host's libsndfile, a C library
#   musl          x86-64 against musl (cmake/x86_64-linux-musl.cmake), no
#                 libsndfile: the call floor is musl's stdio
#   win32, win64  the Windows DLLs (cmake/i686-w64-mingw32.cmake,
#                 cmake/x86_64-w64-mingw32.cmake), run by Wine
#                 (cmake/windows/wine.sh) in the prefix the Windows tests run
#                 in, build/wine, made on first use under its lock; no
#                 libsndfile: the call floor is msvcrt's stdio
#   wasi          WebAssembly (cmake/wasm32-wasi.cmake), run by Node's WASI
#                 (cmake/wasi/run.mjs); no libsndfile and no memory figure
# x86_64 and i686, in Release, unless told otherwise; TYPE is Release,
# RelWithDebInfo, MinSizeRel or "all" (the three); both options can be
# repeated.  The other options go to every build's benchmark, which refuses
# what it does not know or would not use (--files where there is no
# libsndfile).  Prints each build's table, then one summary table with a
# column per build, n/a where a build does not measure a figure.
# A full run writes and reads 10^7-frame files and 5000 files of 441 frames
# in /tmp for five rounds and then a 10^8-frame file (400 MB) for the memory
# figure; it takes a few minutes per build, most of them in libsndfile's
# per-frame calls.  --quick takes a few seconds per build.  Each build is the
# configure preset bench-BUILD (cmake/builds.toml) of the type, in
# build/bench-BUILD-TYPE.
# KALVOR_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

builds=()
types=()
bench_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build|--build-type) [ $# -ge 2 ] || fail "$1 needs a value" ;;
  esac
  case "$1" in
    --build) builds+=("$2"); shift 2 ;;
    --build-type)
      if [ "$2" = all ]; then types+=(Release RelWithDebInfo MinSizeRel); else types+=("$2"); fi
      shift 2 ;;
    *) bench_args+=("$1"); shift ;;
  esac
done
[ ${#builds[@]} -gt 0 ] || builds=(x86_64 i686)
[ ${#types[@]} -gt 0 ] || types=(Release)
groups=(build)
for b in "${builds[@]}"; do
  case "$b" in
    x86_64) groups+=(bench) ;;
    i686)   groups+=(bench m32 bench32) ;;
    libcxx) groups+=(bench libcxx) ;;
    musl)   groups+=(musl) ;;
    win32|win64) groups+=(windows) ;;
    wasi)   groups+=(wasi) ;;
    *) fail "unknown build '$b' (x86_64, i686, libcxx, musl, win32, win64 or wasi)" ;;
  esac
done
for t in "${types[@]}"; do
  case "$t" in Release|RelWithDebInfo|MinSizeRel) ;;
    *) fail "unknown build type '$t' (Release, RelWithDebInfo, MinSizeRel or all)" ;;
  esac
done
bash scripts/deps.sh "${groups[@]}"

# Runs a build's benchmark with the options given; its table on stdout.
run() {  # DIR BUILD
  case "$2" in
    # Wine's C runtime writes the program's lines in text mode (CR LF).
    win*) cmake/windows/wine.sh "$1/bin/kalvor_bench.exe" ${bench_args[@]+"${bench_args[@]}"} | tr -d '\r' ;;
    wasi) node --no-warnings cmake/wasi/run.mjs "$1/bench/kalvor_bench.wasm" ${bench_args[@]+"${bench_args[@]}"} ;;
    *) "$1/bench/kalvor_bench" ${bench_args[@]+"${bench_args[@]}"} ;;
  esac
}

# Everything is built before anything is timed; the builds of one type run
# one after the other and sit side by side in the summary.
mkdir -p build
dirs=()
for t in "${types[@]}"; do
  for b in "${builds[@]}"; do
    dir=build/bench-$b-$t
    quiet "$dir.configure.log" cmake --preset "bench-$b" -B "$dir" -DCMAKE_BUILD_TYPE="$t"
    quiet "$dir.build.log" cmake --build "$dir"
    dirs+=("$dir")
  done
done

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
case " ${builds[*]} " in *" win"*) echo "Windows builds run by $(wine --version)" ;; esac
case " ${builds[*]} " in *" wasi "*) echo "WebAssembly run by Node $(node --version)" ;; esac
for dir in "${dirs[@]}"; do
  build=${dir#build/bench-}
  type=${build#*-}
  flags=$(sed -n "s/^CMAKE_C_FLAGS:STRING=//p" "$dir/CMakeCache.txt")
  flags="$flags $(sed -n "s/^CMAKE_C_FLAGS_$(echo "$type" | tr a-z A-Z):STRING=//p" "$dir/CMakeCache.txt")"
  printf '\n==== %s build, %s (%s; call floor -O2) ====\n' "${build%%-*}" "$type" "$(echo $flags)"
  run "$dir" "${build%%-*}" >"$dir/bench.txt" || { cat "$dir/bench.txt"; fail "${build%%-*}: the benchmark failed"; }
  cat "$dir/bench.txt"
  # The rows every build's table has; the summary reads them by label.
  for label in 'libKalvor (s' 'call floor (C stdio)' 'inlined loop' 'libKalvor / call floor'; do
    grep -q "^$label" "$dir/bench.txt" || fail "$dir/bench.txt: no row '$label'"
  done
done

# The summary: a column per build, a row per figure of its tables; n/a
# where a build's table has no such row (libsndfile's, the small files', the
# memory figure on WASI).
row() {  # LABEL ROW-LABEL N: the Nth figure (a decimal) of the row whose label starts with ROW-LABEL
  local line="| $1 |" cell
  for dir in "${dirs[@]}"; do
    cell=$(awk -v label="$2" -v n="$3" 'index($0, label) == 1 {
      for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9]+[.][0-9]+$/ && --n == 0) { print $i; exit } }' "$dir/bench.txt")
    line+=" ${cell:-n/a} |"
  done
  echo "$line"
}
echo
header="| |"; rule="|---|"
for dir in "${dirs[@]}"; do b=${dir#build/bench-}; header+=" ${b/-/, } |"; rule+="---:|"; done
echo "$header"; echo "$rule"
columns=("write stereo" "read stereo" "write mono" "read mono")
for c in 1 2 3 4; do
  row "libKalvor ns per frame, ${columns[c-1]}" "libKalvor (s" "$c"
done
for c in 1 2 3 4; do
  row "call floor ns per frame, ${columns[c-1]}" "call floor (C stdio)" "$c"
done
for c in 1 2 3 4; do
  row "libKalvor / call floor, ${columns[c-1]} (target <= 1.10)" "libKalvor / call floor" "$c"
done
for c in 1 2 3 4; do
  row "libsndfile per frame / libKalvor, ${columns[c-1]} (target >= 50)" "libsndfile per frame / Kalvor" "$c"
done
small=("write" "read" "written then read")
for c in 1 2 3; do
  row "libKalvor us per small file, ${small[c-1]}" "libKalvor per-frame calls" "$c"
done
for c in 1 2 3; do
  row "libsndfile bulk us per small file, ${small[c-1]}" "libsndfile bulk calls" "$c"
done
for c in 1 2 3; do
  row "libsndfile bulk / libKalvor, small files, ${small[c-1]}" "libsndfile bulk / libKalvor" "$c"
done
line="| peak memory growth, write / read (KiB) |"
for dir in "${dirs[@]}"; do
  cell=$(awk '$1 == "growth:" { printf "%s / %s", $3, $6 }' "$dir/bench.txt")
  line+=" ${cell:-n/a} |"
done
echo "$line"

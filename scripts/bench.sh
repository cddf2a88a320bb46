#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Builds the library and the benchmark for x86-64 and for 32-bit x86 (i686),
# each with its own call floor and libsndfile, and runs each build's
# benchmark in turn:
#   scripts/bench.sh [--build x86_64|i686|libcxx|musl|win32|win64]... [--build-type TYPE]...
#                    [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]
# The build libcxx is x86-64 against libc++ (cmake/x86_64-linux-libcxx.cmake)
# with the host's libsndfile, a C library.  musl is x86-64 against musl
# (cmake/x86_64-linux-musl.cmake), which has no C++ library here: its
# benchmark is the C one (bench/floor_bench.c), libKalvor against the call
# floor (musl's stdio) alone, without libsndfile.  win32 and win64 are the Windows
# DLLs (cmake/i686-w64-mingw32.cmake, cmake/x86_64-w64-mingw32.cmake), their
# benchmark run by Wine (cmake/windows/wine.sh) in the prefix the Windows
# tests run in, build/wine, made on first use under its lock; they have no
# libsndfile, so they measure libKalvor against the call floor (msvcrt's
# stdio) alone, and their figures of libsndfile and of small files are n/a
# in the summary.  x86_64 and i686, in Release,
# unless told otherwise; TYPE is Release, RelWithDebInfo, MinSizeRel or
# "all" (the three); both options can be repeated.  The other options go
# to the benchmark.  Prints each build's table, then one summary table with
# a column per build.
# A full run writes and reads 10^7-frame files and 5000 files of 441 frames
# in /tmp for five rounds and then a 10^8-frame file (400 MB) for the memory
# figure; it takes a few minutes per build, most of them in libsndfile's
# per-frame calls.  Each build is the configure preset bench-BUILD
# (cmake/presets/bench.json) of the type, in build/bench-BUILD-TYPE.
# KALVOR_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

builds=()
types=()
bench_args=()
while [ $# -gt 0 ]; do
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
linux=false windows=false
for b in "${builds[@]}"; do
  case "$b" in
    x86_64|i686|libcxx) linux=true ;;
    musl) ;;
    win32|win64) windows=true ;;
    *) fail "unknown build '$b' (x86_64, i686, libcxx, musl, win32 or win64)" ;;
  esac
done
for t in "${types[@]}"; do
  case "$t" in Release|RelWithDebInfo|MinSizeRel) ;;
    *) fail "unknown build type '$t' (Release, RelWithDebInfo, MinSizeRel or all)" ;;
  esac
done

groups=(build)
$linux && groups+=(bench)
case " ${builds[*]} " in *" i686 "*) groups+=(m32 bench32) ;; esac
case " ${builds[*]} " in *" libcxx "*) groups+=(libcxx) ;; esac
case " ${builds[*]} " in *" musl "*) groups+=(musl) ;; esac
$windows && groups+=(windows)
bash scripts/deps.sh "${groups[@]}"

# Everything is built before anything is timed; the builds of one type run
# one after the other and sit side by side in the summary.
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
if $windows; then echo "Windows builds run by $(wine --version)"; fi
for dir in "${dirs[@]}"; do
  build=${dir#build/bench-}
  type=${build#*-}
  flags=$(sed -n "s/^CMAKE_CXX_FLAGS:STRING=//p" "$dir/CMakeCache.txt")
  flags="$flags $(sed -n "s/^CMAKE_CXX_FLAGS_$(echo "$type" | tr a-z A-Z):STRING=//p" "$dir/CMakeCache.txt")"
  printf '\n==== %s build, %s (%s; call floor -O2) ====\n' "${build%%-*}" "$type" "$(echo $flags)"
  case "${build%%-*}" in
    # Wine's C runtime writes the program's lines in text mode (CR LF).
    win*) cmake/windows/wine.sh "$dir/bin/kalvor_bench.exe" "${bench_args[@]}" | tr -d '\r' | tee "$dir/bench.txt" ;;
    *) "$dir/bench/kalvor_bench" "${bench_args[@]}" | tee "$dir/bench.txt" ;;
  esac
done

# The summary: a column per build, a row per figure of its table; n/a
# where a build's table has no such figure (libsndfile's, on Windows).
row() {  # LABEL AWK-PROGRAM
  local line="| $1 |" cell
  for dir in "${dirs[@]}"; do
    cell=$(awk "$2" "$dir/bench.txt")
    line+=" ${cell:-n/a} |"
  done
  echo "$line"
}
echo
header="| |"; rule="|---|"
for dir in "${dirs[@]}"; do b=${dir#build/bench-}; header+=" ${b/-/, } |"; rule+="---:|"; done
echo "$header"; echo "$rule"
columns=("write stereo" "read stereo" "write mono" "read mono")
for c in 0 1 2 3; do  # the figures are the last four fields of each row
  row "libKalvor ns per frame, ${columns[c]}" "/^libKalvor \\(shared library\\)/ { print \$(NF-3+$c) }"
done
for c in 0 1 2 3; do
  row "call floor ns per frame, ${columns[c]}" "/^call floor \\(C stdio\\)/ { print \$(NF-3+$c) }"
done
for c in 0 1 2 3; do
  row "libKalvor / call floor, ${columns[c]} (target <= 1.10)" \
    "/^libKalvor \\/ call floor/ { print \$(NF-6+$c) }"
done
for c in 0 1 2 3; do
  row "libsndfile per frame / libKalvor, ${columns[c]} (target >= 50)" \
    "/^libsndfile per frame \\/ Kalvor/ { print \$(NF-6+$c) }"
done
small=("write" "read" "written then read")
for c in 0 1 2; do  # the small-file figures are the last three fields of each row
  row "libKalvor us per small file, ${small[c]}" "/^libKalvor per-frame calls/ { print \$(NF-2+$c) }"
done
for c in 0 1 2; do
  row "libsndfile bulk us per small file, ${small[c]}" "/^libsndfile bulk calls/ { print \$(NF-2+$c) }"
done
for c in 0 1 2; do
  row "libsndfile bulk / libKalvor, small files, ${small[c]}" "/^libsndfile bulk \\/ libKalvor/ { print \$(NF-2+$c) }"
done
row "peak memory growth, write / read (KiB)" '/growth:/ { printf "%s / %s", $3, $6 }'

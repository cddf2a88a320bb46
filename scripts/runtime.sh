#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phase "runtime": what the library alone needs at run time, on
# every Linux build, without building or running their tests:
#   scripts/runtime.sh
# For each build of cmake/builds.toml that has a floor (every Linux
# build's preset), the library alone is built in build/runtime/PRESET
# (RelWithDebInfo, as the preset has it), and its ctest tests labelled
# runtime run there: they build the Release library beside it and read both
# (tests/checks/elf_check.py runtime: the C library alone, and libgcc_s on
# glibc; no C++ runtime; no glibc newer than 2.17, or the architecture's
# first; on musl no symbol versions and no unwinder).  Each preset's own
# test step runs the same tests on its full build.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
[ $# -eq 0 ] || { echo "usage: scripts/runtime.sh" >&2; exit 2; }
mapfile -t presets < <(python3 scripts/builds.py rows name --has floor)
[ ${#presets[@]} -gt 0 ] || fail "cmake/builds.toml names no build with a floor"
for preset in "${presets[@]}"; do
  dir=build/runtime/$preset
  mkdir -p "$dir"
  step "$preset: the library alone, RelWithDebInfo and Release"
  quiet "$dir.log" cmake --preset "$preset" -B "$dir" -DKALVOR_BUILD_EXAMPLES=OFF
  quiet "$dir.log" cmake --build "$dir" --target Kalvor
  quiet "$dir.log" ctest --test-dir "$dir" -L runtime -V --timeout 900
  sed -n 's/^[0-9]*: \(.*: needs .*\)/  \1/p' "$dir.log"
done
echo "all $((2 * ${#presets[@]})) libraries, Release and RelWithDebInfo, need their C library alone (and libgcc_s on glibc), no C++ runtime," \
  "and no glibc newer than their limit: ${presets[*]}"

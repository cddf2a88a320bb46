#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phase "winarm64": the ARM64 Windows DLL, which nothing here can
# run, built and inspected.
#   tests/windows/arm64_check.sh [BUILD_DIR]     BUILD_DIR defaults to build/winarm64
# BUILD_DIR is the winarm64 preset's build (cmake --workflow --preset
# winarm64).  1. The checks of tests/windows/pe_check.py that need no Wine,
# for the ARM64 machine: a PE32+ DLL for ARM64 (COFF machine 0xAA64)
# exporting exactly the six functions of cmake/exports.map, importing from
# KERNEL32.dll and msvcrt.dll alone, with none of MinGW's start-up code and
# the library's own entry point, its version resource, and the GNU and
# MSVC import libraries for ARM64.  LLVM's tools read it (MinGW's binutils
# know no ARM64).  2. The same sources configured and built again in a
# folder of another name and depth, with another umask: the DLL, its
# import libraries and its .def file must be the same bytes, and no path of
# either build is in the DLL.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
root=$PWD
build=$(cd "${1:-build/winarm64}" && pwd)
[ -f "$build/bin/Kalvor.dll" ] || fail "no $build/bin/Kalvor.dll: build the winarm64 preset first"
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
export OBJDUMP=llvm-objdump-14 NM=llvm-nm-14 LLVM_NM=llvm-nm-14 LLVM_READOBJ=llvm-readobj-14 PYTHONDONTWRITEBYTECODE=1

step "winarm64: pe_check.py inspection"
python3 tests/windows/pe_check.py inspection "$build" arm64 "$version"

step "winarm64: built again elsewhere, the same bytes"
again=$root/build/winarm64-again/a/deeper/folder
rm -rf "$root/build/winarm64-again"
werror=$(sed -n 's/^KALVOR_WERROR:[A-Z]*=//p' "$build/CMakeCache.txt")
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
(umask 077 && quiet "$root/build/winarm64-again.log" cmake -S "$root" -B "$again" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-windows-gnu.cmake" -DCMAKE_BUILD_TYPE="$type" \
  -DKALVOR_WERROR="$werror" -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF &&
  quiet "$root/build/winarm64-again.log" cmake --build "$again")
for f in bin/Kalvor.dll Kalvor.lib libKalvor.dll.a Kalvor.def; do
  cmp "$build/$f" "$again/$f" || fail "$f differs between $build and $again"
  echo "$f: $(stat -c %s "$build/$f") bytes, the same in both builds"
done
for dir in "$root" "$build" "$again"; do
  if grep -qaF "$dir" "$build/bin/Kalvor.dll"; then fail "bin/Kalvor.dll names the build machine's $dir"; fi
done
echo "winarm64: Kalvor.dll for ARM64 inspected and reproducible (not run: nothing here runs ARM64 Windows code)"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# What the Linux library needs at run time, on every Linux build:
#   scripts/runtime.sh    the test phase "runtime": builds the library alone
#                         for x86_64, i686, libcxx, aarch64 and s390x, each
#                         as Release and as RelWithDebInfo, in
#                         build/runtime/TARGET-TYPE, and reads its dynamic
#                         section and symbol versions
# Each library must need libc.so.6 and libgcc_s.so.1 and nothing else (no
# C++ library, no libunwind, libpthread or libm), import no GLIBCXX_* or
# CXXABI_* version, and import no glibc symbol version newer than
# GLIBC_2.17, so that it loads on every Linux since glibc 2.17 (the first
# glibc of aarch64).  A symbol that raises the version is named with its
# version.  Nothing is run: the files are read with readelf, which reads
# every architecture's ELF.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
werror=${KALVOR_WERROR:-OFF}
[ $# -eq 0 ] || { echo "usage: scripts/runtime.sh" >&2; exit 2; }
out=build/runtime
floor=2.17
targets=(x86_64 i686 libcxx aarch64 s390x)
types=(Release RelWithDebInfo)
# Ten small builds, run side by side, at most six at a time.
parallel=$(nproc)
[ "$parallel" -le 6 ] || parallel=6

fail() { echo "FAIL: $*" >&2; exit 1; }
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }  # A B: A after B

bash scripts/deps.sh build m32 libcxx aarch64 s390x

toolchain() {  # TARGET: the toolchain file's argument, none for the host build
  case "$1" in
    x86_64) ;;
    i686) echo "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/i686-linux-gnu.cmake" ;;
    libcxx) echo "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/x86_64-linux-libcxx.cmake" ;;
    aarch64|s390x) echo "-DCMAKE_TOOLCHAIN_FILE=$root/cmake/$1-linux-gnu.cmake" ;;
  esac
}

# Configures and builds one library; its output goes to DIR.log and its
# exit status to DIR.status.
build_one() {  # TARGET TYPE
  local dir=$out/$1-$2
  local args=(-DCMAKE_BUILD_TYPE="$2" -DKALVOR_WERROR="$werror"
    -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF)
  local file
  file=$(toolchain "$1")
  [ -z "$file" ] || args+=("$file")
  local status=0
  { cmake -S . -B "$dir" "${args[@]}" && cmake --build "$dir" -j 1; } >"$dir.log" 2>&1 || status=$?
  echo "$status" >"$dir.status"
}

mkdir -p "$out"
builds=()
for target in "${targets[@]}"; do
  for type in "${types[@]}"; do
    builds+=("$target-$type")
    rm -f "$out/$target-$type.status"
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    build_one "$target" "$type" &
  done
done
wait
for build in "${builds[@]}"; do
  if [ "$(cat "$out/$build.status" 2>/dev/null)" != 0 ]; then
    tail -n 30 "$out/$build.log"
    fail "$build did not build (log: $out/$build.log)"
  fi
done

# The versions a library asks of FILE (its version needs, which cover every
# imported symbol), one a line.
versions_of() {  # LIBRARY FILE
  readelf -W -V "$1" | awk -v want="$2" '
    $2 == "Version:" && $4 == "File:" { file = $5 }
    $2 == "Name:" && file == want { print $3 }' | sort -uV
}
# The imported symbols whose version matches an extended regular expression.
imports_of() {  # LIBRARY VERSION_REGEX
  readelf -W --dyn-syms "$1" | awk -v re="^($2)$" '
    $7 == "UND" && split($8, part, "@") == 2 && part[2] ~ re { print $8 }' | sort -u | xargs
}

failures=()
for build in "${builds[@]}"; do
  lib=$out/$build/libKalvor.so
  [ -f "$lib" ] || fail "$build made no $lib"
  problems=()
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs)
  [ "$needed" = "libc.so.6 libgcc_s.so.1" ] ||
    problems+=("it needs $needed, not libc.so.6 and libgcc_s.so.1 alone")

  cxx=$(readelf -W -V "$lib" | awk '$2 == "Name:" && $3 ~ /^(GLIBCXX|CXXABI)_/ { print $3 }' | sort -uV | xargs)
  if [ -n "$cxx" ]; then
    read -ra symbols <<<"$(imports_of "$lib" 'GLIBCXX_.*|CXXABI_.*')"
    shown=${symbols[*]:0:5}
    [ ${#symbols[@]} -le 5 ] || shown+=" and $((${#symbols[@]} - 5)) more"
    problems+=("it asks for the C++ runtime's $cxx, through ${#symbols[@]} symbol(s): $shown")
  fi

  # The highest numbered glibc version it asks for; GLIBC_PRIVATE and the
  # like are glibc's own, in no two releases the same.
  versions=$(versions_of "$lib" libc.so.6)
  other=$(grep -vE '^GLIBC_[0-9]+(\.[0-9]+)+$' <<<"$versions" | xargs || true)
  [ -z "$other" ] || problems+=("it asks libc.so.6 for $other, no numbered glibc version")
  highest=$(grep -E '^GLIBC_[0-9]+(\.[0-9]+)+$' <<<"$versions" | sed 's/^GLIBC_//' | sort -V | tail -n 1 || true)
  if [ -z "$highest" ]; then
    problems+=("it asks libc.so.6 for no glibc version")
  elif newer "$highest" "$floor"; then
    above=()
    while read -r version; do
      if newer "${version#GLIBC_}" "$floor"; then above+=("$version"); fi
    done < <(grep -E '^GLIBC_[0-9]+(\.[0-9]+)+$' <<<"$versions")
    regex=$(IFS='|'; echo "${above[*]//./\\.}")
    problems+=("it needs GLIBC_$highest, newer than GLIBC_$floor, through: $(imports_of "$lib" "$regex")")
  fi
  gcc=$(versions_of "$lib" libgcc_s.so.1 | xargs)
  printf '%-22s needs %s; highest GLIBC_%s (limit GLIBC_%s); libgcc_s: %s\n' \
    "$build" "$needed" "${highest:-none}" "$floor" "${gcc:-none}"
  for problem in "${problems[@]}"; do failures+=("$build: $problem"); done
done
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "all ${#builds[@]} libraries need libc.so.6 and libgcc_s.so.1 alone, and glibc $floor or older"

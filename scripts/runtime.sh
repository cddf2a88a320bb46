#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# What the Linux library needs at run time, on every Linux build:
#   scripts/runtime.sh    the test phase "runtime": builds the library alone
#                         for each target of the table below, as Release and
#                         as RelWithDebInfo, in build/runtime/TARGET-TYPE,
#                         and reads its dynamic section and symbol versions
# A glibc library must need libc.so.6 and libgcc_s.so.1 and nothing else
# (no C++ library, no libunwind, libpthread or libm), and ask libc.so.6 for
# no symbol version newer than its target's limit: GLIBC_2.17, or the
# architecture's first glibc where that is newer (riscv64: 2.27), so that
# it loads on every Linux since glibc 2.17 (aarch64's and ppc64el's first)
# or since the architecture's first glibc.  A musl library must need
# libc.so alone and ask for no symbol version at all (musl has none).
# Neither may use a C++ runtime: no GLIBCXX_* or CXXABI_* version, no
# imported C++ symbol (_Z*, __cxa_*, __gxx_*; crtbeginS.o's weak
# __cxa_finalize is the C library's), and on musl no unwinder either
# (_Unwind_*, __gcc_personality_v0: musl never unwinds a thread).  A symbol
# that breaks a rule is named, with its version.  Nothing is run: the
# files are read with readelf, which reads every architecture's ELF.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
werror=${KALVOR_WERROR:-OFF}
[ $# -eq 0 ] || { echo "usage: scripts/runtime.sh" >&2; exit 2; }
out=build/runtime

# Every Linux build: its toolchain file in cmake/ (- for the host's own
# compiler), the scripts/deps.sh group that installs its compiler, its C
# library and the newest glibc symbol version it may ask for (- on musl).
#   TARGET       TOOLCHAIN                    GROUP    LIBC   LIMIT
table="
  x86_64       -                            build    glibc  2.17
  i686         i686-linux-gnu.cmake         m32      glibc  2.17
  libcxx       x86_64-linux-libcxx.cmake    libcxx   glibc  2.17
  aarch64      aarch64-linux-gnu.cmake      aarch64  glibc  2.17
  s390x        s390x-linux-gnu.cmake        s390x    glibc  2.17
  armhf        arm-linux-gnueabihf.cmake    armhf    glibc  2.17
  ppc64el      powerpc64le-linux-gnu.cmake  ppc64el  glibc  2.17
  riscv64      riscv64-linux-gnu.cmake      riscv64  glibc  2.27
  musl-x86_64  x86_64-linux-musl.cmake      musl     musl   -
  musl-i686    i686-linux-musl.cmake        musl     musl   -
"
targets=() groups=(build)
declare -A toolchain libc limit
while read -r target file group c_library newest; do
  [ -n "$target" ] || continue
  targets+=("$target")
  groups+=("$group")
  toolchain[$target]=$file libc[$target]=$c_library limit[$target]=$newest
done <<<"$table"
types=(Release RelWithDebInfo)
# Small builds of one job each, run side by side, at most six at a time.
parallel=${KALVOR_JOBS:-$(nproc)}
[ "$parallel" -le 6 ] || parallel=6

fail() { echo "FAIL: $*" >&2; exit 1; }
newer() { [ "$1" != "$2" ] && [ "$(printf '%s\n' "$1" "$2" | sort -V | tail -n 1)" = "$1" ]; }  # A B: A after B

read -ra groups <<<"$(printf '%s\n' "${groups[@]}" | sort -u | xargs)"
bash scripts/deps.sh "${groups[@]}"

# Configures and builds one library; its output goes to DIR.log and its
# exit status to DIR.status.
build_one() {  # TARGET TYPE
  local dir=$out/$1-$2
  local args=(-DCMAKE_BUILD_TYPE="$2" -DKALVOR_WERROR="$werror"
    -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DKALVOR_INSTALL=OFF)
  [ "${toolchain[$1]}" = - ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/${toolchain[$1]}")
  local status=0
  { cmake -S . -B "$dir" "${args[@]}" && cmake --build "$dir" -j 1; } >"$dir.log" 2>&1 || status=$?
  echo "$status" >"$dir.status"
}

mkdir -p "$out"
builds=()
for target in "${targets[@]}"; do
  [ "${toolchain[$target]}" = - ] || [ -f "cmake/${toolchain[$target]}" ] ||
    fail "$target: no toolchain file cmake/${toolchain[$target]}"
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
# The imported symbols, one a line: binding, then name@version.  The name
# follows the section index UND (on ppc64el a [<localentry>: 8] note can
# come before it).
imports() {  # LIBRARY
  readelf -W --dyn-syms "$1" | awk '{ for (i = 1; i < NF; ++i) if ($i == "UND") { print $5, $(i + 1); break } }'
}
# The imported symbols whose version matches an extended regular expression.
imports_of() {  # LIBRARY VERSION_REGEX
  imports "$1" | awk -v re="^($2)$" 'split($2, part, "@") == 2 && part[2] ~ re { print $2 }' | sort -u | xargs
}
# The imported symbols whose name matches an extended regular expression,
# but for the C library's weak __cxa_finalize.
imports_named() {  # LIBRARY NAME_REGEX
  imports "$1" | awk -v re="^($2)" '{ name = $2; sub(/@.*/, "", name) }
    name ~ re && !($1 == "WEAK" && name == "__cxa_finalize") { print $2 }' | sort -u | xargs
}
# At most five words of a list, and how many more there are.
some() {  # WORDS...
  local shown=${*:1:5}
  [ $# -le 5 ] || shown+=" and $(($# - 5)) more"
  echo "$shown"
}

failures=()
for build in "${builds[@]}"; do
  target=${build%-*}
  lib=$out/$build/libKalvor.so
  [ -f "$lib" ] || fail "$build made no $lib"
  problems=()
  needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | xargs)
  if [ "${libc[$target]}" = musl ]; then want="libc.so"; else want="libc.so.6 libgcc_s.so.1"; fi
  [ "$needed" = "$want" ] || problems+=("it needs $needed, not $want alone")

  cxx=$(readelf -W -V "$lib" | awk '$2 == "Name:" && $3 ~ /^(GLIBCXX|CXXABI)_/ { print $3 }' | sort -uV | xargs)
  if [ -n "$cxx" ]; then
    read -ra symbols <<<"$(imports_of "$lib" 'GLIBCXX_.*|CXXABI_.*')"
    problems+=("it asks for the C++ runtime's $cxx, through ${#symbols[@]} symbol(s): $(some "${symbols[@]}")")
  fi
  runtime='_Z|__cxa_|__gxx_'
  [ "${libc[$target]}" = glibc ] || runtime+='|_Unwind_|__gcc_personality'
  read -ra symbols <<<"$(imports_named "$lib" "$runtime")"
  [ ${#symbols[@]} -eq 0 ] ||
    problems+=("it imports ${#symbols[@]} symbol(s) of a C++ runtime or an unwinder: $(some "${symbols[@]}")")

  if [ "${libc[$target]}" = musl ]; then
    all=$(readelf -W -V "$lib" | awk '$2 == "Name:" { print $3 }' | sort -uV | xargs)
    [ -z "$all" ] || problems+=("it asks for symbol versions, which musl does not have: $all")
    printf '%-26s needs %s; no symbol versions (musl)\n' "$build" "$needed"
  else
    # The highest numbered glibc version it asks for; GLIBC_PRIVATE and the
    # like are glibc's own, in no two releases the same.
    floor=${limit[$target]}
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
    printf '%-26s needs %s; highest GLIBC_%s (limit GLIBC_%s); libgcc_s: %s\n' \
      "$build" "$needed" "${highest:-none}" "$floor" "${gcc:-none}"
  fi
  for problem in "${problems[@]}"; do failures+=("$build: $problem"); done
done
if [ ${#failures[@]} -gt 0 ]; then
  printf 'FAIL: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "all ${#builds[@]} libraries need their C library alone (and libgcc_s on glibc), no C++ runtime," \
  "and no glibc newer than their limit: ${targets[*]}"

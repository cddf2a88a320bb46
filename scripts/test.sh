#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Runs the test phases of libKalvor:
#   scripts/test.sh [PHASE...]        every phase of the table, in its order, when none is named
# Each phase installs its scripts/deps.sh groups, runs its workflow presets
# (cmake --workflow --preset NAME: configure, build and ctest in
# build/NAME; the presets are in cmake/presets/) and then its script, given
# the arguments written after it (SCRIPT:ARG,ARG...).  What
# each build checks is its test preset's ctest tests, tests/checks/ among them.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it);
# KALVOR_JOBS sets the number of jobs (scripts/lib.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh

# PHASE  DEPS.SH GROUPS         WORKFLOW PRESETS        SCRIPT                  WHAT IT TESTS
table="
x86_64   test,peers,abi,style   x86_64                  -                       64-bit: unit tests, oracles, hosts, packaging, 4 GiB file, ABI, run-time needs, style
i686     test,m32,peers,abi     i686,i686-plain         -                       the same for 32-bit x86; the examples with plain -m32 and no build type
libcxx   test,libcxx,peers,abi  libcxx                  -                       x86-64 against libc++ (clang 14): the same, and libgcc_s ahead of libc++
aarch64  test,peers,aarch64     aarch64                 -                       64-bit Arm under qemu-user; byte identity with the x86-64 build
s390x    test,peers,s390x       s390x                   -                       the same for big-endian IBM Z
armhf    test,peers,armhf       armhf                   -                       the same for 32-bit Arm (hard float)
ppc64el  test,peers,ppc64el     ppc64el                 -                       the same for little-endian POWER, but the cancellation cleanup tests
riscv64  test,peers,riscv64     riscv64                 -                       the same for 64-bit RISC-V
musl     test,peers,abi,musl    musl-x86_64,musl-i686   -                       x86-64 and i686 against musl: C tests, ABI, exports, identity
runtime  test,m32,libcxx,aarch64,s390x,armhf,ppc64el,riscv64,musl - scripts/runtime.sh what each Linux library needs at run time
oldglibc m32,oldglibc           -                       scripts/oldglibc.sh     the x86 libraries on Debian 11's glibc
release  release                -                       scripts/release_check.sh a release made twice, compared, installed, used
macos    test,macos             macos-x86_64,macos-arm64 -                       the macOS builds, joined, installed, inspected
win32    test,peers,windows     win32                   -                       the 32-bit Windows DLL (MinGW-w64), tests under Wine
win64    test,peers,windows     win64                   -                       the same for the x64 Windows DLL
winarm64 macos,windows          winarm64                tests/windows/arm64_check.sh the ARM64 Windows DLL: built twice, inspected, not run
wasi     peers,wasi             wasi                    -                       WebAssembly: C hosts and oracles under Node's WASI
asan     test,peers             asan                    -                       the tests under AddressSanitizer and UBSan
tsan     test                   tsan                    -                       handles on eight threads under ThreadSanitizer
valgrind test,valgrind          valgrind                -                       unit tests, syscall tests, demo under memcheck
fuzz     fuzz,fuzz32,m32,peers  fuzz,fuzz-i686          scripts/fuzz.sh         the libFuzzer targets of x86-64 and i686, KALVOR_FUZZ_SECONDS each
bench    bench,bench32          -                       scripts/bench.sh:--quick the benchmark, once in its quick mode
"
declare -A groups_of presets_of script_of
order=()
while read -r phase groups presets script _; do
  [ -n "$phase" ] || continue
  order+=("$phase") groups_of[$phase]=$groups presets_of[$phase]=$presets script_of[$phase]=$script
done <<<"$table"
phases=("$@")
[ ${#phases[@]} -gt 0 ] || phases=("${order[@]}")

groups=(build)
for phase in "${phases[@]}"; do
  [ -n "${groups_of[$phase]:-}" ] || { echo "unknown phase '$phase'" >&2; exit 2; }
  IFS=, read -ra more <<<"${groups_of[$phase]}"
  groups+=("${more[@]}")
done
read -ra groups <<<"$(printf '%s\n' "${groups[@]}" | sort -u | xargs)"
bash scripts/deps.sh "${groups[@]}"
workflows=$(cmake --workflow --list-presets)

for phase in "${phases[@]}"; do
  start=$SECONDS
  printf '\n==== %s ====\n' "$phase"
  IFS=, read -ra presets <<<"${presets_of[$phase]}"
  for preset in "${presets[@]}"; do
    [ "$preset" != - ] || continue
    grep -qx " *\"$preset\".*" <<<"$workflows" || fail "$phase: no workflow preset $preset"
    step "$phase: cmake --workflow --preset $preset"
    cmake --workflow --preset "$preset"
  done
  script=${script_of[$phase]}
  if [ "$script" != - ]; then
    args=()
    case "$script" in *:*) IFS=, read -ra args <<<"${script#*:}"; script=${script%%:*} ;; esac
    step "$phase: $script${args[*]:+ ${args[*]}}"
    bash "$script" ${args[@]+"${args[@]}"}
  fi
  echo "---- $phase passed in $((SECONDS - start)) s"
done
echo
echo "All test phases passed: ${phases[*]}"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The release's source archive on Debian 11 (bullseye, amd64: gcc 10,
# CMake 3.18, glibc 2.31, GoogleTest 1.10), as a user there builds it:
#   tests/release/debian11_source.sh SRC_TARBALL WORK
# The archive is unpacked into a fresh copy of a Debian 11 root, and inside
# it (chroot) configured with plain `cmake -S . -B build`, as the README
# says, built, and every test run with ctest, the 4 GiB file included.  The
# root holds Debian 11's own build-essential, cmake, pkg-config,
# libgtest-dev, googletest and python3, and none of sox, ffmpeg and
# libsndfile: the oracle tests of those three are skipped, each naming the
# Debian package that brings its tool, and the check requires exactly those
# three skips (a skip that stopped working, or a tool that came into the
# root, fails it).  It fails too if the tree does not configure or build,
# if the unit tests are not built, or if any test fails.  It ends with the
# counts: passed, failed, skipped (with the reasons).
# The root is made once with debootstrap (scripts/debroot.sh, about a
# minute and 700 MB) as /var/tmp/kalvor-src-bullseye-amd64 and reused; the
# copy is WORK/root, with the logs in WORK, and is removed when the check
# passes.  Needs root (debootstrap and chroot).  KALVOR_JOBS: the jobs of
# the build and of ctest (default: every core).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: tests/release/debian11_source.sh SRC_TARBALL WORK" >&2; exit 2; }
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/lib.sh"
. "$here/scripts/debroot.sh"
tarball=$(realpath "$1")
mkdir -p "$2"
work=$(cd "$2" && pwd)
name="src-bullseye-amd64"
# The oracle tests the root cannot run, and the Debian package each must name.
declare -A expected_skips=([Python.Oracles.sox]=sox [Python.Oracles.libsndfile]=libsndfile1
  [Python.Oracles.ffmpeg]=ffmpeg)

[ "$(id -u)" -eq 0 ] || fail "$0 must run as root: it makes a Debian 11 root with debootstrap and enters it with chroot"
[ -f "$tarball" ] || fail "no source archive $1"
bash "$here/scripts/deps.sh" oldglibc

start=$SECONDS
step "Debian 11 root"
cached=$(debroot_path "$name")
[ -d "$cached" ] && made="reused" || made="made"
export DEBROOT_LOGS=$work  # debootstrap's log
dir=$(debroot_make "$name" bullseye amd64 build-essential,cmake,pkg-config,libgtest-dev,googletest,python3 \
  usr/bin/cmake usr/bin/g++ usr/bin/make usr/bin/pkg-config usr/bin/python3 \
  usr/src/googletest/CMakeLists.txt usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake)
echo "$dir ($made in $((SECONDS - start)) s)"

root=$work/root
t=$SECONDS
debroot_copy "$name" "$root"
trap 'umount "$root/proc"' EXIT
top=$(tar -tzf "$tarball" | cut -d/ -f1 | sort -u)
[ "$(wc -l <<<"$top")" -eq 1 ] || fail "$1 has more than one top folder: $(xargs <<<"$top")"
mkdir -p "$root/src"
tar -xzf "$tarball" -C "$root/src"
src=/src/$top
echo "$(basename "$tarball") unpacked in a fresh copy $root ($((SECONDS - t)) s)"

# Inside the root, with its own tools only: an environment of its own, so
# that nothing of this machine's (PATH, KALVOR_REQUIRE_ORACLES, which CI
# sets and which would turn the skips into failures) reaches the build.
inside() { debroot_run "$root" /bin/bash -c "cd $src && $*"; }  # COMMAND
inside 'cmake --version; gcc --version; ldd --version' | sed -n '/^cmake version\|^gcc\|^ldd/p' | paste -sd ';'

step "cmake -S . -B build"
t=$SECONDS
quiet "$work/configure.log" inside cmake -S . -B build
if grep -q "GoogleTest package does not load" "$work/configure.log"; then
  gtest="built from /usr/src/googletest (the system's GoogleTest package does not load)"
else
  gtest="the system's package"
fi
echo "configured in $((SECONDS - t)) s; GoogleTest: $gtest"

step "cmake --build build"
t=$SECONDS
quiet "$work/build.log" inside cmake --build build -j "$jobs"
[ -x "$root$src/build/tests/kalvor_tests" ] || fail "the unit tests were not built (log: $work/configure.log)"
echo "built in $((SECONDS - t)) s"

step "ctest"
t=$SECONDS
status=0
inside "cd build && ctest -j $jobs --timeout 900 --output-on-failure" >"$work/ctest.log" 2>&1 || status=$?
echo "ctest ran in $((SECONDS - t)) s"
summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$work/ctest.log" || true)
[[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]] ||
  { tail -n 30 "$work/ctest.log"; fail "no ctest summary (log: $work/ctest.log)"; }
failed=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$work/ctest.log")
# What each skipped test said: its lines that start with "SKIPPED:", from
# ctest's full log, where each test's output follows its "N/M Test: NAME".
reasons=$(awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 } /^SKIPPED: / { print test ": " $0 }' \
  "$root$src/build/Testing/Temporary/LastTest.log")
skips=$(grep -c . <<<"$skipped" || true)
echo "$total tests: $((total - failed - skips)) passed, $failed failed, $skips skipped"
[ -z "$reasons" ] || sed 's/^/  skipped: /' <<<"$reasons"
[ "$failed" -eq 0 ] || { sed -n '/^The following tests FAILED:/,$p' "$work/ctest.log"; }

# The skips: exactly the oracles whose tools the root lacks, each naming
# the Debian package that brings the tool.
wrong=()
for test in $skipped; do
  [ -n "${expected_skips[$test]:-}" ] || wrong+=("$test was skipped")
done
for test in "${!expected_skips[@]}"; do
  package=${expected_skips[$test]}
  grep -qx "$test" <<<"$skipped" || wrong+=("$test was not skipped")
  reason=$(grep -F "$test: SKIPPED: " <<<"$reasons" || true)
  [[ $reason == *"install the Debian package $package"* ]] ||
    wrong+=("$test did not say that the Debian package $package brings its tool")
done
if [ ${#wrong[@]} -gt 0 ] || [ "$failed" -ne 0 ] || [ "$status" -ne 0 ]; then
  [ ${#wrong[@]} -eq 0 ] || printf '  %s\n' "${wrong[@]}"
  echo "debian11: $((total - failed - skips)) passed, $failed failed, $skips skipped"
  fail "the source archive's tests on Debian 11 (logs: $work; the root's copy stays in $root)"
fi

trap - EXIT
debroot_remove "$root"
echo "Debian 11 check of $(basename "$tarball") passed in $((SECONDS - start)) s"
echo "debian11: $((total - failed - skips)) passed, $failed failed, $skips skipped"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The Debian artifacts of a release, made from its source tarball:
#   scripts/release_deb.sh SRC_TARBALL OUT
# SRC_TARBALL is libkalvor-VERSION.tar.gz as scripts/release.sh makes it:
# one folder libkalvor-VERSION/ with the tree, debian/ included.  In
# build/deb/ (made anew) it becomes the orig tarball, the same bytes, and
# the tree unpacked beside it, from which dpkg-buildpackage builds
#   the source package: .dsc, orig tarball, debian tarball
#   the amd64 packages, natively, with the tests run by dh_auto_test
#   the i386 packages, cross-built without the tests (-Pnocheck)
# and copies the packages and the source package's files into OUT.  Each
# build's .changes and .buildinfo stay in build/deb: they record the build
# (its date, its machine's packages), not the release.
# (No arm64 packages: a cross build needs arm64 in dpkg's architectures and
# its C library installed here, as i386's already is.)
# The same tarball gives the same bytes whatever the folder, time, umask,
# user, locale and time zone: the builds run in an environment of their own
# (env -i: C.UTF-8, UTC, umask 022, no HOME) with SOURCE_DATE_EPOCH taken
# from debian/changelog, as dpkg-buildpackage does when it is unset, and
# dpkg-buildflags' fixfilepath maps the build folder out of the binaries.
# What differs between two builds is in the records only: each .buildinfo's
# Build-Date (when the build ran, by definition), so also the .buildinfo's
# checksums in the .changes; and DEB_BUILD_OPTIONS=parallel=N in the
# .buildinfo follows KALVOR_JOBS (default: the number of cores).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 SRC_TARBALL OUT" >&2; exit 2; }
tarball=$(realpath "$1")
mkdir -p "$2"
out=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" debian
umask 022

work=$root/build/deb
rm -rf "$work"
mkdir -p "$work/logs"
top=$(tar -tzf "$tarball" | cut -d / -f 1 | sort -u)
[ "$(wc -l <<<"$top")" = 1 ] || { echo "$tarball holds more than one folder" >&2; exit 1; }
# The modes as the umask makes them, for root too: git archive writes 664
# and 775, which root would otherwise keep, into the debian tarball.
tar --no-same-owner --no-same-permissions -xzf "$tarball" -C "$work"
tree=$work/$top

# The versions must agree: the tarball's folder, debian/changelog's
# upstream version and CMake's project VERSION.
source=$(dpkg-parsechangelog -l "$tree/debian/changelog" -SSource)
version=$(dpkg-parsechangelog -l "$tree/debian/changelog" -SVersion)
upstream=${version%-*}
upstream=${upstream#*:}
cmake_version=$(sed -n '/^project(Kalvor/,/)/s/.*VERSION \([0-9][0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
if [ "$top" != "$source-$upstream" ] || [ "$cmake_version" != "$upstream" ]; then
  echo "versions differ: tarball folder $top, debian/changelog $version, CMake project VERSION $cmake_version" >&2
  exit 1
fi
cp "$tarball" "$work/${source}_$upstream.orig.tar.gz"

clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent LC_ALL=C.UTF-8 TZ=UTC)
parallel=parallel=${KALVOR_JOBS:-$(nproc)}
build() {  # NAME DEB_BUILD_OPTIONS DPKG-BUILDPACKAGE-ARGUMENTS...
  local name=$1 options=$2 start=$SECONDS
  shift 2
  if ! (cd "$tree" && "${clean_env[@]}" DEB_BUILD_OPTIONS="$options" dpkg-buildpackage --no-sign "$@") \
      >"$work/logs/$name.log" 2>&1; then
    tail -n 40 "$work/logs/$name.log" >&2
    echo "the $name build failed (log: $work/logs/$name.log)" >&2
    exit 1
  fi
  echo "$name: $((SECONDS - start)) s (log: $work/logs/$name.log)"
}
build source "$parallel" -S
build amd64 "$parallel" -b
grep -E '^[0-9]+% tests passed, |^Total Test time' "$work/logs/amd64.log" || true
build i386 "nocheck $parallel" -b -a i386 -Pnocheck

made=()
for file in "$work"/*.deb "$work"/*.dsc "$work"/*.tar.*; do
  cp "$file" "$out/"
  made+=("$(basename "$file")")
done
echo "Made in $out:"
(cd "$out" && sha256sum "${made[@]}")
echo "The builds' .changes and .buildinfo: $work"

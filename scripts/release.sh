#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Makes a release of the checked-out commit, or again from its source
# archive alone:
#   scripts/release.sh [OUT]                  OUT defaults to dist/
#   scripts/release.sh --from ARCHIVE [OUT]   the release of a source archive
#                                             this script wrote (no git:
#                                             scripts/verify_release.sh)
#   scripts/release.sh --source-only [OUT]    the source archive and its
#                                             SPDX document alone
# Into OUT it writes
#   libkalvor-VERSION.tar.gz                  the source (git archive of HEAD,
#                                             with RELEASE: the commit, its
#                                             time and the version, which a
#                                             build from the archive takes
#                                             instead of git's); with --from,
#                                             ARCHIVE itself
#   libkalvor-VERSION.spdx                    an SPDX 2 document of the source
#                                             archive's files, their checksums,
#                                             licenses and copyright (reuse
#                                             spdx), its namespace made of the
#                                             version and the archive's SHA-256,
#                                             its time the commit's
#   libkalvor-VERSION-PLATFORM.tar.gz / .zip  one install tree per build, in
#                                             a top folder of the same name
#                                             (linux-musl-*: against musl, as
#                                             on Alpine; wasm32-wasi: the
#                                             static library for WebAssembly
#                                             modules)
#   the Debian source package (.dsc, orig tarball: the source archive's
#   bytes, debian tarball) and libkalvor1 and libkalvor-dev for amd64
#   (built natively, dh_auto_test running the tests) and i386 (cross-built,
#   -Pnocheck); each build's .changes and .buildinfo stay in build/deb: they
#   record the build (its date, its machine's packages), not the release
#   SHA256SUMS                                over every other file
#   SHA256SUMS.asc, libkalvor-VERSION.tar.gz.asc  their detached signatures,
#                                             when KALVOR_SIGNING_KEY names a
#                                             key (scripts/sign_release.sh)
# Every binary is built from the source archive just written, so a release
# holds what its source builds.  The same commit gives the same bytes for
# every file, wherever the clone is, whoever runs this and whenever: every
# time in the archives is the commit's (SOURCE_DATE_EPOCH), the build paths
# stay out of the binaries (prefix maps, see CMakeLists.txt), the PE
# headers carry no link time, names are sorted, owners are root, and the
# umask, locale and time zone are this script's own.  The Debian builds run
# in an environment of their own (env -i: C.UTF-8, UTC, no HOME), with
# SOURCE_DATE_EPOCH from debian/changelog, as dpkg-buildpackage takes it
# when it is unset, and dpkg-buildflags' fixfilepath maps the build folder
# out of the binaries; what differs between two of them is in the records
# only (each .buildinfo's Build-Date, and DEB_BUILD_OPTIONS=parallel=N,
# which follows KALVOR_JOBS).
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it);
# KALVOR_JOBS sets the build jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD
usage="usage: scripts/release.sh [--from ARCHIVE | --source-only] [OUT]"
from='' source_only=false
case "${1:-}" in
  --from) [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }; from=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift 2 ;;
  --source-only) source_only=true; shift ;;
esac
[ $# -le 1 ] || { echo "$usage" >&2; exit 2; }
out=${1:-dist}

umask 022
export LC_ALL=C.UTF-8 TZ=UTC
unset CFLAGS CXXFLAGS LDFLAGS CPPFLAGS

# The macOS toolchain's Zig and its libc++ are this clone's, unless
# KALVOR_MACOS_TOOLCHAINS names a folder that holds them already.
export KALVOR_MACOS_TOOLCHAINS=${KALVOR_MACOS_TOOLCHAINS:-$root/build/toolchains}
bash scripts/deps.sh build release
# The groups of every build of cmake/builds.toml that has an archive.
# shellcheck disable=SC2046  # the groups are words
$source_only || bash scripts/deps.sh debian $(python3 scripts/builds.py rows deps --has archive)

version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)  # project()'s
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no VERSION in CMakeLists.txt's project()"
grep -q "^## $version " CHANGELOG.md || fail "CHANGELOG.md has no entry for $version"
debian_version=$(dpkg-parsechangelog -SVersion)
[ "$(dpkg-parsechangelog -SSource)-${debian_version%-*}" = "libkalvor-$version" ] ||
  fail "debian/changelog is of $(dpkg-parsechangelog -SSource) $debian_version, not libkalvor $version"
name=libkalvor-$version
# What the release takes from git: the commit and its time, whose the
# archives' times are (SOURCE_DATE_EPOCH).  From a source archive, its
# RELEASE file gives them.
if [ -n "$from" ]; then
  [ "$(basename "$from")" = "$name.tar.gz" ] || fail "$from is not the source archive $name.tar.gz of this tree's version"
  info=$(tar -xzOf "$from" "$name/RELEASE") || fail "$from holds no $name/RELEASE"
  field() { sed -n "s/^$1=//p" <<<"$info"; }
  [ "$(field version)" = "$version" ] || fail "$from is of version '$(field version)', this tree of $version"
  commit=$(field commit) SOURCE_DATE_EPOCH=$(field commit_time)
  [[ $commit =~ ^[0-9a-f]{40}$ && $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] || fail "$name/RELEASE of $from names no commit and time"
else
  git diff --quiet HEAD -- || echo "warning: the work tree has changes that are not committed; the release is of HEAD ($(git rev-parse --short HEAD))" >&2
  commit=$(git rev-parse HEAD) SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
fi
export SOURCE_DATE_EPOCH

# OUT is emptied first, if it holds an earlier release or nothing; never
# when it holds the source archive given.
if [ -n "$from" ] && [ -d "$out" ] && [ "$(dirname "$from")" = "$(cd "$out" && pwd)" ]; then
  fail "$from is in $out, which the release empties: give another OUT"
fi
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/SHA256SUMS" ]; then
  fail "$out holds files that are not a release: give an empty or new folder"
fi
rm -rf "$out" && mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$root/build/release
rm -rf "$work" && mkdir -p "$work"

if [ -n "$from" ]; then
  step "source: $name.tar.gz (given, of ${commit:0:7})"
  cp "$from" "$out/$name.tar.gz"
else
  step "source: $name.tar.gz (HEAD, ${commit:0:7})"
  # RELEASE, added to the archive (git gives it the commit's time, as every
  # other file), is what a build from the archive alone takes from git.
  mkdir -p "$work/added"
  cat >"$work/added/RELEASE" <<EOF
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Written into the source archive by scripts/release.sh: what the release
# build takes from git, for a build of the archive alone.
version=$version
commit=$commit
commit_time=$SOURCE_DATE_EPOCH
EOF
  git archive --format=tar --prefix="$name/" --add-file="$work/added/RELEASE" HEAD | gzip -n -9 >"$out/$name.tar.gz"
fi
tar -xzf "$out/$name.tar.gz" -C "$work"
src=$work/$name

# The SPDX document of the source archive, made before anything is built,
# from the unpacked archive alone.  reuse writes a random namespace and the
# time it ran: the namespace is made of the version and the archive's
# SHA-256 instead, which name the document's subject, and the time is the
# commit's.
step "SBOM: $name.spdx"
archive_sum=$(sha256sum "$out/$name.tar.gz" | cut -c 1-64)
created=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%dT%H:%M:%SZ)
reuse --root "$src" spdx 2>/dev/null | sed \
  -e "s|^DocumentNamespace: .*|DocumentNamespace: https://spdx.org/spdxdocs/$name-$archive_sum|" \
  -e "s|^Created: .*|Created: $created|" >"$out/$name.spdx"
grep -qx "DocumentNamespace: https://spdx.org/spdxdocs/$name-$archive_sum" "$out/$name.spdx" &&
  grep -qx "Created: $created" "$out/$name.spdx" || fail "reuse spdx wrote no document namespace or time to replace"
echo "$name.spdx: $(grep -c '^FileName: ' "$out/$name.spdx") files"
if $source_only; then
  (cd "$out" && sha256sum "$name.tar.gz" "$name.spdx" >SHA256SUMS)
  step "source archive and SPDX document of ${commit:0:7} in $out"
  exit 0
fi

# One build of the library (Release) from the source archive, installed as
# OUT/NAME-PLATFORM.tar.gz (.zip for Windows) with one top folder of that
# name.  CMake writes the archive (its times are SOURCE_DATE_EPOCH, its
# gzip header has none); the names are given sorted, since an archive of a
# folder lists them in the order the file system does; fakeroot makes
# every owner root.
# With "joined", the build is only made, for another archive to join.
release() {  # PLATFORM TOOLCHAIN (cmake/TOOLCHAIN.cmake, or - for this machine's) archive|joined [CMAKE ARGS...]
  local platform=$1 dir=$work/$1 top=$name-$1 stage=$work/$1-stage ext=tar.gz flags=cfz format=gnutar what=$3
  [ "$2" = - ] || set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$2.cmake"
  shift 3
  quiet "$dir.log" cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="${KALVOR_WERROR:-OFF}" \
    -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/usr/local "$@"
  quiet "$dir-build.log" cmake --build "$dir"
  [ "$what" = joined ] && return
  [[ $platform = windows-* ]] && ext=zip flags=cf format=zip
  mkdir -p "$stage"
  quiet "$dir-install.log" cmake --install "$dir" --prefix "$stage/$top"
  (cd "$stage" && find "$top" ! -type d | LC_ALL=C sort >"$dir.files" &&
    fakeroot cmake -E tar "$flags" "$out/$top.$ext" --format="$format" --files-from="$dir.files")
  echo "$top.$ext: $(wc -l <"$dir.files") files"
}

# Every build of cmake/builds.toml with an archive, in the table's order; a
# build whose library another archive joins (the macOS universal dylib) is
# built first, from its toolchain alone, into work/JOINED.
rows=$(python3 scripts/builds.py rows archive,toolchain,joins --has archive)
toolchain_of() { python3 scripts/builds.py rows name,toolchain | awk -F'|' -v n="$1" '$1 == n { print $2 }'; }
step "the binary archives: $(cut -d'|' -f1 <<<"$rows" | xargs)"
while IFS='|' read -r platform toolchain joins; do
  if [ -n "$joins" ]; then
    release "$joins" "$(toolchain_of "$joins")" joined
    release "$platform" "${toolchain:--}" archive -DKALVOR_MACOS_UNIVERSAL_WITH="$work/$joins/libKalvor.$version.dylib"
  else
    release "$platform" "${toolchain:--}" archive
  fi
done <<<"$rows"

step "Debian: source package, libkalvor1 and libkalvor-dev for amd64 and i386"
deb=$root/build/deb
rm -rf "$deb" && mkdir -p "$deb"
# The modes as the umask makes them, for root too: git archive writes 664
# and 775, which root would otherwise keep, into the debian tarball.
tar --no-same-owner --no-same-permissions -xzf "$out/$name.tar.gz" -C "$deb"
cp "$out/$name.tar.gz" "$deb/libkalvor_$version.orig.tar.gz"
deb_build() {  # NAME DEB_BUILD_OPTIONS DPKG-BUILDPACKAGE-ARGUMENTS...
  local what=$1 options=$2 start=$SECONDS
  shift 2
  (cd "$deb/$name" && quiet "$deb/$what.log" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/nonexistent \
    LC_ALL=C.UTF-8 TZ=UTC DEB_BUILD_OPTIONS="$options" dpkg-buildpackage --no-sign "$@")
  echo "$what: $((SECONDS - start)) s (log: $deb/$what.log)"
}
deb_build source "parallel=$jobs" -S
deb_build amd64 "parallel=$jobs" -b
grep -E '^[0-9]+% tests passed, |^Total Test time' "$deb/amd64.log" || true
deb_build i386 "nocheck parallel=$jobs" -b -a i386 -Pnocheck
cp "$deb"/*.deb "$deb"/*.dsc "$deb"/*.tar.* "$out/"

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
if [ -n "${KALVOR_SIGNING_KEY:-}" ]; then
  step "signatures: SHA256SUMS.asc and $name.tar.gz.asc, by $KALVOR_SIGNING_KEY"
  bash scripts/sign_release.sh "$out"
fi
step "release $version of ${commit:0:7} in $out:"
(cd "$out" && ls -l --time-style=+ | tail -n +2 | awk '{ printf "  %10s  %s\n", $5, $NF }')

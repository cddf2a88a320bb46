#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Makes a release of the checked-out commit:
#   scripts/release.sh [OUT]     OUT defaults to dist/
# Into OUT it writes
#   libkalvor-VERSION.tar.gz                  the source (git archive of HEAD)
#   libkalvor-VERSION-PLATFORM.tar.gz / .zip  one install tree per build, in
#                                             a top folder of the same name
#                                             (linux-musl-*: against musl, as
#                                             on Alpine; wasm32-wasi: the
#                                             static library for WebAssembly
#                                             modules)
#   the Debian source package and the binary packages for amd64 and i386
#                                             (scripts/release_deb.sh)
#   SHA256SUMS                                over every other file
# Every binary is built from the source archive just written, so a release
# holds what its source builds.  The same commit gives the same bytes for
# every file, wherever the clone is, whoever runs this and whenever: every
# time in the archives is the commit's (SOURCE_DATE_EPOCH), the build paths
# stay out of the binaries (prefix maps, see CMakeLists.txt), the PE
# headers carry no link time, names are sorted, owners are root, and the
# umask, locale and time zone are this script's own.
# KALVOR_WERROR=ON turns compiler warnings into errors (CI sets it);
# KALVOR_JOBS sets the build jobs (default: the cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${KALVOR_JOBS:-$(nproc)}
werror=${KALVOR_WERROR:-OFF}
[ $# -le 1 ] || { echo "usage: scripts/release.sh [OUT]" >&2; exit 2; }
out=${1:-dist}

umask 022
export LC_ALL=C.UTF-8 TZ=UTC
unset CFLAGS CXXFLAGS LDFLAGS CPPFLAGS

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

# The macOS toolchain's Zig and its libc++ are this clone's, unless
# KALVOR_MACOS_TOOLCHAINS names a folder that holds them already.
export KALVOR_MACOS_TOOLCHAINS=${KALVOR_MACOS_TOOLCHAINS:-$root/build/toolchains}
bash scripts/deps.sh build m32 aarch64 s390x armhf ppc64el riscv64 musl macos windows release wasi

version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)  # project()'s
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no VERSION in CMakeLists.txt's project()"
grep -q "^## $version " CHANGELOG.md || fail "CHANGELOG.md has no entry for $version"
git diff --quiet HEAD -- || echo "warning: the work tree has changes that are not committed; the release is of HEAD ($(git rev-parse --short HEAD))" >&2
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
name=libkalvor-$version

# OUT is emptied first, if it holds an earlier release or nothing.
if [ -d "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/SHA256SUMS" ]; then
  fail "$out holds files that are not a release: give an empty or new folder"
fi
rm -rf "$out" && mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$root/build/release
rm -rf "$work" && mkdir -p "$work"

step "source: $name.tar.gz (HEAD, $(git rev-parse --short HEAD))"
git archive --format=tar --prefix="$name/" HEAD | gzip -n -9 >"$out/$name.tar.gz"
tar -xzf "$out/$name.tar.gz" -C "$work"
src=$work/$name

build() {  # PLATFORM [CMAKE ARGS...]: the library of one build, Release
  local platform=$1 dir=$work/$1; shift
  if ! { cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="$werror" \
        -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX=/usr/local "$@" &&
      cmake --build "$dir" -j "$jobs"; } >"$dir.log" 2>&1; then
    tail -n 30 "$dir.log"; fail "the $platform build (log: $dir.log)"
  fi
}

# The install tree of a build as OUT/NAME-PLATFORM.tar.gz or .zip, with one
# top folder of that name.  CMake writes the archive (its times are
# SOURCE_DATE_EPOCH, its gzip header has none); the names are given
# sorted, since an archive of a folder lists them in the order the file
# system does; fakeroot makes every owner root.
package() {  # PLATFORM FORMAT (gnutar or zip)
  local platform=$1 format=$2 top=$name-$1 stage=$work/$1-stage ext=tar.gz flags=cfz
  [ "$format" = zip ] && ext=zip flags=cf
  rm -rf "$stage" && mkdir -p "$stage"
  cmake --install "$work/$platform" --prefix "$stage/$top" >"$work/$platform-install.log" 2>&1 ||
    { tail -n 20 "$work/$platform-install.log"; fail "the $platform install"; }
  (cd "$stage" && find "$top" ! -type d | LC_ALL=C sort >"$work/$platform.files" &&
    fakeroot cmake -E tar "$flags" "$out/$top.$ext" --format="$format" --files-from="$work/$platform.files")
  echo "$top.$ext: $(wc -l <"$work/$platform.files") files"
}

step "Linux: x86_64, i686, aarch64, s390x, armhf, ppc64el, riscv64; musl x86_64 and i686"
build linux-x86_64
build linux-i686 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-linux-gnu.cmake"
build linux-aarch64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake"
build linux-s390x -DCMAKE_TOOLCHAIN_FILE="$src/cmake/s390x-linux-gnu.cmake"
build linux-armhf -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm-linux-gnueabihf.cmake"
build linux-ppc64el -DCMAKE_TOOLCHAIN_FILE="$src/cmake/powerpc64le-linux-gnu.cmake"
build linux-riscv64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/riscv64-linux-gnu.cmake"
build linux-musl-x86_64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/x86_64-linux-musl.cmake"
build linux-musl-i686 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-linux-musl.cmake"
for platform in linux-x86_64 linux-i686 linux-aarch64 linux-s390x linux-armhf linux-ppc64el linux-riscv64 \
    linux-musl-x86_64 linux-musl-i686; do
  package "$platform" gnutar
done

step "macOS: arm64 and x86_64, installed as one universal dylib"
build macos-arm64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/arm64-apple-macos.cmake"
build macos-universal -DCMAKE_TOOLCHAIN_FILE="$src/cmake/x86_64-apple-macos.cmake" \
  -DKALVOR_MACOS_UNIVERSAL_WITH="$work/macos-arm64/libKalvor.$version.dylib"
package macos-universal gnutar

step "Windows: x86 and x64 DLLs"
build windows-x86 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-w64-mingw32.cmake"
build windows-x64 -DCMAKE_TOOLCHAIN_FILE="$src/cmake/x86_64-w64-mingw32.cmake"
for platform in windows-x86 windows-x64; do package "$platform" zip; done

step "WebAssembly: the static library for wasm32-wasi"
build wasm32-wasi -DCMAKE_TOOLCHAIN_FILE="$src/cmake/wasm32-wasi.cmake"
package wasm32-wasi gnutar

step "Debian: source package, libkalvor1 and libkalvor-dev for amd64 and i386"
bash scripts/release_deb.sh "$out/$name.tar.gz" "$out"

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
step "release $version of $(git rev-parse --short HEAD) in $out:"
(cd "$out" && ls -l --time-style=+ | tail -n +2 | awk '{ printf "  %10s  %s\n", $5, $NF }')

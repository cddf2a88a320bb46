#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phase "release": a release made twice, compared, and used as its
# users would use it.
#   scripts/release_check.sh
# 1. scripts/release.sh runs in two fresh clones of HEAD, at paths of
#    different depth, a few seconds apart, with different umasks, time
#    zones and locales; the two outputs must be the same bytes, and
#    SHA256SUMS must verify.
# 2. tests/release/archives.sh: each binary archive unpacked and used by
#    hosts of its platform (under qemu and Wine where need be).
# 3. tests/release/debian.sh: lintian on the Debian packages, and the
#    packages installed into Debian 11 and 12 roots and used there.
# 4. tests/release/debian11_source.sh: the source archive built and tested
#    in a Debian 11 root with Debian 11's own tools.
# Needs root (debootstrap and chroot).  The work is in build/release-check.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD
[ $# -eq 0 ] || { echo "usage: scripts/release_check.sh" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || fail "scripts/release_check.sh must run as root: it makes Debian roots with debootstrap and enters them with chroot"
bash scripts/deps.sh build release macos
# Both clones take the macOS toolchain's Zig and libc++ from this checkout.
export KALVOR_MACOS_TOOLCHAINS=$root/build/toolchains
work=$root/build/release-check
rm -rf "$work" && mkdir -p "$work"

# Two clones: the second deeper, started later, with other settings.
clones=("$work/a" "$work/deeper/path/of/b")
umasks=(022 077)
zones=(UTC Pacific/Chatham)
locales=(C.UTF-8 C)
for i in 0 1; do
  [ "$i" -eq 0 ] || sleep 3
  step "release in ${clones[$i]} (umask ${umasks[$i]}, TZ=${zones[$i]}, LC_ALL=${locales[$i]})"
  git clone -q --no-hardlinks "$root" "${clones[$i]}"
  start=$SECONDS
  (cd "${clones[$i]}" && umask "${umasks[$i]}" &&
    TZ=${zones[$i]} LC_ALL=${locales[$i]} quiet "$work/release$i.log" bash scripts/release.sh "$work/out$i")
  echo "made in $((SECONDS - start)) s"
done

step "the two releases are the same bytes"
if ! diff -r "$work/out0" "$work/out1"; then
  if command -v diffoscope >/dev/null; then
    for f in $(cd "$work/out0" && ls); do
      cmp -s "$work/out0/$f" "$work/out1/$f" || diffoscope --text - "$work/out0/$f" "$work/out1/$f" | head -n 60 || true
    done
  fi
  fail "the same commit gave different releases"
fi
dist=$work/out0
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
(cd "$dist" && for f in *; do
  printf '  %8s  %s  %s\n' "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -c 1-64)" "$f"
done)

step "the binary archives, unpacked and used"
bash tests/release/archives.sh "$dist"
step "the Debian packages: lintian, installed into Debian 11 and 12"
bash tests/release/debian.sh "$dist" "${clones[0]}/build/deb"
step "the source archive, built and tested on Debian 11"
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
bash tests/release/debian11_source.sh "$dist/libkalvor-$version.tar.gz" "$work/debian11"
echo "release: reproducible, and every archive and package works as installed"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phase "release": a release made, rebuilt from its own source
# archive, compared, signed, and used as its users would use it.
#   scripts/release_check.sh
# 1. scripts/release.sh runs in a fresh clone of HEAD (umask 022, UTC,
#    C.UTF-8); SHA256SUMS must verify.
# 2. In a second clone, at a deeper path, a few seconds later, with umask
#    077, TZ=Pacific/Chatham and LC_ALL=C, scripts/release.sh --source-only
#    makes the source archive and its SPDX document again: the same bytes.
# 3. scripts/verify_release.sh: the release rebuilt from its source archive
#    alone, without git, in a folder of its own (umask 027, another time
#    zone and locale), on half the processors: every file the same bytes as
#    SHA256SUMS lists.
# 4. tests/release/spdx.sh: the SPDX document describes the source archive;
#    tests/release/signing.sh: signed with a throwaway key, verified with
#    gpgv and the public key alone, changed sums refused.
# 5. tests/release/archives.sh: each binary archive unpacked and used by
#    hosts of its platform (under qemu and Wine where need be), or
#    inspected where nothing here runs it (macOS, Windows ARM64).
# 6. tests/release/debian.sh: lintian on the Debian packages, and the
#    packages installed into Debian 11 and 12 roots and used there.
# 7. tests/release/debian11_source.sh: the source archive built and tested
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

# Two clones of the same commit (HEAD when the phase starts): the second
# deeper, started later, with other settings.
head=$(git rev-parse HEAD)
clones=("$work/a" "$work/deeper/path/of/b")
clone() {  # FOLDER
  git clone -q --no-hardlinks "$root" "$1" && git -C "$1" checkout -q --detach "$head"
}
step "release of ${head:0:7} in ${clones[0]} (umask 022, TZ=UTC, LC_ALL=C.UTF-8)"
clone "${clones[0]}"
start=$SECONDS
(cd "${clones[0]}" && umask 022 && TZ=UTC LC_ALL=C.UTF-8 quiet "$work/release0.log" bash scripts/release.sh "$work/out0")
echo "made in $((SECONDS - start)) s"
dist=$work/out0
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not verify"
(cd "$dist" && for f in *; do
  printf '  %8s  %s  %s\n' "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -c 1-64)" "$f"
done)
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
name=libkalvor-$version

sleep 3
step "the source archive and SPDX document from ${clones[1]} (umask 077, TZ=Pacific/Chatham, LC_ALL=C)"
clone "${clones[1]}"
(cd "${clones[1]}" && umask 077 &&
  TZ=Pacific/Chatham LC_ALL=C quiet "$work/source1.log" bash scripts/release.sh --source-only "$work/source1")
for f in "$name.tar.gz" "$name.spdx"; do
  cmp "$dist/$f" "$work/source1/$f" || fail "the two clones gave different $f"
  echo "$f: the same bytes from both clones"
done

# The rebuild runs on half the processors the first build had (at least
# one): a tool whose output follows the number of threads it may use (as
# ld64.lld's LC_UUID did) gives other bytes there, as on a user's machine.
cpus=$(python3 -c 'import os; c = sorted(os.sched_getaffinity(0)); print(",".join(map(str, c[:max(1, len(c) // 2)])))')
step "the release rebuilt from its source archive alone, on processors $cpus of $(nproc)"
start=$SECONDS
taskset -c "$cpus" bash scripts/verify_release.sh "$dist" "$work/verify"
echo "rebuilt and compared in $((SECONDS - start)) s"

step "the SPDX document"
bash tests/release/spdx.sh "$dist"
step "signed with a throwaway key, verified with the public key alone"
bash tests/release/signing.sh "$dist"
step "the binary archives, unpacked and used"
bash tests/release/archives.sh "$dist"
step "the Debian packages: lintian, installed into Debian 11 and 12"
bash tests/release/debian.sh "$dist" "${clones[0]}/build/deb"
step "the source archive, built and tested on Debian 11"
bash tests/release/debian11_source.sh "$dist/$name.tar.gz" "$work/debian11"
echo "release: rebuilt from its source archive to the same bytes, signed and verified, and every archive and package works as installed"

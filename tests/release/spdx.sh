#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The release's SPDX document against the source archive it describes:
#   tests/release/spdx.sh DIST
# libkalvor-VERSION.spdx must be an SPDX 2 tag-value document named
# libkalvor-VERSION, whose namespace is made of the version and the source
# archive's SHA-256 and whose time is the commit's (the archive's RELEASE
# file), listing exactly the archive's files, each with its SHA-1 and the
# license its SPDX-License-Identifier names, and no random part left.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
if [ $# -ne 1 ] || [ ! -f "$1/SHA256SUMS" ]; then echo "usage: tests/release/spdx.sh DIST" >&2; exit 2; fi
dist=$(cd "$1" && pwd)
work=$PWD/build/release-spdx
rm -rf "$work" && mkdir -p "$work"
version=$(sed -n 's/^ *VERSION \([0-9][0-9.]*\)$/\1/p' CMakeLists.txt | head -n 1)
name=libkalvor-$version doc=$dist/libkalvor-$version.spdx
[ -f "$doc" ] || fail "$dist has no $name.spdx"
grep -qx "[0-9a-f]\{64\}  $name.spdx" "$dist/SHA256SUMS" || fail "SHA256SUMS does not list $name.spdx"
tar -xzf "$dist/$name.tar.gz" -C "$work"
sum=$(sha256sum "$dist/$name.tar.gz" | cut -c 1-64)
time=$(sed -n 's/^commit_time=//p' "$work/$name/RELEASE")
value() { sed -n "s/^$1: //p" "$doc"; }
[ "$(value SPDXVersion)" = SPDX-2.1 ] || fail "$name.spdx is of '$(value SPDXVersion)', not SPDX-2.1"
[ "$(value DocumentName)" = "$name" ] || fail "$name.spdx is named '$(value DocumentName)'"
[ "$(value DocumentNamespace)" = "https://spdx.org/spdxdocs/$name-$sum" ] ||
  fail "$name.spdx's namespace is '$(value DocumentNamespace)', not of $name and the archive's SHA-256"
[ "$(value Created)" = "$(date -u -d "@$time" +%Y-%m-%dT%H:%M:%SZ)" ] || fail "$name.spdx was created '$(value Created)', not at the commit's time"
# Each file: NAME SHA1 LICENSE, from the document and from the archive.
awk '/^FileName: / { f = substr($0, 11) } /^FileChecksum: SHA1: / { s = $3 }
  /^LicenseInfoInFile: / { print f, s, $2 }' "$doc" | sed 's|^\./||' | LC_ALL=C sort >"$work/listed"
# reuse lists every file but the license texts (LICENSES/, LICENSE*, COPYING*) and its own
# .reuse/dep5.  (The tag is spelt in two parts, so that reuse does not take
# this line for this file's own.)
tag=SPDX-License-Identifier
tag=${tag%-Identifier}-Identifier
(cd "$work/$name" && find . -type f ! -path './LICENSES/*' ! -path ./.reuse/dep5 ! -name 'LICENSE*' ! -name 'COPYING*' -printf '%P\n' | LC_ALL=C sort | while read -r f; do
  license=$(grep -m 1 -ao "$tag: [A-Za-z0-9.-]*" "$f" | sed 's/.*: //' || true)
  # The files .reuse/dep5 covers are all MIT.
  [ -n "$license" ] || license=MIT
  echo "$f $(sha1sum "$f" | cut -c 1-40) ${license:-?}"
done) | LC_ALL=C sort >"$work/archived"
if ! diff "$work/archived" "$work/listed" >"$work/diff"; then
  head -n 20 "$work/diff"
  fail "$name.spdx does not list the archive's files, checksums and licenses (< the archive, > the document)"
fi
echo "$name.spdx: namespace of $name and the archive's SHA-256, created at the commit's time;" \
  "$(wc -l <"$work/listed") files, the archive's, each with its SHA-1 and license"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Rebuilds a release from its own source archive and compares it with what
# its SHA256SUMS lists:
#   scripts/verify_release.sh DIR [WORK]
# DIR is a release folder as downloaded: its SHA256SUMS and its source
# archive libkalvor-VERSION.tar.gz at least (the other files may be
# missing: each is compared by the SHA-256 that SHA256SUMS lists).  The
# source archive must match its line of SHA256SUMS; check SHA256SUMS'
# signature first (SECURITY.md).  The archive is unpacked into a fresh
# folder, WORK (default: a new temporary folder, removed when the release
# verifies; WORK must not exist, or be empty), and its own scripts/release.sh --from builds the release again
# from it alone, without git (the archive's RELEASE file gives the commit's
# time), into WORK/out; the build takes the packages it needs from the
# Debian and npm registries, as any release build (scripts/deps.sh).
# The rebuild runs with umask 027, TZ=Asia/Kathmandu and LC_ALL=C, so that
# none of them may reach the release unnoticed.  Exits 0 only if every
# file SHA256SUMS lists is rebuilt to the same bytes and the rebuild makes
# no file SHA256SUMS does not list; otherwise names each file that differs
# (with diffoscope's summary of the two when diffoscope is installed and
# DIR holds the file), is missing, or is new.
# KALVOR_MACOS_TOOLCHAINS (a folder holding Zig already) and KALVOR_JOBS
# pass through to the build.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] && [ $# -le 2 ] && [ -d "$1" ] || { echo "usage: scripts/verify_release.sh DIR [WORK]" >&2; exit 2; }
dir=$(cd "$1" && pwd)
sums=$dir/SHA256SUMS
[ -f "$sums" ] || fail "$dir has no SHA256SUMS"
grep -qvE '^[0-9a-f]{64}  [A-Za-z0-9._+~-]+$' "$sums" && fail "$sums has lines that are not 'SHA256  NAME'"
source=$(sed -n 's/^[0-9a-f]\{64\}  \(libkalvor-[0-9]*\.[0-9]*\.[0-9]*\.tar\.gz\)$/\1/p' "$sums")
[ "$(wc -w <<<"$source")" -eq 1 ] || fail "$sums names no single source archive libkalvor-VERSION.tar.gz"
name=${source%.tar.gz}
[ -f "$dir/$source" ] || fail "$dir lacks the source archive $source"
[ "$(sha256sum "$dir/$source" | cut -c 1-64)" = "$(awk -v f="$source" '$2 == f { print $1 }' "$sums")" ] ||
  fail "$source is not the one SHA256SUMS lists"

temporary=false
if [ $# -eq 2 ]; then
  work=$2
  [ ! -e "$work" ] || [ -z "$(ls -A "$work")" ] || fail "$work is not empty"
  mkdir -p "$work" && work=$(cd "$work" && pwd)
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/kalvor-verify.XXXXXX") temporary=true
fi
step "rebuilding $name from $source alone, in $work"
mkdir "$work/src"
tar -xzf "$dir/$source" -C "$work/src"
[ -f "$work/src/$name/scripts/release.sh" ] || fail "$source holds no $name/scripts/release.sh"
start=$SECONDS
(cd "$work/src/$name" && umask 027 && TZ=Asia/Kathmandu LC_ALL=C \
  quiet "$work/release.log" env -u KALVOR_SIGNING_KEY bash scripts/release.sh --from "$dir/$source" "$work/out")
echo "rebuilt in $((SECONDS - start)) s (log: $work/release.log)"

step "each file of SHA256SUMS, against the rebuild"
(cd "$work/out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum) >"$work/rebuilt.sums"
bad=()
while read -r sum file; do
  got=$(awk -v f="$file" '$2 == f { print $1 }' "$work/rebuilt.sums")
  if [ -z "$got" ]; then
    echo "MISSING  $file: listed, but the rebuild makes no such file"; bad+=("$file")
  elif [ "$got" != "$sum" ]; then
    echo "DIFFERS  $file: listed $sum, rebuilt $got"; bad+=("$file")
    if [ -f "$dir/$file" ] && command -v diffoscope >/dev/null; then
      # Its outline (the parts that differ) and the first changed lines.
      diffoscope --no-progress --text - "$dir/$file" "$work/out/$file" 2>&1 |
        grep -E '^(---|\+\+\+|[│ ]*├── |[│ ]*│ [-+][^-+])' | head -n 30 | sed 's/^/    /' || true
    fi
  else
    echo "same     $file"
  fi
done <"$sums"
while read -r _ file; do
  awk -v f="$file" '$2 == f { found = 1 } END { exit !found }' "$sums" || { echo "NEW      $file: rebuilt, but not listed in SHA256SUMS"; bad+=("$file"); }
done <"$work/rebuilt.sums"
if [ ${#bad[@]} -gt 0 ]; then
  fail "the release in $dir is not what its source archive builds: ${bad[*]} (the rebuild stays in $work/out)"
fi
echo "verified: all $(wc -l <"$sums") files of $dir/SHA256SUMS are what $source builds"
# A temporary folder of its own goes once the release is verified; WORK stays.
if $temporary; then rm -rf "$work"; else echo "the rebuild is in $work/out"; fi

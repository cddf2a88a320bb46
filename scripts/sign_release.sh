#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Signs a release that scripts/release.sh made:
#   KALVOR_SIGNING_KEY=KEY scripts/sign_release.sh DIR
# KEY names a secret key in the caller's GnuPG home (GNUPGHOME, else
# ~/.gnupg), by fingerprint (best), key id or user id: the project keeps no
# key, and none is read from the repository.  Writes, as detached
# ASCII-armoured OpenPGP signatures,
#   DIR/SHA256SUMS.asc             over SHA256SUMS, which names every other
#                                  file's SHA-256: what users verify
#                                  (SECURITY.md)
#   DIR/libkalvor-VERSION.tar.gz.asc  over the source archive, for tools that
#                                  check an archive by its own signature
#                                  (uscan, through debian/watch)
# and checks each with gpg --verify.  SHA256SUMS is checked first: the
# files it names must be in DIR with those sums.  A signature holds its
# time, so signing twice gives other bytes: the signatures are not part of
# what the release reproduces, nor listed in SHA256SUMS.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: KALVOR_SIGNING_KEY=KEY scripts/sign_release.sh DIR" >&2; exit 2; }
dir=$1
key=${KALVOR_SIGNING_KEY:-}
[ -n "$key" ] || fail "KALVOR_SIGNING_KEY names no key: set it to the fingerprint of a secret key in your GnuPG home"
[ -f "$dir/SHA256SUMS" ] || fail "$dir has no SHA256SUMS: not a release"
(cd "$dir" && sha256sum --quiet --strict -c SHA256SUMS) || fail "$dir's files do not match its SHA256SUMS"
gpg --batch --list-secret-keys -- "$key" >/dev/null 2>&1 || fail "no secret key '$key' in the GnuPG home ${GNUPGHOME:-~/.gnupg}"
source=$(sed -n 's/^[0-9a-f]\{64\}  \(libkalvor-[0-9]*\.[0-9]*\.[0-9]*\.tar\.gz\)$/\1/p' "$dir/SHA256SUMS")
[ -n "$source" ] || fail "$dir/SHA256SUMS names no source archive libkalvor-VERSION.tar.gz"
for file in SHA256SUMS "$source"; do
  rm -f "$dir/$file.asc"
  gpg --batch --yes --local-user "$key" --armor --detach-sign --output "$dir/$file.asc" "$dir/$file"
  gpg --batch --verify "$dir/$file.asc" "$dir/$file" 2>/dev/null || fail "the signature $file.asc does not verify"
  echo "$file.asc: signed by $(gpg --batch --with-colons --list-keys -- "$key" | awk -F: '$1 == "fpr" { print $10; exit }')"
done

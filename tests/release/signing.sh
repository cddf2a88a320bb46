#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The release's signatures, made and checked as a user would check them:
#   tests/release/signing.sh DIST
# On a copy of the release in DIST: a throwaway ed25519 key made in a
# temporary GnuPG home, scripts/sign_release.sh run with
# KALVOR_SIGNING_KEY set to its fingerprint, then
#   - gpgv, given the exported public key alone (no GnuPG home with the
#     secret key), accepts SHA256SUMS.asc over SHA256SUMS and
#     libkalvor-VERSION.tar.gz.asc over the source archive, and
#     sha256sum -c then verifies every file;
#   - each of a table of changes is refused by gpgv: one byte of SHA256SUMS
#     changed (the first of the first sum, the last of the last sum, one of
#     a file name, the final newline), a line removed, a line added; and so
#     are SHA256SUMS signed by another key and the source archive's
#     signature checked over SHA256SUMS;
#   - sign_release.sh refuses without KALVOR_SIGNING_KEY, with a key the
#     GnuPG home does not hold, and on a release whose files do not match
#     its SHA256SUMS.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/lib.sh
root=$PWD
if [ $# -ne 1 ] || [ ! -f "$1/SHA256SUMS" ]; then echo "usage: tests/release/signing.sh DIST" >&2; exit 2; fi
bash scripts/deps.sh release
work=$root/build/release-signing
rm -rf "$work" && mkdir -p "$work"
cp -r "$1" "$work/dist"
dist=$work/dist
rm -f "$dist"/*.asc
source=$(sed -n 's/^[0-9a-f]\{64\}  \(libkalvor-[0-9.]*[0-9]\.tar\.gz\)$/\1/p' "$dist/SHA256SUMS")

# Two throwaway keys, each in a GnuPG home of its own, never the caller's.
key() {  # HOME NAME: prints the new key's fingerprint
  mkdir -m 700 "$1"
  GNUPGHOME=$1 gpg --batch --quiet --passphrase '' --quick-gen-key "$2 <release@example.invalid>" ed25519 sign never 2>/dev/null
  GNUPGHOME=$1 gpg --batch --check-trustdb 2>/dev/null
  GNUPGHOME=$1 gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }'
}
# Each home's agent, which gpg starts, ends with the test.
trap 'for h in "$work"/gnupg*; do GNUPGHOME=$h gpgconf --kill gpg-agent 2>/dev/null || true; done' EXIT
fpr=$(key "$work/gnupg" "libKalvor test release key")
other=$(key "$work/gnupg-other" "another key")
GNUPGHOME=$work/gnupg gpg --batch --export "$fpr" >"$work/public.gpg"
echo "throwaway key $fpr"

step "signed with KALVOR_SIGNING_KEY=$fpr"
GNUPGHOME=$work/gnupg KALVOR_SIGNING_KEY=$fpr bash scripts/sign_release.sh "$dist"
for file in SHA256SUMS "$source"; do
  head -n 1 "$dist/$file.asc" | grep -qx -- '-----BEGIN PGP SIGNATURE-----' || fail "$file.asc is not an ASCII-armoured signature"
done

step "verified with gpgv and the public key alone"
gpgv_check() {  # SIGNATURE FILE
  gpgv --keyring "$work/public.gpg" "$1" "$2" >"$work/gpgv.log" 2>&1
}
for file in SHA256SUMS "$source"; do
  gpgv_check "$dist/$file.asc" "$dist/$file" || { cat "$work/gpgv.log"; fail "gpgv refuses $file.asc"; }
  grep -q "Good signature" "$work/gpgv.log" || fail "gpgv said no good signature over $file"
  echo "$file.asc: good signature (gpgv, public key only)"
done
(cd "$dist" && sha256sum --quiet --strict -c SHA256SUMS) || fail "SHA256SUMS does not verify the files"
echo "sha256sum -c SHA256SUMS: all $(wc -l <"$dist/SHA256SUMS") files"

step "changed sums and other signatures refused"
# One byte of SHA256SUMS at OFFSET made another ("0", or "1" where it was "0").
change_byte() {  # FILE OFFSET
  local byte new=0
  byte=$(dd if="$1" bs=1 skip="$2" count=1 2>/dev/null)
  [ "$byte" != 0 ] || new=1
  printf '%s' "$new" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
size=$(stat -c %s "$dist/SHA256SUMS") last_line=$(tail -n 1 "$dist/SHA256SUMS" | wc -c)
# Each case: its name, and the command that changes CHANGED, a copy of SHA256SUMS.
cases=(
  "the first byte of the first sum|change_byte \"\$changed\" 0"
  "the last hex digit of the last sum|change_byte \"\$changed\" $((size - last_line + 63))"
  "the first letter of the first file name|change_byte \"\$changed\" 66"
  "the final newline|change_byte \"\$changed\" $((size - 1))"
  "a line removed|sed -i 2d \"\$changed\""
  "a line added|printf '%064d  evil.tar.gz\\n' 0 >>\"\$changed\""
)
for row in "${cases[@]}"; do
  what=${row%%|*} change=${row#*|}
  changed=$work/SHA256SUMS.changed
  cp "$dist/SHA256SUMS" "$changed"
  eval "$change"
  ! cmp -s "$dist/SHA256SUMS" "$changed" || fail "$what: the case changed nothing"
  if gpgv_check "$dist/SHA256SUMS.asc" "$changed"; then fail "$what: gpgv accepted the changed SHA256SUMS"; fi
  grep -q "BAD signature" "$work/gpgv.log" || { cat "$work/gpgv.log"; fail "$what: gpgv refused, but not as a bad signature"; }
  echo "refused: $what"
done
GNUPGHOME=$work/gnupg-other gpg --batch --yes --armor --detach-sign --local-user "$other" \
  --output "$work/other.asc" "$dist/SHA256SUMS"
if gpgv_check "$work/other.asc" "$dist/SHA256SUMS"; then fail "gpgv accepted SHA256SUMS signed by another key"; fi
echo "refused: SHA256SUMS signed by another key"
if gpgv_check "$dist/$source.asc" "$dist/SHA256SUMS"; then fail "gpgv accepted the source archive's signature over SHA256SUMS"; fi
echo "refused: the source archive's signature over SHA256SUMS"

step "sign_release.sh refuses what it must not sign"
if GNUPGHOME=$work/gnupg KALVOR_SIGNING_KEY='' bash scripts/sign_release.sh "$dist" 2>"$work/err"; then
  fail "sign_release.sh signed without KALVOR_SIGNING_KEY"; fi
echo "refused: no KALVOR_SIGNING_KEY ($(cat "$work/err"))"
if GNUPGHOME=$work/gnupg-other KALVOR_SIGNING_KEY=$fpr bash scripts/sign_release.sh "$dist" 2>"$work/err"; then
  fail "sign_release.sh signed with a key its GnuPG home does not hold"; fi
echo "refused: a key not in the GnuPG home ($(cat "$work/err"))"
printf 'x' >>"$dist/$source"
if GNUPGHOME=$work/gnupg KALVOR_SIGNING_KEY=$fpr bash scripts/sign_release.sh "$dist" >"$work/err" 2>&1; then
  fail "sign_release.sh signed a release whose files do not match SHA256SUMS"; fi
echo "refused: a file that does not match SHA256SUMS ($(tail -n 1 "$work/err"))"
echo "signing: signatures verify with the public key alone; changed sums and other keys are refused"

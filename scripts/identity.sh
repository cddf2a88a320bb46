#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Byte identity across architectures: the identity host (tests/identity_host.c)
# of a reference build and of a target build each write the same fixed set of
# WAVE files; the two sets must be identical byte for byte, and each build
# must serve the same values, bit for bit, from both sets.
#   scripts/identity.sh [--crlf] WORK_DIR REFERENCE_HOST TARGET_HOST [EMULATOR...]
# EMULATOR is the command that runs the target's programs (qemu-user, wine).
# --crlf: the target prints text as Windows does, each line ending in CR LF
# (the library's messages and the host's lines alike); every line it prints
# must end so, and is compared without its CR.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
usage="usage: scripts/identity.sh [--crlf] WORK_DIR REFERENCE_HOST TARGET_HOST [EMULATOR...]"
crlf=false
if [ "${1:-}" = --crlf ]; then crlf=true; shift; fi
[ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }
work=$1 reference=$2 target=$3
shift 3
emulator=("$@")
rm -rf "$work" && mkdir -p "$work/reference" "$work/target"

# Runs the target's host with ARGS, its output into OUTPUT as lines ending in LF.
run_target() {  # OUTPUT ARGS...
  local output=$1; shift
  "${emulator[@]}" "$target" "$@" >"$output"
  if $crlf; then
    if grep -qv $'\r$' "$output"; then
      grep -nv $'\r$' "$output" | head -n 3
      fail "the target printed lines that do not end in CR LF ($output)"
    fi
    sed -i 's/\r$//' "$output"
  fi
}

"$reference" write "$work/reference" >"$work/reference.names"
run_target "$work/target.names" write "$work/target"
cmp -s "$work/reference.names" "$work/target.names" || fail "the two builds wrote different sets of files"
bytes=0
while read -r name; do
  cmp "$work/reference/$name" "$work/target/$name" || fail "$name differs between the builds"
  bytes=$((bytes + $(stat -c %s "$work/reference/$name")))
done <"$work/reference.names"
files=$(wc -l <"$work/reference.names")
[ "$files" -gt 0 ] || fail "the identity host wrote no files"
echo "$files files, $bytes bytes, identical byte for byte: $(tr '\n' ' ' <"$work/reference.names")"

"$reference" read "$work/reference" >"$work/reference-reads-reference.txt"
"$reference" read "$work/target" >"$work/reference-reads-target.txt"
run_target "$work/target-reads-reference.txt" read "$work/reference"
run_target "$work/target-reads-target.txt" read "$work/target"
for served in reference-reads-target target-reads-reference target-reads-target; do
  cmp "$work/reference-reads-reference.txt" "$work/$served.txt" ||
    { diff "$work/reference-reads-reference.txt" "$work/$served.txt" | head -n 20; fail "$served serves other values"; }
done
lines=$(grep -vc '^==' "$work/reference-reads-reference.txt")
echo "each build read both sets: $lines calls, the same messages and values bit for bit"

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Holds the library's ABI: the six functions' signatures, the SONAME and the
# opaque handle, as the public header and the library's debug info describe
# them, against the baseline committed in abi/.
#
#   scripts/abi.sh check  NAME LIBRARY   compare LIBRARY with abi/NAME.abi
#   scripts/abi.sh update NAME LIBRARY   write abi/NAME.abi from LIBRARY
#
# NAME is x86_64 or i686; LIBRARY is a built libKalvor.so with debug info
# (-g, as in the RelWithDebInfo and Debug builds).  The representation keeps
# only what the header makes public: types defined elsewhere (the handle's
# contents) are dropped, as are source locations and build paths, so the
# baseline does not depend on the build type, the compiler's flags or the
# implementation.  Any difference abidiff reports, an added function
# included, fails the check.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
root=$PWD

[ $# -eq 3 ] || { sed -n '2,16p' "$0" >&2; exit 2; }
mode=$1 name=$2 library=$3
baseline=abi/$name.abi
case "$mode" in check|update) ;; *) echo "abi.sh: unknown mode '$mode'" >&2; exit 2 ;; esac
[ -f "$library" ] || { echo "abi.sh: no library at $library" >&2; exit 2; }

bash scripts/deps.sh abi

# The library's public ABI in abigail's XML form.
dump=$(dirname "$library")/libKalvor.abi
abidw --headers-dir include --drop-private-types --exported-interfaces-only \
  --drop-undefined-syms --no-elf-needed --no-corpus-path --no-comp-dir-path --no-show-locs \
  --type-id-style hash "$library" | sed "s|path='$root/|path='|" >"$dump"

# Without debug info (or with line tables only) abidw sees the symbols but
# not the signatures, and a comparison would prove nothing about them.
functions=$(grep -c "<function-decl name='Kalvor__" "$dump" || true)
parameters=$(grep -c "<parameter type-id=" "$dump" || true)
if [ "$functions" -ne 6 ] || [ "$parameters" -eq 0 ]; then
  echo "abi.sh: $library: its debug info does not describe the six functions" >&2
  echo "        (found $functions with $parameters parameters); build it with -g" >&2
  exit 1
fi
# The handle is declared in the header and defined only inside the library.
# abidiff takes a declaration that became a definition as no change, so
# this is checked on its own.
if ! grep -q "<class-decl name='Kalvor' .*is-declaration-only='yes'" "$dump"; then
  echo "abi.sh: $library: the handle type Kalvor is no longer opaque:" >&2
  grep -A3 "<class-decl name='Kalvor'" "$dump" >&2 || true
  exit 1
fi

if [ "$mode" = update ]; then
  mkdir -p abi
  cp "$dump" "$baseline"
  echo "abi.sh: wrote $baseline from $library"
  exit 0
fi

[ -f "$baseline" ] || { echo "abi.sh: no baseline $baseline" >&2; exit 1; }
if ! abidiff "$baseline" "$dump"; then
  echo "abi.sh: the ABI of $library differs from $baseline (see above)." >&2
  echo "        If the change is deliberate: bash scripts/abi.sh update $name $library" >&2
  exit 1
fi
echo "abi.sh: $library matches $baseline (six functions, SONAME, opaque handle)"

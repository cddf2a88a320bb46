#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Runs Windows programs under Wine in the project's own Wine prefix, which
# it makes first if it is not there: ctest's emulator for the Windows builds
# (cmake/mingw-cross.cmake), the prefix fixture of their tests, and the
# benchmark's runner (scripts/bench.sh).
#   cmake/windows/wine.sh PROGRAM ARGS...   runs PROGRAM under Wine
#   cmake/windows/wine.sh --setup           makes the prefix and starts Wine
#   cmake/windows/wine.sh --env COMMAND...  runs COMMAND (winepath, say) in
#                                           the environment Wine runs in
# The prefix is KALVOR_WINEPREFIX, or build/wine of the source tree.  A
# 64-bit prefix runs 32-bit and 64-bit programs alike, so every build
# shares it; it is made once (about 15 s), under a lock, so that programs
# and builds that start at once never make it twice or use it half made.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
prefix=${KALVOR_WINEPREFIX:-$(cd "$(dirname "$0")/../.." && pwd)/build/wine}
# A fixed locale (Wine makes non-ASCII names only in a UTF-8 one), no
# debugging chatter unless KALVOR_WINEDEBUG asks for it, no .NET or HTML
# engine to offer to install.
export WINEPREFIX=$prefix LC_ALL=C.UTF-8 WINEDEBUG=${KALVOR_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
unset WINEARCH

if [ ! -f "$prefix/.kalvor-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.kalvor-ready" ]; then
      rm -rf "$prefix"
      wineboot -i >"$prefix.log" 2>&1 || { tail -n 20 "$prefix.log" >&2; fail "wineboot could not make $prefix"; }
      wineserver -w  # the registry is written out when the server ends
      [ -f "$prefix/system.reg" ] || fail "wineboot made no registry in $prefix"
      touch "$prefix/.kalvor-ready"
    fi
  ) 9>"$prefix.lock"
fi
# Wine's server stays up for a minute after the last program, so that each
# program starts warm (0.1 to 0.5 s, not 1.5 to 4).
wineserver -p60 2>/dev/null || true

case "${1:-}" in
  --setup)
    # Wine's own services start with a first program, whose output goes nowhere.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine does not start a program in $prefix"
    echo "Wine prefix $prefix ready: $(wine --version)" ;;
  --env) shift; exec "$@" ;;
  "") fail "usage: cmake/windows/wine.sh PROGRAM ARGS... | --setup | --env COMMAND..." ;;
  *) exec wine "$@" ;;
esac

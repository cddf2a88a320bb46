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
wineserver -p60 </dev/null >/dev/null 2>&1 || true
# A program that starts Wine's server starts Wine's own services with it
# (services.exe, winedevice.exe, ...), and they keep that program's
# standard error open until the server ends, a minute after the last
# program: a caller that reads it (ctest, CMake's listing of a program's
# tests) would wait that minute for them.  Where the server may have ended
# (no program started for 50 s), a program whose streams go nowhere starts
# it and its services first.
stamp=$prefix.last-start
(
  flock 9
  if [ -z "$(find "$stamp" -newermt '-50 seconds' 2>/dev/null)" ]; then
    # Not the lock either, which the services would hold as long.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
  touch "$stamp"
) 9>"$prefix.lock"

case "${1:-}" in
  --setup)
    # Wine's own services start with a first program, whose output goes nowhere.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || fail "wine does not start a program in $prefix"
    echo "Wine prefix $prefix ready: $(wine --version)"
    exit 0 ;;
  --env) shift; exec "$@" ;;
  "") fail "usage: cmake/windows/wine.sh PROGRAM ARGS... | --setup | --env COMMAND..." ;;
  *) ;;
esac

# Two faults of Wine's own, measured over some 25,000 starts on a loaded
# machine, are told apart from the program's:
# - Wine now and then fails to start a program at all (about once in 3,000
#   starts): the program does not run, and Wine's start.exe prints these two
#   lines alone and exits 1.  Such a start is tried again, up to twice more.
# - Now and then a program prints its last line and Wine never ends its
#   process (about once in 2,000 runs; no Windows process is left of it).
#   A GoogleTest program whose output stopped 10 s ago on GoogleTest's own
#   verdict that every test passed is ended here, and its run stands as the
#   pass it reported; a listing of its tests (--gtest_list_tests, which runs
#   no code of the library) that stopped 10 s ago is ended and made again.
# Any other ending, crashes, failures and hangs alike, stands.
not_started="Application could not be started, or no application associated with the specified file."
gtest=0 listing=0
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) gtest=1 listing=1 ;;
    --gtest_*) gtest=1 ;;
  esac
done

if [ "$gtest" = 1 ]; then
  output=$(mktemp)
  trap 'rm -f "$output"' EXIT
  # Runs the program with its standard output into $output; its exit
  # status, or 98 for a program Wine did not end after its output stopped.
  watched() {
    wine "$@" <&0 >"$output" &
    local pid=$! size=-1 now quiet=0
    while kill -0 "$pid" 2>/dev/null; do
      sleep 0.2
      now=$(stat -c %s "$output")
      if [ "$now" != "$size" ]; then size=$now quiet=0; else quiet=$((quiet + 1)); fi
      [ "$quiet" -ge 50 ] || continue
      if [ "$listing" = 1 ] || tail -n 1 "$output" | grep -q '^\[  PASSED  \] [0-9]* tests\?\.'; then
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 98
      fi
    done
    wait "$pid"
  }
  for try in 1 2 3; do
    status=0
    watched "$@" || status=$?
    if [ "$status" = 98 ]; then
      echo "wine.sh: Wine did not end ${1##*/} 10 s after its last line, try $try of 3" >&2
      [ "$listing" = 1 ] && continue
      cat "$output"
      exit 0
    fi
    if [ "$status" = 1 ] && [ "$(head -n 1 "$output")" = "$not_started" ] &&
       [[ $(sed -n 2p "$output") == "ShellExecuteEx failed: "* ]] && [ -z "$(sed -n '3,$p' "$output" | tr -d '\r\n')" ]; then
      echo "wine.sh: Wine did not start ${1##*/} (\"$not_started\"), try $try of 3" >&2
      continue
    fi
    cat "$output"
    exit "$status"
  done
  cat "$output"
  exit 1
fi

# Any other program's output is passed on as it comes (a host may be
# driven through its standard streams).
# Passes the program's output on; exits 99, printing nothing, when the
# output is Wine's message that the program was not started.
pass_on() {
  local first second rest
  IFS= read -r first || { printf '%s' "$first"; return 0; }
  if [ "$first" = "$not_started" ]; then
    IFS= read -r second || true
    rest=$(cat)
    [[ $second == "ShellExecuteEx failed: "* && -z ${rest//[$'\r\n']/} ]] && return 99
    printf '%s\n%s\n%s' "$first" "$second" "$rest"
    return 0
  fi
  printf '%s\n' "$first"
  exec cat
}
for try in 1 2 3; do
  set +e
  wine "$@" | pass_on
  status=("${PIPESTATUS[@]}")
  set -e
  [ "${status[1]}" = 99 ] || exit "${status[0]}"
  [ "${status[0]}" = 1 ] || { printf '%s\n' "$not_started"; exit "${status[0]}"; }
  echo "wine.sh: Wine did not start ${1##*/} (\"$not_started\"), try $try of 3" >&2
done
printf '%s\n' "$not_started"
exit 1

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The test phases "win32" and "win64": the workflow presets of the same
# names (cmake/presets/windows.json), whose tests (tests/windows/) check the
# DLL, its import libraries, install and hosts and run everything under Wine.
#   scripts/windows.sh win32|win64
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
[ $# -eq 1 ] && [[ $1 == win32 || $1 == win64 ]] || fail "usage: scripts/windows.sh win32|win64"
bash scripts/deps.sh build test peers windows
cmake --workflow --preset "$1"

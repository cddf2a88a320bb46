# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Shell helpers every script sources: the job count, messages, and a quiet
# run that shows its log only when it fails.
#   . "$(dirname "$0")/lib.sh"
jobs=${KALVOR_JOBS:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# Runs a command with its output in LOG; on failure shows the end of the log.
quiet() {  # LOG COMMAND...
  local log=$1; shift
  "$@" >"$log" 2>&1 || { tail -n 40 "$log"; fail "$* (log: $log)"; }
}

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Runs the three libFuzzer targets of each fuzz build for
# KALVOR_FUZZ_SECONDS each (default 60): read, roundtrip, and differential
# against libsndfile.  The builds are those of the workflow presets named,
# by default every one named fuzz or fuzz-* (fuzz: x86-64, fuzz-i686:
# 32-bit x86), each in build/PRESET (cmake --workflow --preset PRESET).
#   scripts/fuzz.sh [PRESET...]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
. cmake/tools.env
seconds=${KALVOR_FUZZ_SECONDS:-60}
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  read -ra presets <<<"$(cmake --list-presets=workflow | sed -n 's/^ *"\(fuzz\(-[^"]*\)\?\)".*/\1/p' | xargs)"
fi
[ ${#presets[@]} -gt 0 ] || fail "no fuzz presets"
# The sanitizers' reports name functions and lines with the pinned LLVM's
# symbolizer, for 32-bit and 64-bit targets alike.
symbolizer=$(command -v "llvm-symbolizer-$KALVOR_LLVM_VERSION" || true)
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -n "$symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH=$symbolizer UBSAN_SYMBOLIZER_PATH=$symbolizer
fi
for preset in "${presets[@]}"; do
  build=build/$preset
  [ -x "$build/fuzz/kalvor_read_fuzzer" ] || fail "no fuzz targets in $build: run cmake --workflow --preset $preset"
done
forks=$((jobs < 2 ? 1 : 2))
# The three targets of one build, one after the other.
fuzz_build() {
  local preset=$1 build=build/$1 target seeds work log artifacts args status last input timeouts
  step "$preset: libFuzzer, $seconds s per target"
  for target in read roundtrip differential; do
    seeds=(fuzz/corpus/read fuzz/corpus/peers)
    [ "$target" = roundtrip ] && seeds=(fuzz/corpus/write)
    work=$build/corpus-$target log=$build/$target.log artifacts=$build/artifacts-$target
    mkdir -p "$work" "$artifacts"
    args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -dict=fuzz/wav.dict -print_final_stats=1
      -artifact_prefix="$artifacts/")
    # libsndfile does not return on some crafted inputs: fork mode goes on
    # past them, and each one is read again by libKalvor alone below.
    if [ "$target" = differential ]; then
      rm -f "$artifacts"/timeout-*
      args+=(-fork="$forks" -ignore_timeouts=1 -timeout=5 -timeout_exitcode=70)
    fi
    status=0
    $build/fuzz/kalvor_${target}_fuzzer "${args[@]}" "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
    # Fork mode exits with the status of the last job it collected: 70 when
    # that one timed out, ignored or not.  A failure it does not ignore shows
    # the failing job's log.
    if [ "$target" = differential ] && [ $status -eq 70 ] && ! grep -q 'log from the inner process' "$log"; then
      status=0
    fi
    [ $status -eq 0 ] || { tail -n 60 "$log"; fail "$preset: fuzz target $target failed"; }
    if [ "$target" != differential ]; then
      echo "$preset: $target fuzzer: $(grep -E '^Done [0-9]+ runs' "$log")"
      continue
    fi
    # Fork mode's last status line: "#RUNS: cov: ... time: Ss ...".
    last=$(grep -E '^#[0-9]+: ' "$log" | tail -n 1)
    [[ $last =~ ^#([0-9]+):.*\ time:\ ([0-9]+)s ]] ||
      { tail -n 20 "$log"; fail "$preset: no status line from the differential fuzzer"; }
    echo "$preset: differential fuzzer: Done ${BASH_REMATCH[1]} runs in ${BASH_REMATCH[2]} second(s), $forks processes"
    shopt -s nullglob
    timeouts=("$artifacts"/timeout-*)
    shopt -u nullglob
    for input in "${timeouts[@]}"; do
      timeout 60 $build/fuzz/kalvor_read_fuzzer "$input" >/dev/null 2>&1 ||
        fail "$preset: libKalvor alone fails or hangs on $input"
    done
    [ ${#timeouts[@]} -eq 0 ] ||
      echo "  libsndfile did not return on ${#timeouts[@]} input(s), which libKalvor alone reads in time: the peer's hangs ($artifacts)"
  done
}
for preset in "${presets[@]}"; do
  fuzz_build "$preset"
done

#!/usr/bin/env bash
# Builds the library and the benchmark in Release and runs it:
#   scripts/bench.sh [--quick] [--frames N] [--rounds R] [--dir DIR]
# A full run writes and reads 10^7-frame files in /tmp for five rounds and
# then a 10^8-frame file (400 MB) for the memory figure; it takes a few
# minutes, most of them in libsndfile's per-frame calls.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build bench
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DKALVOR_BUILD_BENCH=ON \
  -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" >/dev/null
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -m), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
build/bench/bench/kalvor_bench "$@"

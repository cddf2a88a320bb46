#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# The per-frame benchmark of the WebAssembly build (bench/wasi): libKalvor
# against the call floor, both compiled to WebAssembly with
# cmake/wasm32-wasi.cmake and run under Node's WASI; the ARGs go to it.
# (The build and its checks are the preset: cmake --workflow --preset wasi.)
#   scripts/wasi.sh --bench [ARG...]
# KALVOR_WERROR=ON turns compiler warnings into errors.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
cd "$(dirname "$0")/.."
[ "${1:-}" = --bench ] || { echo "usage: scripts/wasi.sh --bench [ARG...]" >&2; exit 2; }
shift
bash scripts/deps.sh build wasi
step "the per-frame benchmark under Node: libKalvor and the call floor, both WebAssembly"
mkdir -p build
quiet build/wasi-bench.configure.log cmake -S bench/wasi -B build/wasi-bench \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/wasm32-wasi.cmake" -DCMAKE_BUILD_TYPE=Release -DKALVOR_WERROR="${KALVOR_WERROR:-OFF}"
quiet build/wasi-bench.build.log cmake --build build/wasi-bench
node --no-warnings cmake/wasi/run.mjs build/wasi-bench/kalvor_frames.wasm "$@"

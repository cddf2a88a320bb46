#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Builds the library (the release preset: Release, no tests) and runs the
# demo host, which writes a one-second stereo tone to build/demo/tone.wav
# and reads it back.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
bash scripts/deps.sh build
mkdir -p build
quiet build/demo.log cmake --preset release -B build/demo
quiet build/demo.log cmake --build build/demo --target kalvor_demo
./build/demo/examples/kalvor_demo build/demo/tone.wav

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Builds the library and runs the demo host, which writes a one-second
# stereo tone to build/demo/tone.wav and reads it back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DKALVOR_BUILD_TESTS=OFF -DKALVOR_BUILD_EXAMPLES=ON >/dev/null
cmake --build build/demo --target kalvor_demo -j "$(nproc)" >/dev/null
./build/demo/examples/kalvor_demo build/demo/tone.wav

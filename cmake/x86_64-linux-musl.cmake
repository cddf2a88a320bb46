# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the x86-64 Linux build against musl, as on Alpine (Debian
# packages musl, musl-dev and musl-tools; bash scripts/deps.sh musl); the
# programs run here under musl's loader /lib/ld-musl-x86_64.so.1:
#   cmake -S . -B build/musl-x86_64 -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KALVOR_MUSL_ARCH x86_64)
set(KALVOR_MUSL_GNU x86_64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)

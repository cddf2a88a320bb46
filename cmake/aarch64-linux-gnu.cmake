# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 64-bit Arm Linux build (aarch64: little-endian, plain
# char unsigned), cross-compiled on an x86-64 Debian host with the packages
# g++-aarch64-linux-gnu and qemu-user (bash scripts/deps.sh aarch64); ctest
# runs the tests under qemu-aarch64:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(KALVOR_CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

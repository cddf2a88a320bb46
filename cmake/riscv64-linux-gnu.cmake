# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 64-bit RISC-V Linux build (riscv64: little-endian, plain
# char unsigned), cross-compiled on an x86-64 Debian host with the packages
# g++-riscv64-linux-gnu and qemu-user (bash scripts/deps.sh riscv64); ctest
# runs the tests under qemu-riscv64:
#   cmake -S . -B build/riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/riscv64-linux-gnu.cmake
set(KALVOR_CROSS_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

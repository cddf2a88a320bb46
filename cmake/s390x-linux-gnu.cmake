# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the IBM Z Linux build (s390x: big-endian, plain char
# unsigned), cross-compiled on an x86-64 Debian host with the packages
# g++-s390x-linux-gnu and qemu-user (bash scripts/deps.sh s390x); ctest runs
# the tests under qemu-s390x:
#   cmake -S . -B build/s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
set(KALVOR_CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Shared part of the toolchains for Linux targets whose programs run here
# under qemu-user: cmake/aarch64-linux-gnu.cmake and cmake/s390x-linux-gnu.cmake
# set KALVOR_CROSS_ARCH (the target's name in Debian's cross packages and
# in qemu's) and include this file.  Debian's g++-ARCH-linux-gnu compiles,
# its target root /usr/ARCH-linux-gnu holds the C and C++ libraries, and
# qemu-ARCH runs the programs against that root, as ctest's emulator
# (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KALVOR_CROSS_ARCH})
set(_kalvor_triplet ${KALVOR_CROSS_ARCH}-linux-gnu)
set(_kalvor_target_root /usr/${_kalvor_triplet})
set(CMAKE_C_COMPILER ${_kalvor_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_kalvor_triplet}-g++)

find_program(_kalvor_qemu qemu-${KALVOR_CROSS_ARCH})
if(NOT _kalvor_qemu)
  message(FATAL_ERROR "qemu-${KALVOR_CROSS_ARCH} not found: run bash scripts/deps.sh ${KALVOR_CROSS_ARCH}")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${_kalvor_qemu} -L ${_kalvor_target_root})

# Libraries, headers and packages come from the target root only (the
# host's GoogleTest and libsndfile are x86-64); programs from the host.
# The tests build GoogleTest from /usr/src/googletest with the cross
# compiler instead.
set(CMAKE_FIND_ROOT_PATH ${_kalvor_target_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(KALVOR_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)

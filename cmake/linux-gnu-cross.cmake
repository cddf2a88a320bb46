# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Shared part of the toolchains for Linux targets whose programs run here
# under qemu-user: cmake/aarch64-linux-gnu.cmake, cmake/s390x-linux-gnu.cmake,
# cmake/arm-linux-gnueabihf.cmake, cmake/powerpc64le-linux-gnu.cmake and
# cmake/riscv64-linux-gnu.cmake set KALVOR_CROSS_ARCH (the target's
# processor, as its GNU triplet begins) and include this file.  Debian's
# g++-TRIPLET compiles, its target root /usr/TRIPLET holds the C and C++
# libraries, and qemu-ARCH runs the programs against that root, as ctest's
# emulator (CMAKE_CROSSCOMPILING_EMULATOR).  Where Debian's names differ
# from the processor's, the toolchain file also sets
#   KALVOR_CROSS_TRIPLET  the GNU triplet (default ARCH-linux-gnu)
#   KALVOR_CROSS_QEMU     qemu-user's program (default qemu-ARCH)
#   KALVOR_CROSS_GROUP    the scripts/deps.sh group that installs both
#                         (default ARCH)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KALVOR_CROSS_ARCH})
if(NOT DEFINED KALVOR_CROSS_TRIPLET)
  set(KALVOR_CROSS_TRIPLET ${KALVOR_CROSS_ARCH}-linux-gnu)
endif()
if(NOT DEFINED KALVOR_CROSS_QEMU)
  set(KALVOR_CROSS_QEMU qemu-${KALVOR_CROSS_ARCH})
endif()
if(NOT DEFINED KALVOR_CROSS_GROUP)
  set(KALVOR_CROSS_GROUP ${KALVOR_CROSS_ARCH})
endif()
set(_kalvor_triplet ${KALVOR_CROSS_TRIPLET})
set(_kalvor_target_root /usr/${_kalvor_triplet})
set(CMAKE_C_COMPILER ${_kalvor_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_kalvor_triplet}-g++)

find_program(_kalvor_qemu ${KALVOR_CROSS_QEMU})
if(NOT _kalvor_qemu)
  message(FATAL_ERROR "${KALVOR_CROSS_QEMU} not found: run bash scripts/deps.sh ${KALVOR_CROSS_GROUP}")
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

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 32-bit Arm Linux build (Debian's armhf: ARMv7, hard
# float, little-endian, plain char unsigned, 32-bit long and size_t),
# cross-compiled on an x86-64 Debian host with the packages
# g++-arm-linux-gnueabihf and qemu-user (bash scripts/deps.sh armhf); ctest
# runs the tests under qemu-arm:
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(KALVOR_CROSS_ARCH arm)
set(KALVOR_CROSS_TRIPLET arm-linux-gnueabihf)
set(KALVOR_CROSS_GROUP armhf)
# GCC notes at every std::vector iterator passed by value that GCC 7.1
# changed how such arguments are passed on Arm; every C++ object of a
# build comes from this one compiler, and the library's interface is C.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

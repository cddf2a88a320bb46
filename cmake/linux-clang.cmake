# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for an x86-64 Linux build on the host with Debian's clang of
# the LLVM version cmake/tools.env pins, against the host's C library and
# libstdc++ (the fuzz preset: libFuzzer and the sanitizers come with clang;
# bash scripts/deps.sh fuzz):
#   cmake -S . -B build/fuzz -DCMAKE_TOOLCHAIN_FILE=cmake/linux-clang.cmake
# The toolchain files of the other clang builds on Linux include it for
# their compilers (cmake/x86_64-linux-libcxx.cmake,
# cmake/i686-linux-clang.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/tools.cmake")
set(CMAKE_C_COMPILER clang-${KALVOR_LLVM_VERSION})
set(CMAKE_CXX_COMPILER clang++-${KALVOR_LLVM_VERSION})

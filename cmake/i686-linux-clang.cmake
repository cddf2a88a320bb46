# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 32-bit x86 Linux build with the pinned clang
# (cmake/linux-clang.cmake) in place of gcc, on a 64-bit Debian host: the
# -m32 flags, libraries and pkg-config folders of
# cmake/i686-linux-gnu.cmake, with gcc's 32-bit run time from
# g++-12-multilib.  The fuzz-i686 preset builds the libFuzzer targets with
# it (clang's libFuzzer, AddressSanitizer and UBSan come for i386 too; bash
# scripts/deps.sh fuzz fuzz32 m32):
#   cmake -S . -B build/fuzz-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-clang.cmake
include("${CMAKE_CURRENT_LIST_DIR}/i686-linux-gnu.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/linux-clang.cmake")

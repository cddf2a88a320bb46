# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 32-bit x86 Linux build on a 64-bit Debian host
# (packages g++-12-multilib and linux-libc-dev:i386):
#   cmake -S . -B build32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# Packages built for the 64-bit host (GoogleTest, libsndfile) must not be
# picked up; the tests build GoogleTest from source instead.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)
set(KALVOR_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
# pkg-config looks only at the i386 packages' files (the benchmark's
# libsndfile1-dev:i386), unless the user points it elsewhere.
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
endif()

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Loaded through CMAKE_USER_MAKE_RULES_OVERRIDE (set by
# cmake/macos/toolchain.cmake) after CMake's Darwin rules.  Those ask the
# running macOS (sw_vers) whether the linker takes -rpath and, on Linux,
# conclude it does not, which leaves @rpath unusable: the build tree would
# name its dylibs by absolute path and find_package(Kalvor) would refuse the
# installed package.  ld64.lld takes -rpath, as every ld64 since macOS 10.5.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the x86-64 Linux build against LLVM's C++ library, libc++,
# instead of libstdc++, with the clang of cmake/linux-clang.cmake (Debian
# packages clang, libc++-dev and libc++abi-dev of the LLVM version
# cmake/tools.env pins; bash scripts/deps.sh libcxx):
#   cmake -S . -B build/libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-linux-libcxx.cmake
# The build runs on the host, as the x86_64 build does; only the C++ library
# differs.
include("${CMAKE_CURRENT_LIST_DIR}/linux-clang.cmake")
# CMake passes CMAKE_CXX_FLAGS to the C++ compiler both when it compiles and
# when it links, so every C++ target (the library, GoogleTest, the tests)
# compiles against libc++'s headers and links libc++.  C targets link no
# C++ library of their own: they get libc++ through libKalvor.so.
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)

# Executables name libgcc_s.so.1 ahead of the C++ library.  Debian's
# libc++.so is a linker script, INPUT(libc++.so.1 -lunwind -lc++abi), so a
# program linked with it needs LLVM's libunwind.so.1, ahead of the
# libgcc_s.so.1 that clang's driver names last; the dynamic linker then
# binds every _Unwind_* symbol to libunwind's, the first definition in the
# process's search order.  glibc's thread cancellation (pthread_cancel, and
# pthread_exit) unwinds the thread with libgcc_s's unwinder, which it loads
# itself: at each C++ frame libgcc_s calls libc++abi's personality routine,
# whose _Unwind_GetLanguageSpecificData is libunwind's, which takes
# libgcc_s's unwind context for its own and crashes.  With libgcc_s.so.1
# first, every _Unwind_* symbol binds to libgcc_s, for cancellations and
# exceptions alike.  --no-as-needed keeps the entry although the
# executable's own code uses none of its symbols (--as-needed, the default
# of some distributions, would drop it).  The library itself cannot choose
# the order of its host's process, so only executables get this.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--push-state,--no-as-needed -lgcc_s -Wl,--pop-state")

# The host's C++ packages are built against libstdc++ and must not be picked
# up: the tests build GoogleTest from source against libc++ instead.  C
# packages, such as the benchmark's libsndfile, are found as usual.
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG ON)
set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)
set(KALVOR_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)

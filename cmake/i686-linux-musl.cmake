# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 32-bit x86 Linux build against musl, as on Alpine's x86
# (Debian packages musl:i386 and musl-dev:i386, whose wrapper
# i386-linux-musl-gcc calls gcc-i686-linux-gnu's compiler, and
# g++-i686-linux-gnu; bash scripts/deps.sh musl); the programs run here under
# musl's loader /lib/ld-musl-i386.so.1:
#   cmake -S . -B build/musl-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux-musl.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KALVOR_MUSL_ARCH i386)
set(KALVOR_MUSL_GNU i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Shared part of the toolchains for the Windows DLLs, cross-compiled with
# Debian's MinGW-w64 compilers (g++-mingw-w64-i686, g++-mingw-w64-x86-64):
# cmake/i686-w64-mingw32.cmake and cmake/x86_64-w64-mingw32.cmake set
# KALVOR_MINGW_TRIPLET and include this file.  The -posix compilers have
# std::mutex, which GoogleTest needs; the library itself takes nothing from
# their threads library (see CMakeLists.txt).  Wine runs the programs, as
# ctest's emulator (CMAKE_CROSSCOMPILING_EMULATOR), through
# cmake/windows/wine.sh, which runs them all in one Wine prefix of the
# project's own.
set(CMAKE_SYSTEM_NAME Windows)
set(_kalvor_root /usr/${KALVOR_MINGW_TRIPLET})
set(CMAKE_C_COMPILER ${KALVOR_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KALVOR_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KALVOR_MINGW_TRIPLET}-windres)

find_program(_kalvor_wine wine)
if(_kalvor_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/windows/wine.sh)
else()
  message(WARNING "wine not found: the Windows programs build but do not run (scripts/deps.sh windows)")
endif()

set(CMAKE_FIND_ROOT_PATH ${_kalvor_root})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# GoogleTest is built from its sources for Windows; without them the build
# would have none of its unit tests or Windows checks (tests/windows).
set(KALVOR_GTEST_FROM_SOURCE ON CACHE BOOL "" FORCE)
if(NOT DEFINED KALVOR_GTEST_SOURCE_DIR AND NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest's sources are not in /usr/src/googletest (Debian: install googletest), "
    "or set KALVOR_GTEST_SOURCE_DIR")
endif()

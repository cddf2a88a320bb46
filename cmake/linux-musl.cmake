# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Shared part of the toolchains for Linux with musl as its C library, as on
# Alpine: cmake/x86_64-linux-musl.cmake and cmake/i686-linux-musl.cmake set
# KALVOR_MUSL_ARCH (musl's name of the architecture: x86_64, i386) and
# KALVOR_MUSL_GNU (Debian's GNU triplet of the compilers: x86_64-linux-gnu,
# i686-linux-gnu) and include this file.  Debian's packages musl, musl-dev
# and musl-tools (and their :i386 halves, whose wrapper calls
# gcc-i686-linux-gnu's compiler; bash scripts/deps.sh musl) give the
# wrappers ARCH-linux-musl-gcc (musl-dev), which compile against musl's headers and
# link against musl's libc.so, and the loader /lib/ld-musl-ARCH.so.1: the
# programs run here as they are, no emulator.
#
# Debian has no C++ library for musl.  The library's C++ uses only <new>,
# so the C++ compiler is Debian's g++ with musl's C headers in place of
# glibc's, under libstdc++'s own: -nostdinc, then libstdc++'s folders, musl's
# and GCC's.  libstdc++'s bits/os_defines.h tests glibc's version with
# __GLIBC_PREREQ, which musl does not define: 0 here, no glibc at all.  The
# library links as C, with the C compiler, and names no C++ library (see the
# top-level CMakeLists.txt); the unit tests, which need GoogleTest and so
# libstdc++, are not built, and the C hosts are.
set(CMAKE_SYSTEM_NAME Linux)
set(_kalvor_musl ${KALVOR_MUSL_ARCH}-linux-musl)

find_program(_kalvor_musl_cc ${_kalvor_musl}-gcc)
find_program(_kalvor_musl_cxx ${KALVOR_MUSL_GNU}-g++)
if(NOT _kalvor_musl_cc OR NOT _kalvor_musl_cxx OR NOT EXISTS /usr/include/${_kalvor_musl}/stdlib.h)
  message(FATAL_ERROR "musl's compiler wrapper, headers or ${KALVOR_MUSL_GNU}-g++ not found: "
    "run bash scripts/deps.sh musl")
endif()
set(CMAKE_C_COMPILER ${_kalvor_musl_cc})
set(CMAKE_CXX_COMPILER ${_kalvor_musl_cxx})

# libstdc++'s header folders, as the compiler lists them, and GCC's own.
execute_process(COMMAND ${_kalvor_musl_cxx} -xc++ -E -v /dev/null
  OUTPUT_QUIET ERROR_VARIABLE _kalvor_search RESULT_VARIABLE _kalvor_status)
execute_process(COMMAND ${_kalvor_musl_cxx} -print-file-name=include
  OUTPUT_VARIABLE _kalvor_gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _kalvor_status EQUAL 0 OR NOT _kalvor_search MATCHES "search starts here:\n(.*)\nEnd of search list")
  message(FATAL_ERROR "${_kalvor_musl_cxx} does not list its header folders")
endif()
string(REPLACE "\n" ";" _kalvor_search "${CMAKE_MATCH_1}")
set(_kalvor_cxx_flags -nostdinc)
foreach(_kalvor_dir IN LISTS _kalvor_search)
  string(STRIP "${_kalvor_dir}" _kalvor_dir)
  if(_kalvor_dir MATCHES "/c\\+\\+/")
    list(APPEND _kalvor_cxx_flags -isystem ${_kalvor_dir})
  endif()
endforeach()
list(APPEND _kalvor_cxx_flags -isystem /usr/include/${_kalvor_musl} -isystem ${_kalvor_gcc_include}
  "'-D__GLIBC_PREREQ(major,minor)=0'")
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${_kalvor_cxx_flags})

# Libraries and packages of the host are built against glibc: none is
# picked up by pkg-config (the benchmark's libsndfile), unless the user
# points it elsewhere.
set(CMAKE_LIBRARY_ARCHITECTURE ${_kalvor_musl})
if(NOT DEFINED ENV{PKG_CONFIG_LIBDIR})
  set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${_kalvor_musl}/pkgconfig)
endif()

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for tests/msvc: clang-cl and lld-link, the command lines of
# Visual Studio's cl and link, for the MSVC ABI on x64 or, with
# -DCMAKE_C_COMPILER_TARGET=i686-pc-windows-msvc, on 32-bit x86.  There is
# no Windows SDK or C runtime here: nothing is linked by default, and the
# compiler checks build static libraries only.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT CMAKE_C_COMPILER_TARGET)
  set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
endif()
if(CMAKE_C_COMPILER_TARGET MATCHES "^i[3-6]86-")
  set(CMAKE_SYSTEM_PROCESSOR X86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()
set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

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
# The LLVM of cmake/tools.env's pin.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/tools.cmake)
set(CMAKE_C_COMPILER clang-cl-${KALVOR_LLVM_VERSION})
set(CMAKE_LINKER lld-link-${KALVOR_LLVM_VERSION})
set(CMAKE_AR llvm-lib-${KALVOR_LLVM_VERSION})
set(CMAKE_RC_COMPILER llvm-rc-${KALVOR_LLVM_VERSION})
set(CMAKE_MT llvm-mt-${KALVOR_LLVM_VERSION})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

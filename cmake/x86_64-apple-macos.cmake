# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the x86-64 slice of the macOS build, cross-compiled on a
# Debian host (bash scripts/deps.sh macos installs what it needs); what it
# uses is described in cmake/macos/toolchain.cmake:
#   cmake --workflow --preset macos-x86_64
set(KALVOR_MACOS_ARCH x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/macos/toolchain.cmake)

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Toolchain for the 64-bit little-endian POWER Linux build (Debian's
# ppc64el: plain char unsigned), cross-compiled on an x86-64 Debian host
# with the packages g++-powerpc64le-linux-gnu and qemu-user (bash
# scripts/deps.sh ppc64el); ctest runs the tests under qemu-ppc64le:
#   cmake -S . -B build/ppc64el -DCMAKE_TOOLCHAIN_FILE=cmake/powerpc64le-linux-gnu.cmake
# Under qemu-ppc64le a thread cancelled in a blocking call ends without
# running its cleanup handlers: the unwinder does not recognise the signal
# return code qemu gives (li r0,172; sc, without the kernel's
# addi r1,r1,128 before it).  So the ppc64el test preset leaves out the
# tests of what the guard's handler releases, which the other targets run.
set(KALVOR_CROSS_ARCH powerpc64le)
set(KALVOR_CROSS_QEMU qemu-ppc64le)
set(KALVOR_CROSS_GROUP ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)

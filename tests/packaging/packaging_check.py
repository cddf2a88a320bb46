# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Installs a Linux build of libKalvor to a temporary prefix, checks what it
exports, its SONAME and what it depends on, then builds and runs a consumer
(tests/packaging/consumer) three ways: find_package, pkg-config, and
add_subdirectory.

  packaging_check.py linux WORK_DIR TOOLCHAIN CC CFLAGS LDFLAGS

The library is built Release, alone, with the toolchain file TOOLCHAIN (none
when empty), as are the CMake consumers.  The consumer built through
pkg-config is compiled with CC and the C flags CFLAGS and linked with the
linker flags LDFLAGS besides, as the calling build's C executables are.  The
library depends on the C library and on libgcc_s (the unwinder glibc loads
to cancel threads), and on nothing else: no C++ library, whichever one the
build compiled against."""
import glob
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checks"))
from checklib import CONSUMER_C, EXPORTS, NODE, ROOT, consumer, expect, main, pkg_config_of, run  # noqa: E402
from elf_check import exported, needed, soname  # noqa: E402


def step(what):
    print(f"== {what}", flush=True)


def host(program, wav, libdir=None):
    """Runs a consumer, which writes WAV and reads it back, finding the library in LIBDIR."""
    env = dict(os.environ, LD_LIBRARY_PATH=libdir) if libdir else None
    print(run(program, wav, env=env), end="", flush=True)


def linux(work, toolchain, cc, cflags, ldflags):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    work = os.path.abspath(work)
    typed = ["-DCMAKE_BUILD_TYPE=Release"]  # left out where no build type is given
    chain = [f"-DCMAKE_TOOLCHAIN_FILE={toolchain}"] if toolchain else []
    prefix = os.path.join(work, "prefix")

    step("build and install to a temporary prefix")
    build = os.path.join(work, "lib")
    run("cmake", "-S", ROOT, "-B", build, *typed, *chain, "-DKALVOR_BUILD_TESTS=OFF", "-DKALVOR_BUILD_EXAMPLES=OFF")
    run("cmake", "--build", build, "-j", os.environ.get("KALVOR_JOBS") or str(len(os.sched_getaffinity(0))))
    run("cmake", "--install", build, "--prefix", prefix)
    libraries = glob.glob(os.path.join(prefix, "**", "libKalvor.so.1.0.0"), recursive=True)
    expect(libraries, "library not installed")
    libdir = os.path.dirname(libraries[0])
    library = os.path.join(libdir, "libKalvor.so.1.0.0")
    expect(os.path.isfile(os.path.join(prefix, "include", "Kalvor.h")), "header not installed")
    expect(all(os.path.islink(os.path.join(libdir, link)) for link in ("libKalvor.so", "libKalvor.so.1")),
           "library links not installed")

    step(f"exported symbols are exactly the six functions, in version {NODE}")
    want = [f"{name}@@{NODE}" for name in EXPORTS]
    got = exported(library)
    expect(got == want, f"exported symbols differ: expected {' '.join(want)}, got {' '.join(got)}")

    step("SONAME and dependencies")
    expect(soname(library) == ["libKalvor.so.1"], f"SONAME is {' '.join(soname(library))!r}")
    needs = sorted(needed(library))
    print(f"needs: {' '.join(needs)}")
    expect(needs == ["libc.so.6", "libgcc_s.so.1"], "the library must need libc.so.6 and libgcc_s.so.1 alone")

    step("consumer through find_package(Kalvor CONFIG)")
    by_package = os.path.join(work, "by-package")
    consumer(by_package, *typed, *chain, f"-DCMAKE_PREFIX_PATH={prefix}")
    host(os.path.join(by_package, "consumer"), by_package + ".wav", libdir)

    step("consumer through pkg-config, from a moved prefix")
    moved = os.path.join(work, "moved")
    os.rename(prefix, moved)
    libdir = os.path.join(moved, os.path.relpath(libdir, prefix))
    flags = pkg_config_of(moved, "--cflags", "--libs", libdir=os.path.relpath(libdir, moved)).split()
    by_pkg_config = os.path.join(work, "by-pkg-config")
    run(cc, *cflags.split(), *ldflags.split(), CONSUMER_C, *flags, "-o", by_pkg_config)
    host(by_pkg_config, by_pkg_config + ".wav", libdir)

    step("consumer with libKalvor as a subdirectory")
    by_subdirectory = os.path.join(work, "by-subdirectory")
    consumer(by_subdirectory, *typed, *chain, "-DKALVOR_VIA=subdirectory", f"-DKALVOR_SOURCE_DIR={ROOT}")
    host(os.path.join(by_subdirectory, "consumer"), by_subdirectory + ".wav")
    expect(not os.path.exists(os.path.join(by_subdirectory, "kalvor", "tests")), "tests built inside a host project")

    step("a host project given no build type keeps none")
    untyped = os.path.join(work, "untyped")
    consumer(untyped, *chain, "-DKALVOR_VIA=subdirectory", f"-DKALVOR_SOURCE_DIR={ROOT}", build=False)
    with open(os.path.join(untyped, "CMakeCache.txt"), encoding="utf-8") as f:
        kept = re.findall(r"^CMAKE_BUILD_TYPE:\w+=.*$", f.read(), re.M)
    expect(kept == ["CMAKE_BUILD_TYPE:STRING="], f"libKalvor set the host's {' '.join(kept)}")
    print("packaging: all consumers ran")


if __name__ == "__main__":
    main({"linux": linux}, __doc__)

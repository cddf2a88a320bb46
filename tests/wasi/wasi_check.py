# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Checks of the WebAssembly build (wasm32-wasi) beyond its programs' own
tests: the static archive, the tests ctest holds, the install tree, and two
hosts built against the install and run under the emulator (Node with
cmake/wasi/run.mjs).

  wasi_check.py archive LIBKALVOR.A LIBC.A
  wasi_check.py listed BUILD TEST...
  wasi_check.py install BUILD PREFIX LIBKALVOR.A
  wasi_check.py package TOOLCHAIN PREFIX WORK EMULATOR...
  wasi_check.py pkgconfig SYSROOT WERROR PREFIX WORK EMULATOR...

Each prints what it found and exits 1 on the first problem."""
import filecmp
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checks"))
from checklib import (CONSUMER_C, EXPORTS, consumer_flags, consumer_package, expect, installed,  # noqa: E402
                      llvm, main, on, pkg_config_of, run)

OBJECTS = ["Kalvor.cpp.o", "cancel_none.c.o", "os_wasi.c.o", "stream.cpp.o"]
INSTALLED = installed("relwithdebinfo", "lib/libKalvor.a")


def symbols(*nm):
    """The symbol names llvm-nm prints, without its "member:" lines."""
    return {words[-1] for words in map(str.split, run(llvm("llvm-nm"), *nm).splitlines()) if len(words) in (2, 3)}


def archive(path, libc):
    members = sorted(run(llvm("llvm-ar"), "t", path).split())
    expect(members == OBJECTS, f"libKalvor.a holds {members}, not {OBJECTS}")
    formats = set(re.findall(r"^Format: (.*)$", run(llvm("llvm-readobj"), "--file-header", path), re.M))
    expect(formats == {"WASM"}, f"libKalvor.a holds objects of formats {sorted(formats)}, not WebAssembly alone")
    print(f"members: {' '.join(members)} (WebAssembly)")
    defined = symbols("--defined-only", path)
    missing = [f for f in EXPORTS if f not in defined]
    expect(not missing, f"libKalvor.a does not define {missing}")
    # __stack_pointer is the linker's own global, not the C library's.
    needed = symbols("-u", path) - defined - {"__stack_pointer"}
    others = needed - symbols("--defined-only", libc)
    expect(not others, f"libKalvor.a needs symbols the C library does not define: {sorted(others)}")
    print(f"defines the six functions; needs from wasi-libc alone: {' '.join(sorted(needed))}")


def listed(build, *tests):
    names = set(re.findall(r"Test +#\d+: (\S+)$", run("ctest", "--test-dir", build, "-N"), re.M))
    missing = [t for t in tests if t not in names]
    expect(not missing, f"ctest has no tests {missing} in {build}")
    print(f"ctest holds all {len(tests)}: {' '.join(tests)}")


def tree(prefix):
    return sorted(os.path.relpath(os.path.join(d, f), prefix) for d, _, files in os.walk(prefix) for f in files)


def install(build, prefix, built):
    shutil.rmtree(prefix, ignore_errors=True)
    run("cmake", "--install", build, "--prefix", prefix)
    files = tree(prefix)
    expect(files == INSTALLED, f"the install holds {files}, not {INSTALLED}")
    expect(filecmp.cmp(os.path.join(prefix, "lib/libKalvor.a"), built, shallow=False),
           "the installed libKalvor.a is not the one built")
    print(f"installed into {prefix}: {' '.join(files)}")


def package(toolchain, prefix, work, *emulator):
    """A C host through find_package(Kalvor CONFIG), run under the emulator."""
    log = consumer_package(prefix, work, toolchain)
    expect(f"{prefix}/lib/libKalvor.a" in log, "the CMake package did not give the consumer the installed libKalvor.a")
    print(run(*emulator, os.path.join(work, "consumer.wasm"), os.path.join(work, "consumer.wav")), end="")
    print("find_package(Kalvor CONFIG): the host links the installed libKalvor.a and runs")


def pkgconfig(sysroot, werror, prefix, work, *emulator):
    """A C host through pkg-config --cflags --libs kalvor, linked as C."""
    cflags = pkg_config_of(prefix, "--cflags").split()
    libs = pkg_config_of(prefix, "--libs").split()
    print(f"pkg-config --cflags --libs kalvor: {' '.join(cflags + libs)}")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    module = os.path.join(work, "consumer.wasm")
    run(llvm("clang"), "--target=wasm32-wasi", f"--sysroot={sysroot}", f"-fuse-ld={shutil.which(llvm('wasm-ld'))}",
        *consumer_flags(on(werror)), *cflags, CONSUMER_C, "-o", module, *libs)
    print(run(*emulator, module, os.path.join(work, "consumer.wav")), end="")
    print("pkg-config: the host links as C and runs")


CHECKS = {"archive": archive, "listed": listed, "install": install, "package": package, "pkgconfig": pkgconfig}


if __name__ == "__main__":
    main(CHECKS, __doc__)

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""What a Windows build gives its users, checked under Wine.

    hosts_check.py CHECK SOURCE_DIR BUILD_DIR TRIPLET BITS WERROR

CHECK is one of the functions of CHECKS below.  Run in Wine's environment
(cmake/windows/wine.sh --env), after the install check for the hosts.
"""
import filecmp
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checks"))
from checklib import (CONSUMER_C, consumer_flags, consumer_package, fail, installed, main,  # noqa: E402
                      missing_and_more, on, pkg_config_of, run)

CMAKE = os.environ.get("CMAKE_COMMAND", "cmake")
LLVM_NM = os.environ.get("LLVM_NM", "llvm-nm")
OBJDUMP = os.environ.get("OBJDUMP", "objdump")
INSTALLED = installed("relwithdebinfo", "bin/Kalvor.dll", "lib/Kalvor.def", "lib/Kalvor.lib", "lib/libKalvor.dll.a")
# Tests the suite must hold: the oracles, the examples and the C header's.
SUITE = ["Python.Oracles.wave", "Python.Oracles.sox", "Python.Oracles.libsndfile", "Python.Oracles.ffmpeg",
         "Example.Demo", "Example.DlopenHost", "CHeader.CompilesAsC99AndRoundTrips"]


class Build:
    def __init__(self, source, build, triplet, bits, werror):
        self.source, self.build, self.triplet, self.bits = source, build, triplet, int(bits)
        self.werror = on(werror)
        self.prefix = os.path.join(build, "windows-install")
        self.format = "pei-i386" if self.bits == 32 else "pei-x86-64"
        self.imp = "__imp__" if self.bits == 32 else "__imp_"

    def work(self, name):
        """A fresh directory for one host."""
        path = os.path.join(self.build, "windows-hosts", name)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        return path

    def through_imports(self, obj):
        """Every function of the library OBJ calls is called through its import address, as dllimport makes it."""
        refs = sorted(w.split()[-1] for w in run(LLVM_NM, "-u", obj).splitlines() if "Kalvor__" in w)
        if not refs:
            fail(f"{os.path.basename(obj)} calls none of the six functions")
        direct = [r for r in refs if not r.startswith(self.imp)]
        if direct:
            fail(f"{os.path.basename(obj)} calls {' '.join(direct)} without dllimport")
        print("calls through " + " ".join(refs))

    def run_host(self, exe, wav):
        """Runs a host of the install under Wine, which finds Kalvor.dll on its PATH: it writes WAV and reads it."""
        path = run("winepath", "-w", os.path.join(self.prefix, "bin")).strip()
        out = run("wine", exe, wav, env=dict(os.environ, WINEPATH=path))
        print(out.rstrip("\r\n"))

    def file_format(self, exe):
        return re.search(r"file format (\S+)", run(OBJDUMP, "-f", exe)).group(1)


def install(b):
    """The install holds exactly its files, and the DLL built."""
    shutil.rmtree(b.prefix, ignore_errors=True)
    run(CMAKE, "--install", b.build, "--prefix", b.prefix)
    got = sorted(os.path.relpath(os.path.join(d, f), b.prefix) for d, _, files in os.walk(b.prefix) for f in files)
    print(" ".join(got))
    if got != INSTALLED:
        fail(f"the install holds other files: {missing_and_more(INSTALLED, got)}")
    if not filecmp.cmp(os.path.join(b.prefix, "bin", "Kalvor.dll"), os.path.join(b.build, "bin", "Kalvor.dll"),
                       shallow=False):
        fail("the installed Kalvor.dll is not the one built")


def cmake_package(b):
    """A MinGW host through find_package(Kalvor CONFIG), linked with the installed libKalvor.dll.a."""
    work = b.work("cmake-package")
    consumer_package(b.prefix, work, f"{b.source}/cmake/{b.triplet}.cmake", cmake=CMAKE)
    # CMake writes the link libraries to linkLibs.rsp (3.20 and later, the
    # path quoted) or linklibs.rsp.
    rsp = os.path.join(work, "CMakeFiles", "consumer.dir")
    libs = "".join(open(os.path.join(rsp, f)).read() for f in os.listdir(rsp) if f.lower() == "linklibs.rsp")
    if os.path.join(b.prefix, "lib", "libKalvor.dll.a") not in libs:
        fail(f"the CMake package did not give the MinGW consumer the installed libKalvor.dll.a: {libs}")
    print(f"linked with {b.prefix}/lib/libKalvor.dll.a")
    b.through_imports(os.path.join(rsp, "main.c.obj"))
    b.run_host(os.path.join(work, "consumer.exe"), os.path.join(work, "consumer.wav"))


def pkg_config(b):
    """A MinGW host compiled and linked with pkg-config --cflags --libs kalvor."""
    work = b.work("pkg-config")
    cflags, libs = (pkg_config_of(b.prefix, flag).split() for flag in ("--cflags", "--libs"))
    print(f"pkg-config --cflags --libs kalvor: {' '.join(cflags + libs)}")
    cc = f"{b.triplet}-gcc-posix"
    obj, exe = os.path.join(work, "main.o"), os.path.join(work, "consumer.exe")
    run(cc, *consumer_flags(b.werror), *cflags, "-c", CONSUMER_C, "-o", obj)
    run(cc, obj, "-o", exe, *libs)
    b.through_imports(obj)
    b.run_host(exe, os.path.join(work, "consumer.wav"))


def msvc(b):
    """A freestanding host linked the MSVC way (clang-cl, lld-link /nodefaultlib) against Kalvor.lib (tests/msvc)."""
    work = b.work("msvc")
    target = "i686-pc-windows-msvc" if b.bits == 32 else "x86_64-pc-windows-msvc"
    run(CMAKE, "-S", os.path.join(b.source, "tests", "msvc"), "-B", work,
        f"-DCMAKE_TOOLCHAIN_FILE={b.source}/tests/msvc/clang-cl.cmake", f"-DCMAKE_C_COMPILER_TARGET={target}",
        "-DCMAKE_BUILD_TYPE=Release", f"-DKALVOR_WERROR={'ON' if b.werror else 'OFF'}",
        f"-DKalvor_DIR={b.prefix}/lib/cmake/Kalvor")
    links = [line for line in run(CMAKE, "--build", work, "-v").splitlines()
             if re.match(r"^\S*lld-link\S* .*/out:kalvor_msvc_host\.exe", line)]
    kalvor_lib = os.path.join(b.prefix, "lib", "Kalvor.lib")
    if not links or f" {kalvor_lib} " not in f" {links[-1]} ":
        fail(f"the CMake package did not give the MSVC host Kalvor.lib: {links}")
    exe = os.path.join(work, "kalvor_msvc_host.exe")
    if b.file_format(exe) != b.format:
        fail(f"the MSVC host is {b.file_format(exe)}, not {b.format}")
    dlls = sorted(re.findall(r"DLL Name: (\S+)", run(OBJDUMP, "-p", exe)))
    if dlls != ["KERNEL32.dll", "Kalvor.dll"]:
        fail(f"the MSVC host imports {' '.join(dlls)}")
    print(f"{b.format}, imports {' '.join(dlls)}; linked with Kalvor.lib")
    b.through_imports(os.path.join(work, "CMakeFiles", "kalvor_msvc_host.dir", "host.c.obj"))
    b.run_host(exe, os.path.join(work, "host.wav"))


def suite(b):
    """The build's suite holds the unit tests, the oracles (Python's wave, sox, libsndfile, ffmpeg) and the hosts'."""
    listed = json.loads(run(os.environ.get("CTEST_COMMAND", "ctest"), "--show-only=json-v1", cwd=b.build))
    names = {t["name"] for t in listed["tests"]}
    # GoogleTest's programs: the unit tests and the Windows ones.
    missing = [t for t in SUITE if t not in names] + [
        f"{suite}.*" for suite in ("SizePatch", "HeaderCheck", "TheNulDevice") if not any(n.startswith(suite + ".") for n in names)]
    if missing:
        fail(f"the suite of {b.build} has no test {' '.join(missing)}")
    print(f"{len(names)} tests, among them {' '.join(SUITE)}")


CHECKS = {f.__name__: f for f in (install, cmake_package, pkg_config, msvc, suite)}

if __name__ == "__main__":
    main(CHECKS, f"usage: {sys.argv[0]} {'|'.join(CHECKS)} SOURCE_DIR BUILD_DIR TRIPLET BITS WERROR", make=Build)

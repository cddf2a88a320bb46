# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Inspections of the macOS build, which is cross-built here and never run:
what each Mach-O file is, what the dylib exports, imports and loads, its
install name, versions and minimum macOS, the install tree, and the
universal dylib that llvm-lipo joins from the two architectures' installs.

  macho_check.py executables ARCH FILE...
  macho_check.py install BUILD PREFIX
  macho_check.py dylib ARCH MINOS LIBSYSTEM_TBD DYLIB
  macho_check.py universal PREFIX X86_64_PREFIX ARM64_PREFIX
  macho_check.py consumer ARCH PREFIX WORK
  macho_check.py pkgconfig PREFIX ARCH...

Each prints what it found and exits 1 on the first problem."""
import filecmp
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checks"))
import codesign  # noqa: E402
import libsystem  # noqa: E402
from checklib import (EXPORTS, ROOT, consumer_package, expect, installed, llvm, main,  # noqa: E402
                      pkg_config_of, run)

CPUTYPE = {"x86_64": "X86_64", "arm64": "ARM64"}  # as llvm-objdump prints them
DYLIB = "libKalvor.1.0.0.dylib"
INSTALL_NAME = "@rpath/libKalvor.1.dylib"
LIBSYSTEM = "/usr/lib/libSystem.B.dylib"
LOADS = {"LC_LOAD_DYLIB", "LC_LOAD_WEAK_DYLIB", "LC_REEXPORT_DYLIB", "LC_LAZY_LOAD_DYLIB", "LC_LOAD_UPWARD_DYLIB"}
# The install tree of one architecture: the dylib and its two links.
INSTALLED = installed("release", f"lib/{DYLIB}", "lib/libKalvor.1.dylib", "lib/libKalvor.dylib")


def header(path):
    """The last line of the Mach-O header, as llvm-objdump prints it."""
    return run(llvm("llvm-objdump"), "--macho", "--private-header", path).strip().splitlines()[-1]


def expect_kind(arch, path, kind):
    line = header(path)
    expect(re.match(rf"^MH_MAGIC_64\s+{CPUTYPE[arch]}\s.*\s{kind}\s", line),
           f"{path} is not a 64-bit {arch} Mach-O {kind}: {line}")
    return line


def load_commands(path):
    """Each load command as a dict of the fields read here, 'cmd' among them."""
    commands = []
    for line in run(llvm("llvm-objdump"), "--macho", "--private-headers", path).splitlines():
        words = line.split()
        if len(words) < 2:
            continue
        if words[0] == "cmd":
            commands.append({"cmd": words[1]})
        elif commands and words[0] in ("name", "platform", "minos"):
            commands[-1][words[0]] = words[1]
        elif commands and words[1] == "version" and words[0] in ("compatibility", "current") and len(words) > 2:
            commands[-1][words[0]] = words[2]
    return commands


def command(commands, cmd):
    found = [c for c in commands if c["cmd"] == cmd]
    expect(len(found) == 1, f"{len(found)} {cmd} load commands, not one")
    return found[0]


def signed(arch, *paths):
    """macOS runs arm64 code only with a valid signature: lld signs it ad
    hoc, and nothing after the link may change a signed file."""
    if arch != "arm64":
        return
    for path in paths:
        problem = codesign.check(path)
        expect(problem is None, f"code signature of {path}: {problem}")


def executables(arch, *paths):
    for path in paths:
        expect_kind(arch, path, "EXECUTE")
    signed(arch, *paths)
    print(f"{len(paths)} {arch} Mach-O executables: {' '.join(os.path.basename(p) for p in paths)}")


def tree(prefix):
    return sorted(os.path.relpath(os.path.join(d, f), prefix)
                  for d, dirs, files in os.walk(prefix) for f in files + [x for x in dirs if os.path.islink(os.path.join(d, x))])


def install(build, prefix):
    expect(os.path.isfile(os.path.join(build, "cmake_install.cmake")),
           f"no build in {build} (the macos-arm64 preset joins the macos-x86_64 one's: build that first)")
    shutil.rmtree(prefix, ignore_errors=True)
    run("cmake", "--install", build, "--prefix", prefix)
    files = tree(prefix)
    expect(files == INSTALLED, f"the install holds {files}, not {INSTALLED}")
    lib = os.path.join(prefix, "lib")
    for link, target in (("libKalvor.1.dylib", DYLIB), ("libKalvor.dylib", "libKalvor.1.dylib")):
        expect(os.readlink(os.path.join(lib, link)) == target, f"{link} does not link to {target}")
    targets = open(os.path.join(lib, "cmake/Kalvor/KalvorTargets-release.cmake"), encoding="utf-8").read()
    expect(f'IMPORTED_SONAME_RELEASE "{INSTALL_NAME}"' in targets,
           f"the CMake package does not give the install name {INSTALL_NAME}")
    print(f"installed into {prefix}: {' '.join(files)}")


def dylib(arch, minos, tbd, path):
    print(expect_kind(arch, path, "DYLIB"))
    signed(arch, path)
    commands = load_commands(path)

    exported = sorted(line.split()[1] for line in run(llvm("llvm-objdump"), "--macho", "--exports-trie", path).splitlines()
                      if line.startswith("0x"))
    print("exports:", " ".join(exported))
    expect(exported == ["_" + f for f in EXPORTS], f"dyld's export trie holds {exported}, not the six functions")

    ident = command(commands, "LC_ID_DYLIB")
    print(f"{ident.get('name')} (compatibility version {ident.get('compatibility')}, current version {ident.get('current')})")
    expect(ident.get("name") == INSTALL_NAME, f"install name is {ident.get('name')}")
    expect(ident.get("compatibility") == "1.0.0", f"compatibility version is {ident.get('compatibility')}")

    loads = sorted(c.get("name") for c in commands if c["cmd"] in LOADS)
    print("loads:", " ".join(loads))
    expect(loads == [LIBSYSTEM], f"dependent libraries are {loads}, not {LIBSYSTEM} alone")

    build = command(commands, "LC_BUILD_VERSION")
    print(f"platform {build.get('platform')}, minos {build.get('minos')}; the build's minimum: macOS {minos}")
    expect(build.get("platform") == "macos", f"LC_BUILD_VERSION platform is {build.get('platform')}")
    expect(build.get("minos") == minos, f"minos {build.get('minos')} is not CMAKE_OSX_DEPLOYMENT_TARGET {minos}")

    imports = run(llvm("llvm-nm"), "-m", "-u", path).splitlines()
    problems = libsystem.check_imports(arch, minos, tbd, imports)
    expect(not problems, "; ".join(problems))


def universal(prefix, x86_64, arm64):
    """Both installs hold the same files but the dylib: the header, the
    links, the CMake package and kalvor.pc serve either architecture.  The
    universal install is one of them with the dylibs joined."""
    thin = {"x86_64": x86_64, "arm64": arm64}
    for name in tree(x86_64):
        a, b = os.path.join(x86_64, name), os.path.join(arm64, name)
        if name == f"lib/{DYLIB}":
            continue
        same = os.readlink(a) == os.readlink(b) if os.path.islink(a) else filecmp.cmp(a, b, shallow=False)
        expect(same, f"the installs differ in {name}")
    expect(tree(x86_64) == tree(arm64), "the x86_64 and arm64 installs hold different files")
    shutil.rmtree(prefix, ignore_errors=True)
    shutil.copytree(x86_64, prefix, symlinks=True)
    fat = os.path.join(prefix, "lib", DYLIB)
    run(llvm("llvm-lipo"), "-create", *(os.path.join(p, "lib", DYLIB) for p in thin.values()), "-output", fat)
    slices = run(llvm("llvm-lipo"), "-archs", fat).split()
    count = sum(line.startswith("architecture ") for line in
                run(llvm("llvm-objdump"), "--macho", "--universal-headers", fat).splitlines())
    print(f"fat file of {count} slices: {' '.join(slices)}")
    expect(slices == list(thin) and count == len(thin), f"the universal dylib holds {slices}, not {list(thin)}")
    run(llvm("llvm-lipo"), fat, "-verify_arch", *thin)
    for arch, install_prefix in thin.items():
        out = os.path.join(prefix + "-slices", f"{arch}.dylib")
        os.makedirs(os.path.dirname(out), exist_ok=True)
        run(llvm("llvm-lipo"), fat, "-thin", arch, "-output", out)
        expect(filecmp.cmp(out, os.path.join(install_prefix, "lib", DYLIB), shallow=False),
               f"the {arch} slice differs from the {arch} install's dylib")
    print("each thin slice is byte for byte the dylib of its own build")


def consumer(arch, prefix, work):
    """A host of ARCH built in WORK through find_package(Kalvor CONFIG) against the install PREFIX."""
    consumer_package(prefix, work, os.path.join(ROOT, "cmake", f"{arch}-apple-macos.cmake"))
    path = os.path.join(work, "consumer")
    print(expect_kind(arch, path, "EXECUTE"))
    loads = [c.get("name") for c in load_commands(path) if c["cmd"] == "LC_LOAD_DYLIB"]
    expect(loads[:1] == [INSTALL_NAME], f"the {arch} consumer loads {loads}, not {INSTALL_NAME} first")
    signed(arch, path)
    print(f"find_package(Kalvor CONFIG), {arch}: the consumer links against {INSTALL_NAME}")


def pkgconfig(prefix, *archs):
    lib = os.path.realpath(os.path.join(prefix, "lib"))
    libdir = pkg_config_of(prefix, "--variable=libdir").strip()
    libs = pkg_config_of(prefix, "--libs").split()
    print(f"pkg-config --libs kalvor: {' '.join(libs)}")
    expect(os.path.realpath(libdir) == lib, f"kalvor.pc's libdir {libdir} is not {lib}")
    expect("-lKalvor" in libs, "kalvor.pc does not link -lKalvor")
    slices = run(llvm("llvm-lipo"), "-archs", os.path.join(libdir, "libKalvor.dylib")).split()
    expect(slices == list(archs), f"kalvor.pc's libdir holds a libKalvor.dylib of {slices}, not {list(archs)}")


CHECKS = {"executables": executables, "install": install, "dylib": dylib, "universal": universal,
          "consumer": consumer, "pkgconfig": pkgconfig}


if __name__ == "__main__":
    main(CHECKS, __doc__)

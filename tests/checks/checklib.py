#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""What the platform checkers share (tests/checks/elf_check.py,
tests/windows/pe_check.py and hosts_check.py, tests/macos/macho_check.py,
tests/wasi/wasi_check.py, tests/packaging/packaging_check.py), and a check
of its own:

  checklib.py header     include/Kalvor.h declares exactly the functions
                         cmake/exports.map lists

The functions are listed once, in cmake/exports.map (the ELF version
script, from which the Mach-O export list is made); the checkers read them
here.  A check fails by raising Failure (fail, expect, and run when its
command fails); main runs the check a checker's first argument names and
reports its failures."""
import inspect
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXPORTS_MAP = os.path.join(ROOT, "cmake", "exports.map")


def _exports_map():
    """(version node, sorted function names) of cmake/exports.map, read as CMakeLists.txt reads it."""
    with open(EXPORTS_MAP, encoding="utf-8") as f:
        text = f.read()
    nodes = re.findall(r"^(\w+(?:\.\w+)*) \{$", text, re.M)
    names = sorted(re.findall(r"^ +(Kalvor__[a-z_]+);$", text, re.M))
    if len(nodes) != 1 or not names:
        sys.exit(f"{EXPORTS_MAP}: expected one version node with its functions, found nodes {nodes}, functions {names}")
    return nodes[0], names


NODE, EXPORTS = _exports_map()


class Failure(Exception):
    """A check found a problem: its message says which."""


def fail(message):
    raise Failure(message)


def expect(condition, problem):
    if not condition:
        raise Failure(problem)


def run(*command, log=None, **options):
    """Runs COMMAND and returns its standard output; its standard error goes
    to LOG with the output, or to this program's standard error.  A command
    that fails shows the end of what it printed, and fails the check."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if log:
        with open(log, "w", encoding="utf-8") as f:
            f.write(done.stdout + done.stderr)
    elif done.stderr:
        sys.stderr.write(done.stderr)
    if done.returncode:
        print(done.stdout[-4000:] + done.stderr[-4000:], end="")
        fail(f"{' '.join(command)} exited {done.returncode}")
    return done.stdout


# The files of an install on every platform: the header, the CMake package
# and kalvor.pc, the license, README, changelog and the pages of docs/, and
# the host that loads the library by name (cmake/install.cmake).
def docs():
    """The documentation an install holds beside the README."""
    pages = sorted(page for page in os.listdir(os.path.join(ROOT, "docs")) if page.endswith(".md"))
    return ["share/doc/kalvor/" + name for name in ("CHANGELOG.md", "LICENSE", "README.md", "SECURITY.md")] + [
        "share/doc/kalvor/docs/" + page for page in pages] + ["share/doc/kalvor/examples/dlopen_host.c"]


def llvm(tool):
    """TOOL of the LLVM version cmake/tools.env pins, which ctest passes in
    KALVOR_LLVM_VERSION: Debian's TOOL-VERSION."""
    return f"{tool}-{os.environ['KALVOR_LLVM_VERSION']}"


def installed(config, *own):
    """The sorted files of an install whose CMake package was made by the
    build type CONFIG (lowercase), with the platform's OWN files (its
    libraries)."""
    package = ["lib/cmake/Kalvor/" + name for name in (
        "KalvorConfig.cmake", "KalvorConfigVersion.cmake", "KalvorTargets.cmake", f"KalvorTargets-{config}.cmake")]
    return sorted(["include/Kalvor.h", "lib/pkgconfig/kalvor.pc", *package, *docs(), *own])


def missing_and_more(expected, got):
    """How GOT differs from EXPECTED, as a failure message names it."""
    return f"missing {sorted(set(expected) - set(got))}, more {sorted(set(got) - set(expected))}"


# The host project of tests/packaging/consumer, built against an install:
# through its CMake package, or compiled by hand with what pkg-config says.
CONSUMER = os.path.join(ROOT, "tests", "packaging", "consumer")
CONSUMER_C = os.path.join(CONSUMER, "main.c")


def on(value):
    """Whether a CMake boolean (KALVOR_WERROR's value, say) is true."""
    return value.upper() in ("ON", "1", "TRUE", "YES", "Y")


def consumer(work, *options, build=True, cmake="cmake"):
    """Configures the consumer in WORK, afresh, with the cmake OPTIONS, and
    builds it unless BUILD is false; returns the verbose build's output
    (its link lines)."""
    shutil.rmtree(work, ignore_errors=True)
    run(cmake, "-S", CONSUMER, "-B", work, *options)
    return run(cmake, "--build", work, "-v") if build else ""


def consumer_package(prefix, work, toolchain, cmake="cmake"):
    """The consumer built in WORK with TOOLCHAIN, Release, finding the
    install PREFIX by find_package(Kalvor CONFIG)."""
    return consumer(work, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=Release",
                    f"-DKalvor_DIR={prefix}/lib/cmake/Kalvor", cmake=cmake)


def pkg_config_of(prefix, *args, libdir="lib"):
    """pkg-config ARGS kalvor, finding kalvor.pc in the install PREFIX
    alone (in its LIBDIR/pkgconfig)."""
    env = dict(os.environ, PKG_CONFIG_LIBDIR=os.path.join(prefix, libdir, "pkgconfig"), PKG_CONFIG_PATH="")
    return run("pkg-config", *args, "kalvor", env=env)


def consumer_flags(werror):
    """The flags the consumer's C source (CONSUMER_C) compiles with by hand:
    C99, every warning, as errors if WERROR is true."""
    return ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", *(["-Werror"] if werror else [])]


def main(checks, usage, make=None):
    """Runs the check of CHECKS (name: function) that the first argument
    names, given the other arguments (or the object MAKE makes of them).  A
    check fails by raising Failure, or by returning its problems, each
    reported; a call with other arguments than the check takes prints
    USAGE.  Exits 0, 1 on a failure, 2 on a wrong call."""
    args = sys.argv[1:]
    check = checks.get(args[0]) if args else None
    try:
        if check is None:
            raise TypeError
        inspect.signature(make or check).bind(*args[1:])
    except TypeError:
        print(usage, file=sys.stderr)
        sys.exit(2)
    try:
        problems = check(make(*args[1:])) if make else check(*args[1:])
    except Failure as problem:
        problems = [str(problem)]
    except subprocess.CalledProcessError as problem:
        problems = [f"{problem}{': ' + problem.output if problem.output else ''}"]
    for problem in problems or []:
        print(f"FAIL: {problem}", file=sys.stderr)
    sys.exit(1 if problems else 0)


def declared():
    """The functions include/Kalvor.h declares for export."""
    with open(os.path.join(ROOT, "include", "Kalvor.h"), encoding="utf-8") as f:
        return sorted(re.findall(r"^KALVOR_API\b[^(]*?\b(Kalvor__\w+)\(", f.read(), re.M))


def header():
    got = declared()
    print(f"include/Kalvor.h declares {' '.join(got)}")
    expect(got == EXPORTS, f"include/Kalvor.h and cmake/exports.map differ: {missing_and_more(EXPORTS, got)}")


if __name__ == "__main__":
    main({"header": header}, __doc__)

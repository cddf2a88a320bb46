#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""What an ELF file of a build is and needs, read with readelf (which reads
every architecture's ELF), for the checks of tests/checks/CMakeLists.txt:

  elf_check.py header FILE CLASS MACHINE DATA   readelf -h says so
  elf_check.py runtime LIBRARY LIMIT|musl       what it needs at run time
  elf_check.py musl LIBRARY LOADER              exports and musl's loader
  elf_check.py interpreter PROGRAM LOADER       its program interpreter
  elf_check.py libgcc-first PROGRAM             libgcc_s.so.1 first

runtime: a glibc library needs libc.so.6 and libgcc_s.so.1 and nothing else
(no C++ library, no libunwind, libpthread or libm), and asks libc.so.6 for
numbered GLIBC versions alone, none newer than LIMIT (2.17, or the
architecture's first glibc where that is newer), so that it loads on every
glibc since.  A musl library needs libc.so alone and asks for no symbol
version at all (musl has none).  Neither uses a C++ runtime: no GLIBCXX_* or
CXXABI_* version, no imported C++ symbol (_Z*, __cxa_*, __gxx_*; crtbeginS.o's
weak __cxa_finalize is the C library's), and on musl no unwinder either
(_Unwind_*, __gcc_personality_v0: musl never unwinds a thread).  Each symbol
that breaks a rule is named."""
import functools
import re
import subprocess

from checklib import EXPORTS, NODE, main, run


def readelf(*args):
    return run("readelf", "-W", *args)


def needed(path):
    return re.findall(r"\(NEEDED\).*\[(.*)\]", readelf("-d", path))


def exported(path):
    """The symbols the file exports, as nm -D names them (NAME@@VERSION),
    less the version node itself, which GNU ld exports as an absolute
    symbol."""
    return sorted(n for n in run("nm", "-D", "--defined-only", path).split()[2::3] if n != NODE)


def soname(path):
    return re.findall(r"\(SONAME\).*\[(.*)\]", readelf("-d", path))


def version_needs(path):
    """(file, version) of each version the file asks for."""
    needs, current = [], None
    for line in readelf("-V", path).splitlines():
        fields = line.split()
        if len(fields) >= 5 and fields[1] == "Version:" and fields[3] == "File:":
            current = fields[4]
        elif len(fields) >= 3 and fields[1] == "Name:" and current:
            needs.append((current, fields[2]))
    return needs


def imports(path):
    """(binding, name, version) of each imported symbol.  The name follows
    the section index UND (on ppc64el a [<localentry>: 8] note can come
    before it)."""
    found = []
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        if "UND" in fields[:-1] and len(fields) >= 8:
            name, _, version = fields[fields.index("UND") + 1].partition("@")
            found.append((fields[4], name, version.lstrip("@")))
    return found


def some(words):
    words = sorted(set(words))
    return " ".join(words[:5]) + (f" and {len(words) - 5} more" if len(words) > 5 else "")


def as_version(text):
    return tuple(int(part) for part in text.split("."))


def header(path, klass, machine, data):
    fields = dict(line.strip().split(":", 1) for line in readelf("-h", path).splitlines() if ":" in line)
    got = [fields.get(key, "").strip() for key in ("Class", "Machine", "Data")]
    print(f"{path}: {', '.join(got)}")
    if got[0] != klass or got[1] != machine or not got[2].endswith(data):
        return [f"not {klass}, {machine}, {data}"]
    return []


def runtime(path, limit):
    musl = limit == "musl"
    problems = []
    want = ["libc.so"] if musl else ["libc.so.6", "libgcc_s.so.1"]
    got = sorted(needed(path))
    if got != want:
        problems.append(f"it needs {' '.join(got)}, not {' '.join(want)} alone")
    needs = version_needs(path)
    symbols = imports(path)
    cxx = [v for _, v in needs if re.match(r"(GLIBCXX|CXXABI)_", v)]
    if cxx:
        through = [f"{n}@{v}" for _, n, v in symbols if re.match(r"(GLIBCXX|CXXABI)_", v)]
        problems.append(f"it asks for the C++ runtime's {' '.join(sorted(set(cxx)))}, through {some(through)}")
    runtime_names = r"_Z|__cxa_|__gxx_" + (r"|_Unwind_|__gcc_personality" if musl else "")
    bad = [f"{n}@{v}" if v else n for b, n, v in symbols
           if re.match(runtime_names, n) and not (b == "WEAK" and n == "__cxa_finalize")]
    if bad:
        problems.append(f"it imports {len(set(bad))} symbol(s) of a C++ runtime or an unwinder: {some(bad)}")
    if musl:
        if needs:
            problems.append(f"it asks for symbol versions, which musl does not have: {some(v for _, v in needs)}")
        print(f"{path}: needs {' '.join(got)}; no symbol versions (musl)")
        return problems
    glibc = [v for f, v in needs if f == "libc.so.6"]
    numbered = [v for v in glibc if re.fullmatch(r"GLIBC_\d+(\.\d+)+", v)]
    other = sorted(set(glibc) - set(numbered))
    if other:
        problems.append(f"it asks libc.so.6 for {' '.join(other)}, no numbered glibc version")
    if not numbered:
        problems.append("it asks libc.so.6 for no glibc version")
        highest = "none"
    else:
        highest = max((v[len("GLIBC_"):] for v in numbered), key=as_version)
        above = {v for v in numbered if as_version(v[len("GLIBC_"):]) > as_version(limit)}
        if above:
            through = [f"{n}@{v}" for _, n, v in symbols if v in above]
            problems.append(f"it needs GLIBC_{highest}, newer than GLIBC_{limit}, through: {some(through)}")
    gcc = sorted({v for f, v in needs if f == "libgcc_s.so.1"})
    print(f"{path}: needs {' '.join(got)}; highest GLIBC_{highest} (limit GLIBC_{limit}); "
          f"libgcc_s: {' '.join(gcc) or 'none'}")
    return problems


def musl(path, loader):
    problems = []
    exports = exported(path)
    if exports != [f"{name}@@{NODE}" for name in EXPORTS]:
        problems.append(f"it exports {' '.join(exports)}, not the six functions in {NODE} alone")
    # The loader binds every symbol it imports, or names the one it cannot.
    listed = subprocess.run([loader, "--list", path], capture_output=True, text=True)
    if listed.returncode != 0 or "Error" in listed.stdout + listed.stderr:
        problems.append(f"musl's loader cannot load it: {listed.stdout}{listed.stderr}")
    print(f"{path}: exports {len(exports)} functions; {len(imports(path))} imports, bound by {loader}")
    return problems


def interpreter(path, loader):
    got = re.findall(r"interpreter: (.*)\]", readelf("-l", path))
    print(f"{path}: interpreter {' '.join(got)}")
    return [] if got == [loader] else [f"its interpreter is {' '.join(got) or 'none'}, not {loader}"]


def libgcc_first(path):
    libs = needed(path)
    print(f"{path} needs: {' '.join(libs)}")
    first = next((n for n in libs if re.fullmatch(r"(libgcc_s|libc\+\+|libunwind)\.so\.1", n)), None)
    return [] if first == "libgcc_s.so.1" else ["it needs libc++ or libunwind before libgcc_s.so.1"]


def named(check):
    """CHECK, its problems each preceded by the file it checked."""
    @functools.wraps(check)
    def checked(path, *args):
        return [f"{path}: {problem}" for problem in check(path, *args)]
    return checked


CHECKS = {name: named(check) for name, check in (("header", header), ("runtime", runtime), ("musl", musl),
                                                  ("interpreter", interpreter), ("libgcc-first", libgcc_first))}

if __name__ == "__main__":
    main(CHECKS, __doc__)

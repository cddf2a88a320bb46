# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Inspects a Windows build's Kalvor.dll, its import libraries and programs.

    pe_check.py CHECK BUILD_DIR MACHINE VERSION

CHECK is one of the functions of CHECKS below; MACHINE is 32 (x86), 64
(x64) or arm64.  The tools come from the environment: OBJDUMP and NM
(MinGW's binutils; for ARM64, which they do not read, LLVM's llvm-objdump
and llvm-nm, whose listings the checks read alike), LLVM_NM and
LLVM_READOBJ.  The six exported functions are those of cmake/exports.map.
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "checks"))
from checklib import EXPORTS, fail, main, run  # noqa: E402

# Each machine: its bits, objdump's file format, the optional header's
# magic, the COFF header's machine, and llvm-readobj's format of its objects.
MACHINES = {"32": (32, "pei-i386", "010b (PE32)", 0x14C, "COFF-i386"),
            "64": (64, "pei-x86-64", "020b (PE32+)", 0x8664, "COFF-x86-64"),
            "arm64": (64, "coff-arm64", "020b (PE32+)", 0xAA64, "COFF-ARM64")}
# MinGW's DLL start-up code (dllcrt2.o and what it pulls from libmingw32 and
# libmingwex) runs constructors through _initterm, registers destructors
# with _onexit or __dllonexit under _lock, reports with _amsg_exit, and
# brings a TLS directory and the pseudo-relocation runtime.  The DLL is
# linked without it, with its own entry point (src/dll_windows.c).
START_UP = {"_initterm", "_initterm_e", "_amsg_exit", "__dllonexit", "_onexit", "atexit", "_lock", "_unlock",
            "_cexit", "_c_exit", "__getmainargs", "__wgetmainargs", "__set_app_type", "__p__fmode",
            "__p__commode", "__iob_func", "_errno", "abort", "signal"}
CRT_SYMBOL = re.compile(r"^_*(pei386_runtime_relocator|mingw_[A-Za-z_]+|CRT_INIT|dyn_tls_[a-z_]+|tlregdtor"
                        r"|do_global_[cd]tors|security_init_cookie|GetPEImageBase|native_startup_[a-z_]+|main)$"
                        r"|^_{2,3}DllMainCRTStartup")


def same(what, expected, got):
    if sorted(expected) != sorted(got):
        fail(f"{what}: expected {' '.join(sorted(expected))}, got {' '.join(sorted(got))}")


class Build:
    def __init__(self, directory, machine, version):
        self.dir, self.machine, self.version = directory, machine, version
        self.bits = MACHINES[machine][0]
        self.dll = os.path.join(directory, "bin", "Kalvor.dll")
        self.pe = run(os.environ["OBJDUMP"], "-p", self.dll).splitlines()

    def section(self, start, end):
        """The lines of objdump -p's listing after the one holding START, up to one matching END."""
        lines = iter(self.pe)
        next(line for line in lines if start in line)
        out = []
        for line in lines:
            if re.search(end, line):
                break
            out.append(line)
        return out

    def field(self, name):
        return next(line.split() for line in self.pe if line.split()[:1] == [name])

    def imports(self):
        """(DLL, function) of each import."""
        pairs, dll = [], None
        # GNU objdump lists each as "VMA HINT NAME", llvm-objdump as "HINT NAME".
        for line in self.section("The Import Tables", r"^There is an export table|^The Export Tables|^Export Table:"):
            words = line.split()
            if "DLL Name:" in line:
                dll = words[-1]
            elif dll and len(words) == 3 and re.fullmatch(r"[0-9a-f]+", words[0]):
                pairs.append((dll, words[2]))
            elif dll and len(words) == 2 and words[0].isdigit():
                pairs.append((dll, words[1]))
        return pairs


def header(b):
    """A DLL for the build's machine: file format, COFF machine, optional header's magic, the DLL flag."""
    _, want_format, want_magic, want_machine, _ = MACHINES[b.machine]
    got = re.search(r"file format (\S+)", run(os.environ["OBJDUMP"], "-f", b.dll)).group(1)
    magic = " ".join(b.field("Magic")[1:])
    raw = open(b.dll, "rb").read(4096)
    pe = struct.unpack_from("<I", raw, 0x3C)[0]
    machine = struct.unpack_from("<H", raw, pe + 4)[0] if raw[pe:pe + 4] == b"PE\0\0" else None
    print(f"file format {got}; COFF machine {machine:#06x}; Magic {magic}")
    if got != want_format or magic != want_magic or machine != want_machine:
        fail(f"Kalvor.dll is {got} ({magic}, machine {machine:#x}), not {want_format} ({want_magic}, "
             f"machine {want_machine:#x})")
    characteristics = int(b.field("Characteristics")[1], 16)
    if not characteristics & 0x2000:
        fail(f"Kalvor.dll is not marked a DLL (Characteristics {characteristics:#x})")


def exports(b):
    """Exactly the six functions."""
    # GNU objdump's name pointer table ("[ORDINAL] NAME"), or llvm-objdump's
    # export table ("ORDINAL RVA NAME", and an empty slot "ORDINAL 0").
    if any("[Ordinal/Name Pointer] Table" in line for line in b.pe):
        got = [line.split()[-1] for line in b.section("[Ordinal/Name Pointer] Table", r"^$")]
    else:
        got = [w[2] for w in map(str.split, b.section(" Ordinal      RVA  Name", r"^$")) if len(w) == 3]
    print(" ".join(sorted(got)))
    same("the DLL's exports are not the six functions", EXPORTS, got)


def imports(b):
    """KERNEL32.dll and msvcrt.dll alone (not MinGW's libgcc_s, libstdc++, libwinpthread)."""
    pairs = b.imports()
    for dll in sorted({d for d, _ in pairs}):
        print(f"{dll}: {' '.join(f for d, f in pairs if d == dll)}")
    same("the DLL's imported DLLs", ["KERNEL32.dll", "msvcrt.dll"], {d for d, _ in pairs})


def runtime(b):
    """Nothing of MinGW's C runtime start-up, TLS or pseudo-relocations; the entry point is the library's."""
    bad = sorted(f for d, f in b.imports() if d == "msvcrt.dll" and f in START_UP)
    if bad:
        fail(f"Kalvor.dll imports {' '.join(bad)}, of MinGW's start-up code")
    tls = next(line.split()[2:4] for line in b.pe if line.split()[:2] == ["Entry", "9"])
    if any(int(x, 16) for x in tls):
        fail(f"Kalvor.dll has a TLS directory ({' '.join(tls)}): MinGW's runtime is linked in")
    symbols = run(os.environ["NM"], b.dll)
    # Defined symbols (address, name).
    defined = [(w[0], w[2]) for w in map(str.split, symbols.splitlines()) if len(w) == 3 and w[1] in "TtDdBbRr"]
    if not defined:
        fail("Kalvor.dll has no symbol table to inspect (a RelWithDebInfo build keeps it)")
    crt = sorted({name for _, name in defined if CRT_SYMBOL.search(name)})
    if crt:
        fail(f"Kalvor.dll holds MinGW runtime code: {' '.join(crt)}")
    # Pseudo-relocations (data imported without dllimport) are applied by
    # MinGW's runtime, which is not there: the linker's list of them must
    # be empty, its start at its end.
    # LLVM's linker (the ARM64 DLL's, cmake/aarch64-windows-gnu.cmake) keeps
    # no such symbols; it is told to refuse any pseudo-relocation instead
    # (--disable-runtime-pseudo-reloc).
    ends = {a for a, name in defined if re.fullmatch(r"_*RUNTIME_PSEUDO_RELOC_LIST(_END)?__", name)}
    if not ends and b.machine != "arm64":
        fail("Kalvor.dll's symbols do not show the pseudo-relocation list")
    if len(ends) > 1:
        fail("Kalvor.dll has pseudo-relocations, which nothing applies")
    entry, base = int(b.field("AddressOfEntryPoint")[1], 16), int(b.field("ImageBase")[1], 16)
    own = [int(a, 16) for a, name in defined if re.fullmatch(r"_?DllMainCRTStartup(@12)?", name)]
    if own != [base + entry]:
        fail(f"the entry point (RVA {entry:#x}) is not the library's DllMainCRTStartup (src/dll_windows.c)")
    print("no start-up imports, no TLS directory, no pseudo-relocations, no MinGW runtime symbols;")
    print(f"entry point at RVA {entry:#x}: the library's DllMainCRTStartup")


def version(b):
    """The VS_VERSION_INFO resource (type RT_VERSION, 16): file and product versions, type and strings."""
    raw = open(b.dll, "rb").read()
    pe = struct.unpack_from("<I", raw, 0x3C)[0]
    if raw[pe:pe + 4] != b"PE\0\0":
        fail("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", raw, pe + 6)
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", raw, optional)[0] == 0x10B else 112)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", raw, directories + 2 * 8)
    if rsrc_size == 0:
        fail("no resource directory")
    table = [struct.unpack_from("<8xIIII", raw, optional + optional_size + 40 * i) for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw_at in table:
            if address <= rva < address + max(size, raw_size):
                return raw_at + rva - address
        fail(f"RVA {rva:#x} is in no section")

    def entries(at):  # the (id, offset) entries of a resource directory
        named, ids = struct.unpack_from("<12xHH", raw, at)
        return [struct.unpack_from("<II", raw, at + 16 + 8 * i) for i in range(named + ids)]

    root = offset(rsrc_rva)
    version_dirs = [o for i, o in entries(root) if i == 16]
    if not version_dirs:
        fail("no RT_VERSION resource")
    at = root + (version_dirs[0] & 0x7FFFFFFF)
    for _ in range(2):  # its name, then its language
        at = root + (entries(at)[0][1] & 0x7FFFFFFF)
    data_rva, data_size = struct.unpack_from("<II", raw, at)
    data = raw[offset(data_rva):offset(data_rva) + data_size]

    def block(at):  # (key, value bytes, children) of a version block
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        end = data.index(b"\0\0", at + 6)
        while (end - at) % 2:
            end = data.index(b"\0\0", end + 1)
        key = data[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        value = data[value_at:value_at + value_length * (2 if text else 1)]
        children, child = [], (value_at + len(value) + 3) & ~3
        while child < at + length:
            children.append(block(child))
            child = (child + struct.unpack_from("<H", data, child)[0] + 3) & ~3
        return key, value, children

    key, fixed, children = block(0)
    if key != "VS_VERSION_INFO":
        fail(f"the version resource is {key!r}, not VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls, _, _, _, file_type = struct.unpack_from("<10I", fixed)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {k: v.decode("utf-16-le").rstrip("\0") for name, _, tables in children if name == "StringFileInfo"
               for _, _, entries_ in tables for k, v, _ in entries_}
    print(f"fixed: file version {dotted(file_ms, file_ls)}, product version {dotted(product_ms, product_ls)}, "
          f"type {'DLL' if file_type == 2 else file_type}")
    print("strings: " + ", ".join(f"{k} \"{v}\"" for k, v in strings.items()))
    problems = []
    if signature != 0xFEEF04BD:
        problems.append(f"the fixed part's signature is {signature:#x}")
    for what, got in (("file", dotted(file_ms, file_ls)), ("product", dotted(product_ms, product_ls))):
        if got != b.version + ".0":
            problems.append(f"the {what} version is {got}, not {b.version}.0")
    if file_type != 2:
        problems.append("the file type is not VFT_DLL")
    for name, want in (("FileVersion", b.version), ("ProductVersion", b.version),
                       ("OriginalFilename", "Kalvor.dll")):
        if strings.get(name) != want:
            problems.append(f"{name} is {strings.get(name)!r}, not {want!r}")
    if problems:
        fail("; ".join(problems))


def import_libraries(b):
    """libKalvor.dll.a (GNU) and Kalvor.lib (MSVC) name the six functions of Kalvor.dll, for this machine."""
    imp = "__imp__" if b.bits == 32 else "__imp_"
    coff = MACHINES[b.machine][4]
    for name in ("libKalvor.dll.a", "Kalvor.lib"):
        lib = os.path.join(b.dir, name)
        if not os.path.isfile(lib):
            fail(f"no {lib}")
        got = {w[2] for w in map(str.split, run(os.environ["LLVM_NM"], lib).splitlines())
               if len(w) == 3 and w[1] in "TI" and w[2].startswith("__imp_")}
        same(f"{name}'s imports", [imp + f for f in EXPORTS], got)
        # Every member is an object of this machine or a short import.
        readobj = run(os.environ["LLVM_READOBJ"], lib)
        machines = set(re.findall(r"^Format: (\S+)", readobj, re.M))
        if coff not in machines or machines - {coff, "COFF-import-file"}:
            fail(f"{name} is not for {coff}: {' '.join(sorted(machines))}")
        print(f"{name}: {' '.join(sorted(got))} ({' '.join(sorted(machines))})")
    # The MSVC library's short imports: code, from Kalvor.dll, each imported
    # by its undecorated name (on 32-bit x86 the symbol's leading underscore
    # is dropped: "noprefix").
    name_type = "noprefix" if b.bits == 32 else "name"
    files = re.findall(r"^File: (\S+)(?:(?!^File: ).)*?^Name type: (\S+)",
                       run(os.environ["LLVM_READOBJ"], os.path.join(b.dir, "Kalvor.lib")), re.M | re.S)
    same("Kalvor.lib's imports (from, name type)", [f"Kalvor.dll:{name_type}"], {f"{f}:{t}" for f, t in files})


def programs(b):
    """Every program of the build finds its DLLs: beside it, or Wine's own.

    A program that needs a DLL Windows cannot find (MinGW's libstdc++-6.dll,
    libgcc_s_*.dll, libwinpthread-1.dll, unless linked -static) does not
    start, and GoogleTest's discovery then waits for its timeout."""
    bin_dir = os.path.join(b.dir, "bin")
    system = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", "system32" if b.bits == 64 else "syswow64")
    found = {name.lower() for d in (bin_dir, system) for name in os.listdir(d)}
    exes = sorted(f for f in os.listdir(bin_dir) if f.endswith(".exe"))
    for exe in exes:
        for needed in re.findall(r"DLL Name: (\S+)", run(os.environ["OBJDUMP"], "-p", os.path.join(bin_dir, exe))):
            if needed.lower() not in found:
                fail(f"{exe} needs {needed}, which is neither in {bin_dir} nor a system DLL (link it -static)")
    print(f"{len(exes)} programs: {' '.join(exes)}")


# The checks that read the files alone, without Wine: all of them run in
# turn by the CHECK "inspection" (a DLL that nothing here can run).
INSPECTION = (header, exports, imports, runtime, version, import_libraries)
CHECKS = {f.__name__: f for f in INSPECTION + (programs,)}


def inspection(b):
    for check in INSPECTION:
        print(f"-- {check.__name__}: {check.__doc__.splitlines()[0]}")
        check(b)


CHECKS["inspection"] = inspection

if __name__ == "__main__":
    main(CHECKS, f"usage: {sys.argv[0]} {'|'.join(CHECKS)} BUILD_DIR {'|'.join(MACHINES)} VERSION", make=Build)

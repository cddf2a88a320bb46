#!/usr/bin/env python3
"""What libKalvor's macOS dylib takes from libc++, against what libc++ has.

cmake/macos/libc++.tbd is the text stub of /usr/lib/libc++.1.dylib that the
dylib links against.  It must list exactly the symbols the dylib imports
from libc++, each of them defined by libc++ itself (Zig's libc++ and
libc++abi for x86_64-macos, built from the sources Zig bundles) and none of
them one that libSystem exports.

  macos_libcxx.py check DYLIB STUB LIBSYSTEM_TBD ARCHIVE...
      checks the stub against the dylib; prints the imports
  macos_libcxx.py all OUT_TBD LIBSYSTEM_TBD ARCHIVE...
      writes a stub of everything libc++ defines (less libSystem's), to link
      a dylib whose imports then show what the library needs
  macos_libcxx.py write DYLIB STUB
      writes the stub from the libc++ imports of DYLIB

llvm-nm-14 reads the binaries (LLVM_NM overrides it).
"""
import os
import re
import subprocess
import sys

TARGET = "x86_64-macos"
NM = os.environ.get("LLVM_NM", "llvm-nm-14")
REGENERATE = "bash scripts/macos.sh stub"


def nm(*args):
    return subprocess.run([NM, *args], check=True, capture_output=True, text=True).stdout


def tbd_exports(path):
    """The symbols a text stub (tbd v4) exports for TARGET, every document."""
    symbols = set()
    section, targets = None, []
    lines = iter(open(path, encoding="utf-8").read().splitlines())
    for line in lines:
        if line.lstrip().startswith("#"):
            continue
        key = re.match(r"^(\s*)(-\s+)?([\w-]+):\s*(.*)$", line)
        if not key:
            continue
        indent, item, name, value = key.groups()
        if value.startswith("["):  # a flow list, possibly over several lines
            while "]" not in value:
                value += " " + next(lines).strip()
            values = [v.strip().strip("'\"") for v in value.strip("[] ").split(",") if v.strip()]
        else:
            values = []
        if not indent and not item:
            section = name
        elif name == "targets" and item:
            targets = values
        elif name in ("symbols", "weak-symbols", "thread-local-symbols"):
            if section in ("exports", "reexports") and TARGET in targets:
                symbols.update(values)
    return symbols


def archive_definitions(archives):
    """The global symbols the archives define.  Zig builds its libc++ with
    hidden visibility (it links it statically), so hidden ones count too."""
    out = nm("-m", "--defined-only", *archives)
    return set(re.findall(r"\) (?:weak )?(?:private )?external (\S+)", out))


def dylib_imports(dylib, library="libc++"):
    out = nm("-m", "-u", dylib)
    return {m.group(1) for m in re.finditer(r"\(undefined\) (?:weak )?external (\S+) \(from ([^)]+)\)", out)
            if m.group(2) == library}


def demangled(symbols):
    symbols = sorted(symbols)
    try:
        names = subprocess.run(["llvm-cxxfilt-14", "-_"], input="\n".join(symbols), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        names = symbols
    return [f"  {s}  ({n})" if n != s else f"  {s}" for s, n in zip(symbols, names)]


def write_tbd(path, symbols, header):
    listed = ",\n".join(f"                       '{s}'" for s in sorted(symbols)).lstrip()
    with open(path, "w", encoding="utf-8") as out:
        out.write("--- !tapi-tbd\n")
        out.writelines(f"# {line}\n".replace("# \n", "#\n") for line in header)
        out.write(f"tbd-version:     4\n"
                  f"targets:         [ {TARGET} ]\n"
                  f"install-name:    '/usr/lib/libc++.1.dylib'\n"
                  f"current-version: 1.0.0\n"
                  f"compatibility-version: 1.0.0\n"
                  f"exports:\n"
                  f"  - targets:         [ {TARGET} ]\n"
                  f"    symbols:         [ {listed} ]\n"
                  f"...\n")


STUB_HEADER = [
    "The text stub of /usr/lib/libc++.1.dylib that libKalvor's macOS dylib",
    "links against (cmake/x86_64-apple-macos.cmake): exactly the libc++ symbols",
    "the library imports.  scripts/macos.sh checks, on every run, that the dylib",
    "imports these and no others, that libc++ (Zig's, for x86_64-macos) defines",
    "each one and that libSystem exports none of them.  Do not edit by hand:",
    f"after a change to the library's source, regenerate it with",
    f"  {REGENERATE}",
    "dyld only checks that the libc++ it loads is at least the compatibility",
    "version recorded from here, 1.0.0, as every libc++.1.dylib is; the current",
    "version 1.0.0 is no real release's.",
]


def check(dylib, stub, libsystem, archives):
    imports = dylib_imports(dylib)
    listed = tbd_exports(stub)
    defined = archive_definitions(archives)
    system = tbd_exports(libsystem)
    problems = [
        ("imported from libc++ but not in the stub", imports - listed),
        ("in the stub but no longer imported", listed - imports),
        ("in the stub but not defined by libc++", listed - defined),
        ("in the stub but exported by libSystem", listed & system),
    ]
    print(f"libc++ symbols the dylib imports ({len(imports)}):")
    print("\n".join(demangled(imports)))
    failed = False
    for what, symbols in problems:
        if symbols:
            failed = True
            print(f"FAIL: {len(symbols)} symbols {what}:")
            print("\n".join(demangled(symbols)))
    if failed:
        print(f"The libc++ stub {stub} does not match the library.  If the library's source")
        print(f"changed what it takes from libc++, regenerate the stub with\n  {REGENERATE}")
        print("and commit it; a symbol libc++ does not define must not be used.")
        return 1
    print(f"the stub lists exactly these, libc++ defines each one and libSystem none")
    return 0


def main(argv):
    if len(argv) >= 5 and argv[1] == "check":
        return check(argv[2], argv[3], argv[4], argv[5:])
    if len(argv) >= 5 and argv[1] == "all":
        symbols = archive_definitions(argv[4:]) - tbd_exports(argv[3])
        write_tbd(argv[2], symbols, ["Every symbol libc++ defines: only for finding what the library imports."])
        return 0
    if len(argv) == 4 and argv[1] == "write":
        imports = dylib_imports(argv[2])
        if not imports:
            print(f"{argv[2]} imports nothing from libc++", file=sys.stderr)
        write_tbd(argv[3], imports, STUB_HEADER)
        print(f"wrote {argv[3]} with the {len(imports)} libc++ symbols the library imports:")
        print("\n".join(demangled(imports)))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

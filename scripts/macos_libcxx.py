#!/usr/bin/env python3
"""What libKalvor's macOS dylib takes from libc++, against what libc++ has.

cmake/macos/libc++.tbd is the text stub of /usr/lib/libc++.1.dylib that the
dylib links against, one for both architectures (x86_64 and arm64).  For
each, it must list exactly the symbols that architecture's dylib imports
from libc++, each of them defined by libc++ itself (Zig's libc++ and
libc++abi for that architecture, built from the sources Zig bundles) and
none of them one that libSystem exports.

  macos_libcxx.py check ARCH DYLIB STUB LIBSYSTEM_TBD ARCHIVE...
      checks the stub against the dylib of ARCH; prints the imports
  macos_libcxx.py all ARCH OUT_TBD LIBSYSTEM_TBD ARCHIVE...
      writes a stub of everything libc++ defines for ARCH (less libSystem's),
      to link a dylib whose imports then show what the library needs
  macos_libcxx.py write STUB ARCH=DYLIB...
      writes the stub from the libc++ imports of each architecture's DYLIB

llvm-nm-14 reads the binaries (LLVM_NM overrides it).
"""
import os
import re
import subprocess
import sys

TARGETS = {"x86_64": "x86_64-macos", "arm64": "arm64-macos"}
NM = os.environ.get("LLVM_NM", "llvm-nm-14")
REGENERATE = "bash scripts/macos.sh stub"


def nm(*args):
    return subprocess.run([NM, *args], check=True, capture_output=True, text=True).stdout


def tbd_exports(path, target):
    """The symbols a text stub (tbd v4) exports for target, every document."""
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
            if section in ("exports", "reexports") and target in targets:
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


def write_tbd(path, symbols_by_target, header):
    """A stub exporting, for each target, its symbols: those all targets share
    in one list, then each target's others."""
    targets = list(symbols_by_target)
    common = set.intersection(*symbols_by_target.values())
    groups = [(targets, common)] + [([t], symbols_by_target[t] - common) for t in targets]
    with open(path, "w", encoding="utf-8") as out:
        out.write("--- !tapi-tbd\n")
        out.writelines(f"# {line}\n".replace("# \n", "#\n") for line in header)
        out.write(f"tbd-version:     4\n"
                  f"targets:         [ {', '.join(targets)} ]\n"
                  f"install-name:    '/usr/lib/libc++.1.dylib'\n"
                  f"current-version: 1.0.0\n"
                  f"compatibility-version: 1.0.0\n"
                  f"exports:\n")
        for group, symbols in groups:
            if not symbols:
                continue
            listed = ",\n".join(f"                       '{s}'" for s in sorted(symbols)).lstrip()
            out.write(f"  - targets:         [ {', '.join(group)} ]\n"
                      f"    symbols:         [ {listed} ]\n")
        out.write("...\n")


STUB_HEADER = [
    "The text stub of /usr/lib/libc++.1.dylib that libKalvor's macOS dylib",
    "links against (cmake/macos/toolchain.cmake): for each architecture, exactly",
    "the libc++ symbols the library imports.  scripts/macos.sh checks, on every",
    "run, that each slice of the dylib imports these and no others, that libc++",
    "(Zig's, for that architecture) defines each one and that libSystem exports",
    "none of them.  Do not edit by hand:",
    f"after a change to the library's source, regenerate it with",
    f"  {REGENERATE}",
    "dyld only checks that the libc++ it loads is at least the compatibility",
    "version recorded from here, 1.0.0, as every libc++.1.dylib is; the current",
    "version 1.0.0 is no real release's.",
]


def check(arch, dylib, stub, libsystem, archives):
    target = TARGETS[arch]
    imports = dylib_imports(dylib)
    listed = tbd_exports(stub, target)
    defined = archive_definitions(archives)
    system = tbd_exports(libsystem, target)
    problems = [
        ("imported from libc++ but not in the stub", imports - listed),
        ("in the stub but no longer imported", listed - imports),
        ("in the stub but not defined by libc++", listed - defined),
        ("in the stub but exported by libSystem", listed & system),
    ]
    print(f"libc++ symbols the {arch} dylib imports ({len(imports)}):")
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
    print(f"the stub lists exactly these for {target}, {arch} libc++ defines each one and libSystem none")
    return 0


def main(argv):
    if len(argv) >= 6 and argv[1] == "check" and argv[2] in TARGETS:
        return check(argv[2], argv[3], argv[4], argv[5], argv[6:])
    if len(argv) >= 6 and argv[1] == "all" and argv[2] in TARGETS:
        target = TARGETS[argv[2]]
        symbols = archive_definitions(argv[5:]) - tbd_exports(argv[4], target)
        write_tbd(argv[3], {target: symbols},
                  ["Every symbol libc++ defines: only for finding what the library imports."])
        return 0
    slices = [a.split("=", 1) for a in argv[3:]]
    if len(argv) >= 4 and argv[1] == "write" and all(len(s) == 2 and s[0] in TARGETS for s in slices):
        imports = {TARGETS[arch]: dylib_imports(dylib) for arch, dylib in slices}
        for arch, dylib in slices:
            if not imports[TARGETS[arch]]:
                print(f"{dylib} imports nothing from libc++", file=sys.stderr)
        write_tbd(argv[2], imports, STUB_HEADER)
        for arch, dylib in slices:
            print(f"wrote {argv[2]} with the {len(imports[TARGETS[arch]])} libc++ symbols the {arch} library imports:")
            print("\n".join(demangled(imports[TARGETS[arch]])))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

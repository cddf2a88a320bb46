# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Whether libSystem, as its text stub (.tbd) describes it for ARCH-macos at
macOS MINOS, defines each symbol a dylib imports.

Every import must be bound to libSystem (two-level namespace), and libSystem
defines what its own document of the stub exports or re-exports, and what
the libraries it re-exports (its other documents, /usr/lib/system/*) do,
less what a $ld$hide$osMINOS$ symbol hides there.  macho_check.py dylib
hands it the imports as `llvm-nm -m -u` prints them."""
import re

UMBRELLA = "/usr/lib/libSystem.B.dylib"
PREFIXES = {"symbols": [""], "weak-symbols": [""], "thread-local-symbols": [""],
            "objc-classes": ["_OBJC_CLASS_$_", "_OBJC_METACLASS_$_"],
            "objc-eh-types": ["_OBJC_EHTYPE_$_"], "objc-ivars": ["_OBJC_IVAR_$_"]}


def documents(tbd, target):
    """Each document (one a library) by its install name: the symbols it
    exports for the target and the libraries it re-exports there."""
    docs, doc = {}, None
    lines = iter(open(tbd, encoding="utf-8").read().splitlines())
    for line in lines:
        if line.startswith("--- "):
            doc = {"name": None, "symbols": set(), "libraries": set()}
            section, targets = None, []
            continue
        key = re.match(r"^(\s*)(-\s+)?([\w-]+):\s*(.*)$", line)
        if doc is None or not key or line.lstrip().startswith("#"):
            continue
        indent, item, name, value = key.groups()
        if value.startswith("["):  # a flow list, possibly over several lines
            while "]" not in value:
                value += " " + next(lines).strip()
            values = [v.strip().strip("'\"") for v in value.strip("[] ").split(",") if v.strip()]
        else:
            values = [value.strip("'\"")]
        if not indent and not item:
            section = name
            if name == "install-name":
                doc["name"] = values[0]
                docs[values[0]] = doc
        elif name == "targets" and item:
            targets = values
        elif target not in targets:
            pass
        elif section in ("exports", "reexports") and name in PREFIXES:
            doc["symbols"].update(p + v for v in values for p in PREFIXES[name])
        elif section == "reexported-libraries" and name == "libraries":
            doc["libraries"].update(values)
    return docs


def defined(tbd, target, minos):
    """What libSystem defines, and how many libraries it is made of."""
    docs = documents(tbd, target)
    if UMBRELLA not in docs:
        raise ValueError(f"{tbd} describes no {UMBRELLA}")
    symbols, seen, todo = set(), set(), [UMBRELLA]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        if name not in docs:
            raise ValueError(f"{UMBRELLA} re-exports {name}, which {tbd} does not describe")
        symbols |= docs[name]["symbols"]
        todo += sorted(docs[name]["libraries"])
    hide = f"$ld$hide$os{minos}$"
    symbols -= {s[len(hide):] for s in symbols if s.startswith(hide)}
    return {s for s in symbols if not s.startswith("$ld$")}, len(seen)


def check_imports(arch, minos, tbd, nm_lines):
    """Prints the imports; returns the problems found, none if libSystem
    defines every one."""
    target = arch + "-macos"
    try:
        libsystem, libraries = defined(tbd, target, minos)
    except ValueError as problem:
        return [str(problem)]
    imports, problems = [], []
    for line in nm_lines:
        m = re.match(r"^\s*\(undefined\) ((?:weak )?external) (\S+)(?: \(from ([^)]+)\))?$", line)
        if not m:
            problems.append(f"an import nm shows in no form known here: {line.strip()}")
            continue
        kind, symbol, library = m.groups()
        imports.append(f"  {symbol}" + (" (weak)" if kind.startswith("weak") else ""))
        if library != "libSystem":
            problems.append(f"{symbol} is bound to {library or 'no library (flat namespace)'}, not libSystem")
        elif symbol not in libsystem:
            problems.append(f"{symbol} is not defined by libSystem for {target} at macOS {minos}")
    if not imports:
        problems.append("nm shows no imports at all, not even the system calls")
    print(f"{len(imports)} imports, each from libSystem:" if not problems else f"{len(imports)} imports:")
    print("\n".join(imports))
    if not problems:
        print(f"libSystem and the {libraries - 1} libraries it re-exports define each of them for {target}")
    return problems

#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""The table of builds, cmake/builds.toml, for the scripts and the docs.

  builds.py update            writes what the table gives: the presets
                              (cmake/presets/builds.json; the other preset
                              files formatted the same) and the tables
                              between <!-- builds:NAME --> and
                              <!-- /builds --> in README.md and docs/
  builds.py check             fails, naming them, when those files are not
                              what update would write, or when the table
                              and a file that states the same disagree (a
                              PE format, a Mach-O arch, the archives as
                              tests/docs/docs_test.py reads them)
  builds.py phases            one line per phase, in order: PHASE GROUPS
                              PRESETS SCRIPT, each list joined by commas,
                              "-" for none, the script's arguments after a
                              colon
  builds.py rows FIELD,... [--has FIELD]...
                              one line per build that has every FIELD of
                              --has, the values of the FIELDs joined by "|"
                              (empty where a build has none; identity.elf
                              and the like reach into a table)
"""

import json
import os
import re
import sys
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "cmake", "builds.toml")
PRESETS = os.path.join("cmake", "presets", "builds.json")
FORMATTED = ["CMakePresets.json", os.path.join("cmake", "presets", "base.json")]
DOCS = ["README.md", os.path.join("docs", "testing.md")]


def load():
    with open(TABLE, "rb") as f:
        table = tomllib.load(f)
    builds, phases = table["build"], table["phase"]
    names = [b["name"] for b in builds]
    known = {p["name"] for p in phases}
    for b in builds:
        if names.count(b["name"]) > 1:
            sys.exit("builds.toml: two builds are named %s" % b["name"])
        if "phase" in b and b["phase"] not in known:
            sys.exit("builds.toml: %s's phase %s is no [[phase]]" % (b["name"], b["phase"]))
    for e in table.get("exclude", []):
        for n in e["builds"]:
            if n not in names:
                sys.exit("builds.toml: an [[exclude]] names %s, which is no build" % n)
    return builds, phases, table.get("exclude", [])


def field(build, name):
    value = build
    for part in name.split("."):
        value = value.get(part) if isinstance(value, dict) else None
    return value


def fmt(value):
    return " ".join(value) if isinstance(value, list) else "" if value is None else str(value)


# ---- the presets -------------------------------------------------------------


def test_preset(b, excludes):
    """The test preset of build B: its own filter, and the tests the table's exclusions leave out."""
    test = {"name": b["name"], "inherits": "base", "configurePreset": b["name"]}
    chosen = b.get("tests", {})
    include = {key: chosen[of] for key, of in (("name", "include"), ("label", "label")) if of in chosen}
    exclude = {}
    left_out = ["^%s$" % t for e in excludes if b["name"] in e["builds"] for t in e["tests"]]
    if left_out:
        exclude["name"] = "|".join(left_out)
    if "test_exclude_label" in b:
        exclude["label"] = b["test_exclude_label"]
    chosen = {key: value for key, value in (("include", include), ("exclude", exclude)) if value}
    if chosen:
        test["filter"] = chosen
    if "test_environment" in b:
        test["environment"] = b["test_environment"]
    return test


def presets(builds, excludes):
    configure, build_presets, tests, workflows = [], [], [], []
    for b in builds:
        name = b["name"]
        cache = {}
        if "elf" in b.get("identity", {}):
            cache["KALVOR_CHECK_ELF"] = b["identity"]["elf"]
        for key, var in (
            ("abi", "KALVOR_CHECK_ABI"),
            ("floor", "KALVOR_CHECK_RUNTIME"),
            ("loader", "KALVOR_CHECK_MUSL"),
            ("emulator", "KALVOR_CHECK_EMULATOR"),
        ):
            if key in b:
                cache[var] = b[key]
        for key, value in b.get("cache", {}).items():
            cache[key] = None if value is False else value
        preset = {"name": name, "inherits": b.get("mixins", ["base"]), "displayName": b["title"]}
        if "toolchain" in b:
            preset["toolchainFile"] = "${sourceDir}/cmake/%s.cmake" % b["toolchain"]
        if "environment" in b:
            preset["environment"] = b["environment"]
        if cache:
            preset["cacheVariables"] = cache
        configure.append(preset)
        step = {"name": name, "configurePreset": name}
        if "targets" in b:
            step["targets"] = b["targets"]
        build_presets.append(step)
        steps = [{"type": "configure", "name": name}, {"type": "build", "name": name}]
        if b.get("tests", True) is not False:
            tests.append(test_preset(b, excludes))
            steps.append({"type": "test", "name": name})
        workflows.append({"name": name, "steps": steps})
        if "bench" in b:
            bench = {"name": "bench-" + b["bench"], "inherits": "bench", "displayName": "The benchmark, " + b["title"]}
            if "toolchain" in b:
                bench["toolchainFile"] = preset["toolchainFile"]
            configure.append(bench)
    document = {
        "version": 6,
        "include": ["base.json"],
        "configurePresets": configure,
        "buildPresets": build_presets,
        "testPresets": tests,
        "workflowPresets": workflows,
    }
    return "%s\n" % json.dumps(document, indent=2)


# ---- the tables of the docs --------------------------------------------------


def code(names):
    return ", ".join("`%s`" % n for n in names)


def runs(b):
    emulator = b.get("emulator", "")
    if b.get("tests", True) is False:
        return "none (built only)"
    if "macho" in b.get("identity", {}):
        return "inspected only"
    if emulator.startswith("qemu-"):
        return "under " + emulator.split()[0]
    if "wine" in emulator:
        return "under Wine"
    if emulator.startswith("node"):
        return "under Node's WASI"
    if "loader" in b:
        return "under musl's loader"
    return "natively"


def tables(builds, phases, excludes):
    out = {}
    rows = ["| Preset | Build | Its tests run |", "|---|---|---|"]
    for b in builds:
        rows.append("| `%s` | %s | %s |" % (b["name"], b["title"], runs(b)))
    bench = ["bench-" + b["bench"] for b in builds if "bench" in b]
    rows.append("| %s | the benchmark's builds (configure only), which `scripts/bench.sh` builds and runs | |" % code(bench))
    out["presets"] = rows
    rows = ["| Phase | Builds (workflow presets) | Then | What it tests |", "|---|---|---|---|"]
    for p in phases:
        names = [b["name"] for b in builds if b.get("phase") == p["name"]]
        script = " ".join([p["script"]] + p.get("args", [])) if "script" in p else ""
        rows.append("| `%s` | %s | %s | %s |" % (p["name"], code(names), "`%s`" % script if script else "", p["what"]))
    out["phases"] = rows
    rows = ["| Builds | Leave out | Why |", "|---|---|---|"]
    for e in excludes:
        left_out = [t.replace("\\", "") for t in e["tests"]]
        rows.append("| %s | %s | %s |" % (code(e["builds"]), code(left_out), e["reason"]))
    out["exclusions"] = rows
    return out


def with_tables(text, generated, path):
    def replace(match):
        name = match.group(1)
        if name not in generated:
            sys.exit("%s: no table is named %s" % (path, name))
        return "<!-- builds:%s -->\n%s\n<!-- /builds -->" % (name, "\n".join(generated[name]))

    return re.sub(r"<!-- builds:([a-z]+) -->\n.*?<!-- /builds -->", replace, text, flags=re.S)


def generated_files():
    builds, phases, excludes = load()
    files = {PRESETS: presets(builds, excludes)}
    # The presets written by hand are kept in the same formatting.
    for path in FORMATTED:
        files[path] = "%s\n" % json.dumps(json.loads(read(path)), indent=2)
    docs = tables(builds, phases, excludes)
    for path in DOCS:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            files[path] = with_tables(f.read(), docs, path)
    return files


def read(path):
    try:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


# ---- what the scripts read ---------------------------------------------------


def phase_lines():
    builds, phases, _ = load()
    lines = []
    for p in phases:
        name = p["name"]
        own = [b for b in builds if b.get("phase") == name]
        groups = list(p.get("deps", []))
        for b in own + [b for b in builds if p.get("deps_of") and p["deps_of"] in b]:
            groups += b.get("deps", [])
        groups = sorted(set(groups))
        script = p.get("script", "-")
        if p.get("args"):
            script += ":" + ",".join(p["args"])
        lines.append(" ".join([name, ",".join(groups) or "-", ",".join(b["name"] for b in own) or "-", script]))
    return lines


def table_problems(builds):
    """What the table gives that another file states too, and does not agree with."""
    problems = []
    # tests/docs/docs_test.py reads the archives without tomllib, as lines
    # of their own.
    lines = re.findall(r'^archive = "([^"]+)"$', read(os.path.relpath(TABLE, ROOT)), re.M)
    if lines != [b["archive"] for b in builds if "archive" in b]:
        problems.append('an archive is not written as a line archive = "NAME"')
    sys.path.insert(0, os.path.join(ROOT, "tests", "windows"))
    sys.dont_write_bytecode = True
    import pe_check

    formats = {machine[1] for machine in pe_check.MACHINES.values()}
    for b in builds:
        identity = b.get("identity", {})
        if "pe" in identity and identity["pe"] not in formats:
            problems.append("%s: the PE format %s, which tests/windows/pe_check.py does not know"
                            % (b["name"], identity["pe"]))
        if "macho" in identity:
            toolchain = read(os.path.join("cmake", b["toolchain"] + ".cmake")) or ""
            if "set(KALVOR_MACOS_ARCH %s)" % identity["macho"] not in toolchain:
                problems.append("%s: the arch %s, which cmake/%s.cmake does not build"
                                % (b["name"], identity["macho"], b["toolchain"]))
    return problems


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    if command == "update":
        for path, text in generated_files().items():
            if read(path) != text:
                with open(os.path.join(ROOT, path), "w", encoding="utf-8") as f:
                    f.write(text)
                print("wrote %s" % path)
        return 0
    if command == "check":
        files = generated_files()
        stale = [path for path, text in files.items() if read(path) != text]
        for path in stale:
            print("%s is not what cmake/builds.toml gives: run python3 scripts/builds.py update" % path)
        problems = table_problems(load()[0])
        for problem in problems:
            print("cmake/builds.toml: %s" % problem)
        if not stale and not problems:
            print("%s are what cmake/builds.toml gives" % ", ".join(files))
        return 1 if stale or problems else 0
    if command == "phases" and len(argv) == 2:
        print("\n".join(phase_lines()))
        return 0
    if command == "rows" and len(argv) >= 3:
        fields, has, rest = argv[2].split(","), [], argv[3:]
        while rest[:1] == ["--has"] and len(rest) >= 2:
            has.append(rest[1])
            rest = rest[2:]
        if rest:
            sys.exit(__doc__)
        for b in load()[0]:
            if all(field(b, h) is not None for h in has):
                print("|".join(fmt(field(b, f)) for f in fields))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

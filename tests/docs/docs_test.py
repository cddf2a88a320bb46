# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""What the documents tell a user, checked against what the project does.

  docs_test.py examples BUILD VERSION BITS   installs BUILD as the prefix the
      README's examples name (and docs/' too) (/opt/libkalvor-VERSION-linux-x86_64, or -i686
      when BITS is 32, under a temporary folder), writes the README's C and
      CMake blocks into a folder (each C block into the file its first
      comment names, the CMake block into CMakeLists.txt) and runs, as
      printed, every shell block that sets PREFIX to that prefix: only the
      prefix is put where the install is.  Each line must succeed without a
      compiler's warning, and a line's "# prints: TEXT" must be what it
      prints.  Every C block must be built by one of the blocks run.
  docs_test.py links BUILD                   installs BUILD and fails on a
      relative link of an installed Markdown file that reaches no file
  docs_test.py changelog SOURCE              fails if CHANGELOG.md does not
      name every archive of cmake/builds.toml, which scripts/release.sh makes
  docs_test.py presets SOURCE                fails if the README's table of
      presets does not name every preset a user can configure
  docs_test.py tests SOURCE                  fails if the index of unit tests
      in docs/testing.md does not name each unit test of tests/ in a row
      whose files define it, and each test file of tests/
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def blocks(path):
    """The fenced blocks of a Markdown file, as (language, text)."""
    with open(path, encoding="utf-8") as file:
        return re.findall(r"^```(\w*)\n(.*?)^```$", file.read(), re.S | re.M)


def install(build, prefix):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)


def examples(build, version, bits):
    # The README's blocks, then those of docs/ (whose C blocks, if any,
    # must be built by a shell block as the README's are).
    pages = [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(ROOT, "docs", "*.md")))
    found = [block for page in pages for block in blocks(page)]
    platform = "linux-i686" if bits == "32" else "linux-x86_64"
    placeholder = "/opt/libkalvor-%s-%s" % (version, platform)
    problems, built = [], set()
    with tempfile.TemporaryDirectory(prefix="kalvor-readme-") as work:
        prefix = os.path.join(work, placeholder.lstrip("/"))
        install(build, prefix)
        sources = {}
        for language, text in found:
            if language == "c":
                name = re.match(r"/\* (\S+): ", text)
                if not name:
                    problems.append("a C block of the README or docs/ does not start with /* NAME: ...: %r" % text[:60])
                    continue
                sources[name.group(1)] = text
            elif language == "cmake":
                sources["CMakeLists.txt"] = text
        env = {k: v for k, v in os.environ.items() if k not in ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "CFLAGS",
                                                                "LDFLAGS", "CC", "CMAKE_PREFIX_PATH")}
        shells = [text for language, text in found if language == "sh" and "PREFIX=" + placeholder in text]
        if not shells:
            problems.append("the README has no shell block that sets PREFIX=%s" % placeholder)
        for i, text in enumerate(shells):
            folder = os.path.join(work, "block%d" % i)
            os.makedirs(folder)
            for name, source in sources.items():
                with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
                    file.write(source)
            script = text.replace(placeholder, prefix)
            for name in sources:
                if re.search(r"\b%s\b" % re.escape(name), text):
                    built.add(name)
            # Each line runs as printed; a line that says what it prints
            # is compared with that.
            lines = [line for line in script.splitlines() if line.strip()]
            state = "set -eu\n"
            for line in lines:
                command = line.split("  #")[0].strip()
                expect = re.search(r"# prints: (.*)$", line)
                run = subprocess.run(["bash", "-c", state + command], cwd=folder, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, timeout=300)
                shown = line.replace(prefix, placeholder)
                if run.returncode != 0:
                    problems.append("README line `%s` failed (%d):\n%s" % (shown, run.returncode, run.stdout))
                    break
                if re.search(r"^\S+:(\d+:)+ warning: |^cc1\S*: warning: ", run.stdout, re.M):
                    problems.append("README line `%s` warns:\n%s" % (shown, run.stdout))
                if expect and run.stdout.strip() != expect.group(1).strip():
                    problems.append("README line `%s` printed %r" % (shown, run.stdout.strip()))
                if re.match(r"^(export )?\w+=\S*$", command):  # an assignment, kept for the next lines
                    state += command + "\n"
            print("ran %d lines of a README block setting PREFIX=%s" % (len(lines), placeholder))
        for name in sources:
            if name.endswith(".c") and name not in built and bits != "32":
                problems.append("no shell block of the README builds %s" % name)
    return problems


def links(build):
    problems = []
    with tempfile.TemporaryDirectory(prefix="kalvor-docs-") as prefix:
        install(build, prefix)
        docs = os.path.join(prefix, "share", "doc", "kalvor")
        pages = glob.glob(os.path.join(docs, "**", "*.md"), recursive=True)
        if not pages:
            problems.append("the install has no Markdown file in share/doc/kalvor")
        for page in pages:
            with open(page, encoding="utf-8") as file:
                text = file.read()
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                path = os.path.normpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
                if not os.path.exists(path):
                    problems.append("%s links to %s, which the install does not hold"
                                    % (os.path.relpath(page, prefix), target))
        print("%d installed Markdown files checked" % len(pages))
    return problems


def changelog(source):
    # The archive of each build, as cmake/builds.toml writes it, one per
    # line (read without tomllib, which Python before 3.11 lacks).
    with open(os.path.join(source, "cmake", "builds.toml"), encoding="utf-8") as file:
        platforms = re.findall(r'^archive = "([^"]+)"$', file.read(), re.M)
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as file:
        text = file.read()
    problems = ["CHANGELOG.md does not name the archive `%s` that scripts/release.sh makes" % p
                for p in platforms if "`%s`" % p not in text]
    if not platforms:
        problems.append("cmake/builds.toml names no archive")
    print("%d archives of cmake/builds.toml looked for in CHANGELOG.md" % len(platforms))
    return problems


def presets(source):
    names = []
    for path in glob.glob(os.path.join(source, "cmake", "presets", "*.json")):
        with open(path, encoding="utf-8") as file:
            names += [p["name"] for p in json.load(file).get("configurePresets", []) if not p.get("hidden")]
    with open(os.path.join(source, "README.md"), encoding="utf-8") as file:
        text = file.read()
    section = text.split("### Presets", 1)[-1]
    # The backquoted names in the first cell of each row of the table.
    first_cells = re.findall(r"^\|([^|]*)\|", section, re.M)
    listed = set(re.findall(r"`([\w-]+)`", "".join(first_cells)))
    problems = ["the README's table of presets does not name `%s`" % n for n in sorted(set(names) - listed)]
    problems += ["the README's table of presets names `%s`, which is no preset" % n for n in sorted(listed - set(names))]
    print("%d presets looked for in the README" % len(names))
    return problems


def tests(source):
    """The table of docs/testing.md's unit-test section: behaviour, files, tests."""
    tests_dir = os.path.join(source, "tests")
    with open(os.path.join(source, "docs", "testing.md"), encoding="utf-8") as file:
        section = file.read().split("## The unit tests", 1)[-1].split("\n## ", 1)[0]
    rows = [[cell.strip() for cell in line.strip().strip("|").split("|")]
            for line in section.splitlines() if line.startswith("| ") and not line.startswith("| Behaviour")]
    with open(os.path.join(tests_dir, "CMakeLists.txt"), encoding="utf-8") as file:
        cmake = file.read()
    sources_of = {target: sources.split() for target, sources in re.findall(r"add_executable\((\w+) ([^)]*)\)", cmake)}
    added = {name: sources_of.get(target, []) for name, target in re.findall(r"add_test\(NAME (\S+)\s+COMMAND (\w+)", cmake)}

    def defined(path):
        with open(os.path.join(tests_dir, path), encoding="utf-8") as file:
            names = {"%s.%s" % m for m in re.findall(r"^TEST(?:_F|_P)?\((\w+), (\w+)\)", file.read(), re.M)}
        return names | {name for name, sources in added.items() if path in sources}

    problems, listed, named_files = [], {}, set()
    for row in rows:
        if len(row) != 3:
            problems.append("the row %r of the index has not 3 cells" % "|".join(row))
            continue
        files = re.findall(r"`([^`]+)`", row[1])
        named_files.update(files)
        missing = [f for f in files if not os.path.isfile(os.path.join(tests_dir, f))]
        problems += ["the index names tests/%s, which does not exist" % f for f in missing]
        names = set().union(*[defined(f) for f in files if f not in missing]) if files else set()
        for test in re.findall(r"`([\w.*]+)`", row[2]):
            if test.endswith(".*"):
                if not any(n.startswith(test[:-1]) for n in names):
                    problems.append("the index's row %r names %s, which none of its files defines" % (row[0], test))
                continue
            listed.setdefault(test, []).append(row[0])
            if test not in names:
                problems.append("the index's row %r names %s, which none of its files defines" % (row[0], test))
    everything = set()
    for name in sorted(os.listdir(tests_dir)):
        if re.search(r"_test\.(cpp|c)$", name):
            everything |= defined(name)
            if name not in named_files:
                problems.append("the index names no row for the test file tests/%s" % name)
    problems += ["the index does not name the unit test %s" % n for n in sorted(everything - set(listed))]
    print("%d unit tests of %d rows looked for in the index of docs/testing.md" % (len(everything), len(rows)))
    return problems


def main(argv):
    commands = {"examples": (examples, 3), "links": (links, 1), "changelog": (changelog, 1), "presets": (presets, 1),
                "tests": (tests, 1)}
    if not argv or argv[0] not in commands or len(argv) - 1 != commands[argv[0]][1]:
        sys.stderr.write(__doc__)
        return 2
    problems = commands[argv[0]][0](*argv[1:])
    for problem in problems:
        print("FAIL", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

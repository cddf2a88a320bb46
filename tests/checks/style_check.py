# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""The habits that keep the sources clean, as checks.

  style_check.py tidy BUILD CLANG_TIDY      runs clang-tidy (the checks of
      .clang-tidy, every finding an error) over each file of src/ that
      BUILD compiles, as its compile_commands.json compiles it
  style_check.py format SOURCE CLANG_FORMAT fails, naming each file, if a
      C or C++ file of the tree is not as clang-format (.clang-format)
      leaves it

Exits 1 on a finding, after printing it."""
import json
import os
import subprocess
import sys

C_FILES = (".c", ".h", ".cpp", ".hpp")
FOLDERS = ("include", "src", "tests", "examples", "bench", "fuzz")


def tidy(build, clang_tidy):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as file:
        commands = json.load(file)
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    src = os.path.join(source, "src") + os.sep
    files = sorted({os.path.realpath(os.path.join(c["directory"], c["file"])) for c in commands})
    files = [f for f in files if f.startswith(os.path.realpath(src))]
    if not files:
        print("FAIL no file of src/ in %s/compile_commands.json" % build)
        return 1
    run = subprocess.run([clang_tidy, "--quiet", "-p", build, *files], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    # clang-tidy counts the warnings of the system headers it filtered out.
    print("".join(line + "\n" for line in run.stdout.splitlines()
                  if not (line.endswith(" generated.") and line.split()[0].isdigit())), end="")
    print("clang-tidy over %d files of src/: %s" % (len(files), "clean" if run.returncode == 0 else "findings"))
    return 0 if run.returncode == 0 else 1


def format_(source, clang_format):
    files = []
    for folder in FOLDERS:
        for root, _, names in os.walk(os.path.join(source, folder)):
            files += [os.path.join(root, n) for n in names if n.endswith(C_FILES)]
    files.sort()
    run = subprocess.run([clang_format, "--dry-run", "--Werror", *files], stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    unformatted = sorted({line.split(":", 1)[0] for line in run.stdout.splitlines() if ": error: " in line})
    for path in unformatted:
        print("FAIL %s is not formatted (%s -i %s)" % (os.path.relpath(path, source), clang_format, path))
    if run.returncode != 0 and not unformatted:
        print(run.stdout)
    print("clang-format over %d files: %d not formatted" % (len(files), len(unformatted)))
    return 0 if run.returncode == 0 else 1


def main(argv):
    if len(argv) == 3 and argv[0] == "tidy":
        return tidy(argv[1], argv[2])
    if len(argv) == 3 and argv[0] == "format":
        return format_(argv[1], argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Runs the edge cases of cases.py on one build, or prints or checks the
README's table of edges, which is made from the same rows.

  run.py run HOST SYSTEM [EMULATOR...]   runs every case that applies to
                                         SYSTEM (posix, windows or wasi)
                                         with the edge host HOST, started
                                         through EMULATOR if one is given
  run.py table                           prints the README's table
  run.py check README TESTS_DIR          fails if README's table is not
                                         the one `table` prints, if a row's
                                         messages are not what its cases
                                         print, or if a unit test a row
                                         names is not in TESTS_DIR
  run.py update README                   writes the table into README
"""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import MISSING, ROWS  # noqa: E402

BEGIN = "<!-- The table of edges is made by tests/edges/run.py from tests/edges/cases.py: edit those, then run `python3 tests/edges/run.py update README.md`. -->"
END = "<!-- End of the table of edges. -->"
TIMEOUT = 120


def table():
    lines = ["| The host does, or the file is | What happens |", "|---|---|"]
    lines += ["| %s | %s |" % (row["host"], row["happens"]) for row in ROWS]
    return "\n".join(lines) + "\n"


def transcript(output):
    """The host's output as [(library text printed during the step, the step's line)]."""
    pieces = output.replace("\r\n", "\n").split("\x01")
    steps, text = [], pieces[0]
    for piece in pieces[1:]:
        line, _, after = piece.partition("\n")
        steps.append((text, line))
        text = after
    if text:
        steps.append((text, None))
    return steps


def values(line):
    return [struct.unpack("<d", struct.pack("<Q", int(word, 16)))[0] for word in line.split()[1:]]


class Host:
    def __init__(self, host, emulator):
        self.command = [*emulator, host]

    def start(self, steps, **options):
        return subprocess.Popen([*self.command, *steps], stdout=subprocess.PIPE, stderr=options.pop("stderr", None),
                                **options)

    def run(self, steps, **options):
        process = self.start(steps, **options)
        output, _ = process.communicate(timeout=TIMEOUT)
        return process.returncode, output.decode("latin-1")


def read_until(stream, marker, seen):
    """Reads the host's output into SEEN until it holds MARKER."""
    while marker not in seen:
        byte = stream.read(1)
        if not byte:
            raise AssertionError("the host ended before printing %r; it printed %r" % (marker, bytes(seen)))
        seen += byte


def watchdog(process):
    timer = threading.Timer(TIMEOUT, process.kill)
    timer.start()
    return timer


def run_special(host, case, steps, path):
    """Runs a case whose host needs more than its arguments; returns (status, output, disk)."""
    setup, _, limit = case["setup"].partition(":")
    if setup in ("stdin", "signals"):
        process = host.start(steps, stdin=subprocess.PIPE)
        timer = watchdog(process)
        seen = bytearray()
        if setup == "signals":
            # The handler is installed; the host then blocks opening or
            # reading /dev/stdin, where each SIGUSR1 interrupts it.
            read_until(process.stdout, b"\x01i\n", seen)
            for _ in range(3):
                time.sleep(0.1)
                process.send_signal(signal.SIGUSR1)
            process.stdin.write(case["file"])
        else:
            # Creation must return on the header alone, before any sample.
            process.stdin.write(case["file"][:44])
            process.stdin.flush()
            read_until(process.stdout, b"\x01r\n", seen)
            process.stdin.write(case["file"][44:])
        process.stdin.close()
        seen += process.stdout.read()
        process.wait()
        timer.cancel()
        return process.returncode, seen.decode("latin-1"), None
    if setup == "fifo":
        os.mkfifo(path)
        received = bytearray()

        def drain():
            with open(path, "rb") as fifo:
                received.extend(fifo.read())
        reader = threading.Thread(target=drain)
        reader.start()
        status, output = host.run(steps)
        reader.join(TIMEOUT)
        return status, output, bytes(received)
    if setup == "stderr-closed":
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            status, output = host.run(steps, stderr=write_end)
        finally:
            os.close(write_end)
        return status, output, None
    if setup in ("fsize", "fsize-ignored"):
        import resource
        size = int(limit)
        # Python ignores SIGXFSZ; restore_signals gives the host the
        # default disposition back, unless the case wants it ignored.
        status, output = host.run(steps, restore_signals=setup == "fsize",
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (size, size)))
        return status, output, None
    raise AssertionError("unknown setup %r" % case["setup"])


def check_case(case, status, steps, got, disk):
    """What differs between the case and what the host did, as a list of sentences."""
    problems = []
    exit = case["exit"]
    if exit != 0:
        exit = -getattr(signal, exit)
    if status != exit:
        problems.append("the host ended with %s, expected %s" % (status, exit))
    printed = "".join(text for text, _ in got)
    if printed != case["prints"]:
        problems.append("printed %r, expected %r" % (printed, case["prints"]))
    for step, (text, _) in zip(steps, got):
        if text and step[0] not in "rw":
            problems.append("printed %r during step %s, which is not a creation" % (text, step))
    read = [value for step, (_, line) in zip(steps, got) if step[0] in "ms" and line for value in values(line)]
    expected = [value / case["scale"] for value in case["reads"]]
    if read != expected or any(struct.pack("<d", a) != struct.pack("<d", b) for a, b in zip(read, expected)):
        problems.append("served %s, expected %s" % ([v * case["scale"] for v in read], case["reads"]))
    if case["disk"] is not None:
        want = case["disk"]
        if want == MISSING:
            if disk is not MISSING:
                problems.append("a file was left where none should be")
        elif disk != want:
            problems.append("the file holds %d bytes %r..., expected %d bytes %r..." % (
                len(disk) if isinstance(disk, bytes) else -1, disk[:48] if isinstance(disk, bytes) else disk,
                len(want), want[:48]))
    return problems


def applies(case, system, native):
    where = case["where"]
    if system == "posix":
        return "posix" in where or (native and "native-linux" in where)
    return system in where


def run(host_path, system, emulator):
    host = Host(host_path, emulator)
    native = system == "posix" and not emulator
    cases = [case for row in ROWS for case in row["cases"] if applies(case, system, native)]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kalvor-edges-") as folder:
        folder = os.path.realpath(folder)

        def prepare(index, case):
            path = os.path.join(folder, "case%d.wav" % index)
            if case["file"] is not None and case["setup"] is None:
                with open(path, "wb") as file:
                    file.write(case["file"])
            steps = [step.replace("{f}", path).replace("{d}", os.path.join(folder, "no-such-folder"))
                     for step in case["steps"]]
            return path, steps

        def disk_of(path):
            if not os.path.exists(path):
                return MISSING
            with open(path, "rb") as file:
                return file.read()

        # The cases a plain run makes go through one host, one after the
        # other (a Windows or WASI host starts slowly); each case's steps
        # are told apart by the host's lines.
        plain = [(i, case) for i, case in enumerate(cases) if case["setup"] is None]
        prepared = {i: prepare(i, case) for i, case in plain}
        status, output = host.run([step for i, _ in plain for step in prepared[i][1]])
        got = transcript(output)
        for i, case in plain:
            path, steps = prepared[i]
            mine, got = got[:len(steps)], got[len(steps):]
            problems = check_case(dict(case, exit=0), 0, steps, mine, disk_of(path))
            if problems:
                failures.append((case["name"], problems))
        if status != 0 or got:
            failures.append(("the plain cases' host", ["ended with %s, printing %r after its steps" % (status, got)]))
        for i, case in enumerate(cases):
            if case["setup"] is None:
                continue
            path, steps = prepare(i, case)
            status, output, disk = run_special(host, case, steps, path)
            if disk is None:
                disk = disk_of(path)
            problems = check_case(case, status, steps, transcript(output), disk)
            if problems:
                failures.append((case["name"], problems))
    for name, problems in failures:
        print("FAIL %s:\n  %s" % (name, "\n  ".join(problems)))
    print("%d edge cases on %s%s: %d failed" % (len(cases), system, " under " + " ".join(emulator) if emulator
                                                  else "", len(failures)))
    return 1 if failures else 0


def readme_table(text):
    if BEGIN not in text or END not in text:
        return None
    return text.split(BEGIN, 1)[1].split(END, 1)[0].strip("\n") + "\n"


def check(readme, tests_dir):
    problems = []
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    found = readme_table(text)
    if found is None:
        problems.append("%s has no table of edges between the lines\n  %s\n  %s" % (readme, BEGIN, END))
    elif found != table():
        want, have = table().splitlines(), found.splitlines()
        for line in sorted(set(have) - set(want)):
            problems.append("%s has a row the cases do not: %s" % (readme, line))
        for line in sorted(set(want) - set(have)):
            problems.append("%s lacks a row of the cases: %s" % (readme, line))
        if not problems:
            problems.append("%s has the rows of the cases in another order" % readme)
    sources = ""
    for name in sorted(os.listdir(tests_dir)):
        if name.endswith(".cpp"):
            with open(os.path.join(tests_dir, name), encoding="utf-8") as file:
                sources += file.read()
    for row in ROWS:
        for test in row["pinned_by"]:
            suite, name = test.split(".")
            if not re.search(r"\bTEST(_F|_P)?\(\s*%s,\s*%s\)" % (suite, name), sources):
                problems.append("row %r names the unit test %s, which %s does not hold" % (row["host"], test, tests_dir))
        if not row["cases"] and not row["pinned_by"]:
            problems.append("row %r has no case and names no test" % row["host"])
        # Every message the row quotes is printed by one of its cases.
        for message in re.findall(r"`((?:Input file|The |File has)[^`]*)`", row["happens"]):
            # F and E stand for the counts in the channel message.
            pattern = r"\d+".join(re.escape(part) for part in re.split(r"\b[FE]\b", message))
            if not any(re.search("(^|\n)" + pattern, case["prints"]) for case in row["cases"]):
                problems.append("row %r quotes `%s`, which none of its cases prints" % (row["host"], message))
    for problem in problems:
        print("FAIL", problem)
    return 1 if problems else 0


def update(readme):
    with open(readme, encoding="utf-8") as file:
        text = file.read()
    if readme_table(text) is None:
        sys.exit("%s has no table of edges between the lines\n  %s\n  %s" % (readme, BEGIN, END))
    head, rest = text.split(BEGIN, 1)
    tail = rest.split(END, 1)[1]
    with open(readme, "w", encoding="utf-8") as file:
        file.write(head + BEGIN + "\n" + table() + END + tail)
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "run":
        return run(argv[1], argv[2], argv[3:])
    if argv == ["table"]:
        sys.stdout.write(table())
        return 0
    if len(argv) == 3 and argv[0] == "check":
        return check(argv[1], argv[2])
    if len(argv) == 2 and argv[0] == "update":
        return update(argv[1])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

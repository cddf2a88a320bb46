# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Writes that the disk refuses once, and short writes, on WASI: the runner
(cmake/wasi/run.mjs, the start of KALVOR_EMULATOR) changes one write
of the identity host (tests/identity_host.c, KALVOR_IDENTITY_HOST names its
module) as it writes its set of files, and every file is compared with the
one a run without a fault writes.

A refused write ends that file's handle: the file holds the whole buffers
that reached it before the fault, its sizes are left as the placeholder
"xxxx", and nothing is written after it; the files after it, each a handle
of its own, are written whole.  A short write (all but the last byte) is no
fault: the rest is written, and every file comes out whole."""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

BUFFER = 8192  # the library's buffer: each write but a file's last sends this many bytes

# The write changed, counted over the files in the order the identity host
# writes them (special.wav: its samples, its sizes; mono.wav: 18 buffers,
# its sizes; stereo.wav ...), and how.
CASES = [
    (1, "refuse"),   # special.wav's samples, its only buffer
    (2, "refuse"),   # special.wav's sizes
    (3, "refuse"),   # mono.wav's first buffer
    (4, "refuse"),   # mono.wav's second buffer
    (20, "refuse"),  # mono.wav's last buffer, shorter than the others
    (21, "refuse"),  # mono.wav's sizes
    (1, "short"),
    (2, "short"),
    (4, "short"),
    (21, "short"),
]


def write_set(directory, fault=None):
    """Runs the identity host's `write` into `directory`; returns what the runner said on stderr."""
    host = os.environ.get("KALVOR_IDENTITY_HOST")
    if not host:
        raise AssertionError("KALVOR_IDENTITY_HOST must name the identity host, "
                             "e.g. build/wasi/tests/kalvor_identity_host.wasm")
    emulator = shlex.split(os.environ.get("KALVOR_EMULATOR", ""))
    env = dict(os.environ)
    env.pop("KALVOR_WASI_WRITE_FAULT", None)
    if fault is not None:
        env["KALVOR_WASI_WRITE_FAULT"] = fault
    done = subprocess.run([*emulator, host, "write", directory], env=env, check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    return done.stderr


def contents(directory):
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return files


def placeholders(data):
    """The file with both sizes as written before the samples: "xxxx"."""
    return data[:4] + b"xxxx" + data[8:40] + b"xxxx" + data[44:]


class WritesOnWasi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kalvor-wasi-faults-")
        os.mkdir(os.path.join(cls.dir, "clean"))
        write_set(os.path.join(cls.dir, "clean"))
        cls.clean = contents(os.path.join(cls.dir, "clean"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def test_a_refused_write_ends_its_handle_and_a_short_one_is_completed(self):
        for at, kind in CASES:
            with self.subTest(write=at, fault=kind):
                directory = os.path.join(self.dir, f"{kind}-{at}")
                os.mkdir(directory)
                said = write_set(directory, f"{at}:{kind}")
                self.assertIn(f"{'refused' if kind == 'refuse' else 'shortened'} write {at} ", said)
                files = contents(directory)
                self.assertEqual(sorted(files), sorted(self.clean))
                changed = [name for name in files if files[name] != self.clean[name]]
                if kind == "short":
                    self.assertEqual(changed, [])
                    continue
                self.assertEqual(len(changed), 1, f"files changed by one refused write: {changed}")
                got, whole = files[changed[0]], self.clean[changed[0]]
                self.assertTrue(len(got) % BUFFER == 0 or len(got) == len(whole),
                                f"{changed[0]}: {len(got)} bytes, not whole buffers")
                self.assertEqual(got, placeholders(whole)[:len(got)],
                                 f"{changed[0]} is not what was written before the fault, unpatched")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False, verbosity=2).result.wasSuccessful() else 1)

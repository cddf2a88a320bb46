# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""The ctypes wrapper (examples/python/kalvor.py) when libKalvor cannot be
loaded: one clear error, and nothing raised later from the half-made
object's __del__."""
import os
import subprocess
import sys
import unittest

WRAPPER_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "python")

# Opens a file through the wrapper and reports the error it raised.
PROGRAM = """
import sys
sys.path.insert(0, sys.argv[1])
import kalvor
try:
    kalvor.Kalvor("never-written.wav", 44100, 2)
except kalvor.LibraryError as error:
    print("LibraryError:", error)
"""


def open_with(library):
    env = dict(os.environ, KALVOR_LIBRARY=library, PYTHONDONTWRITEBYTECODE="1")
    return subprocess.run([sys.executable, "-c", PROGRAM, WRAPPER_DIR], env=env, capture_output=True, text=True,
                          timeout=60)


class WrapperReportsALibraryThatCannotBeUsed(unittest.TestCase):
    def check(self, library, message):
        run = open_with(library)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "", "nothing may be raised or ignored after the error")
        self.assertTrue(run.stdout.startswith("LibraryError:"), run.stdout)
        self.assertIn(repr(library), run.stdout)
        self.assertIn(message, run.stdout)

    def test_a_missing_library(self):
        self.check("/nonexistent/libKalvor.so.1", "set KALVOR_LIBRARY")

    def test_a_library_without_the_functions(self):
        self.check("libc.so.6", "no function Kalvor__constructor")


if __name__ == "__main__":
    unittest.main(verbosity=2)

# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""A ctypes wrapper of libKalvor's six C functions.

    with Kalvor("tone.wav", 44100, 2) as out:          # writing
        out.write_stereo(0.5, -0.5)
    with Kalvor("tone.wav", 44100, 2, reading=True) as wav:
        left, right = wav.read_stereo()

The library is found through the KALVOR_LIBRARY environment variable (a
path), else by its name on the loader's search path.
"""
import ctypes
import ctypes.util
import os

_LIBRARY = None


class LibraryError(OSError):
    """The shared library could not be loaded, or lacks one of the six functions."""


def library():
    """Loads the shared library once and declares the six functions."""
    global _LIBRARY
    if _LIBRARY is None:
        path = os.environ.get("KALVOR_LIBRARY") or ctypes.util.find_library("Kalvor") or "libKalvor.so.1"
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            raise LibraryError(f"cannot load libKalvor from {path!r} (set KALVOR_LIBRARY to the library's "
                               f"path): {error}") from error
        handle = ctypes.c_void_p
        double_p = ctypes.POINTER(ctypes.c_double)
        for name, args, result in [
            ("Kalvor__constructor", [ctypes.c_char_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_bool], handle),
            ("Kalvor__destructor", [handle], None),
            ("Kalvor__write_mono", [handle, ctypes.c_double], None),
            ("Kalvor__write_stereo", [handle, ctypes.c_double, ctypes.c_double], None),
            ("Kalvor__read_mono", [handle, double_p], None),
            ("Kalvor__read_stereo", [handle, double_p, double_p], None),
        ]:
            try:
                function = getattr(lib, name)
            except AttributeError as error:
                raise LibraryError(f"{path!r} is not libKalvor: it has no function {name}") from error
            function.argtypes = args
            function.restype = result
        _LIBRARY = lib
    return _LIBRARY


class Kalvor:
    """One open WAVE file, for writing (the default) or for reading."""

    # Set before __init__ can fail, so that close() and __del__ find nothing
    # to close on an object that was never opened.
    _handle = None

    def __init__(self, filename, sample_rate, channels, reading=False):
        self._lib = library()
        self._handle = self._lib.Kalvor__constructor(os.fsencode(filename), sample_rate, channels, reading)
        if not self._handle:
            raise MemoryError("libKalvor could not allocate a handle")

    def write_mono(self, sample):
        self._lib.Kalvor__write_mono(self._handle, sample)

    def write_stereo(self, left, right):
        self._lib.Kalvor__write_stereo(self._handle, left, right)

    def read_mono(self):
        sample = ctypes.c_double()
        self._lib.Kalvor__read_mono(self._handle, ctypes.byref(sample))
        return sample.value

    def read_stereo(self):
        left, right = ctypes.c_double(), ctypes.c_double()
        self._lib.Kalvor__read_stereo(self._handle, ctypes.byref(left), ctypes.byref(right))
        return left.value, right.value

    def close(self):
        """Patches the sizes of a written file and closes it; idempotent."""
        if self._handle:
            self._lib.Kalvor__destructor(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

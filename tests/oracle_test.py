# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Peers as oracles: Python's wave module, sox and libsndfile read the files
libKalvor writes, and libKalvor reads the files that wave, libsndfile, sox
and ffmpeg write, sample for sample, and files of 3 to thousands of channels
frame by frame across the edges of its buffer.

Each oracle is a ctest test of its own: `oracle_test.py ORACLE` runs the
cases that ORACLE checks (wave, sox, libsndfile or ffmpeg; Python's wave
module, always there, also serves the others as the reference reader).  When
the oracle's tool is missing, it says which tool and which Debian package
brings it, and exits with status 77, which ctest counts as a skip; with
KALVOR_REQUIRE_ORACLES=1 in the environment it fails instead.  ctest names
the oracles it runs in KALVOR_ORACLE_TESTS, which must be those of this file.

The library runs in a child process, tests/oracle_host.c built against it
(KALVOR_ORACLE_HOST names it), so that this 64-bit interpreter checks the
32-bit library as well as the 64-bit one; KALVOR_ORACLE_BITS, when set, is
the pointer width the host must report.  KALVOR_ORACLE_EMULATOR, when set,
is the command (words split as a shell does) that runs the host: qemu-user
for a build of another architecture, wine for a Windows build.  A Windows
host's replies end their lines in CR LF, which the pipe, read as text with
universal newlines, turns into plain line ends; paths stay Unix paths, which
Wine's drive Z: maps."""
import array
import ctypes
import ctypes.util
import math
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave


# The oracles: what each needs beyond this interpreter, as (kind, name, the
# Debian package that brings it).
ORACLES = {
    "wave": [],
    "sox": [("program", "sox", "sox"), ("program", "soxi", "sox")],
    "libsndfile": [("library", "sndfile", "libsndfile1")],
    "ffmpeg": [("program", "ffmpeg", "ffmpeg")],
}
SKIPPED = 77  # the tests' SKIP_RETURN_CODE in tests/CMakeLists.txt


def oracle(name):
    """Marks a test as one of the cases that the oracle `name` checks."""
    if name not in ORACLES:
        raise ValueError(f"no oracle {name}")

    def mark(test):
        test.oracle = name
        return test
    return mark


def bits(*values):
    """Doubles as the hex digits of their bit patterns, as the host reads them."""
    patterns = struct.unpack(f"<{len(values)}Q", struct.pack(f"<{len(values)}d", *values))
    return " ".join("%016x" % pattern for pattern in patterns)


def value(hex_bits):
    return struct.unpack("<d", struct.pack("<Q", int(hex_bits, 16)))[0]


class Host:
    """The oracle host process: one for the whole run, started again if it ended."""
    process = None

    @classmethod
    def get(cls):
        if cls.process is None or cls.process.poll() is not None:
            path = os.environ.get("KALVOR_ORACLE_HOST")
            if not path:
                raise AssertionError("KALVOR_ORACLE_HOST must name the oracle host, "
                                     "e.g. build/x86_64/tests/kalvor_oracle_host")
            emulator = shlex.split(os.environ.get("KALVOR_ORACLE_EMULATOR", ""))
            cls.process = subprocess.Popen([*emulator, path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           text=True, bufsize=1 << 16)
            width = int(cls.ask("bits", 1)[0])
            expected = os.environ.get("KALVOR_ORACLE_BITS")
            if expected and width != int(expected):
                cls.process.kill()
                cls.process.wait()
                cls.process = None
                raise AssertionError(f"the oracle host is {width}-bit, not {expected}-bit")
        return cls.process

    @classmethod
    def send(cls, line):
        cls.process.stdin.write(line + "\n")

    @classmethod
    def ask(cls, line, replies):
        """Sends a command and returns its `replies` lines."""
        cls.send(line)
        cls.process.stdin.flush()
        lines = [cls.process.stdout.readline() for _ in range(replies)]
        if not all(lines):
            raise AssertionError(f"the oracle host ended (status {cls.process.wait()}) on '{line}'")
        return [reply.rstrip("\n") for reply in lines]

    @classmethod
    def check_alive(cls):
        if cls.process is not None and cls.process.poll() is not None:
            raise AssertionError(f"the oracle host ended with status {cls.process.returncode}")


class Kalvor:
    """One handle in the host: writes stream to it, reads and close wait for its replies."""

    def __init__(self, path, rate, channels, reading=False):
        Host.get()
        Host.send(f"open {'read' if reading else 'write'} {rate} {channels} {path}")

    def write_mono(self, sample):
        Host.send("write_mono " + bits(sample))

    def write_stereo(self, left, right):
        Host.send("write_stereo " + bits(left, right))

    def read_mono(self, calls):
        """`calls` samples, one Kalvor__read_mono each."""
        return [value(line) for line in Host.ask(f"read_mono {calls}", calls)]

    def read_stereo(self, calls):
        """`calls` (left, right) pairs, one Kalvor__read_stereo each."""
        return [tuple(value(v) for v in line.split()) for line in Host.ask(f"read_stereo {calls}", calls)]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if Host.ask("close", 1) != ["closed"]:
            raise AssertionError("the oracle host did not close the handle")


def stored(value):
    """The 16-bit integer the library stores for a value."""
    if math.isnan(value):
        return 0
    if value * 32768 >= 32767:
        return 32767
    if value * 32768 <= -32768:
        return -32768
    return math.trunc(value * 32768)


def tool(name, package):
    path = shutil.which(name)
    if path is None:
        raise AssertionError(f"{name} is missing: install the Debian package {package}")
    return path


def load_library(name):
    return ctypes.CDLL(ctypes.util.find_library(name) or f"lib{name}.so.1")


def libsndfile():
    lib = load_library("sndfile")

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                    ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_int64]
    lib.sf_readf_short.restype = ctypes.c_int64
    lib.sf_writef_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_int64]
    lib.sf_writef_short.restype = ctypes.c_int64
    lib.sf_close.argtypes = [ctypes.c_void_p]
    lib.sf_set_string.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p]
    lib.sf_strerror.argtypes = [ctypes.c_void_p]
    lib.sf_strerror.restype = ctypes.c_char_p
    return lib, Info


SF_FORMAT_WAV_PCM_16 = 0x010000 | 0x0002


def read_with_libsndfile(path):
    lib, Info = libsndfile()
    info = Info()
    handle = lib.sf_open(os.fsencode(path), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        raise AssertionError(f"libsndfile refused {path}: {lib.sf_strerror(None).decode()}")
    buffer = (ctypes.c_short * max(1, info.frames * info.channels))()
    got = lib.sf_readf_short(handle, buffer, info.frames)
    lib.sf_close(handle)
    return (info.samplerate, info.channels, info.format), list(buffer[: got * info.channels])


SF_STR_TITLE, SF_STR_COMMENT = 0x01, 0x05


def write_with_libsndfile(path, rate, channels, samples, title=None, comment=None):
    """A title set before the samples goes into a LIST chunk ahead of the data chunk, a comment set
    after them into one behind it."""
    lib, Info = libsndfile()
    info = Info(samplerate=rate, channels=channels, format=SF_FORMAT_WAV_PCM_16)
    handle = lib.sf_open(os.fsencode(path), 0x20, ctypes.byref(info))  # SFM_WRITE
    if not handle:
        raise AssertionError(f"libsndfile cannot write {path}: {lib.sf_strerror(None).decode()}")

    def store(kind, text):
        if text is not None and lib.sf_set_string(handle, kind, text.encode()) != 0:
            raise AssertionError(f"libsndfile cannot store the string '{text}' in {path}")

    store(SF_STR_TITLE, title)
    samples = array.array("h", samples)
    lib.sf_writef_short(handle, (ctypes.c_short * len(samples)).from_buffer(samples), len(samples) // channels)
    store(SF_STR_COMMENT, comment)
    lib.sf_close(handle)


def read_with_sox(path):
    soxi = tool("soxi", "sox")
    parameters = tuple(int(subprocess.check_output([soxi, option, path])) for option in ("-r", "-c", "-b"))
    raw = subprocess.check_output([tool("sox", "sox"), path, "-t", "raw", "-e", "signed", "-b", "16",
                                   "-L", "-"])
    return parameters, list(array.array("h", raw))


def read_with_wave(path):
    with wave.open(path, "rb") as w:
        params = (w.getframerate(), w.getnchannels(), w.getsampwidth())
        raw = w.readframes(w.getnframes())
    return params, list(array.array("h", raw))


# Each reader returns (rate, channels, sample format), samples; the sample
# format in the reader's own terms, and what it reports for 16-bit PCM.
READERS = {
    "wave": (read_with_wave, 2),
    "sox": (read_with_sox, 16),
    "libsndfile": (read_with_libsndfile, SF_FORMAT_WAV_PCM_16),
}


def read_with_kalvor(path, rate, channels, count):
    """`count` samples, read frame by frame with the read call for the channel count."""
    with Kalvor(path, rate, channels, reading=True) as k:
        if channels == 1:
            out = [round(v * 32768) for v in k.read_mono(count)]
        else:
            out = [round(v * 32768) for frame in k.read_stereo((count + 1) // 2) for v in frame]
        silence = k.read_stereo(1)[0]
    return out, silence


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kalvor-oracle-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)
        Host.check_alive()

    def path(self, name):
        return os.path.join(self.dir, name)

    def assertSamplesEqual(self, got, expected, who):
        """Fails with one line that says where two runs of samples part: unittest's own diff of lists
        of a million samples would take minutes."""
        got, expected = list(got), list(expected)
        if got == expected:
            return
        common = min(len(got), len(expected))
        first = next((i for i in range(common) if got[i] != expected[i]), common)
        differing = sum(1 for i in range(common) if got[i] != expected[i])
        self.fail(f"{who}: {len(got)} samples where {len(expected)} were expected; {differing} of the first "
                  f"{common} differ, the first at index {first}: {got[first:first + 4]} instead of "
                  f"{expected[first:first + 4]}")


class PeersReadWhatKalvorWrites(Base):
    CASES = [(rate, channels, frames) for rate in (8000, 22050, 44100, 48000, 96000)
             for channels in (1, 2) for frames in (0, 1, 2500)]

    def write(self, path, rate, channels, frames):
        rng = random.Random(rate * 10 + channels + frames)
        extremes = [1.0, -1.0, 2.0, -2.0, 0.99999, -0.00001, float("inf"), float("-inf"), float("nan")]
        values = [extremes[i] if i < len(extremes) else rng.uniform(-1.1, 1.1)
                  for i in range(frames * channels)]
        with Kalvor(path, rate, channels) as out:
            for f in range(frames):
                if channels == 1:
                    out.write_mono(values[f])
                else:
                    out.write_stereo(values[2 * f], values[2 * f + 1])
        return [stored(v) for v in values]

    def check_reader(self, reader):
        """The reader finds the rate, channel count, 16-bit PCM and the samples the library stored."""
        read, pcm16 = READERS[reader]
        for rate, channels, frames in self.CASES:
            with self.subTest(rate=rate, channels=channels, frames=frames):
                path = self.path(f"k-{rate}-{channels}-{frames}.wav")
                expected = self.write(path, rate, channels, frames)
                parameters, samples = read(path)
                self.assertEqual(parameters, (rate, channels, pcm16))
                self.assertSamplesEqual(samples, expected, reader)

    @oracle("wave")
    def test_wave_reads_the_frames_and_parameters(self):
        self.check_reader("wave")

    @oracle("sox")
    def test_sox_reads_the_frames_and_parameters(self):
        self.check_reader("sox")

    @oracle("libsndfile")
    def test_libsndfile_reads_the_frames_and_parameters(self):
        self.check_reader("libsndfile")

    @oracle("wave")
    def test_every_written_sample_survives_the_close(self):
        for frames in (1, 1000, 10**6):
            with self.subTest(frames=frames):
                path = self.path(f"survive-{frames}.wav")
                with Kalvor(path, 48000, 2) as out:
                    for i in range(frames):
                        out.write_stereo((i % 32768) / 32768, -(i % 32768) / 32768)
                expected = array.array("h")
                for i in range(frames):
                    expected.extend((i % 32768, -(i % 32768)))
                with open(path, "rb") as f:
                    raw = f.read()
                self.assertEqual(len(raw), 44 + 4 * frames)
                self.assertEqual(struct.unpack_from("<I", raw, 4)[0], len(raw) - 8)
                self.assertEqual(struct.unpack_from("<I", raw, 40)[0], 4 * frames)
                with wave.open(path, "rb") as w:
                    self.assertEqual((w.getnchannels(), w.getframerate(), w.getnframes()), (2, 48000, frames))
                    self.assertSamplesEqual(array.array("h", w.readframes(frames)), expected, "wave")


class KalvorReadsWhatPeersWrite(Base):
    def check(self, path, rate, channels, written=None, writer=None):
        """The library reads exactly the samples that wave reads: those `written`, where they are known,
        and those that the `writer`, where it reads too, reads back."""
        (file_rate, file_channels, width), expected = read_with_wave(path)
        self.assertEqual((file_rate, file_channels, width), (rate, channels, 2))
        if written is not None:
            self.assertSamplesEqual(expected, written, "wave")
        if writer is not None:
            self.assertSamplesEqual(READERS[writer][0](path)[1], expected, writer)
        samples, after = read_with_kalvor(path, rate, channels, len(expected))
        self.assertSamplesEqual(samples, expected, "libKalvor")
        self.assertEqual(after, (0.0, 0.0))

    @oracle("wave")
    def test_files_written_by_python_wave(self):
        for rate, channels in [(8000, 1), (44100, 2), (96000, 1)]:
            with self.subTest(rate=rate, channels=channels):
                path = self.path(f"w-{rate}-{channels}.wav")
                rng = random.Random(rate)
                written = [rng.randint(-32768, 32767) for _ in range(1001 * channels)]
                with wave.open(path, "wb") as w:
                    w.setnchannels(channels)
                    w.setsampwidth(2)
                    w.setframerate(rate)
                    w.writeframes(array.array("h", written).tobytes())
                self.check(path, rate, channels, written=written)

    @oracle("libsndfile")
    def test_files_written_by_libsndfile(self):
        for rate, channels in [(11025, 1), (44100, 2)]:
            with self.subTest(rate=rate, channels=channels):
                path = self.path(f"l-{rate}-{channels}.wav")
                rng = random.Random(channels)
                written = [rng.randint(-32768, 32767) for _ in range(777 * channels)]
                write_with_libsndfile(path, rate, channels, written)
                self.check(path, rate, channels, written=written, writer="libsndfile")

    @oracle("sox")
    def test_files_written_by_sox(self):
        sox = tool("sox", "sox")
        for rate, channels in [(8000, 1), (22050, 2), (48000, 2)]:
            with self.subTest(rate=rate, channels=channels):
                path = self.path(f"s-{rate}-{channels}.wav")
                subprocess.check_call([sox, "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path,
                                       "synth", "0.25", "sine", "440", "sine", "660", "vol", "0.9"])
                self.check(path, rate, channels, writer="sox")

    @oracle("ffmpeg")
    def test_files_written_by_ffmpeg_with_metadata_before_the_data(self):
        ffmpeg = tool("ffmpeg", "ffmpeg")
        for rate, channels, metadata in [(44100, 2, ["-metadata", "title=Kalvor"]), (16000, 1, [])]:
            with self.subTest(rate=rate, channels=channels):
                path = self.path(f"f-{rate}-{channels}.wav")
                subprocess.check_call([ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=330:duration=0.2", "-ar", str(rate), "-ac", str(channels),
                                       "-c:a", "pcm_s16le", *metadata, path])
                with open(path, "rb") as f:
                    head = f.read(64)
                if metadata:
                    self.assertIn(b"LIST", head, "ffmpeg wrote no metadata chunk before the data")
                self.check(path, rate, channels)

    @oracle("wave")
    def test_chunks_after_the_data_are_not_samples(self):
        path = self.path("after.wav")
        written = list(range(-500, 500))
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(array.array("h", written).tobytes())
        trailer = b"LIST" + struct.pack("<I", 13) + b"INFOISFTabcde\0"
        trailer += b"id3 " + struct.pack("<I", 10) + b"ID3\x04\0\0\0\0\0\0"
        with open(path, "r+b") as f:
            f.seek(0, 2)
            f.write(trailer)
            size = f.tell() - 8
            f.seek(4)
            f.write(struct.pack("<I", size))
        self.check(path, 44100, 2, written=written)


def random_bytes(rng, count):
    """Random.randbytes, which Python 3.9 brought, for older Pythons (Ubuntu 20.04's 3.8): the same bytes."""
    return rng.getrandbits(8 * count).to_bytes(count, "little")


def first_sample_offset(path):
    """The offset of the data chunk's first byte, found by walking the file's chunks."""
    with open(path, "rb") as f:
        raw = f.read()
    at = 12
    while at + 8 <= len(raw):
        tag, size = raw[at:at + 4], struct.unpack_from("<I", raw, at + 4)[0]
        if tag == b"data":
            return at + 8
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


def append_chunk(path, tag, payload):
    """Appends a chunk (and its pad byte) to a RIFF file and updates the RIFF size."""
    with open(path, "r+b") as f:
        f.seek(0, 2)
        f.write(tag + struct.pack("<I", len(payload)) + payload + b"\0" * (len(payload) & 1))
        size = f.tell() - 8
        f.seek(4)
        f.write(struct.pack("<I", size))


class KalvorServesTheFirstChannelsOfEveryFrame(Base):
    """Files of 3 to thousands of channels, each several of the library's 8192-byte buffers long, read
    frame by frame: read_mono serves channel 0 of every frame and read_stereo channels 0 and 1, as wave
    reads them (and libsndfile, in the files it writes), and both serve 0.0 once the frames are over.

    The buffers start at the multiples of 8192 in the file as long as nothing is passed over by moving
    the file position; the offset of the first sample and the frame size (2 * channels bytes) put those
    edges at many different samples of the frames that cross them: at every sample for 3, 5 and 7
    channels, and for 4 and 16, whose frames divide 8192, the files differ in where their samples start
    (a libsndfile title before the data chunk moves it).  A frame of 4095 channels crosses an edge after
    its first sample, one of 4097 is longer than a buffer, and one of 6000 is passed over by moving the
    file position when most of it is beyond the buffer.  The files with a chunk after the data show
    where the samples end."""

    # (channels, frames, writer, the offset of the first sample, a chunk after the data).  In the
    # comments, the samples of a frame that lie before the edge it crosses.
    CASES = [
        (3, 20000, "wave", 44, False),         # 0, 1 or 2, in turn
        (3, 7001, "libsndfile", 44, True),
        (4, 2000, "wave", 44, False),          # 2: the first two end at the edge
        (4, 2000, "libsndfile", 66, False),    # 3
        (4, 2000, "libsndfile", 70, False),    # 1: the edge parts channels 0 and 1
        (4, 2000, "libsndfile", 72, True),     # 0: the frame starts a buffer
        (5, 10000, "wave", 44, False),         # 0 to 4
        (7, 9000, "libsndfile", 44, False),    # 0 to 6
        (16, 3000, "wave", 44, False),         # 10
        (16, 1500, "libsndfile", 96, False),   # 0
        (16, 1500, "libsndfile", 94, False),   # 1
        (16, 1500, "libsndfile", 92, True),    # 2
        (255, 250, "wave", 44, False),         # 15 different counts, from 10 to 249
        (255, 100, "libsndfile", 84, True),
        (1000, 120, "libsndfile", 44, False),  # 29 different counts
        (4095, 40, "wave", 44, False),         # frame 22 starts a buffer, 23 has one sample before it
        (4097, 40, "wave", 44, False),         # every frame holds an edge
        (6000, 30, "wave", 44, True),          # every third frame is passed over by a move
    ]
    RATE = 44100
    AFTER = 3  # reads past the last frame

    def write(self, path, channels, writer, start, after, samples):
        if writer == "wave":
            with wave.open(path, "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(2)
                w.setframerate(self.RATE)
                w.writeframes(samples.tobytes())
            if after:
                append_chunk(path, b"JUNK", random_bytes(random.Random(channels), 2 * channels + 1))
        else:
            # libsndfile puts a title set before the samples into a LIST chunk ahead of the data
            # chunk: 20 bytes more than the title and its NUL, padded to an even length, so that
            # the samples start at 64 + that, which a title of start - 65 letters makes `start`.
            write_with_libsndfile(path, self.RATE, channels, samples,
                                  title="t" * (start - 65) if start > 44 else None,
                                  comment="after the samples" if after else None)
        self.assertEqual(first_sample_offset(path), start, f"{writer} moved the first sample, and with it "
                         "the samples at which the buffer edges fall")

    def check_files_of(self, file_writer):
        """The cases whose files `file_writer` writes; libsndfile reads its own files too."""
        cases = [case for case in self.CASES if case[2] == file_writer]
        self.assertTrue(cases, f"no case has a file written by {file_writer}")
        for channels, frames, writer, start, after in cases:
            with self.subTest(channels=channels, frames=frames, writer=writer, start=start, after=after):
                path = self.path(f"c-{channels}-{frames}-{start}.wav")
                rng = random.Random(channels * 100003 + start)
                samples = array.array("h", random_bytes(rng, 2 * channels * frames))
                self.write(path, channels, writer, start, after, samples)
                (rate, file_channels, width), expected = read_with_wave(path)
                self.assertEqual((rate, file_channels, width), (self.RATE, channels, 2))
                self.assertSamplesEqual(expected, samples, "wave")
                if writer == "libsndfile":
                    self.assertSamplesEqual(read_with_libsndfile(path)[1], expected, "libsndfile")

                calls = frames + self.AFTER
                mono = expected[0::channels] + [0] * self.AFTER
                stereo = [0] * (2 * calls)
                stereo[0:2 * frames:2] = expected[0::channels]
                stereo[1:2 * frames:2] = expected[1::channels]
                reads = [("read_mono", lambda k: k.read_mono(calls), mono),
                         ("read_stereo", lambda k: [v for pair in k.read_stereo(calls) for v in pair], stereo)]
                for call, read, want in reads:
                    with self.subTest(call=call), Kalvor(path, self.RATE, channels, reading=True) as k:
                        self.assertSamplesEqual([v * 32768 for v in read(k)], want, call)

    @oracle("wave")
    def test_every_frame_across_the_buffer_edges_of_files_wave_writes(self):
        self.check_files_of("wave")

    @oracle("libsndfile")
    def test_every_frame_across_the_buffer_edges_of_files_libsndfile_writes(self):
        self.check_files_of("libsndfile")


def present(kind, name):
    if kind == "program":
        return shutil.which(name) is not None
    try:
        load_library(name)
        return True
    except OSError:
        return False


def tests_of(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from tests_of(test)
        else:
            yield test


def main(argv, module=None):
    """Runs the tests of `module` (this one by default) that the oracle argv[1] checks."""
    if len(argv) != 2 or argv[1] not in ORACLES:
        print(f"usage: {argv[0]} {'|'.join(ORACLES)}", file=sys.stderr)
        return 2
    name = argv[1]
    listed = os.environ.get("KALVOR_ORACLE_TESTS")
    if listed is not None and sorted(listed.split()) != sorted(ORACLES):
        print(f"ctest runs the oracles {listed}, but oracle_test.py has {' '.join(ORACLES)}")
        return 1
    missing = [f"{what if kind == 'program' else 'lib' + what} is missing: install the Debian package {package}"
               for kind, what, package in ORACLES[name] if not present(kind, what)]
    if missing:
        if os.environ.get("KALVOR_REQUIRE_ORACLES") == "1":
            print(f"FAILED: the {name} oracle cannot run, and KALVOR_REQUIRE_ORACLES=1 requires it: "
                  + "; ".join(missing))
            return 1
        print(f"SKIPPED: the {name} oracle: " + "; ".join(missing))
        return SKIPPED
    tests = list(tests_of(unittest.defaultTestLoader.loadTestsFromModule(module or sys.modules[__name__])))
    unmarked = [test.id() for test in tests if not hasattr(getattr(test, test._testMethodName), "oracle")]
    if unmarked:
        print("tests that no oracle runs (mark each with @oracle): " + ", ".join(unmarked))
        return 1
    chosen = [test for test in tests if getattr(test, test._testMethodName).oracle == name]
    if not chosen:
        print(f"no test is marked @oracle(\"{name}\")")
        return 1
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(chosen))
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

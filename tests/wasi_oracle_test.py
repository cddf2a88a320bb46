# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Peers as oracles for the WASI build: Python's wave module, sox, libsndfile
and ffmpeg read the files that the WASI library writes, and the WASI library
reads the files that they write, sample for sample.

The oracle host of oracle_test.py cannot run on WASI, which has no dup to
keep the host's replies apart from the library's messages.  The library runs
in the identity host (tests/identity_host.c, KALVOR_IDENTITY_HOST names its
module) under the command in KALVOR_ORACLE_EMULATOR (Node with
cmake/wasi/run.mjs, which preopens the temporary directory the files are
in): `write DIR` writes its fixed set of files, and `read DIR` prints every
value it serves from the files of that set's names, with the library's
messages between them.

`wasi_oracle_test.py ORACLE` runs the cases that ORACLE checks, with the
same names, skips and KALVOR_REQUIRE_ORACLES=1 as oracle_test.py, whose
readers and writers it uses."""
import array
import os
import random
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oracle_test as peers  # noqa: E402
from oracle_test import oracle  # noqa: E402


def run_host(*args):
    """The identity host's standard output for ARGS."""
    host = os.environ.get("KALVOR_IDENTITY_HOST")
    if not host:
        raise AssertionError("KALVOR_IDENTITY_HOST must name the identity host, "
                             "e.g. build/wasi/tests/kalvor_identity_host.wasm")
    emulator = shlex.split(os.environ.get("KALVOR_ORACLE_EMULATOR", ""))
    return subprocess.run([*emulator, host, *args], check=True, stdout=subprocess.PIPE, text=True, timeout=120).stdout


def ramp(i):
    """The identity host's ramp: whole steps of 1/32768 and a quarter step more or less."""
    return ((i * 7919) % 65536 - 32768 + (i % 4 - 1) * 0.25) / 32768


# Two files of the identity host's set: (name, rate, channels, the samples
# the library stores for what the host writes, the peers that read it).
# soxi prints a rate as large as 2147483647 rounded (2.14748e+09).
WRITTEN = [
    ("mono.wav", 8000, 1, [peers.stored(ramp(i)) for i in range(70000)], {"wave", "sox", "libsndfile", "ffmpeg"}),
    ("stereo.wav", 2147483647, 2, [peers.stored(v) for i in range(70000) for v in (ramp(i), -ramp(i + 35000))],
     {"wave", "libsndfile", "ffmpeg"}),
]


def read_with_ffmpeg(path):
    fields = subprocess.check_output([peers.tool("ffprobe", "ffmpeg"), "-v", "error", "-select_streams", "a:0",
                                      "-show_entries", "stream=sample_rate,channels,codec_name",
                                      "-of", "default=noprint_wrappers=1", path], text=True)
    fields = dict(line.split("=", 1) for line in fields.split())
    raw = subprocess.check_output([peers.tool("ffmpeg", "ffmpeg"), "-loglevel", "error", "-i", path,
                                   "-f", "s16le", "-c:a", "pcm_s16le", "-"])
    return (int(fields["sample_rate"]), int(fields["channels"]), fields["codec_name"]), list(array.array("h", raw))


READERS = dict(peers.READERS, ffmpeg=(read_with_ffmpeg, "pcm_s16le"))


def served(output):
    """The identity host's `read` output as {(file, call): (messages, values)}: each value a
    sample of 16 bits (the value served times 32768), a frame's two in turn for read_stereo."""
    sections = {}
    for line in output.splitlines():
        if line.startswith("== "):
            name, call = line[3:].split(", ")
            messages, values = sections.setdefault((name, call), ([], []))
        elif line and all(len(word) == 16 for word in line.split()):
            values.extend(struct.unpack(">d", bytes.fromhex(word))[0] * 32768 for word in line.split())
        else:
            messages.append(line)
    return sections


class Base(peers.Base):
    def assertServes(self, sections, name, samples, channels, messages):
        """read_mono serves the first channel of each frame and read_stereo the first two (the one of
        a mono file twice), then silence; the library prints `messages` when it opens the file."""
        frames = len(samples) // channels
        firsts = samples[0::channels]
        seconds = samples[1::channels] if channels > 1 else firsts
        pairs = [v for frame in zip(firsts, seconds) for v in frame]
        for call, want in (("read_mono", firsts), ("read_stereo", pairs)):
            with self.subTest(file=name, call=call):
                printed, values = sections[(name, call)]
                self.assertEqual(printed, messages)
                self.assertGreater(len(values), len(want), f"no read past the {frames} frames")
                self.assertSamplesEqual(values[:len(want)], want, f"libKalvor ({call})")
                self.assertEqual(set(values[len(want):]), {0.0}, "silence after the last frame")


class PeersReadWhatKalvorWrites(Base):
    def check_reader(self, reader):
        """The reader finds the rate, channel count, 16-bit PCM and the samples the library stored,
        and wave the frame count the sizes say."""
        read, pcm16 = READERS[reader]
        run_host("write", self.dir)
        for name, rate, channels, expected, readers in WRITTEN:
            if reader not in readers:
                continue
            with self.subTest(file=name):
                parameters, samples = read(self.path(name))
                self.assertEqual(parameters, (rate, channels, pcm16))
                self.assertSamplesEqual(samples, expected, reader)
                with wave.open(self.path(name), "rb") as w:
                    self.assertEqual(w.getnframes(), len(expected) // channels)

    @oracle("wave")
    def test_wave_reads_the_frames_and_parameters(self):
        self.check_reader("wave")

    @oracle("sox")
    def test_sox_reads_the_frames_and_parameters(self):
        self.check_reader("sox")

    @oracle("libsndfile")
    def test_libsndfile_reads_the_frames_and_parameters(self):
        self.check_reader("libsndfile")

    @oracle("ffmpeg")
    def test_ffmpeg_reads_the_frames_and_parameters(self):
        self.check_reader("ffmpeg")


RATE_MISMATCH = "The sample rate of the file does not match"


class KalvorReadsWhatPeersWrite(Base):
    """A peer writes mono.wav and stereo.wav, two files of the identity host's set, which reads them
    with the rate and channel count of the set: 8000 Hz mono, and stereo at 2147483647 Hz, a rate no
    peer writes (the byte rate would not fit its field), so the library says the rate does not match
    and serves the samples all the same."""

    def check(self, writer, stereo_rate, written=None, piped=False):
        """The library serves the samples that wave reads, which are those `written` where they are
        known, and those the writer reads back where it reads too.  `piped`: stereo.wav comes
        through a pipe (a FIFO of that name), once for each time the library opens it."""
        files = {}
        for name, channels in (("mono.wav", 1), ("stereo.wav", 2)):
            (rate, file_channels, width), samples = peers.read_with_wave(self.path(name))
            self.assertEqual((file_channels, width), (channels, 2))
            if written is not None:
                self.assertSamplesEqual(samples, written[name], "wave")
            if writer in READERS:
                self.assertSamplesEqual(READERS[writer][0](self.path(name))[1], samples, writer)
            files[name] = rate, channels, samples
        self.assertEqual(files["mono.wav"][0], 8000)
        self.assertEqual(files["stereo.wav"][0], stereo_rate)
        if piped:
            with open(self.path("stereo.wav"), "rb") as f:
                data = f.read()
            os.remove(self.path("stereo.wav"))
            os.mkfifo(self.path("stereo.wav"))
            feeder = threading.Thread(target=self.feed, args=(self.path("stereo.wav"), data, 2), daemon=True)
            feeder.start()
        sections = served(run_host("read", self.dir))
        if piped:
            feeder.join(60)
            self.assertFalse(feeder.is_alive(), "the library did not open the pipe twice")
        for name, (_, channels, samples) in files.items():
            self.assertServes(sections, name, samples, channels, [] if name == "mono.wav" else [RATE_MISMATCH])

    @staticmethod
    def feed(fifo, data, times):
        """Writes `data` for `times` readers, each through a FIFO of its own under the name `fifo`:
        once a reader has opened one, the name goes to a new FIFO for the next reader, before the
        data goes in (a reader may stop before the end)."""
        for _ in range(times):
            fd = os.open(fifo, os.O_WRONLY)  # waits for the reader
            os.remove(fifo)
            os.mkfifo(fifo)
            try:
                sent = 0
                while sent < len(data):
                    sent += os.write(fd, data[sent:])
            except BrokenPipeError:
                pass
            os.close(fd)

    @oracle("wave")
    def test_files_written_by_python_wave(self):
        rng = random.Random(7)
        written = {"mono.wav": [rng.randint(-32768, 32767) for _ in range(3001)],
                   "stereo.wav": [rng.randint(-32768, 32767) for _ in range(2 * 2999)]}
        for name, channels in (("mono.wav", 1), ("stereo.wav", 2)):
            with wave.open(self.path(name), "wb") as w:
                w.setnchannels(channels)
                w.setsampwidth(2)
                w.setframerate(8000 if channels == 1 else 96000)
                w.writeframes(array.array("h", written[name]).tobytes())
        self.check("wave", 96000, written)

    @oracle("libsndfile")
    def test_files_written_by_libsndfile_with_a_title_before_the_data(self):
        rng = random.Random(11)
        written = {"mono.wav": [rng.randint(-32768, 32767) for _ in range(4097)],
                   "stereo.wav": [rng.randint(-32768, 32767) for _ in range(2 * 2049)]}
        peers.write_with_libsndfile(self.path("mono.wav"), 8000, 1, written["mono.wav"])
        peers.write_with_libsndfile(self.path("stereo.wav"), 44100, 2, written["stereo.wav"], title="Kalvor")
        self.check("libsndfile", 44100, written)

    @oracle("sox")
    def test_files_written_by_sox(self):
        sox = peers.tool("sox", "sox")
        for name, rate, channels in (("mono.wav", 8000, 1), ("stereo.wav", 22050, 2)):
            subprocess.check_call([sox, "-n", "-r", str(rate), "-c", str(channels), "-b", "16", self.path(name),
                                   "synth", "0.25", "sine", "440", "sine", "660", "vol", "0.9"])
        self.check("sox", 22050)

    @oracle("ffmpeg")
    def test_files_written_by_ffmpeg_with_metadata_before_the_data(self):
        """The stereo file's metadata chunk is longer than the library's buffer: the library passes
        it by moving the file position, or through a pipe, which cannot move, by reading it."""
        ffmpeg = peers.tool("ffmpeg", "ffmpeg")
        for name, rate, channels, metadata in (
                ("mono.wav", 8000, 1, []),
                ("stereo.wav", 48000, 2, ["-metadata", "title=Kalvor", "-metadata", "comment=" + "c" * 20000])):
            subprocess.check_call([ffmpeg, "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=frequency=330:duration=0.2", "-ar", str(rate), "-ac", str(channels),
                                   "-c:a", "pcm_s16le", *metadata, self.path(name)])
        self.assertGreater(peers.first_sample_offset(self.path("stereo.wav")), 44 + 20000,
                           "ffmpeg wrote no long metadata chunk before the data")
        self.check("ffmpeg", 48000)
        self.check("ffmpeg", 48000, piped=True)


if __name__ == "__main__":
    sys.exit(peers.main(sys.argv, sys.modules[__name__]))

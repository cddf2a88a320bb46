# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""What a host meets at the edges: the README's table of edges, one row each,
with the cases that show it.

Each row has the two cells the README prints and the cases run.py runs on
every build.  A case is a fixture (the bytes of the file read, made here) and
the steps of tests/edges/host.c, with what is expected of them:

  prints   what the library prints on standard output, all steps together
  reads    the values served, in order (a pair's two in turn), as multiples
           of 1/32768 unless `scale` says otherwise
  disk     the bytes the file holds once the host has ended (None: not
           looked at; MISSING: there is no file)
  exit     how the host ends: 0, or minus the signal that ends it
  setup    what the host runs under, for the cases a plain run cannot make:
           "stdin" (the file is the host's standard input, a pipe the test
           writes into as the host's steps come back), "signals" (the same,
           with SIGUSR1 sent while the host waits for the header), "fifo"
           (the file is a FIFO the test reads), "stderr-closed" (the file is
           the host's standard error, a pipe nobody reads),
           "fsize:N" and "fsize-ignored:N" (a file-size limit of N bytes,
           with the host's SIGXFSZ left at its default or ignored)
  where    the systems the case applies to: "posix" (Linux, glibc or musl,
           native or under qemu-user), "native-linux" (no emulator between),
           "windows" (under Wine), "wasi" (under Node)

In a step, {f} is the case's file and {d} a folder that does not exist.
`pinned_by` names the unit tests that pin a row further than a small
fixture can (4 GiB files, threads); the README check makes sure they exist.
"""
import struct

ALL = ("posix", "native-linux", "windows", "wasi")
POSIX = ("posix", "native-linux")
MISSING = "missing"


def le(size, value):
    return value.to_bytes(size, "little")


def samples(*values):
    """16-bit little-endian samples."""
    return b"".join(struct.pack("<h", v) for v in values)


def chunk(tag, body, size=None):
    """A chunk: its tag, its size (the body's length unless given) and its body."""
    return tag + le(4, len(body) if size is None else size) + body


def wav(data=samples(1, 2, 3, 4), rate=44100, channels=2, bits=16, tag=1, fmt_extra=b"", before=b"",
        after=b"", data_size=None, riff_size=None, head=b"RIFF", form=b"WAVEfmt "):
    """A WAVE file: the canonical 44-byte header with the fields given, the
    chunks `before` between the fmt and the data chunk and `after` it."""
    fmt = le(2, tag) + le(2, channels) + le(4, rate) + le(4, rate * channels * 2 & 0xFFFFFFFF) \
        + le(2, channels * 2 & 0xFFFF) + le(2, bits) + fmt_extra
    body = form + le(4, len(fmt)) + fmt + before + chunk(b"data", data, data_size) + after
    return head + (riff_size if isinstance(riff_size, bytes) else le(4, len(body) if riff_size is None else riff_size)) + body


CANONICAL = wav()
NOT_WAV = "Input file is not wav\n"
NOT_SUPPORTED = "Input file is not supported wav\n"
NOT_PCM = "Input file is not in PCM format\n"
RATE = "The sample rate of the file does not match\n"
CORRUPT = "The wav file is corrupt"


def channels(found, expected):
    return "File has %d channels while %d will be read\n" % (found, expected)


def case(name, file=CANONICAL, steps=("r:{f}:44100:2", "s:3", "d"), prints="", reads=(1, 2, 3, 4, 0, 0),
         disk=None, exit=0, setup=None, where=ALL, scale=32768):
    return dict(name=name, file=file, steps=list(steps), prints=prints, reads=list(reads), disk=disk, exit=exit,
                setup=setup, where=where, scale=scale)


SILENT = (0,) * 6


def cut_header(at):
    """A canonical file cut after AT bytes, inside its 44-byte header."""
    if at < 4:
        prints = NOT_WAV
    elif at < 16:
        prints = NOT_SUPPORTED
    elif at < 22:
        prints = NOT_PCM
    elif at < 28:
        # The missing bytes of the channel count and the rate are 0xFF.
        found = 0xFFFF if at == 22 else 0xFF02 if at == 23 else 2
        prints = RATE + (channels(found, 2) if found != 2 else "") + CORRUPT
    elif at < 40:
        prints = CORRUPT
    else:
        prints = ""
    return case("cut after %d bytes" % at, CANONICAL[:at], prints=prints, reads=SILENT)


def row(host, happens, *cases, pinned_by=()):
    return dict(host=host, happens=happens, cases=list(cases), pinned_by=list(pinned_by))


ROWS = [
    row("a file that cannot be opened, or a `NULL` name, for reading",
        "prints `Input file is not wav`; reads give silence (0.0)",
        case("no such file", None, prints=NOT_WAV, reads=SILENT),
        case("a NULL name", None, steps=("r:-:44100:2", "s:3", "d"), prints=NOT_WAV, reads=SILENT)),
    row("not RIFF (an empty file too)",
        "prints `Input file is not wav`; silence",
        case("RIFX", wav(head=b"RIFX"), prints=NOT_WAV, reads=SILENT),
        case("empty", b"", prints=NOT_WAV, reads=SILENT)),
    row("RIFF size below 4 (except a regular file of 2^32 + 8 bytes or more), or \"WAVE\" then \"fmt \" missing",
        "prints `Input file is not supported wav`; silence",
        *[case("RIFF size %d" % size, wav(riff_size=size), prints=NOT_SUPPORTED, reads=SILENT) for size in range(4)],
        case("LIST after the RIFF size", wav(form=b"LIST" + b"fmt "), prints=NOT_SUPPORTED, reads=SILENT),
        case("WAVE then JUNK", wav(form=b"WAVEJUNK"), prints=NOT_SUPPORTED, reads=SILENT),
        pinned_by=["HeaderCheck.ARiffSizeBelow4IsTheWrappedLengthOfAFileOf2To32Plus8BytesOrMore"]),
    row("fmt chunk not 16 bytes, format tag not 1 (float, extensible), or samples not 16-bit",
        "prints `Input file is not in PCM format`; silence",
        case("fmt chunk of 18 bytes", wav(fmt_extra=b"\0\0"), prints=NOT_PCM, reads=SILENT),
        case("format tag 3 (float)", wav(tag=3), prints=NOT_PCM, reads=SILENT),
        case("format tag 0xFFFE (extensible)", wav(tag=0xFFFE), prints=NOT_PCM, reads=SILENT),
        case("8 bits per sample", wav(bits=8), prints=NOT_PCM, reads=SILENT),
        case("24 bits per sample", wav(bits=24), prints=NOT_PCM, reads=SILENT)),
    row("another sample rate than `sampleRate`",
        "prints `The sample rate of the file does not match`; reads on",
        case("48000 Hz read as 44100", wav(rate=48000), prints=RATE),
        case("a negative rate expected", steps=("r:{f}:-1:2", "s:3", "d"), prints=RATE)),
    row("another channel count than `channels`",
        "prints `File has F channels while E will be read`; reads on with the file's count",
        case("mono read as stereo", wav(channels=1), prints=channels(1, 2), reads=(1, 1, 2, 2, 3, 3)),
        case("six channels read as stereo", wav(channels=6, data=samples(*range(1, 13))),
             prints=channels(6, 2), reads=(1, 2, 7, 8, 0, 0))),
    row("more than one of these",
        "the checks run in the file's order and the first structural one stops the check; the rate and "
        "channel warnings (rate first) come before it, and the 16-bit check runs only once the data chunk is "
        "found: an 8-bit file without one prints `The wav file is corrupt`",
        case("other rate and channels", wav(rate=8000, channels=1), prints=RATE + channels(1, 2),
             reads=(1, 1, 2, 2, 3, 3)),
        case("other rate, 8 bits", wav(rate=8000, bits=8), prints=RATE + NOT_PCM, reads=SILENT),
        case("8 bits, no data chunk", wav(bits=8)[:36], prints=CORRUPT, reads=SILENT),
        case("float, no data chunk", wav(tag=3)[:36], prints=NOT_PCM, reads=SILENT)),
    row("no \"data\" chunk before the end",
        "prints `The wav file is corrupt` (no newline); silence",
        case("fmt chunk and nothing after", CANONICAL[:36], prints=CORRUPT, reads=SILENT),
        case("a LIST chunk and no data", CANONICAL[:36] + chunk(b"LIST", b"INFO"), prints=CORRUPT,
             reads=SILENT)),
    row("a file cut inside its header",
        "read as if the missing bytes were 0xFF: cut in \"RIFF\", `Input file is not wav`; in the RIFF "
        "size, \"WAVE\" or \"fmt \", `Input file is not supported wav`; in the fmt size or the format tag, "
        "`Input file is not in PCM format`; in the channel count or the rate, the warnings those 0xFF bytes "
        "give, then `The wav file is corrupt`; from the byte rate to \"data\", `The wav file is corrupt`; "
        "in the data size, nothing; silence in every case",
        *[cut_header(at) for at in range(44)]),
    row("chunks between fmt and data",
        "skipped, pad bytes too",
        case("an even LIST chunk", wav(before=chunk(b"LIST", b"INFOISFT"))),
        case("an odd chunk and its pad byte", wav(before=chunk(b"junk", b"abc") + b"\0"))),
    row("chunks after the data",
        "never served as samples, unless the data size is 0 or \"xxxx\"",
        case("a LIST chunk after the data", wav(after=chunk(b"LIST", b"INFO"))),
        case("data size 0, then a chunk", wav(data=samples(1, 2), data_size=0, after=chunk(b"LIST", b"")),
             reads=(1, 2, 0x494C, 0x5453, 0, 0)),
        case("data size \"xxxx\", then a chunk", wav(data=samples(1, 2), data_size=0x78787878,
                                                     after=chunk(b"LIST", b"")),
             reads=(1, 2, 0x494C, 0x5453, 0, 0))),
    row("reading past the end, or a sample cut short",
        "0.0 on that call and every later one",
        case("three frames of two read", wav(data=samples(1, 2, 3, 4)), steps=("r:{f}:44100:2", "s:4", "d"),
             reads=(1, 2, 3, 4, 0, 0, 0, 0)),
        case("a frame cut inside its second sample", wav(data=samples(1, 2, 3) + b"\x04", data_size=8),
             reads=(1, 2, 0, 0, 0, 0)),
        case("mono read of a stereo file cut after a left sample", wav(data=samples(1, 2, 3), data_size=8),
             steps=("r:{f}:44100:2", "m:3", "d"), reads=(1, 3, 0))),
    row("a data size of 0 or \"xxxx\"",
        "read to the end of the file",
        case("data size 0", wav(data_size=0)),
        case("data size \"xxxx\", RIFF size \"xxxx\"", wav(data_size=0x78787878, riff_size=b"xxxx"))),
    row("a pipe, FIFO or `/dev/stdin`",
        "served as its writer writes; creation returns once the header has come",
        case("/dev/stdin, the samples sent once creation has returned", steps=("r:/dev/stdin:44100:2", "s:3", "d"),
             setup="stdin", where=POSIX),
        pinned_by=["PipesDevices.APipeIsServedAsItsWriterWritesIt", "PipesDevices.PipesAndFifosAreReadUpToTheDataSize"]),
    row("a file that grows while it is read",
        "read on up to its declared data size",
        case("four bytes more after the first frame", wav(data=samples(1, 2), data_size=8),
             steps=("r:{f}:44100:2", "s:1", "a:{f}:0300040005000600", "s:2", "d"), reads=(1, 2, 3, 4, 0, 0)),
        pinned_by=["SampleEnd.AFileThatGrowsWhileReadIsServedUpToItsDataSize"]),
    row("a file that cannot be created for writing",
        "nothing appears; every write is lost; nothing is printed",
        case("a folder that does not exist", None, steps=("w:{d}/out.wav:44100:2", "W:3000", "s:1", "d"),
             reads=(0, 0), disk=MISSING)),
    row("a full disk, a file-size limit",
        "what reached the file stays, the rest is dropped, the sizes keep \"xxxx\"; past a file-size limit "
        "the system also sends `SIGXFSZ`, whose default ends the host (the library leaves its disposition "
        "alone), and a host that ignores it carries on",
        case("/dev/full", None, steps=("w:/dev/full:44100:2", "W:5000", "d"), reads=(), where=("native-linux",)),
        case("a limit of 16 KiB, SIGXFSZ ignored", None, steps=("w:{f}:44100:2", "W:5000", "d"), reads=(),
             disk=wav(data=samples(16384, -16384) * 4085, data_size=0x78787878, riff_size=b"xxxx"),
             setup="fsize-ignored:16384", where=("native-linux",)),
        case("a limit of 16 KiB, SIGXFSZ at its default", None, steps=("w:{f}:44100:2", "W:5000", "d"), reads=(),
             disk=wav(data=samples(16384, -16384) * 4085, data_size=0x78787878, riff_size=b"xxxx"),
             exit="SIGXFSZ", setup="fsize:16384", where=("native-linux",)),
        pinned_by=["WriteFaults.AWriteRefusedOnceEndsTheFileWithAPrefixAndNothingAfterIt"]),
    row("writing into a pipe or FIFO",
        "never patched: the sizes keep \"xxxx\", which tell a reader to read to the end",
        case("a FIFO", None, steps=("w:{f}:44100:2", "S:0.5:-0.5", "d"), reads=(),
             disk=wav(data=samples(16384, -16384), data_size=0x78787878, riff_size=b"xxxx"), setup="fifo",
             where=POSIX)),
    row("a pipe whose reader has gone",
        "the handle ends as on a full disk; no `SIGPIPE` reaches the host",
        case("standard error, its reader closed", None, steps=("w:/dev/stderr:44100:2", "W:5000", "d"), reads=(),
             setup="stderr-closed", where=POSIX),
        pinned_by=["Signals.AWriterWhosePipeReaderHasGoneEndsAndLeavesTheHostsSigpipeAlone"]),
    row("a signal interrupting a blocking call",
        "the call is made again; nothing is lost",
        case("SIGUSR1, handled without SA_RESTART, while the header is awaited",
             steps=("i", "r:/dev/stdin:44100:2", "s:3", "d"), setup="signals", where=POSIX),
        pinned_by=["Signals.SignalsThatInterruptOpeningReadingOrWritingAFifoLoseNothing"]),
    row("a write on a handle that reads",
        "changes nothing; the handle then reads silence",
        case("a stereo write, then reads", steps=("r:{f}:44100:2", "S:0.5:0.5", "s:3", "d"), reads=SILENT,
             disk=CANONICAL)),
    row("a read on a handle that writes",
        "0.0; the writes before and after it reach the file",
        case("a read between two frames", None, steps=("w:{f}:44100:2", "W:1", "s:1", "W:1", "d"), reads=(0, 0),
             disk=wav(data=samples(16384, -16384) * 2))),
    row("two threads",
        "one handle per thread at a time; distinct handles share nothing",
        pinned_by=["Threads.DistinctHandlesOnEightThreadsShareNothing"]),
]

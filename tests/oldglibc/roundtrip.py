# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""The round trip scripts/oldglibc.sh runs with an older Debian's Python.

Through ctypes (examples/python/kalvor.py, copied beside this file) it
writes a mono and a stereo file with the library and reads them back.
Every value is a multiple of 1/32768 within [-1, 1), so each must come
back exactly, and the root's own wave module must read the same 16-bit
samples from the files.
    python3 roundtrip.py WORK
"""
import os
import struct
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kalvor import Kalvor  # noqa: E402

RATE = 22050
CASES = [  # name, channels, frames
    ("mono.wav", 1, [0.0, 0.5, -0.5, -1.0, 32767 / 32768, -1 / 32768, 1 / 32768, 0.25]),
    ("stereo.wav", 2, [(0.5, -0.5), (-1.0, 32767 / 32768), (1 / 32768, -1 / 32768), (0.0, 0.125)]),
]


def check(path, channels, frames):
    name = os.path.basename(path)
    with Kalvor(path, RATE, channels) as out:
        for frame in frames:
            if channels == 1:
                out.write_mono(frame)
            else:
                out.write_stereo(*frame)
    with Kalvor(path, RATE, channels, reading=True) as wav:
        back = [wav.read_mono() if channels == 1 else wav.read_stereo() for _ in frames]
    if back != frames:
        sys.exit(f"{name}: wrote {frames}, read back {back}")
    values = frames if channels == 1 else [value for frame in frames for value in frame]
    with wave.open(path, "rb") as peer:
        shape = (peer.getnchannels(), peer.getsampwidth(), peer.getframerate(), peer.getnframes())
        samples = list(struct.unpack(f"<{len(values)}h", peer.readframes(len(frames))))
    if shape != (channels, 2, RATE, len(frames)) or samples != [round(value * 32768) for value in values]:
        sys.exit(f"{name}: wave reads {shape} {samples}")
    print(f"{name}: {len(frames)} frames of {channels} channel(s) written, read back exactly, "
          f"and read by wave as {shape[0]} channel(s), {shape[1] * 8} bits, {shape[2]} Hz, {shape[3]} frames")


for name, channels, frames in CASES:
    check(os.path.join(sys.argv[1], name), channels, frames)

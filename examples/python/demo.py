# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
"""Writes a short stereo chirp with libKalvor from Python and reads it back."""
import math
import sys

from kalvor import Kalvor

path = sys.argv[1] if len(sys.argv) > 1 else "python-demo.wav"
rate, frames = 22050, 2205
written = []
with Kalvor(path, rate, 2) as out:
    for i in range(frames):
        left = 0.5 * math.sin(2 * math.pi * (220 + i / 10) * i / rate)
        right = -left
        out.write_stereo(left, right)
        written.append((left, right))

def stored(v):
    return max(-32768, min(32767, math.trunc(v * 32768))) / 32768

with Kalvor(path, rate, 2, reading=True) as wav:
    read = [wav.read_stereo() for _ in range(frames)]
    after = wav.read_stereo()

matches = all(r == (stored(l), stored(rr)) for r, (l, rr) in zip(read, written)) and after == (0.0, 0.0)
print(f"wrote {frames} stereo frames at {rate} Hz to {path}; read {len(read)} back: "
      f"{'they match' if matches else 'MISMATCH'}")
sys.exit(0 if matches else 1)

#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The libKalvor authors
# SPDX-License-Identifier: MIT
# Writes fuzz/corpus/peers/: the first few frames of files that sox and
# ffmpeg write (a canonical header, a LIST or bext chunk before the data, the
# sizes a pipe leaves, an extensible fmt chunk).  The files are committed;
# run this again only to refresh them.
set -euo pipefail
cd "$(dirname "$0")"
out=corpus/peers
mkdir -p "$out"
tone() {  # RATE SECONDS: a sine as ffmpeg's input
  echo "sine=frequency=440:sample_rate=$1:duration=$2"
}
sox -n -r 8000 -c 1 -b 16 -e signed-integer -t wav "$out/sox-mono" synth 0.002 sine 440
sox -n -r 44100 -c 2 -b 16 -e signed-integer -t wav "$out/sox-stereo" synth 0.0004 sine 440
sox -n -r 16000 -c 3 -b 16 -e signed-integer -t wav "$out/sox-3ch-extensible" synth 0.0005 sine 440
sox -n -r 8000 -c 1 -b 16 -e signed-integer -t wav - synth 0.002 sine 440 2>/dev/null | cat >"$out/sox-pipe"
ff() { ffmpeg -nostdin -loglevel error -y -f lavfi -i "$@"; }
ff "$(tone 48000 0.0004)" -ac 2 -c:a pcm_s16le -f wav "$out/ffmpeg-stereo-list"
ff "$(tone 8000 0.001)" -ac 1 -c:a pcm_s16le -bitexact -f wav "$out/ffmpeg-mono-bitexact"
ff "$(tone 22050 0.0008)" -ac 1 -c:a pcm_s16le -write_bext 1 -metadata title=seed -f wav "$out/ffmpeg-bext"
ff "$(tone 8000 0.002)" -ac 1 -c:a pcm_s16le -f wav pipe:1 >"$out/ffmpeg-pipe"
ls -l "$out"

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* The demo host: writes a one-second stereo tone through libKalvor, reads
 * it back frame by frame and checks that every frame came back as stored.
 *
 *   kalvor_demo [file.wav]
 */
#include "Kalvor.h"

#include <math.h>
#include <stdio.h>

enum { RATE = 44100, FRAMES = RATE };

static double tone(double hz, int frame) { return 0.5 * sin(2.0 * 3.14159265358979323846 * hz * frame / RATE); }

/* What a value reads back as: truncated toward zero to a multiple of 1/32768. */
static double stored(double value) { return trunc(value * 32768.0) / 32768.0; }

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "tone.wav";

    Kalvor *out = Kalvor__constructor(path, RATE, 2, false);
    if (out == NULL) return 1;
    for (int i = 0; i < FRAMES; ++i) Kalvor__write_stereo(out, tone(440.0, i), tone(660.0, i));
    Kalvor__destructor(out);
    printf("wrote %s: %d stereo frames of 16-bit PCM at %d Hz (440 Hz left, 660 Hz right)\n", path, FRAMES, RATE);

    Kalvor *in = Kalvor__constructor(path, RATE, 2, true);
    if (in == NULL) return 1;
    int read = 0, matching = 0;
    for (int i = 0; i < FRAMES; ++i) {
        double left, right;
        Kalvor__read_stereo(in, &left, &right);
        ++read;
        if (left == stored(tone(440.0, i)) && right == stored(tone(660.0, i))) ++matching;
    }
    double left = 1.0, right = 1.0;
    Kalvor__read_stereo(in, &left, &right); /* past the end: silence */
    Kalvor__destructor(in);

    const int ok = matching == FRAMES && left == 0.0 && right == 0.0;
    printf("read %d frames back: %s\n", read, ok ? "all match what was written" : "MISMATCH");
    return ok ? 0 : 1;
}

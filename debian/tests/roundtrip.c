/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* Writes a table of stereo frames through the installed libKalvor, checks
 * the file's bytes against the 16-bit values each sample must become
 * (multiplied by 32768, truncated toward zero, saturated), then reads the
 * frames back through the library, as stereo and as mono frames, and
 * checks that each reads as its 16-bit value divided by 32768.
 *   roundtrip FILE */
#include <Kalvor.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

struct sample { double in; int16_t stored; };

static const struct sample frames[][2] = {
    {{0.5, 16384}, {-0.5, -16384}},
    {{0.25, 8192}, {-0.75, -24576}},
    {{1.0, 32767}, {-1.0, -32768}},                 /* full scale saturates */
    {{2.0, 32767}, {-3.0, -32768}},
    {{100.5 / 32768, 100}, {-100.5 / 32768, -100}},  /* truncated toward zero */
    {{0.99999, 32767}, {-0.99999, -32767}},
    {{1.0 / 65536, 0}, {-1.0 / 65536, 0}},
    {{NAN, 0}, {0.0, 0}},                            /* a NaN writes 0 */
};
enum { FRAMES = sizeof frames / sizeof frames[0], RATE = 22050 };

static unsigned le(const unsigned char *p, int bytes) {
    unsigned v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

static int fail(const char *what, int frame) {
    printf("roundtrip: %s (frame %d)\n", what, frame);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 2) { fprintf(stderr, "usage: roundtrip FILE\n"); return 2; }
    const char *path = argv[1];

    Kalvor *out = Kalvor__constructor(path, RATE, 2, false);
    if (!out) return fail("no handle to write", -1);
    for (int i = 0; i < FRAMES; ++i) Kalvor__write_stereo(out, frames[i][0].in, frames[i][1].in);
    Kalvor__destructor(out);

    /* The file's bytes: a 44-byte header, then each frame's two samples. */
    unsigned char bytes[44 + 4 * FRAMES + 1];
    FILE *f = fopen(path, "rb");
    if (!f) return fail("the file was not written", -1);
    size_t size = fread(bytes, 1, sizeof bytes, f);
    fclose(f);
    if (size != 44 + 4 * FRAMES) return fail("wrong file size", -1);
    if (memcmp(bytes, "RIFF", 4) || memcmp(bytes + 8, "WAVEfmt ", 8) || memcmp(bytes + 36, "data", 4))
        return fail("not a RIFF WAVE header", -1);
    if (le(bytes + 4, 4) != 36 + 4 * FRAMES || le(bytes + 40, 4) != 4 * FRAMES)
        return fail("sizes not patched", -1);
    if (le(bytes + 20, 2) != 1 || le(bytes + 22, 2) != 2 || le(bytes + 24, 4) != RATE || le(bytes + 34, 2) != 16)
        return fail("wrong format fields", -1);
    for (int i = 0; i < FRAMES; ++i)
        for (int c = 0; c < 2; ++c)
            if ((int16_t)le(bytes + 44 + 4 * i + 2 * c, 2) != frames[i][c].stored)
                return fail("wrong sample bytes", i);

    Kalvor *in = Kalvor__constructor(path, RATE, 2, true);
    for (int i = 0; i <= FRAMES; ++i) {
        double left = -9, right = -9;
        Kalvor__read_stereo(in, &left, &right);
        double want_left = i < FRAMES ? frames[i][0].stored / 32768.0 : 0.0;  /* then silence */
        double want_right = i < FRAMES ? frames[i][1].stored / 32768.0 : 0.0;
        if (left != want_left || right != want_right) return fail("stereo read differs", i);
    }
    Kalvor__destructor(in);

    Kalvor *mono = Kalvor__constructor(path, RATE, 2, true);
    for (int i = 0; i < FRAMES; ++i) {
        double left = -9;
        Kalvor__read_mono(mono, &left);
        if (left != frames[i][0].stored / 32768.0) return fail("mono read differs", i);
    }
    Kalvor__destructor(mono);

    printf("roundtrip: libKalvor %s, %d frames written, checked and read back\n", KALVOR_VERSION, FRAMES);
    return 0;
}

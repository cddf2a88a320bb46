/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* Writes a fixed set of WAVE files through libKalvor, or reads that set and
 * prints everything the library serves, so that builds for different
 * architectures can be compared (scripts/identity.sh): the files each build
 * writes must be identical byte for byte, and each build must serve the
 * same values, bit for bit, from every build's files.
 *
 *   identity_host write DIR   writes the files into DIR
 *   identity_host read DIR    reads each file of the set from DIR with the
 *                             rate and channel count it was written with:
 *                             all its frames and some more, once with
 *                             Kalvor__read_mono and once with
 *                             Kalvor__read_stereo; prints the library's
 *                             messages and each value as the 16 hex digits
 *                             of its bit pattern
 *
 * Every value written is exact (integers, powers of two and bit patterns;
 * no libm), so every build makes the same calls.
 */
#include "Kalvor.h"

#include <float.h>
#include <inttypes.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static double from_bits(uint64_t bits) {
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static void put(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    printf("%016" PRIx64, bits);
}

/* Whole steps of 1/32768 over the 16-bit range and a quarter step more or
 * less, which the writer truncates toward zero. */
static double ramp(long i) {
    const long step = (i * 7919L) % 65536L - 32768L;
    return ((double)step + (double)(i % 4 - 1) * 0.25) / 32768.0;
}

/* Full scale and beyond, zeros, the smallest steps, values a conversion
 * could round the wrong way, and NaNs of either sign and with payloads. */
static void write_special(Kalvor *k) {
    const double values[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        2.0,
        -2.0,
        0.5,
        -0.5,
        0.99999,
        -0.00001,
        0x1p-15,
        -0x1p-15,
        0x1.8p-15,
        -0x1.8p-15,
        0x1p-16,
        -0x1p-16,
        0x1.fffcp-1,
        -0x1.fffcp-1,
        0x1.fffep-1,
        -0x1.0002p0,
        0x1.fffffffffffffp-1,
        -0x1.0000000000001p0,
        32767.0,
        -32768.0,
        32768.0,
        -32769.0,
        0x1p31,
        -0x1p31,
        0x1p63,
        -0x1p63,
        0x1p64,
        1e300,
        -1e300,
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        -DBL_MIN,
        0x1p-1074,
        -0x1p-1074,
        INFINITY,
        -INFINITY,
        NAN,
        -NAN,
        from_bits(UINT64_C(0x7ff8000000000001)),
        from_bits(UINT64_C(0xfff8000000000001)),
        from_bits(UINT64_C(0x7ff0000000000001)),
        from_bits(UINT64_C(0x7fffffffffffffff)),
    };
    const size_t n = sizeof values / sizeof values[0];
    for (size_t i = 0; i < n; ++i) Kalvor__write_mono(k, values[i]);
    /* Two samples per call, on a file of one channel. */
    for (size_t i = 0; i + 1 < n; i += 2) Kalvor__write_stereo(k, values[i], values[n - 1 - i]);
}

static void write_mono(Kalvor *k) {
    for (long i = 0; i < 70000; ++i) Kalvor__write_mono(k, ramp(i));
}

static void write_stereo(Kalvor *k) {
    for (long i = 0; i < 70000; ++i) Kalvor__write_stereo(k, ramp(i), -ramp(i + 35000));
}

/* Three channels: a stereo call and a mono call per frame. */
static void write_three(Kalvor *k) {
    for (long i = 0; i < 5000; ++i) {
        Kalvor__write_stereo(k, ramp(i), ramp(3 * i));
        Kalvor__write_mono(k, ramp(5 * i));
    }
}

/* 70,000 channels (4464 in the 16-bit field): two frames. */
static void write_wide(Kalvor *k) {
    for (long i = 0; i < 2 * 70000; ++i) Kalvor__write_mono(k, ramp(i));
}

/* 0 channels: a read takes one sample. */
static void write_zero(Kalvor *k) {
    for (long i = 0; i < 100; ++i) Kalvor__write_stereo(k, ramp(i), ramp(i + 1));
}

static void write_nothing(Kalvor *k) { (void)k; }

static const struct {
    const char *name;
    int32_t rate;
    int32_t channels;
    void (*write)(Kalvor *);
    long reads; /* at least two more than the frames the file holds */
} files[] = {
    {"special.wav", 44100, 1, write_special, 100},
    {"mono.wav", 8000, 1, write_mono, 70000 + 2},
    {"stereo.wav", INT32_MAX, 2, write_stereo, 70000 + 2},
    {"three.wav", -1, 3, write_three, 5000 + 2},
    {"wide.wav", 96000, 70000, write_wide, 40},
    {"zero-channels.wav", INT32_MIN, 0, write_zero, 200 + 2},
    {"empty.wav", 0, 2, write_nothing, 2},
};

int main(int argc, char **argv) {
    const int writing = argc == 3 && strcmp(argv[1], "write") == 0;
    if (argc != 3 || (!writing && strcmp(argv[1], "read") != 0)) {
        fprintf(stderr, "usage: identity_host write|read DIR\n");
        return 2;
    }
    for (size_t f = 0; f < sizeof files / sizeof files[0]; ++f) {
        char path[4096];
        if (snprintf(path, sizeof path, "%s/%s", argv[2], files[f].name) >= (int)sizeof path) {
            fprintf(stderr, "identity_host: path too long\n");
            return 2;
        }
        if (writing) {
            Kalvor *k = Kalvor__constructor(path, files[f].rate, files[f].channels, false);
            files[f].write(k);
            Kalvor__destructor(k);
            puts(files[f].name);
            continue;
        }
        printf("== %s, read_mono\n", files[f].name);
        Kalvor *k = Kalvor__constructor(path, files[f].rate, files[f].channels, true);
        for (long i = 0; i < files[f].reads; ++i) {
            double sample;
            Kalvor__read_mono(k, &sample);
            put(sample);
            putchar('\n');
        }
        Kalvor__destructor(k);
        printf("== %s, read_stereo\n", files[f].name);
        k = Kalvor__constructor(path, files[f].rate, files[f].channels, true);
        for (long i = 0; i < files[f].reads; ++i) {
            double left, right;
            Kalvor__read_stereo(k, &left, &right);
            put(left);
            putchar(' ');
            put(right);
            putchar('\n');
        }
        Kalvor__destructor(k);
    }
    return fflush(stdout) == 0 ? 0 : 1;
}

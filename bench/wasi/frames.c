/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* libKalvor's per-frame calls against the call floor (call_floor.c), in C
 * alone, for the builds where the benchmark program (bench.cpp, which needs
 * the C++ library, fork and CPU affinity) does not build: WASI.
 *
 *   kalvor_frames [--frames N] [--rounds R] [--dir DIR]
 *
 * Each round writes and then reads a stereo and a mono file of N frames
 * with libKalvor and with the call floor, one right after the other and
 * first one then the other in alternate rounds, so that each round's ratio
 * compares runs made under the same conditions.  Prints the median ns per
 * frame of each, and the median of the per-round ratios libKalvor / call
 * floor.  It reports; it asserts nothing about speed. */
#define _POSIX_C_SOURCE 200809L
#include "Kalvor.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "../call_floor.h"

enum { TABLE = 4096, MAX_ROUNDS = 99 };
static double values[TABLE]; /* input values cycle through this table */
static volatile double sink;

/* ---- libKalvor ----------------------------------------------------------- */

static void kalvor_write(const char *path, long n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, false);
    if (channels == 2)
        for (long i = 0; i < n; ++i) Kalvor__write_stereo(k, values[i % TABLE], values[(i + 1) % TABLE]);
    else
        for (long i = 0; i < n; ++i) Kalvor__write_mono(k, values[i % TABLE]);
    Kalvor__destructor(k);
}

static void kalvor_read(const char *path, long n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, true);
    double sum = 0, l, r;
    for (long i = 0; i < n; ++i) {
        if (channels == 2) {
            Kalvor__read_stereo(k, &l, &r);
            sum += l + r;
        } else {
            Kalvor__read_mono(k, &l);
            sum += l;
        }
    }
    Kalvor__destructor(k);
    sink = sum;
}

/* ---- The call floor: the same 44-byte header and size patch, in bulk ------ */

static void put32(unsigned char *at, unsigned long v) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

static void floor_write(const char *path, long n, int channels) {
    unsigned char h[44];
    memcpy(h, "RIFFxxxxWAVEfmt \x10\0\0\0\x01\0", 22);
    h[22] = (unsigned char)channels;
    h[23] = 0;
    put32(h + 24, 44100);
    put32(h + 28, 44100ul * 2ul * (unsigned long)channels);
    h[32] = (unsigned char)(2 * channels);
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    memcpy(h + 36, "dataxxxx", 8);
    FILE *f = fopen(path, "wb");
    fwrite(h, 1, 44, f);
    for (long i = 0; i < n; ++i) {
        if (channels == 2)
            floor_write_stereo(f, values[i % TABLE], values[(i + 1) % TABLE]);
        else
            floor_write_mono(f, values[i % TABLE]);
    }
    const long end = ftell(f);
    put32(h, (unsigned long)(end - 44));
    fseek(f, 40, SEEK_SET);
    fwrite(h, 1, 4, f);
    put32(h, (unsigned long)(end - 8));
    fseek(f, 4, SEEK_SET);
    fwrite(h, 1, 4, f);
    fclose(f);
}

static void floor_read(const char *path, long n, int channels) {
    FILE *f = fopen(path, "rb");
    fseek(f, 44, SEEK_SET);
    double sum = 0, l, r;
    for (long i = 0; i < n; ++i) {
        if (channels == 2) {
            floor_read_stereo(f, &l, &r);
            sum += l + r;
        } else {
            floor_read_mono(f, &l);
            sum += l;
        }
    }
    fclose(f);
    sink = sum;
}

/* ---- Timing ---------------------------------------------------------------- */

static double now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static double ns_per_frame(void (*run)(const char *, long, int), const char *path, long n, int channels) {
    const double start = now_ns();
    run(path, n, channels);
    return (now_ns() - start) / (double)n;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(const double *v, int n) {
    double sorted[MAX_ROUNDS];
    memcpy(sorted, v, (size_t)n * sizeof *v);
    qsort(sorted, (size_t)n, sizeof *sorted, by_value);
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

int main(int argc, char **argv) {
    long frames = 2000000;
    int rounds = 5;
    const char *dir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = strtol(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--frames N] [--rounds R] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    if (frames < 1 || rounds < 1 || rounds > MAX_ROUNDS) {
        fprintf(stderr, "%s: frames must be at least 1, rounds 1 to %d\n", argv[0], MAX_ROUNDS);
        return 2;
    }
    for (int i = 0; i < TABLE; ++i) values[i] = 0.9 * sin((double)i * 0.01);
    char path[4096];
    if (snprintf(path, sizeof path, "%s/kalvor-frames-bench.wav", dir) >= (int)sizeof path) return 2;
    FILE *probe = fopen(path, "wb"); /* the call floor takes an open file for granted */
    if (probe == NULL) {
        fprintf(stderr, "%s: cannot create files in %s\n", argv[0], dir);
        return 2;
    }
    fclose(probe);

    static const char *const columns[] = {"write stereo", "read stereo", "write mono", "read mono"};
    double times[2][4][MAX_ROUNDS]; /* [libKalvor, call floor][column][round] */
    for (int round = 0; round < rounds; ++round) {
        for (int channels = 2; channels >= 1; --channels) {
            const int col = channels == 2 ? 0 : 2;
            for (int turn = 0; turn < 2; ++turn) {
                const int k = turn ^ (round % 2);
                remove(path); /* so that no write pays for truncating the last file */
                times[k][col][round] = ns_per_frame(k == 0 ? kalvor_write : floor_write, path, frames, channels);
                times[k][col + 1][round] = ns_per_frame(k == 0 ? kalvor_read : floor_read, path, frames, channels);
            }
        }
    }
    remove(path);

    printf("%ld frames per file, %d rounds; median ns per frame\n\n%-28s", frames, rounds, "contender");
    for (int col = 0; col < 4; ++col) printf("%14s", columns[col]);
    static const char *const names[] = {"libKalvor", "call floor (C stdio)"};
    for (int k = 0; k < 2; ++k) {
        printf("\n%-28s", names[k]);
        for (int col = 0; col < 4; ++col) printf("%14.2f", median(times[k][col], rounds));
    }
    printf("\n\nmedian of per-round ratios  ");
    for (int col = 0; col < 4; ++col) printf("%14s", columns[col]);
    printf("\n%-28s", "libKalvor / call floor");
    for (int col = 0; col < 4; ++col) {
        double ratios[MAX_ROUNDS];
        for (int round = 0; round < rounds; ++round) ratios[round] = times[0][col][round] / times[1][col][round];
        printf("%14.3f", median(ratios, rounds));
    }
    printf("\n");
    return 0;
}

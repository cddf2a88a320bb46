/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* The benchmark of a build with no C++ library (musl): libKalvor's per-frame
 * calls against the call floor and the inlined loop, writing and then
 * reading stereo and mono files, and the peak memory of writing and reading
 * a short and a long file.  The same contenders, rounds, order and table
 * as bench.cpp's, with the lines scripts/bench.sh reads; no libsndfile.
 *
 *   kalvor_bench [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]
 *
 * --files is taken and has no effect: no small files are measured here.
 * It reports; it asserts nothing about speed. */
#define _GNU_SOURCE /* sched_getcpu, wait4 */

#include <math.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Kalvor.h"
#include "call_floor.h"

#define TABLE 4096 /* input values cycle through this table */
#define MAX_ROUNDS 100
static double values[TABLE];
static volatile double sink;

/* ---- The contenders: write n frames to a file, read n frames back. ------ */

static void kalvor_write(const char *path, uint64_t n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, false);
    if (channels == 2)
        for (uint64_t i = 0; i < n; ++i) Kalvor__write_stereo(k, values[i % TABLE], values[(i + 1) % TABLE]);
    else
        for (uint64_t i = 0; i < n; ++i) Kalvor__write_mono(k, values[i % TABLE]);
    Kalvor__destructor(k);
}

static void kalvor_read(const char *path, uint64_t n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, true);
    double sum = 0, l, r;
    if (channels == 2)
        for (uint64_t i = 0; i < n; ++i) {
            Kalvor__read_stereo(k, &l, &r);
            sum += l + r;
        }
    else
        for (uint64_t i = 0; i < n; ++i) {
            Kalvor__read_mono(k, &l);
            sum += l;
        }
    Kalvor__destructor(k);
    sink = sum;
}

static void put32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

/* The same 44-byte header and size patch as libKalvor, in bulk. */
static FILE *floor_open(const char *path, int channels) {
    unsigned char h[44];
    memcpy(h, "RIFFxxxxWAVEfmt \x10\0\0\0\x01\0", 22);
    h[22] = (unsigned char)channels;
    h[23] = 0;
    put32(h + 24, 44100);
    put32(h + 28, 44100u * 2u * (uint32_t)channels);
    h[32] = (unsigned char)(2 * channels);
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    memcpy(h + 36, "dataxxxx", 8);
    FILE *f = fopen(path, "wb");
    fwrite(h, 1, 44, f);
    return f;
}

static void floor_close(FILE *f) {
    unsigned char size[4];
    const long end = ftell(f);
    put32(size, (uint32_t)(end - 44));
    fseek(f, 40, SEEK_SET);
    fwrite(size, 1, 4, f);
    put32(size, (uint32_t)(end - 8));
    fseek(f, 4, SEEK_SET);
    fwrite(size, 1, 4, f);
    fclose(f);
}

static void floor_write(const char *path, uint64_t n, int channels, int inlined) {
    FILE *f = floor_open(path, channels);
    for (uint64_t i = 0; i < n; ++i) {
        if (channels == 2) {
            if (inlined) {
                floor_put(f, values[i % TABLE]);
                floor_put(f, values[(i + 1) % TABLE]);
            } else {
                floor_write_stereo(f, values[i % TABLE], values[(i + 1) % TABLE]);
            }
        } else if (inlined) {
            floor_put(f, values[i % TABLE]);
        } else {
            floor_write_mono(f, values[i % TABLE]);
        }
    }
    floor_close(f);
}

static void floor_read(const char *path, uint64_t n, int channels, int inlined) {
    FILE *f = fopen(path, "rb");
    fseek(f, 44, SEEK_SET);
    double sum = 0, l, r;
    for (uint64_t i = 0; i < n; ++i) {
        if (channels == 2) {
            if (inlined) {
                l = floor_get(f);
                r = floor_get(f);
            } else {
                floor_read_stereo(f, &l, &r);
            }
            sum += l + r;
        } else {
            if (inlined)
                l = floor_get(f);
            else
                floor_read_mono(f, &l);
            sum += l;
        }
    }
    fclose(f);
    sink = sum;
}

static void call_write(const char *p, uint64_t n, int c) { floor_write(p, n, c, 0); }
static void call_read(const char *p, uint64_t n, int c) { floor_read(p, n, c, 0); }
static void inline_write(const char *p, uint64_t n, int c) { floor_write(p, n, c, 1); }
static void inline_read(const char *p, uint64_t n, int c) { floor_read(p, n, c, 1); }

typedef void (*body)(const char *path, uint64_t frames, int channels);

static const struct contender {
    const char *name;
    body write, read;
} contenders[] = {
    {"libKalvor (shared library)", kalvor_write, kalvor_read},
    {"call floor (C stdio)", call_write, call_read},
    {"inlined loop", inline_write, inline_read},
};
enum { CONTENDERS = sizeof contenders / sizeof contenders[0] };

static double ns_per_frame(body run, const char *path, uint64_t n, int channels) {
    struct timespec start, stop;
    clock_gettime(CLOCK_MONOTONIC, &start);
    run(path, n, channels);
    clock_gettime(CLOCK_MONOTONIC, &stop);
    const double ns = (double)(stop.tv_sec - start.tv_sec) * 1e9 + (double)(stop.tv_nsec - start.tv_nsec);
    return ns / (double)n;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(const double *v, int count) {
    double sorted[MAX_ROUNDS];
    memcpy(sorted, v, sizeof v[0] * (size_t)count);
    qsort(sorted, (size_t)count, sizeof sorted[0], by_value);
    const int m = count / 2;
    return count % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
}

/* Peak memory: the max RSS of a child that writes or reads n frames. */
static long peak_kib(body run, const char *path, uint64_t n) {
    const pid_t pid = fork();
    if (pid == 0) {
        run(path, n, 2);
        _exit(0);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

int main(int argc, char **argv) {
    uint64_t frames = 10000000;
    int rounds = 5, quick = 0;
    const char *dir = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = 1;
            frames = 100000;
            rounds = 3;
        } else if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = strtoull(argv[++i], NULL, 10);
        } else if (strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
            ++i;
        } else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            dir = argv[++i];
        } else {
            fprintf(stderr, "usage: %s [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    if (frames == 0 || rounds < 1 || rounds > MAX_ROUNDS) {
        fprintf(stderr, "%s: frames must be at least 1, rounds 1 to %d\n", argv[0], MAX_ROUNDS);
        return 2;
    }
    /* One core for the whole run, so no contender pays for a migration. */
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET((size_t)sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    for (int i = 0; i < TABLE; ++i) values[i] = 0.9 * sin((double)i * 0.01);
    char path[4096];
    snprintf(path, sizeof path, "%s/kalvor-bench-%d.wav", dir, (int)getpid());
    /* The contenders other than libKalvor take an open file for granted. */
    FILE *probe = fopen(path, "wb");
    if (probe == NULL) {
        fprintf(stderr, "%s: cannot create files in %s\n", argv[0], dir);
        return 2;
    }
    fclose(probe);

    static const char *columns[] = {"write stereo", "read stereo", "write mono", "read mono"};
    /* times[contender][column][round] */
    static double times[CONTENDERS][4][MAX_ROUNDS];
    /* libKalvor and the call floor run back to back, first one then the
     * other in alternate rounds, so that each round's ratio compares runs
     * made under the same conditions. */
    for (int round = 0; round < rounds; ++round) {
        const int order[CONTENDERS] = {round % 2, 1 - round % 2, 2};
        for (int channels = 2; channels >= 1; --channels) {
            const int col = channels == 2 ? 0 : 2;
            for (int j = 0; j < CONTENDERS; ++j) {
                const struct contender *c = &contenders[order[j]];
                remove(path); /* so no write pays for truncating the last file */
                times[order[j]][col][round] = ns_per_frame(c->write, path, frames, channels);
                times[order[j]][col + 1][round] = ns_per_frame(c->read, path, frames, channels);
            }
        }
    }
    remove(path);

    printf("%llu frames per file, %d rounds; median ns per frame\n\n", (unsigned long long)frames, rounds);
    printf("%-28s", "contender");
    for (int col = 0; col < 4; ++col) printf("%14s", columns[col]);
    printf("\n");
    for (int k = 0; k < CONTENDERS; ++k) {
        printf("%-28s", contenders[k].name);
        for (int col = 0; col < 4; ++col) printf("%14.2f", median(times[k][col], rounds));
        printf("\n");
    }
    printf("\nmedian of per-round ratios    ");
    for (int col = 0; col < 4; ++col) printf("%14s", columns[col]);
    printf("\n%-30s", "libKalvor / call floor");
    for (int col = 0; col < 4; ++col) {
        double ratios[MAX_ROUNDS];
        for (int i = 0; i < rounds; ++i) ratios[i] = times[0][col][i] / times[1][col][i];
        printf("%14.3f", median(ratios, rounds));
    }
    printf("   (target <= 1.10)\n");
    printf("\nPer-frame figures only: this build has no C++ library and no libsndfile, so no\n"
           "libsndfile per frame, libsndfile 4096 frames or small-file figures.\n");

    /* Peak memory of writing then reading a short and a long stereo file. */
    const uint64_t short_file = quick ? 10000 : 100000, long_file = quick ? 1000000 : 100000000;
    const long write_short = peak_kib(kalvor_write, path, short_file);
    const long read_short = peak_kib(kalvor_read, path, short_file);
    const long write_long = peak_kib(kalvor_write, path, long_file);
    const long read_long = peak_kib(kalvor_read, path, long_file);
    remove(path);
    printf("\npeak memory (max RSS of a child process), stereo frames:\n");
    printf("  %11llu frames: write %ld KiB, read %ld KiB\n", (unsigned long long)short_file, write_short, read_short);
    printf("  %11llu frames: write %ld KiB, read %ld KiB\n", (unsigned long long)long_file, write_long, read_long);
    printf("  growth: write %+ld KiB, read %+ld KiB   (target <= 256 KiB)\n", write_long - write_short,
           read_long - read_short);
    return 0;
}

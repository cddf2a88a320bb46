/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* The call floor: the least a per-frame call can cost with C stdio.  One
 * non-inlined function per frame that converts its samples exactly as
 * libKalvor does and moves their bytes with putc_unlocked/getc_unlocked.
 * Also available inline, for reference.  The files are opened in binary
 * mode ("wb", "rb"), so that on Windows too the same bytes move. */
#ifndef KALVOR_BENCH_CALL_FLOOR_H
#define KALVOR_BENCH_CALL_FLOOR_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A byte into or out of the FILE's buffer, with no lock: glibc's
 * putc_unlocked and getc_unlocked, and on Windows the C runtime's
 * _putc_nolock and _getc_nolock.  msvcrt's putc and getc are functions of
 * the DLL that lock the stream on every call; its _nolock forms are macros
 * on the FILE's count and pointer that call the DLL only to flush or refill
 * the buffer, as glibc's unlocked ones do. */
#ifdef _WIN32
#define floor_putc(c, f) _putc_nolock(c, f)
#define floor_getc(f) _getc_nolock(f)
#else
#define floor_putc(c, f) putc_unlocked(c, f)
#define floor_getc(f) getc_unlocked(f)
#endif

static inline int16_t floor_to_sample(double value) {
    const double scaled = value * 32768.0;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    if (scaled != scaled) return 0;
    return (int16_t)scaled;
}

static inline void floor_put(FILE *f, double value) {
    const uint16_t bits = (uint16_t)floor_to_sample(value);
    floor_putc(bits & 0xFF, f);
    floor_putc(bits >> 8, f);
}

/* Returns 0.0 at the end of the file, as libKalvor does. */
static inline double floor_get(FILE *f) {
    const int b0 = floor_getc(f);
    const int b1 = floor_getc(f);
    if (b0 == EOF || b1 == EOF) return 0.0;
    return (int16_t)(uint16_t)(b0 | b1 << 8) / 32768.0;
}

/* Not inlined: defined in call_floor.c, its own translation unit. */
void floor_write_mono(FILE *f, double sample);
void floor_write_stereo(FILE *f, double left, double right);
void floor_read_mono(FILE *f, double *sample);
void floor_read_stereo(FILE *f, double *left, double *right);

#ifdef __cplusplus
}
#endif

#endif

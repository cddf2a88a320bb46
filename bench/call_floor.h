/* The call floor: the least a per-frame call can cost with C stdio.  One
 * non-inlined function per frame that converts its samples exactly as
 * libKalvor does and moves their bytes with putc_unlocked/getc_unlocked.
 * Also available inline, for reference. */
#ifndef KALVOR_BENCH_CALL_FLOOR_H
#define KALVOR_BENCH_CALL_FLOOR_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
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
    putc_unlocked(bits & 0xFF, f);
    putc_unlocked(bits >> 8, f);
}

/* Returns 0.0 at the end of the file, as libKalvor does. */
static inline double floor_get(FILE *f) {
    const int b0 = getc_unlocked(f);
    const int b1 = getc_unlocked(f);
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

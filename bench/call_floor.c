/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
#include "call_floor.h"

/* The attribute keeps a real call per frame even under link-time optimisation, which could
   otherwise inline across translation units. */
__attribute__((noinline)) void floor_write_mono(FILE *f, double sample) { floor_put(f, sample); }

__attribute__((noinline)) void floor_write_stereo(FILE *f, double left, double right) {
    floor_put(f, left);
    floor_put(f, right);
}

__attribute__((noinline)) void floor_read_mono(FILE *f, double *sample) { *sample = floor_get(f); }

/* Left must be read first, matching the write order; if the file ends between samples, only right
   becomes 0.0. */
__attribute__((noinline)) void floor_read_stereo(FILE *f, double *left, double *right) {
    *left = floor_get(f);
    *right = floor_get(f);
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* Writes a frame and reads it back through whichever libKalvor it was
 * built against. */
#include <Kalvor.h>
#include <stdio.h>

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "consumer.wav";
    Kalvor *out = Kalvor__constructor(path, 8000, 2, false);
    Kalvor__write_stereo(out, 0.5, -0.5);
    Kalvor__destructor(out);
    Kalvor *in = Kalvor__constructor(path, 8000, 2, true);
    double left = 0, right = 0;
    Kalvor__read_stereo(in, &left, &right);
    Kalvor__destructor(in);
    printf("consumer of libKalvor %s: %g %g\n", KALVOR_VERSION, left, right);
    return left == 0.5 && right == -0.5 ? 0 : 1;
}

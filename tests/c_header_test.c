/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* A C99 host: the header compiles as C, and the six functions link and
 * round-trip a frame. */
#include "Kalvor.h"

#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    Kalvor *out = Kalvor__constructor(argv[1], 8000, 2, false);
    Kalvor__write_stereo(out, 0.5, -0.25);
    Kalvor__write_mono(out, 0.125);
    Kalvor__write_mono(out, -1.0);
    Kalvor__destructor(out);

    Kalvor *in = Kalvor__constructor(argv[1], 8000, 2, true);
    double left = 0, right = 0, mono = 0;
    Kalvor__read_stereo(in, &left, &right);
    Kalvor__read_mono(in, &mono);
    Kalvor__destructor(in);
    remove(argv[1]);
    if (left != 0.5 || right != -0.25 || mono != 0.125) {
        printf("read back %g %g %g\n", left, right, mono);
        return 1;
    }
    return 0;
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* A C99 host: the header compiles as C, and the six functions link and
 * round-trip a frame, called through the header's function types (an
 * assignment of a function to a type it does not have is a diagnostic). */
#include "Kalvor.h"

#include <stdio.h>

int main(int argc, char **argv) {
    const Kalvor__constructor_fn create = Kalvor__constructor;
    const Kalvor__destructor_fn destroy = Kalvor__destructor;
    const Kalvor__write_mono_fn write_mono = Kalvor__write_mono;
    const Kalvor__write_stereo_fn write_stereo = Kalvor__write_stereo;
    const Kalvor__read_mono_fn read_mono = Kalvor__read_mono;
    const Kalvor__read_stereo_fn read_stereo = Kalvor__read_stereo;
    if (argc != 2) return 2;
    Kalvor *out = create(argv[1], 8000, 2, false);
    write_stereo(out, 0.5, -0.25);
    write_mono(out, 0.125);
    write_mono(out, -1.0);
    destroy(out);

    Kalvor *in = create(argv[1], 8000, 2, true);
    double left = 0, right = 0, mono = 0;
    read_stereo(in, &left, &right);
    read_mono(in, &mono);
    destroy(in);
    remove(argv[1]);
    if (left != 0.5 || right != -0.25 || mono != 0.125) {
        printf("read back %g %g %g\n", left, right, mono);
        return 1;
    }
    return 0;
}

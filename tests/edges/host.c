/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* Runs a sequence of libKalvor calls given on the command line, for the edge
 * cases of tests/edges/cases.py.  Each argument is one step:
 *
 *   r:PATH:RATE:CHANNELS   Kalvor__constructor(PATH, RATE, CHANNELS, true)
 *   w:PATH:RATE:CHANNELS   Kalvor__constructor(PATH, RATE, CHANNELS, false)
 *                          (PATH "-" passes NULL)
 *   m:N                    N calls of Kalvor__read_mono
 *   s:N                    N calls of Kalvor__read_stereo
 *   M:V                    Kalvor__write_mono(V)
 *   S:L:R                  Kalvor__write_stereo(L, R)
 *   W:N                    N calls of Kalvor__write_stereo(0.5, -0.5)
 *   d                      Kalvor__destructor
 *   a:PATH:HEX             appends the bytes HEX to the file PATH
 *   i                      installs a handler of SIGUSR1 without SA_RESTART
 *                          (POSIX; elsewhere does nothing)
 *
 * What the library prints during a step comes out as it comes; after each
 * step the host prints a line of its own, which starts with the byte 0x01:
 * the step's letter, and for a read each value served as the 16 hex digits
 * of its bit pattern (a pair for Kalvor__read_stereo).  So whatever stands
 * between two such lines is what the library printed during the step.
 */
#include "Kalvor.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__unix__) || defined(__APPLE__)
#if !defined(__wasi__)
#include <signal.h>
#define HAVE_SIGACTION 1
#endif
#endif

#ifdef HAVE_SIGACTION
static void ignore(int signal_number) { (void)signal_number; }
#endif

static void put(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    printf(" %016" PRIx64, bits);
}

/* The INDEX-th field of STEP, fields being separated by colons (so a path
 * holds none), copied into COPY; NULL if there is none or it does not fit. */
static const char *field(const char *step, int index, char *copy, size_t size) {
    const char *start = step;
    for (int i = 0; i < index; ++i) {
        start = strchr(start, ':');
        if (start == NULL) return NULL;
        ++start;
    }
    size_t length = strcspn(start, ":");
    if (length >= size) return NULL;
    memcpy(copy, start, length);
    copy[length] = '\0';
    return copy;
}

static int append(const char *path, const char *hex) {
    FILE *file = fopen(path, "ab");
    if (file == NULL) return 0;
    for (; hex[0] && hex[1]; hex += 2) {
        unsigned byte;
        if (sscanf(hex, "%2x", &byte) != 1) break;
        fputc((int)byte, file);
    }
    return fclose(file) == 0;
}

int main(int argc, char **argv) {
    Kalvor *k = NULL;
    int i;
    for (i = 1; i < argc; ++i) {
        const char *step = argv[i];
        char a[4096], b[64], c[64];
        long n = 0;
        switch (step[0]) {
            case 'r':
            case 'w':
                if (!field(step, 1, a, sizeof a) || !field(step, 2, b, sizeof b) || !field(step, 3, c, sizeof c))
                    goto usage;
                k = Kalvor__constructor(strcmp(a, "-") == 0 ? NULL : a, (int32_t)strtol(b, NULL, 10),
                                        (int32_t)strtol(c, NULL, 10), step[0] == 'r');
                printf("\001%c\n", step[0]);
                break;
            case 'm':
            case 's':
            case 'W':
                if (!field(step, 1, b, sizeof b)) goto usage;
                n = strtol(b, NULL, 10);
                printf("\001%c", step[0]);
                for (long j = 0; j < n; ++j) {
                    double left = -7.0, right = -7.0;
                    if (step[0] == 'W') {
                        Kalvor__write_stereo(k, 0.5, -0.5);
                        continue;
                    }
                    if (step[0] == 'm') {
                        Kalvor__read_mono(k, &left);
                        put(left);
                    } else {
                        Kalvor__read_stereo(k, &left, &right);
                        put(left);
                        put(right);
                    }
                }
                putchar('\n');
                break;
            case 'M':
                if (!field(step, 1, b, sizeof b)) goto usage;
                Kalvor__write_mono(k, strtod(b, NULL));
                printf("\001M\n");
                break;
            case 'S':
                if (!field(step, 1, b, sizeof b) || !field(step, 2, c, sizeof c)) goto usage;
                Kalvor__write_stereo(k, strtod(b, NULL), strtod(c, NULL));
                printf("\001S\n");
                break;
            case 'd':
                Kalvor__destructor(k);
                k = NULL;
                printf("\001d\n");
                break;
            case 'a':
                if (!field(step, 1, a, sizeof a) || !append(a, step + 2 + strlen(a) + 1)) goto usage;
                printf("\001a\n");
                break;
            case 'i': {
#ifdef HAVE_SIGACTION
                struct sigaction action;
                memset(&action, 0, sizeof action);
                action.sa_handler = ignore;
                sigemptyset(&action.sa_mask);
                if (sigaction(SIGUSR1, &action, NULL) != 0) goto usage;
#endif
                printf("\001i\n");
                break;
            }
            default:
                goto usage;
        }
        /* Each step's line reaches the reader before the next step may
         * block (on a pipe the test writes into as it reads these lines). */
        fflush(stdout);
    }
    return fflush(stdout) == 0 ? 0 : 1;
usage:
    fprintf(stderr, "edge host: bad step '%s'\n", argv[i]);
    return 2;
}

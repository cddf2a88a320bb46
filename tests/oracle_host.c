/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* Calls libKalvor's six functions on behalf of a test driver in another
 * process, so that the 64-bit oracle test checks a library of either width.
 * Commands arrive on stdin, one a line; a double crosses as the 16 hex
 * digits of its bit pattern, so every value (NaN, -0.0, infinities) crosses
 * exactly:
 *
 *   open write|read RATE CHANNELS PATH   Kalvor__constructor (PATH: the rest of the line)
 *   write_mono X                         Kalvor__write_mono
 *   write_stereo X Y                     Kalvor__write_stereo
 *   read_mono N                          N calls; replies N lines "X"
 *   read_stereo N                        N calls; replies N lines "X Y"
 *   close                                Kalvor__destructor; replies "closed" once it returns
 *   bits                                 replies the host's pointer width, 32 or 64
 *
 * Replies go to the stdout the host was started with; the library's own
 * messages (on the C library's stdout) go to stderr.  A malformed command
 * ends the host with status 2.  On Windows both are text streams, whose
 * lines end in CR LF.
 */
#define _POSIX_C_SOURCE 200809L
#include "Kalvor.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <io.h>
#define dup _dup
#define dup2 _dup2
#define fdopen _fdopen
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

static FILE *reply;
static Kalvor *handle;
static const char *command; /* the line being run, for messages */

static void fail(const char *what) {
    fprintf(stderr, "oracle_host: %s: '%s'\n", what, command);
    exit(2);
}

static double next_value(char **at) {
    char *end;
    const uint64_t bits = strtoull(*at, &end, 16);
    if (end == *at) fail("expected a 16-digit hex bit pattern");
    *at = end;
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

static long next_number(char **at) {
    char *end;
    const long n = strtol(*at, &end, 10);
    if (end == *at) fail("expected a number");
    *at = end;
    return n;
}

static void put_value(double value, char after) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    fprintf(reply, "%016" PRIx64 "%c", bits, after);
}

/* The rest of the line after the word `name` and a space, or NULL. */
static char *argument(char *line, const char *name) {
    const size_t n = strlen(name);
    if (strncmp(line, name, n) != 0) return NULL;
    if (line[n] == '\0') return line + n;
    return line[n] == ' ' ? line + n + 1 : NULL;
}

static void run(char *line) {
    char *at;
    if ((at = argument(line, "write_stereo"))) {
        const double left = next_value(&at);
        const double right = next_value(&at);
        Kalvor__write_stereo(handle, left, right);
    } else if ((at = argument(line, "write_mono"))) {
        Kalvor__write_mono(handle, next_value(&at));
    } else if ((at = argument(line, "read_stereo"))) {
        for (long n = next_number(&at); n > 0; --n) {
            double left, right;
            Kalvor__read_stereo(handle, &left, &right);
            put_value(left, ' ');
            put_value(right, '\n');
        }
        fflush(reply);
    } else if ((at = argument(line, "read_mono"))) {
        for (long n = next_number(&at); n > 0; --n) {
            double sample;
            Kalvor__read_mono(handle, &sample);
            put_value(sample, '\n');
        }
        fflush(reply);
    } else if ((at = argument(line, "open"))) {
        if (handle) fail("a handle is already open");
        char *const mode = at;
        bool reading;
        if ((at = argument(mode, "read"))) {
            reading = true;
        } else if ((at = argument(mode, "write"))) {
            reading = false;
        } else {
            fail("expected read or write");
            return;
        }
        const long rate = next_number(&at);
        const long channels = next_number(&at);
        if (*at != ' ' || at[1] == '\0') fail("expected a path");
        handle = Kalvor__constructor(at + 1, (int32_t)rate, (int32_t)channels, reading);
        if (!handle) fail("no handle");
    } else if (strcmp(line, "close") == 0) {
        Kalvor__destructor(handle);
        handle = NULL;
        fputs("closed\n", reply);
        fflush(reply);
    } else if (strcmp(line, "bits") == 0) {
        fprintf(reply, "%d\n", (int)(8 * sizeof(void *)));
        fflush(reply);
    } else {
        fail("unknown command");
    }
}

/* The next line of `in` without its newline, in `*line`, which grows to
 * hold it; false at the end of the input. */
static bool next_line(char **line, size_t *capacity, FILE *in) {
    command = ""; /* the last command's text may move */
    size_t length = 0;
    for (;;) {
        if (*capacity - length < 2) {
            const size_t grown = *capacity < 256 ? 256 : 2 * *capacity;
            char *const bigger = (char *)realloc(*line, grown);
            if (!bigger) fail("out of memory");
            *line = bigger;
            *capacity = grown;
        }
        if (!fgets(*line + length, (int)(*capacity - length), in)) {
            (*line)[length] = '\0';
            return length > 0;
        }
        const size_t got = strlen(*line + length);
        if (got == 0) fail("a NUL byte in the input");
        length += got;
        if ((*line)[length - 1] == '\n') {
            (*line)[length - 1] = '\0';
            return true;
        }
    }
}

int main(void) {
    /* Replies keep the original stdout; the library's messages go to stderr. */
    const int reply_fd = dup(STDOUT_FILENO);
    if (reply_fd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0 || !(reply = fdopen(reply_fd, "w"))) {
        perror("oracle_host");
        return 1;
    }
    char *line = NULL;
    size_t capacity = 0;
    while (next_line(&line, &capacity, stdin)) {
        command = line;
        run(line);
    }
    free(line);
    Kalvor__destructor(handle);
    fclose(reply);
    return 0;
}

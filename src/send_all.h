/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* send_all.h -- the write loop of the platforms with write and pwrite
 * (os_posix.c, os_wasi.c), each of which includes it once.
 *
 * A write interrupted by a signal (EINTR) is made again and a short write
 * is completed, so a host's signal handlers, with SA_RESTART or not, cost
 * nothing (WASI has no signals: nothing there is interrupted).  A write
 * that fails, or that takes no byte, ends the loop: asked again, a file
 * that takes nothing would hold the host in it for good. */
#ifndef KALVOR_SEND_ALL_H
#define KALVOR_SEND_ALL_H

#include <errno.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <unistd.h>

/* Sends `count` bytes at `offset`, or at the file position if it is
 * negative: true if they all went. */
static bool send_all(int fd, const char *bytes, size_t count, int64_t offset) {
    while (count > 0) {
        const ssize_t n = offset < 0 ? write(fd, bytes, count) : pwrite(fd, bytes, count, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= (size_t)n;
        if (offset >= 0) offset += n;
    }
    return true;
}

#endif /* KALVOR_SEND_ALL_H */

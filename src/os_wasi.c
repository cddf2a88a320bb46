/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* os_wasi.c -- the system calls of the stream on WASI (WebAssembly modules
 * built against wasi-libc): open, read, write, write at an offset, seek,
 * length and type, close.
 *
 * A module reaches only the directories its runtime preopened for it:
 * wasi-libc finds the one that holds a path, and a path outside them does
 * not open.  WASI has neither signals nor threads, and no program a module
 * could start: no call is interrupted (EINTR), a write into a pipe whose
 * reader has gone fails as a full disk does and raises nothing, and no
 * descriptor is inherited.  Offsets are 64 bits. */

/* POSIX.1-2008 (pwrite). */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): a feature-test macro */
#define _POSIX_C_SOURCE 200809L

#include "os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "send_all.h"

/* Offsets of 32 bits would cut every file at 2 GiB. */
_Static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits");

/* ---- Open, read, seek, close ----------------------------------------------- */

/* WASI files have no permission bits, so a file is created with no mode.
 * open gives -1 for a file it cannot open, and fstat fails on -1 too. */
int kalvor_os_open(const char *path, bool forWriting, int64_t *length) {
    const int fd = open(path, forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    struct stat info;
    *length = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? (int64_t)info.st_size : -1;
    return fd;
}

ptrdiff_t kalvor_os_read(int fd, void *buffer, size_t count) { return read(fd, buffer, count); }

/* wasi-libc's <unistd.h> makes lseek a macro, a statement expression
 * (which -Wpedantic refuses) that saves a call only when the position is
 * merely asked for: the name in parentheses calls the function. */
bool kalvor_os_seek(int fd, int64_t offset) { return (lseek)(fd, (off_t)offset, SEEK_SET) >= 0; }

void kalvor_os_close(int fd) { (void)close(fd); }

/* ---- Writing (send_all.h) ---------------------------------------------------- */

bool kalvor_os_write(int fd, const void *bytes, size_t count, bool toPipe) {
    (void)toPipe; /* a pipe whose reader has gone fails the write and raises nothing */
    return send_all(fd, (const char *)bytes, count, -1);
}

bool kalvor_os_write_at(int fd, const void *bytes, size_t count, int64_t offset) {
    return send_all(fd, (const char *)bytes, count, offset);
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* os.h -- what the library asks of the operating system: a file's system
 * calls, and a step run so that a thread cancelled inside it cleans up.
 *
 * Each platform defines them in two files: its file calls in os_posix.c
 * (every POSIX system), os_windows.c or os_wasi.c, and the guarded step in
 * cancel_posix.c where a thread can be cancelled, cancel_none.c where none
 * can (Windows, WASI).  os_posix.c and os_wasi.c share their write loop
 * (send_all.h).  The stream (stream.cpp) makes the file calls; Kalvor.cpp
 * runs the handle's blocking steps through kalvor_os_guard. */
#ifndef KALVOR_OS_H
#define KALVOR_OS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `path` for reading, or creates or truncates it for writing (0666
 * less the umask), not inherited by programs the host starts.  Returns the
 * descriptor, or -1 if the file cannot be opened; sets `*length` to the
 * file's length, or to -1 if it is not a regular file (a pipe, a FIFO, a
 * device), which cannot seek.  Blocks on a FIFO until its peer comes. */
int kalvor_os_open(const char *path, bool forWriting, int64_t *length);

/* Reads up to `count` bytes: the number read, 0 at the end of the file,
 * -1 on an error. */
ptrdiff_t kalvor_os_read(int fd, void *buffer, size_t count);

/* Writes all `count` bytes at the file position: true if they all went,
 * false if the file refused some (a full disk, a pipe whose reader has
 * gone).  `toPipe` says the output is not a regular file: a write there
 * whose reader has gone must not raise SIGPIPE in the host. */
bool kalvor_os_write(int fd, const void *bytes, size_t count, bool toPipe);

/* Writes all `count` bytes at `offset` of a regular file, leaving the file
 * position as it was. */
bool kalvor_os_write_at(int fd, const void *bytes, size_t count, int64_t offset);

/* Moves the file position to `offset`; false if it cannot. */
bool kalvor_os_seek(int fd, int64_t offset);

/* Closes `fd`, once and for good: a cancellation is never acted on here. */
void kalvor_os_close(int fd);

/* Runs step(arg).  If the thread is cancelled inside it (a POSIX thread
 * cancellation, at a call that blocks), cleanup(arg) runs before the thread
 * ends; a step that returns leaves cleanup unrun.  Where there is no
 * cancellation (Windows, WASI), a plain call of step. */
void kalvor_os_guard(void (*step)(void *), void (*cleanup)(void *), void *arg);

#ifdef __cplusplus
}
#endif

#endif /* KALVOR_OS_H */

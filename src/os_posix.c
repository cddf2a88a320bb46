/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* os_posix.c -- the system calls of the stream on POSIX systems (Linux,
 * macOS): open, read, write, write at an offset, seek, length and type,
 * close.
 *
 * Every call interrupted by a signal (EINTR) is made again, and a short
 * write is completed, so a host's signal handlers, with SA_RESTART or not,
 * cost nothing.  Nothing here keeps a local whose address is taken in a
 * frame that can block: a cancellation abandons the frames it unwinds, and
 * AddressSanitizer would find their redzones still in place. */

/* 64-bit file offsets on 32-bit builds too, so files over 2 GiB open, read,
 * seek and patch as on 64-bit builds.  Set whatever the build says: a
 * different value given on the command line is overridden, never obeyed. */
#undef _FILE_OFFSET_BITS
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): a feature-test macro */
#define _FILE_OFFSET_BITS 64
/* glibc's 32-bit time types on 32-bit builds, whatever the build says
 * (Debian's time64 flags give -D_TIME_BITS=64): struct stat is then the
 * struct that __fxstat64 fills (below), and the wait for a SIGPIPE binds
 * sigtimedwait, not __sigtimedwait64@GLIBC_2.34.  Nothing here keeps a
 * time but that wait's timeout of zero. */
#undef _TIME_BITS
/* POSIX.1-2008 (O_CLOEXEC, pwrite, sigtimedwait), and macOS's own
 * F_SETNOSIGPIPE beside it. */
/* NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): a feature-test macro */
#define _POSIX_C_SOURCE 200809L
#if defined(__APPLE__)
#define _DARWIN_C_SOURCE 1
#endif

#include "os.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "compiler.h"
#include "send_all.h"

/* Offsets of 32 bits would cut every file at 2 GiB. */
_Static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits");

/* ---- Length and type ------------------------------------------------------
 *
 * glibc 2.33 made fstat a symbol of its own, fstat64@GLIBC_2.33, which no
 * older glibc loads.  Before, <sys/stat.h> turned fstat into a call of
 * __fxstat64 with the version of struct stat the program was built with.
 * That entry point is still in every glibc and has been there since each
 * architecture's first glibc, so calling it keeps the library loadable on
 * every glibc the architecture has had (the runtime phase checks the
 * version each build asks for).  The struct's version is the
 * architecture's own, hence one row per architecture; a glibc build for an
 * architecture missing here stops, rather than bind fstat64@GLIBC_2.33
 * unseen.  Other C libraries (musl, macOS) call fstat as it is. */
#if !defined(__GLIBC__)
#define kalvor_fstat(fd, info) fstat(fd, info)
#else
#if defined(__x86_64__) && !defined(__ILP32__)
#define KALVOR_STAT_VERSION 1 /* __fxstat64@GLIBC_2.2.5 */
#elif defined(__i386__)
#define KALVOR_STAT_VERSION 3 /* __fxstat64@GLIBC_2.2 */
#elif defined(__aarch64__) && !defined(__ILP32__)
#define KALVOR_STAT_VERSION 0 /* __fxstat64@GLIBC_2.17 */
#elif defined(__s390x__)
#define KALVOR_STAT_VERSION 1 /* __fxstat64@GLIBC_2.2 */
#elif defined(__arm__)
#define KALVOR_STAT_VERSION 3 /* __fxstat64@GLIBC_2.4 */
#elif defined(__powerpc64__)
#define KALVOR_STAT_VERSION 1 /* __fxstat64@GLIBC_2.17 (ppc64el) */
#elif defined(__riscv) && __riscv_xlen == 64
#define KALVOR_STAT_VERSION 0 /* __fxstat64@GLIBC_2.27 */
#else
#error \
    "glibc on an architecture this table lacks: add a row with its struct stat version for __fxstat64 (_STAT_VER of its xstatver.h in glibc), or fstat itself if its first glibc is 2.33 or later, and its build to cmake/builds.toml"
#endif
/* With 64-bit offsets struct stat is glibc's struct stat64. */
extern int __fxstat64(int version, int fd, struct stat *info);
#define kalvor_fstat(fd, info) __fxstat64(KALVOR_STAT_VERSION, fd, info)
#endif

/* The length of the file open on `fd`, or -1 if it is not a regular file. */
static KALVOR_NOINLINE int64_t regular_length(int fd) {
    struct stat info;
    return kalvor_fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? (int64_t)info.st_size : -1;
}

/* ---- Open, read, seek, close ----------------------------------------------- */

int kalvor_os_open(const char *path, bool forWriting, int64_t *length) {
    const int flags = O_CLOEXEC | (forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
    int fd;
    do fd = open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    *length = regular_length(fd);
#ifdef F_SETNOSIGPIPE
    /* macOS: a write into a pipe whose reader has gone fails with EPIPE and
     * raises no SIGPIPE. */
    if (*length < 0) (void)fcntl(fd, F_SETNOSIGPIPE, 1);
#endif
    return fd;
}

ptrdiff_t kalvor_os_read(int fd, void *buffer, size_t count) {
    ssize_t n;
    do n = read(fd, buffer, count);
    while (n < 0 && errno == EINTR);
    return n;
}

bool kalvor_os_seek(int fd, int64_t offset) { return lseek(fd, (off_t)offset, SEEK_SET) >= 0; }

void kalvor_os_close(int fd) {
    /* close is a cancellation point: a request already pending when it is
     * called would end the thread before the descriptor is closed. */
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    (void)close(fd); /* never retried: the descriptor is gone even on EINTR */
    pthread_setcancelstate(state, &state);
}

/* ---- Writing (send_all.h) ---------------------------------------------------- */

bool kalvor_os_write_at(int fd, const void *bytes, size_t count, int64_t offset) {
    return send_all(fd, (const char *)bytes, count, offset);
}

#ifdef F_SETNOSIGPIPE

bool kalvor_os_write(int fd, const void *bytes, size_t count, bool toPipe) {
    (void)toPipe; /* the descriptor raises no SIGPIPE (kalvor_os_open) */
    return send_all(fd, (const char *)bytes, count, -1);
}

#else

/* Linux has no per-descriptor way to keep a write into a pipe whose reader
 * has gone from raising SIGPIPE, whose default action ends the process.
 * Around such a write SIGPIPE is blocked in the calling thread, and the one
 * the write raised is taken before it is unblocked again: the host's
 * disposition, its mask and any SIGPIPE of its own that was already pending
 * stay as they were.  The sets live in frames that return before the write. */
enum { SIGPIPE_WAS_BLOCKED = 1, SIGPIPE_WAS_PENDING = 2 };

static void only_sigpipe(sigset_t *set) {
    sigemptyset(set);
    sigaddset(set, SIGPIPE);
}

static KALVOR_NOINLINE int block_sigpipe(void) {
    sigset_t pipe_only, old, pending;
    only_sigpipe(&pipe_only);
    sigprocmask(SIG_BLOCK, &pipe_only, &old);
    sigpending(&pending);
    return (sigismember(&old, SIGPIPE) == 1 ? SIGPIPE_WAS_BLOCKED : 0) |
           (sigismember(&pending, SIGPIPE) == 1 ? SIGPIPE_WAS_PENDING : 0);
}

static KALVOR_NOINLINE void restore_sigpipe(int before, bool raised) {
    sigset_t pipe_only;
    only_sigpipe(&pipe_only);
    if (raised && !(before & SIGPIPE_WAS_PENDING)) {
        /* The signal is pending, so this returns at once.  It is a
         * cancellation point, as the write was a moment before: a thread
         * cancelled here ends with its stream already ended, and the signal
         * pending in it ends with it. */
        const struct timespec now = {0, 0};
        (void)sigtimedwait(&pipe_only, NULL, &now);
    }
    if (!(before & SIGPIPE_WAS_BLOCKED)) sigprocmask(SIG_UNBLOCK, &pipe_only, NULL);
}

bool kalvor_os_write(int fd, const void *bytes, size_t count, bool toPipe) {
    if (!toPipe) return send_all(fd, (const char *)bytes, count, -1);
    const int before = block_sigpipe();
    const bool sent = send_all(fd, (const char *)bytes, count, -1);
    const bool raised = !sent && errno == EPIPE;
    restore_sigpipe(before, raised);
    return sent;
}

#endif

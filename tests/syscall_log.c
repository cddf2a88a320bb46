/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* The interposer behind syscall_log.h.  The build's 64-bit offsets are
 * turned off here, so that <fcntl.h> declares open and open64 under their
 * own names instead of renaming open; read, write, pwrite, lseek and close
 * are declared here rather than through <unistd.h>.  Both the plain and the
 * 64-bit offset names are defined, as a build with 64-bit offsets (32-bit
 * ones included) calls open64, pwrite64 and lseek64. */
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE /* its inline open would clash with the one defined here */
#define _GNU_SOURCE
#include "syscall_log.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/types.h>

volatile int syscall_log_on;
size_t syscall_log_length;
struct syscall_entry syscall_log[SYSCALL_LOG_SIZE];
struct syscall_fault_plan syscall_fault = {-1, -1, 0};
struct syscall_read_fault_plan syscall_read_fault = {-1, 0};
struct syscall_seek_fault_plan syscall_seek_fault = {-1, 0};
long syscall_sigprocmask_calls;
long syscall_sigtimedwait_calls;
static long seeks;  /* logged seeks since the log was last emptied */
static long writes; /* logged writes and pwrites since the log was last emptied */
static long reads;  /* logged reads since then */

/* Whether a read, write, pwrite or lseek on `fd` is logged. */
static int logged(int fd) { return syscall_log_on && fd > 2; }

/* Logs a call and returns its entry, for its result, or NULL if the call is
 * not logged or the log is full. */
static struct syscall_entry *note(int fd, enum syscall_kind kind, size_t count, long long offset) {
    if (!syscall_log_on) return NULL;
    if (syscall_log_length == 0) writes = reads = seeks = 0;
    struct syscall_entry *e = NULL;
    if (syscall_log_length < SYSCALL_LOG_SIZE) {
        e = &syscall_log[syscall_log_length];
        e->kind = kind;
        e->fd = fd;
        e->count = count;
        e->offset = offset;
        e->result = -1;
    }
    ++syscall_log_length;
    return e;
}

static void returned(struct syscall_entry *e, long long result) {
    if (e != NULL) e->result = result;
}

/* The C library's own function of that name.  dlsym gives its address as
 * a void *, copied into the function pointer (ISO C has no conversion). */
#define REAL(type, name)                        \
    static type real;                           \
    if (real == NULL) {                         \
        void *address = dlsym(RTLD_NEXT, name); \
        memcpy(&real, &address, sizeof real);   \
    }

/* What the fault makes of a logged write of `*count` bytes: 0 to let it
 * through, with `*count` perhaps cut; -1 to fail it. */
static int fault(int fd, size_t *count) {
    if (!logged(fd) || syscall_fault.call < 0) return 0;
    const long call = writes++;
    if (call == syscall_fault.call && syscall_fault.cut >= 0) {
        if ((size_t)syscall_fault.cut < *count) *count = (size_t)syscall_fault.cut;
        errno = syscall_fault.error;
        return 0;
    }
    if (call == syscall_fault.call ||
        (call == syscall_fault.call + 1 && syscall_fault.cut >= 0 && syscall_fault.error != 0)) {
        errno = syscall_fault.error;
        return -1;
    }
    return 0;
}

/* Whether the read fault fails this logged read; sets errno if so. */
static int readFault(int fd) {
    if (!logged(fd) || syscall_read_fault.call < 0) return 0;
    if (reads++ != syscall_read_fault.call) return 0;
    errno = syscall_read_fault.error;
    return 1;
}

typedef int (*open_fn)(const char *, int, ...);
typedef int (*close_fn)(int);
typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*pwrite_fn)(int, const void *, size_t, long);
typedef ssize_t (*pwrite64_fn)(int, const void *, size_t, long long);
typedef long (*lseek_fn)(int, long, int);
typedef long long (*lseek64_fn)(int, long long, int);

int close(int fd);
ssize_t read(int fd, void *buffer, size_t count);
ssize_t write(int fd, const void *buffer, size_t count);
ssize_t pwrite(int fd, const void *buffer, size_t count, long offset);
ssize_t pwrite64(int fd, const void *buffer, size_t count, long long offset);
long lseek(int fd, long offset, int whence);
long long lseek64(int fd, long long offset, int whence);

/* Whether open's flags create a file, when its third argument, the mode,
 * is there; it is passed on as the C library reads it, as an int. */
static int creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

/* Logged once it returns: an open that blocks and is cancelled makes no
 * descriptor.  The mode is read only when the flags create a file. */
static int opened(open_fn real, const char *path, int flags, va_list arguments) {
    const int mode = creates(flags) ? va_arg(arguments, int) : 0;
    const int fd = real(path, flags, mode);
    returned(note(fd, SYSCALL_OPEN, 0, -1), fd);
    return fd;
}

int open(const char *path, int flags, ...) {
    REAL(open_fn, "open")
    va_list arguments;
    va_start(arguments, flags);
    const int fd = opened(real, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int open64(const char *path, int flags, ...) {
    REAL(open_fn, "open64")
    va_list arguments;
    va_start(arguments, flags);
    const int fd = opened(real, path, flags, arguments);
    va_end(arguments);
    return fd;
}

int close(int fd) {
    REAL(close_fn, "close")
    struct syscall_entry *e = note(fd, SYSCALL_CLOSE, 0, -1);
    const int result = real(fd);
    returned(e, result);
    return result;
}

ssize_t read(int fd, void *buffer, size_t count) {
    REAL(read_fn, "read")
    struct syscall_entry *e = logged(fd) ? note(fd, SYSCALL_READ, count, -1) : NULL;
    const ssize_t n = readFault(fd) ? -1 : real(fd, buffer, count);
    returned(e, n);
    return n;
}

ssize_t write(int fd, const void *buffer, size_t count) {
    REAL(write_fn, "write")
    struct syscall_entry *e = logged(fd) ? note(fd, SYSCALL_WRITE, count, -1) : NULL;
    const ssize_t n = fault(fd, &count) < 0 ? -1 : real(fd, buffer, count);
    returned(e, n);
    return n;
}

ssize_t pwrite(int fd, const void *buffer, size_t count, long offset) {
    REAL(pwrite_fn, "pwrite")
    struct syscall_entry *e = logged(fd) ? note(fd, SYSCALL_PWRITE, count, offset) : NULL;
    const ssize_t n = fault(fd, &count) < 0 ? -1 : real(fd, buffer, count, offset);
    returned(e, n);
    return n;
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, long long offset) {
    REAL(pwrite64_fn, "pwrite64")
    struct syscall_entry *e = logged(fd) ? note(fd, SYSCALL_PWRITE, count, offset) : NULL;
    const ssize_t n = fault(fd, &count) < 0 ? -1 : real(fd, buffer, count, offset);
    returned(e, n);
    return n;
}

/* Whether the seek fault fails this logged seek on `fd`. */
static int seekFault(int fd) {
    if (!logged(fd) || syscall_seek_fault.call < 0) return 0;
    if (seeks++ != syscall_seek_fault.call) return 0;
    errno = syscall_seek_fault.error;
    return 1;
}

long lseek(int fd, long offset, int whence) {
    REAL(lseek_fn, "lseek")
    struct syscall_entry *e = logged(fd) ? note(fd, SYSCALL_LSEEK, 0, offset) : NULL;
    const long to = seekFault(fd) ? -1 : real(fd, offset, whence);
    returned(e, to);
    return to;
}

long long lseek64(int fd, long long offset, int whence) {
    REAL(lseek64_fn, "lseek64")
    struct syscall_entry *e = logged(fd) ? note(fd, SYSCALL_LSEEK, 0, offset) : NULL;
    const long long to = seekFault(fd) ? -1 : real(fd, offset, whence);
    returned(e, to);
    return to;
}

/* <signal.h> would bring the 64-bit names' own declarations: the sets are
 * passed on as they come. */
typedef int (*sigprocmask_fn)(int, const void *, void *);
int sigprocmask(int how, const void *set, void *old);

int sigprocmask(int how, const void *set, void *old) {
    REAL(sigprocmask_fn, "sigprocmask")
    if (syscall_log_on) ++syscall_sigprocmask_calls;
    return real(how, set, old);
}

typedef int (*sigtimedwait_fn)(const void *, void *, const void *);
int sigtimedwait(const void *set, void *info, const void *timeout);

int sigtimedwait(const void *set, void *info, const void *timeout) {
    REAL(sigtimedwait_fn, "sigtimedwait")
    if (syscall_log_on) ++syscall_sigtimedwait_calls;
    return real(set, info, timeout);
}

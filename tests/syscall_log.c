/* The interposer behind syscall_log.h.  It declares the four functions
 * itself instead of including <unistd.h>, whose large-file redirections
 * would rename them; both the plain and the 64-bit offset names are
 * defined, as a 32-bit build calls pwrite64 and lseek64. */
#define _GNU_SOURCE
#include "syscall_log.h"

#include <dlfcn.h>
#include <errno.h>
#include <string.h>
#include <sys/types.h>

volatile int syscall_log_on;
size_t syscall_log_length;
struct syscall_entry syscall_log[SYSCALL_LOG_SIZE];
struct syscall_fault_plan syscall_fault = {-1, -1, 0};
static long writes;  /* logged writes and pwrites since the log was last emptied */

static void note(int fd, enum syscall_kind kind, size_t count, long long offset) {
    if (!syscall_log_on || fd <= 2) return;
    if (syscall_log_length == 0) writes = 0;
    if (syscall_log_length < SYSCALL_LOG_SIZE) {
        struct syscall_entry *e = &syscall_log[syscall_log_length];
        e->kind = kind;
        e->count = count;
        e->offset = offset;
    }
    ++syscall_log_length;
}

/* The C library's own function of that name.  dlsym gives its address as
 * a void *, copied into the function pointer (ISO C has no conversion). */
#define REAL(type, name)                            \
    static type real;                               \
    if (real == NULL) {                             \
        void *address = dlsym(RTLD_NEXT, name);     \
        memcpy(&real, &address, sizeof real);       \
    }

/* What the fault makes of a logged write of `*count` bytes: 0 to let it
 * through, with `*count` perhaps cut; -1 to fail it. */
static int fault(int fd, size_t *count) {
    if (!syscall_log_on || fd <= 2 || syscall_fault.call < 0) return 0;
    const long call = writes++;
    if (call == syscall_fault.call && syscall_fault.cut >= 0) {
        if ((size_t)syscall_fault.cut < *count) *count = (size_t)syscall_fault.cut;
        return 0;
    }
    if (call == syscall_fault.call || (call == syscall_fault.call + 1 && syscall_fault.cut >= 0 && syscall_fault.error != 0)) {
        errno = syscall_fault.error;
        return -1;
    }
    return 0;
}

typedef ssize_t (*read_fn)(int, void *, size_t);
typedef ssize_t (*write_fn)(int, const void *, size_t);
typedef ssize_t (*pwrite_fn)(int, const void *, size_t, long);
typedef ssize_t (*pwrite64_fn)(int, const void *, size_t, long long);
typedef long (*lseek_fn)(int, long, int);
typedef long long (*lseek64_fn)(int, long long, int);

ssize_t read(int fd, void *buffer, size_t count);
ssize_t write(int fd, const void *buffer, size_t count);
ssize_t pwrite(int fd, const void *buffer, size_t count, long offset);
ssize_t pwrite64(int fd, const void *buffer, size_t count, long long offset);
long lseek(int fd, long offset, int whence);
long long lseek64(int fd, long long offset, int whence);

ssize_t read(int fd, void *buffer, size_t count) {
    REAL(read_fn, "read")
    note(fd, SYSCALL_READ, count, -1);
    return real(fd, buffer, count);
}

ssize_t write(int fd, const void *buffer, size_t count) {
    REAL(write_fn, "write")
    note(fd, SYSCALL_WRITE, count, -1);
    if (fault(fd, &count) < 0) return -1;
    return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void *buffer, size_t count, long offset) {
    REAL(pwrite_fn, "pwrite")
    note(fd, SYSCALL_PWRITE, count, offset);
    if (fault(fd, &count) < 0) return -1;
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void *buffer, size_t count, long long offset) {
    REAL(pwrite64_fn, "pwrite64")
    note(fd, SYSCALL_PWRITE, count, offset);
    if (fault(fd, &count) < 0) return -1;
    return real(fd, buffer, count, offset);
}

long lseek(int fd, long offset, int whence) {
    REAL(lseek_fn, "lseek")
    note(fd, SYSCALL_LSEEK, 0, offset);
    return real(fd, offset, whence);
}

long long lseek64(int fd, long long offset, int whence) {
    REAL(lseek64_fn, "lseek64")
    note(fd, SYSCALL_LSEEK, 0, offset);
    return real(fd, offset, whence);
}

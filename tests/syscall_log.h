/* A log of the read, write, pwrite and lseek calls this process makes on
 * descriptors other than 0, 1 and 2, kept while `syscall_log_on` is set.
 * syscall_log.c defines those four functions in the test executable, ahead
 * of the C library's, so the library's calls pass through it (Linux only). */
#ifndef KALVOR_SYSCALL_LOG_H
#define KALVOR_SYSCALL_LOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum syscall_kind { SYSCALL_READ, SYSCALL_WRITE, SYSCALL_PWRITE, SYSCALL_LSEEK };

struct syscall_entry {
    enum syscall_kind kind;
    size_t count;       /* bytes asked for: read, write, pwrite */
    long long offset;   /* pwrite, lseek */
};

#define SYSCALL_LOG_SIZE 4096
extern volatile int syscall_log_on;
extern size_t syscall_log_length; /* entries logged; more than fit are counted, not kept */
extern struct syscall_entry syscall_log[SYSCALL_LOG_SIZE];

#ifdef __cplusplus
}
#endif

#endif

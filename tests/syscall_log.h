/* A log of the read, write, pwrite and lseek calls this process makes on
 * descriptors other than 0, 1 and 2, kept while `syscall_log_on` is set,
 * and a fault to put into one of the writes (write or pwrite) it logs.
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

/* The fault: the logged write or pwrite number `call` (from 0; -1: none)
 * takes only `cut` bytes and returns that count, when `cut` is 0 or more,
 * and then the next one fails (unless `error` is 0: a short count alone);
 * or, when `cut` is negative, it fails itself.
 * A failing call writes nothing and returns -1 with errno `error`.  The
 * calls after it succeed again, as on a disk where space was freed. */
struct syscall_fault_plan {
    long call;
    long cut;
    int error;
};
extern struct syscall_fault_plan syscall_fault;

#define SYSCALL_LOG_SIZE 4096
extern volatile int syscall_log_on;
extern size_t syscall_log_length; /* entries logged; more than fit are counted, not kept */
extern struct syscall_entry syscall_log[SYSCALL_LOG_SIZE];

#ifdef __cplusplus
}
#endif

#endif

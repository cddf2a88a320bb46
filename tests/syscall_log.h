/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* A log of the open, close, read, write, pwrite and lseek calls this
 * process makes, kept while `syscall_log_on` is set, and faults to put into
 * one of the writes (write or pwrite) or one of the reads it logs.
 * syscall_log.c defines those functions in the test executable, ahead of
 * the C library's, so the library's calls pass through it (Linux only).
 * Reads, writes and seeks are logged on descriptors other than 0, 1 and 2;
 * opens and closes on every descriptor, -1 included, so that a close of the
 * host's standard descriptors or of no descriptor shows. */
#ifndef KALVOR_SYSCALL_LOG_H
#define KALVOR_SYSCALL_LOG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum syscall_kind { SYSCALL_READ, SYSCALL_WRITE, SYSCALL_PWRITE, SYSCALL_LSEEK, SYSCALL_OPEN, SYSCALL_CLOSE };

struct syscall_entry {
    enum syscall_kind kind;
    int fd;           /* the descriptor; open: the one it returned, or -1 */
    size_t count;     /* bytes asked for: read, write, pwrite */
    long long offset; /* pwrite, lseek */
    long long result; /* what the call returned (read: the bytes read), or
                         -1 for a call that has not returned (cancelled) */
};

/* The fault: the logged write or pwrite number `call` (from 0; -1: none)
 * takes only `cut` bytes and returns that count, when `cut` is 0 or more,
 * and then the next one fails (unless `error` is 0: a short count alone);
 * or, when `cut` is negative, it fails itself.
 * The call cut short leaves errno at `error`, as a call that succeeds may
 * leave errno at anything: a write that takes 0 bytes right after one
 * interrupted by a signal leaves EINTR there.
 * A failing call writes nothing and returns -1 with errno `error`.  The
 * calls after it succeed again, as on a disk where space was freed. */
struct syscall_fault_plan {
    long call;
    long cut;
    int error;
};
extern struct syscall_fault_plan syscall_fault;

/* The read fault: the logged read number `call` (from 0; -1: none) reads
 * nothing and returns -1 with errno `error`.  The reads after it succeed
 * again and deliver the bytes it did not, as a disk whose error was
 * passing would. */
struct syscall_read_fault_plan {
    long call;
    int error;
};
extern struct syscall_read_fault_plan syscall_read_fault;

/* The seek fault: the logged lseek number `call` (from 0; -1: none) moves
 * nothing and returns -1 with errno `error`. */
struct syscall_seek_fault_plan {
    long call;
    int error;
};
extern struct syscall_seek_fault_plan syscall_seek_fault;

/* The calls of sigprocmask and of sigtimedwait while the log is on: they
 * are not logged, only counted. */
extern long syscall_sigprocmask_calls;
extern long syscall_sigtimedwait_calls;

#define SYSCALL_LOG_SIZE 4096
extern volatile int syscall_log_on;
extern size_t syscall_log_length; /* entries logged; more than fit are counted, not kept */
extern struct syscall_entry syscall_log[SYSCALL_LOG_SIZE];

#ifdef __cplusplus
}
#endif

#endif

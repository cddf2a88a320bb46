/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* cancel_posix.c -- a step run under thread cancellation (pthread_cancel)
 * with a cleanup handler.
 *
 * Opening a file (a FIFO waits for its peer), reading a header from a pipe
 * whose writer is silent and writing out the last bytes are cancellation
 * points: a thread cancelled there never returns to its host, so what it
 * was making or destroying must be released on the way out.  The step runs
 * with the cleanup pushed as the thread's cancellation handler.
 *
 * glibc unwinds a cancelled thread's stack and runs the handler from this
 * frame's landing pad, which needs this file compiled with -fexceptions
 * (its personality routine, __gcc_personality_v0, and _Unwind_Resume come
 * from libgcc_s, which glibc itself loads to cancel threads).  macOS and
 * musl run the handlers from their own lists and never unwind the thread:
 * there pthread_cleanup_push is a plain call, the frame has no landing pad,
 * and nothing of libgcc_s is needed.  The rest of the library is compiled
 * without exceptions: a cancellation passes through its frames, and the
 * stream marks itself ended before every call that can block, so a handle
 * whose read or write was cut short is left ended and safe to destroy. */
#include "os.h"

#include <pthread.h>

void kalvor_os_guard(void (*step)(void *), void (*cleanup)(void *), void *arg) {
    pthread_cleanup_push(cleanup, arg);
    step(arg);
    pthread_cleanup_pop(0);
}

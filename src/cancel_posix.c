/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* cancel_posix.c -- a handle's creation and destruction under thread
 * cancellation (pthread_cancel).
 *
 * Opening a file (a FIFO waits for its peer), reading a header from a pipe
 * whose writer is silent and writing out the last bytes are cancellation
 * points: a thread cancelled there never returns to its host, so the handle
 * it was making or destroying must be released on the way out.  Each step
 * runs with a cleanup handler that closes the file and frees the handle.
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

void kalvor_start_cancellable(struct Kalvor *handle, const char *filename, int32_t rate, int32_t channels) {
    pthread_cleanup_push(kalvor_release, handle);
    kalvor_start(handle, filename, rate, channels);
    pthread_cleanup_pop(0);
}

void kalvor_finish_cancellable(struct Kalvor *handle) {
    pthread_cleanup_push(kalvor_release, handle);
    kalvor_finish(handle);
    pthread_cleanup_pop(0);
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* cancel_wasi.c -- a handle's creation and destruction on WASI, which has
 * no threads and so no thread to cancel: the guarded steps of os.h run as
 * plain calls. */
#include "os.h"

void kalvor_start_cancellable(struct Kalvor *handle, const char *filename, int32_t rate, int32_t channels) {
    kalvor_start(handle, filename, rate, channels);
}

void kalvor_finish_cancellable(struct Kalvor *handle) { kalvor_finish(handle); }

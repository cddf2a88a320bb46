/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* cancel_none.c -- the guarded step of os.h where no thread is cancelled
 * (Windows, which has no thread cancellation, and WASI, which has no
 * threads): a plain call. */
#include "os.h"

void kalvor_os_guard(void (*step)(void *), void (*cleanup)(void *), void *arg) {
    (void)cleanup;
    step(arg);
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* cancel_wasi.c -- the guarded step of os.h on WASI, which has no threads
 * and so no thread to cancel: a plain call. */
#include "os.h"

void kalvor_os_guard(void (*step)(void *), void (*cleanup)(void *), void *arg) {
    (void)cleanup;
    step(arg);
}

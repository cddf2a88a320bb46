/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* os_windows.c -- the system calls of the stream on Windows: open, read,
 * write, write at an offset, seek, length and type, close.
 *
 * Files go through the Win32 API, never the C runtime's descriptors, which
 * would add text mode, a lock and a table of their own.  Names are UTF-8,
 * bytes are binary, offsets and lengths are 64 bits, and the handles are
 * not inherited by programs the host starts.  Windows has neither signals
 * nor thread cancellation: a write into a pipe whose reader has gone fails
 * as a full disk does, and the guarded steps of os.h are plain calls
 * (cancel_none.c). */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "os.h"

/* A HANDLE travels through os.h as an int.  Kernel handles are small
 * multiples of 4, and Windows keeps only their low 32 bits significant so
 * that 32-bit and 64-bit processes can share them: truncating one to an
 * int and sign-extending it back gives the same handle, and
 * INVALID_HANDLE_VALUE comes out as -1. */
static HANDLE handle_of(int fd) { return (HANDLE)(intptr_t)fd; }

/* ---- Names ---------------------------------------------------------------
 *
 * The name is UTF-8, converted to UTF-16 for the wide-character API.  A
 * name that is not valid UTF-8 is taken in the ANSI code page, as the
 * narrow API would take it, so hosts that pass such names keep working.
 * Returns a string to free, or NULL. */
static wchar_t *wide_name(const char *path) {
    /* No code page makes more UTF-16 units of a string than it has bytes,
     * so the name fits in as many units as the string has bytes.  A name
     * whose bytes do not fit in an int is refused. */
    const size_t units = strlen(path) + 1;
    if (units > INT_MAX) return NULL;
    wchar_t *name = (wchar_t *)malloc(units * sizeof(wchar_t));
    if (name != NULL && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, name, (int)units) == 0 &&
        MultiByteToWideChar(CP_ACP, 0, path, -1, name, (int)units) == 0) {
        free(name);
        name = NULL;
    }
    return name;
}

/* ---- Open, read, seek, close ---------------------------------------------- */

int kalvor_os_open(const char *path, bool forWriting, int64_t *length) {
    wchar_t *name = wide_name(path);
    if (name == NULL) return -1;
    /* Other processes may read, write, rename and delete the file while the
     * handle holds it, as on POSIX: a reader sees the bytes appended since
     * it opened.  No security attributes: the handle is not inheritable.
     * A file to write is opened or created, then truncated: CREATE_ALWAYS
     * would refuse an existing hidden or system file. */
    const HANDLE file = CreateFileW(name, forWriting ? GENERIC_WRITE : GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                    forWriting ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    free(name);
    if (file == INVALID_HANDLE_VALUE) return -1;
    /* A pipe, the console or a device such as NUL cannot seek. */
    const bool disk = GetFileType(file) == FILE_TYPE_DISK;
    if (disk && forWriting && !SetEndOfFile(file)) {
        (void)CloseHandle(file);
        return -1;
    }
    LARGE_INTEGER size;
    *length = disk && GetFileSizeEx(file, &size) ? (int64_t)size.QuadPart : -1;
    return (int)(intptr_t)file;
}

ptrdiff_t kalvor_os_read(int fd, void *buffer, size_t count) {
    /* `count` is at most a buffer's.  A pipe's end, once its writer has
     * gone, comes as a failure (ERROR_BROKEN_PIPE), which the stream takes
     * as the end, as it takes every failed read. */
    DWORD got;
    return ReadFile(handle_of(fd), buffer, (DWORD)count, &got, NULL) ? (ptrdiff_t)got : -1;
}

bool kalvor_os_seek(int fd, int64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(handle_of(fd), to, NULL, FILE_BEGIN) != 0;
}

void kalvor_os_close(int fd) { (void)CloseHandle(handle_of(fd)); }

/* ---- Writing --------------------------------------------------------------- */

/* Sends `count` bytes (at most a buffer's), at the file position if `at`
 * is NULL, else at its offset; a short write is completed. */
static bool send_all(HANDLE file, const char *bytes, size_t count, OVERLAPPED *at) {
    while (count > 0) {
        DWORD sent;
        if (!WriteFile(file, bytes, (DWORD)count, &sent, at) || sent == 0) return false;
        bytes += sent;
        count -= sent;
        if (at != NULL) {
            const ULONGLONG next = ((ULONGLONG)at->OffsetHigh << 32 | at->Offset) + sent;
            at->Offset = (DWORD)next;
            at->OffsetHigh = (DWORD)(next >> 32);
        }
    }
    return true;
}

bool kalvor_os_write(int fd, const void *bytes, size_t count, bool toPipe) {
    (void)toPipe; /* a broken pipe fails the write and raises nothing */
    return send_all(handle_of(fd), (const char *)bytes, count, NULL);
}

bool kalvor_os_write_at(int fd, const void *bytes, size_t count, int64_t offset) {
    /* A write at an offset moves a synchronous handle's file position past
     * it: the position is put back afterwards. */
    const HANDLE file = handle_of(fd);
    const LARGE_INTEGER here = {0};
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, here, &position, FILE_CURRENT)) return false;
    OVERLAPPED at = {0};
    at.Offset = (DWORD)(uint64_t)offset;
    at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    const bool sent = send_all(file, (const char *)bytes, count, &at);
    return SetFilePointerEx(file, position, NULL, FILE_BEGIN) && sent;
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* child.c -- a program the tests start with every inheritable handle of
 * theirs: tells whether a handle value of its parent is, in this process, a
 * handle on a given file.
 *
 *   kalvor_windows_child HANDLE PATH
 *
 * HANDLE is the parent's handle value in decimal.  Exit status:
 *   0  HANDLE is no handle here, or a handle on something other than PATH:
 *      this process cannot reach the file through it;
 *   1  HANDLE is a handle on PATH here: it was inherited;
 *   2  wrong arguments;
 *   3  PATH cannot be opened to compare it.
 *
 * The handle is looked at before this program opens anything, so that a
 * handle of its own cannot take the value first. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <wchar.h>

static int sameFile(const BY_HANDLE_FILE_INFORMATION *a, const BY_HANDLE_FILE_INFORMATION *b) {
    return a->dwVolumeSerialNumber == b->dwVolumeSerialNumber && a->nFileIndexHigh == b->nFileIndexHigh &&
           a->nFileIndexLow == b->nFileIndexLow;
}

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) return 2;
    wchar_t *end = NULL;
    const unsigned long long value = wcstoull(argv[1], &end, 10);
    if (end == argv[1] || *end != L'\0') return 2;
    const HANDLE given = (HANDLE)(uintptr_t)value;

    BY_HANDLE_FILE_INFORMATION seen;
    if (GetFileType(given) != FILE_TYPE_DISK || !GetFileInformationByHandle(given, &seen)) return 0;

    const HANDLE named =
        CreateFileW(argv[2], FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                    OPEN_EXISTING, 0, NULL);
    if (named == INVALID_HANDLE_VALUE) return 3;
    BY_HANDLE_FILE_INFORMATION wanted;
    const BOOL known = GetFileInformationByHandle(named, &wanted);
    CloseHandle(named);
    if (!known) return 3;
    return sameFile(&seen, &wanted) ? 1 : 0;
}

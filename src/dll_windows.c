/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* dll_windows.c -- the entry point of Kalvor.dll as MinGW links it.
 *
 * The DLL is linked without a C runtime's start-up code: it has no
 * constructors, destructors or thread-local data to run, and the C runtime
 * DLL it calls (malloc, free, puts, printf) starts itself.  The linker
 * takes this function as a DLL's entry point by its name; it has nothing
 * to do. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved);

BOOL WINAPI DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

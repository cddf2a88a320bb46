/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* A host that loads libKalvor at run time, as plug-in hosts do: load the
 * shared library (dlopen, or LoadLibraryW on Windows), look up the six
 * functions by name (dlsym, GetProcAddress), write a file and read it back.
 *
 *   kalvor_dlopen_host path/to/libKalvor.so out.wav
 *   kalvor_dlopen_host path\to\Kalvor.dll out.wav
 */
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#else
#include <dlfcn.h>
#endif

typedef void *(*constructor_fn)(const char *, int32_t, int32_t, bool);
typedef void (*destructor_fn)(void *);
typedef void (*write_mono_fn)(void *, double);
typedef void (*write_stereo_fn)(void *, double, double);
typedef void (*read_mono_fn)(void *, double *);
typedef void (*read_stereo_fn)(void *, double *, double *);

#ifdef _WIN32
typedef HMODULE library_t;

static library_t open_library(wchar_t *path) {
    for (wchar_t *c = path; *c; ++c)
        if (*c == L'/') *c = L'\\'; /* LoadLibraryW takes backslashes only */
    library_t library = LoadLibraryW(path);
    if (library == NULL) fprintf(stderr, "LoadLibraryW: error %lu\n", (unsigned long)GetLastError());
    return library;
}

/* Copies the function's address into `*function` (a function pointer of the
 * size of GetProcAddress's), or says it is missing. */
static bool lookup(library_t library, const char *name, void *function) {
    const FARPROC address = GetProcAddress(library, name);
    if (address == NULL) fprintf(stderr, "missing function %s: error %lu\n", name, (unsigned long)GetLastError());
    memcpy(function, &address, sizeof address);
    return address != NULL;
}

static void close_library(library_t library) { (void)FreeLibrary(library); }
#else
typedef void *library_t;

static library_t open_library(const char *path) {
    library_t library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) fprintf(stderr, "dlopen: %s\n", dlerror());
    return library;
}

/* dlsym returns a function's address as a void *.  POSIX guarantees that
 * it converts to a function pointer, but ISO C has no such conversion, so
 * the address's bytes are copied into the function pointer (both are
 * pointers of the same size on every POSIX system). */
static bool lookup(library_t library, const char *name, void *function) {
    void *const address = dlsym(library, name);
    if (address == NULL) fprintf(stderr, "missing function %s: %s\n", name, dlerror());
    memcpy(function, &address, sizeof address);
    return address != NULL;
}

static void close_library(library_t library) { (void)dlclose(library); }
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    /* main's arguments come in the ANSI code page, which cannot name every
     * file: the host takes its arguments as UTF-16, loads the library by
     * that name and gives libKalvor the file's name in UTF-8, as it takes
     * names. */
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (wide == NULL) return 1;
    char file[MAX_PATH * 3];
    if (argc == 3 && WideCharToMultiByte(CP_UTF8, 0, wide[2], -1, file, (int)sizeof file, NULL, NULL) == 0) {
        fprintf(stderr, "file name too long\n");
        return 2;
    }
    wchar_t *const library_path = argc == 3 ? wide[1] : NULL;
#else
    const char *const file = argc == 3 ? argv[2] : NULL;
    const char *const library_path = argc == 3 ? argv[1] : NULL;
#endif
    if (argc != 3) {
        fprintf(stderr, "usage: %s LIBRARY FILE.wav\n", argv[0]);
        return 2;
    }
    library_t library = open_library(library_path);
    if (library == NULL) return 1;
    constructor_fn create;
    destructor_fn destroy;
    write_mono_fn write_mono;
    write_stereo_fn write_stereo;
    read_mono_fn read_mono;
    read_stereo_fn read_stereo;
    if (!lookup(library, "Kalvor__constructor", &create) || !lookup(library, "Kalvor__destructor", &destroy) ||
        !lookup(library, "Kalvor__write_mono", &write_mono) ||
        !lookup(library, "Kalvor__write_stereo", &write_stereo) || !lookup(library, "Kalvor__read_mono", &read_mono) ||
        !lookup(library, "Kalvor__read_stereo", &read_stereo))
        return 1;

    void *out = create(file, 48000, 2, false);
    for (int i = 0; i < 480; ++i) write_stereo(out, i / 1024.0, -i / 1024.0);
    write_mono(out, 0.25);
    write_mono(out, -0.25);
    destroy(out);

    void *in = create(file, 48000, 2, true);
    int bad = 0;
    for (int i = 0; i < 480; ++i) {
        double left, right;
        read_stereo(in, &left, &right);
        bad += left != i / 1024.0 || right != -i / 1024.0;
    }
    double left, right, mono = 1.0;
    read_stereo(in, &left, &right);
    read_mono(in, &mono);
    destroy(in);
    bad += left != 0.25 || right != -0.25 || mono != 0.0;
    close_library(library);
    printf("dlopen host: 481 frames written and read back through the library's exports, %d wrong\n", bad);
    return bad == 0 ? 0 : 1;
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* A host built as Visual Studio builds one: compiled for the MSVC ABI
 * (clang --target=x86_64-pc-windows-msvc or i686-pc-windows-msvc), linked
 * by lld-link against the MSVC import library Kalvor.lib and nothing of a
 * C runtime (/nodefaultlib, its own entry point).  Its only other imports
 * are the KERNEL32 calls declared here, from an import library made of
 * kernel32.def.  The Windows.Hosts.msvc test builds it and runs it under Wine.
 *
 *   kalvor_msvc_host FILE.wav
 *
 * It writes a stereo file through Kalvor__write_stereo and a mono one
 * through Kalvor__write_mono (FILE.wav, then FILE.wav again), reads each
 * back with both read functions, compares every frame with what was
 * written and the silence after the last one, and prints one line.  Exit
 * status: 0 if everything matched, 1 if not, 2 without a file name. */
#include "Kalvor.h"

typedef void *HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;

#define STD_OUTPUT_HANDLE ((DWORD)-11)

__declspec(dllimport) char *__stdcall GetCommandLineA(void);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) BOOL
    __stdcall WriteFile(HANDLE file, const void *bytes, DWORD count, DWORD *written, void *overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int status);

/* The compiler refers to this symbol from every program that uses floating
 * point; the C runtime defines it, and there is none here. */
int _fltused;

/* The entry point (lld-link /entry:start).  It ends the process itself and
 * never returns, so the arguments and the calling convention the system
 * calls it with do not matter. */
void start(void);

enum { FRAMES = 3000 }; /* more than one buffer of the library's */

static void print(const char *text) {
    DWORD length = 0, written;
    while (text[length] != '\0') ++length;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static void print_number(unsigned number) {
    char digits[12];
    int at = (int)sizeof digits - 1;
    digits[at] = '\0';
    do {
        digits[--at] = (char)('0' + number % 10);
        number /= 10;
    } while (number != 0);
    print(digits + at);
}

/* The file name: the command line after the program's own name. */
static const char *argument(void) {
    const char *at = GetCommandLineA();
    if (*at == '"') {
        for (++at; *at != '\0' && *at != '"'; ++at) {
        }
        if (*at == '"') ++at;
    } else {
        while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
    }
    while (*at == ' ' || *at == '\t') ++at;
    return *at != '\0' ? at : 0;
}

/* Sample i of channel c: whole steps of 1/32768, which read back exactly,
 * over the whole 16-bit range, full scale and beyond included. */
static double sample(int i, int c) {
    const int step = (i * (c == 0 ? 7919 : 104729)) % 65536 - 32768;
    if (i == 1) return c == 0 ? 2.0 : -2.0; /* stored as 32767 and -32768 */
    return step / 32768.0;
}

static double expected(int i, int c) { return i == 1 ? (c == 0 ? 32767 / 32768.0 : -1.0) : sample(i, c); }

static unsigned check_stereo(const char *file) {
    unsigned wrong = 0;
    Kalvor *in = Kalvor__constructor(file, 44100, 2, true);
    for (int i = 0; i < FRAMES + 2; ++i) {
        double left = -3.0, right = -3.0;
        Kalvor__read_stereo(in, &left, &right);
        const int inside = i < FRAMES;
        wrong += left != (inside ? expected(i, 0) : 0.0) || right != (inside ? expected(i, 1) : 0.0);
    }
    Kalvor__destructor(in);
    in = Kalvor__constructor(file, 44100, 2, true);
    for (int i = 0; i < FRAMES + 2; ++i) {
        double left = -3.0;
        Kalvor__read_mono(in, &left);
        wrong += left != (i < FRAMES ? expected(i, 0) : 0.0);
    }
    Kalvor__destructor(in);
    return wrong;
}

static unsigned check_mono(const char *file) {
    unsigned wrong = 0;
    Kalvor *in = Kalvor__constructor(file, 8000, 1, true);
    for (int i = 0; i < FRAMES + 2; ++i) {
        double value = -3.0;
        Kalvor__read_mono(in, &value);
        wrong += value != (i < FRAMES ? expected(i, 0) : 0.0);
    }
    Kalvor__destructor(in);
    /* A file of one channel gives its sample on both outputs. */
    in = Kalvor__constructor(file, 8000, 1, true);
    for (int i = 0; i < FRAMES + 2; ++i) {
        double left = -3.0, right = -3.0;
        Kalvor__read_stereo(in, &left, &right);
        const double want = i < FRAMES ? expected(i, 0) : 0.0;
        wrong += left != want || right != want;
    }
    Kalvor__destructor(in);
    return wrong;
}

void start(void) {
    const char *file = argument();
    if (file == 0) {
        print("usage: kalvor_msvc_host FILE.wav\r\n");
        ExitProcess(2);
    }
    Kalvor *out = Kalvor__constructor(file, 44100, 2, false);
    for (int i = 0; i < FRAMES; ++i) Kalvor__write_stereo(out, sample(i, 0), sample(i, 1));
    Kalvor__destructor(out);
    unsigned wrong = check_stereo(file);

    out = Kalvor__constructor(file, 8000, 1, false);
    for (int i = 0; i < FRAMES; ++i) Kalvor__write_mono(out, sample(i, 0));
    Kalvor__destructor(out);
    wrong += check_mono(file);

    print("msvc host: ");
    print_number(FRAMES);
    print(" stereo and mono frames written and read back through Kalvor.lib, ");
    print_number(wrong);
    print(" wrong\r\n");
    ExitProcess(wrong == 0 ? 0 : 1);
}

/* SPDX-FileCopyrightText: 2026 The libKalvor authors */
/* SPDX-License-Identifier: MIT */
/* The benchmark of every build (glibc, musl, Windows, WASI): libKalvor's
 * per-frame calls against the call floor, an inlined loop and, where the
 * build has it, libsndfile, writing and then reading stereo and mono files;
 * then the cost per file of many small files, libKalvor's per-frame calls
 * against libsndfile's bulk calls; then the peak memory of writing and
 * reading a short and a long file.
 *
 *   kalvor_bench [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]
 *
 * --quick takes 10^5 frames, 500 small files, 3 rounds and 10^4 and 10^6
 * frames for the memory figure, where a full run takes 10^7, 5000, 5 and
 * 10^5 and 10^8; an option given beside it keeps its own value.  An unknown
 * option, one given twice, a count out of range and --files in a build that
 * measures no small files are refused (status 2).
 *
 * The switches, each 0 or 1, default from the platform:
 *   KALVOR_BENCH_SNDFILE  the libsndfile contenders and the small files (0)
 *   KALVOR_BENCH_PEAK     the peak memory of a child process (Linux: fork and
 *                         wait4's max RSS; Windows: this program again,
 *                         exiting with its peak working set)
 *   KALVOR_BENCH_PIN      the run kept on the core it starts on (Linux,
 *                         Windows)
 *
 * Output: one format on every build, which scripts/bench.sh reads.  Each
 * table is a line of column names and a line per row, the row's label in
 * the first 28 or 30 characters and its figures after it; the rows the
 * summary reads are "libKalvor (shared library)" (or "(static library)"
 * where the build links it in), "call floor (C stdio)",
 * "libKalvor / call floor", "libsndfile per frame / Kalvor",
 * "libKalvor per-frame calls", "libsndfile bulk calls",
 * "libsndfile bulk / libKalvor" and the memory figure's "growth:".  A table
 * the build does not measure is left out, and a line says why.
 *
 * It reports; it asserts nothing about speed. */
#if defined(__linux__)
#define _GNU_SOURCE /* sched_getcpu, sched_setaffinity, wait4 */
#elif !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L /* clock_gettime */
#endif

#ifndef KALVOR_BENCH_SNDFILE
#define KALVOR_BENCH_SNDFILE 0
#endif
#ifndef KALVOR_BENCH_STATIC /* 1 when libKalvor is linked in as an archive (WASI) */
#define KALVOR_BENCH_STATIC 0
#endif
#ifndef KALVOR_BENCH_PEAK
#if defined(__linux__) || defined(_WIN32)
#define KALVOR_BENCH_PEAK 1
#else
#define KALVOR_BENCH_PEAK 0
#endif
#endif
#ifndef KALVOR_BENCH_PIN
#if defined(__linux__) || defined(_WIN32)
#define KALVOR_BENCH_PIN 1
#else
#define KALVOR_BENCH_PIN 0
#endif
#endif

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#if KALVOR_BENCH_PEAK
#include <psapi.h>
#endif
#else
#include <time.h>
#include <unistd.h>
#if KALVOR_BENCH_PIN
#include <sched.h>
#endif
#if KALVOR_BENCH_PEAK
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#endif
#if KALVOR_BENCH_SNDFILE
#include <sndfile.h>
#endif

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Kalvor.h"
#include "call_floor.h"

#define TABLE 4096 /* input values cycle through this table */
static double values[TABLE];
static volatile double sink;

/* ---- The contenders: write n frames to a file, read n frames back. ------ */

typedef void (*body)(const char *path, uint64_t frames, int channels);

static void kalvor_write(const char *path, uint64_t n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, false);
    if (channels == 2)
        for (uint64_t i = 0; i < n; ++i) Kalvor__write_stereo(k, values[i % TABLE], values[(i + 1) % TABLE]);
    else
        for (uint64_t i = 0; i < n; ++i) Kalvor__write_mono(k, values[i % TABLE]);
    Kalvor__destructor(k);
}

static void kalvor_read(const char *path, uint64_t n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, true);
    double sum = 0, l, r;
    if (channels == 2)
        for (uint64_t i = 0; i < n; ++i) {
            Kalvor__read_stereo(k, &l, &r);
            sum += l + r;
        }
    else
        for (uint64_t i = 0; i < n; ++i) {
            Kalvor__read_mono(k, &l);
            sum += l;
        }
    Kalvor__destructor(k);
    sink = sum;
}

static void put32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

/* The call floor's file: the same 44-byte header and size patch as
 * libKalvor's, in bulk. */
static FILE *floor_open(const char *path, int channels) {
    unsigned char h[44];
    memcpy(h, "RIFFxxxxWAVEfmt \x10\0\0\0\x01\0", 22);
    h[22] = (unsigned char)channels;
    h[23] = 0;
    put32(h + 24, 44100);
    put32(h + 28, 44100u * 2u * (uint32_t)channels);
    h[32] = (unsigned char)(2 * channels);
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    memcpy(h + 36, "dataxxxx", 8);
    FILE *f = fopen(path, "wb");
    fwrite(h, 1, 44, f);
    return f;
}

static void floor_close(FILE *f) {
    unsigned char size[4];
    const long end = ftell(f);
    put32(size, (uint32_t)(end - 44));
    fseek(f, 40, SEEK_SET);
    fwrite(size, 1, 4, f);
    put32(size, (uint32_t)(end - 8));
    fseek(f, 4, SEEK_SET);
    fwrite(size, 1, 4, f);
    fclose(f);
}

/* inlined: 1 for the inlined loop, 0 for the call floor's calls. */
static void floor_write(const char *path, uint64_t n, int channels, int inlined) {
    FILE *f = floor_open(path, channels);
    for (uint64_t i = 0; i < n; ++i) {
        if (channels == 2) {
            if (inlined) {
                floor_put(f, values[i % TABLE]);
                floor_put(f, values[(i + 1) % TABLE]);
            } else {
                floor_write_stereo(f, values[i % TABLE], values[(i + 1) % TABLE]);
            }
        } else if (inlined) {
            floor_put(f, values[i % TABLE]);
        } else {
            floor_write_mono(f, values[i % TABLE]);
        }
    }
    floor_close(f);
}

static void floor_read(const char *path, uint64_t n, int channels, int inlined) {
    FILE *f = fopen(path, "rb");
    fseek(f, 44, SEEK_SET);
    double sum = 0, l, r;
    for (uint64_t i = 0; i < n; ++i) {
        if (channels == 2) {
            if (inlined) {
                l = floor_get(f);
                r = floor_get(f);
            } else {
                floor_read_stereo(f, &l, &r);
            }
            sum += l + r;
        } else {
            if (inlined)
                l = floor_get(f);
            else
                floor_read_mono(f, &l);
            sum += l;
        }
    }
    fclose(f);
    sink = sum;
}

static void call_write(const char *p, uint64_t n, int c) { floor_write(p, n, c, 0); }
static void call_read(const char *p, uint64_t n, int c) { floor_read(p, n, c, 0); }
static void inline_write(const char *p, uint64_t n, int c) { floor_write(p, n, c, 1); }
static void inline_read(const char *p, uint64_t n, int c) { floor_read(p, n, c, 1); }

#if KALVOR_BENCH_SNDFILE
/* libsndfile's calls, block frames at a time; the block is allocated in the
 * call, as a host that writes one file would. */
static void sndfile_write(const char *path, uint64_t n, int channels, size_t block) {
    SF_INFO info;
    memset(&info, 0, sizeof info);
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(path, SFM_WRITE, &info);
    const size_t width = (size_t)channels;
    double *frames = calloc(block * width, sizeof *frames);
    for (uint64_t i = 0; i < n; i += block) {
        const size_t count = n - i < block ? (size_t)(n - i) : block;
        for (size_t j = 0; j < count * width; ++j) frames[j] = values[(i + j) % TABLE];
        sf_writef_double(sf, frames, (sf_count_t)count);
    }
    free(frames);
    sf_close(sf);
}

static void sndfile_read(const char *path, uint64_t n, int channels, size_t block) {
    SF_INFO info;
    memset(&info, 0, sizeof info);
    SNDFILE *sf = sf_open(path, SFM_READ, &info);
    double *frames = calloc(block * (size_t)channels, sizeof *frames);
    double sum = 0;
    for (uint64_t i = 0; i < n; i += block) {
        const size_t count = n - i < block ? (size_t)(n - i) : block;
        sf_readf_double(sf, frames, (sf_count_t)count);
        sum += frames[0];
    }
    free(frames);
    sf_close(sf);
    sink = sum;
}

static void sndfile1_write(const char *p, uint64_t n, int c) { sndfile_write(p, n, c, 1); }
static void sndfile1_read(const char *p, uint64_t n, int c) { sndfile_read(p, n, c, 1); }
static void sndfile4096_write(const char *p, uint64_t n, int c) { sndfile_write(p, n, c, 4096); }
static void sndfile4096_read(const char *p, uint64_t n, int c) { sndfile_read(p, n, c, 4096); }
#endif

/* The contenders, in the order of their rows. */
enum { KALVOR, CALL_FLOOR, INLINED, SNDFILE_FRAME, SNDFILE_BULK };
static const struct contender {
    const char *name;
    body write, read;
} contenders[] = {
#if KALVOR_BENCH_STATIC
    {"libKalvor (static library)", kalvor_write, kalvor_read},
#else
    {"libKalvor (shared library)", kalvor_write, kalvor_read},
#endif
    {"call floor (C stdio)", call_write, call_read},
    {"inlined loop", inline_write, inline_read},
#if KALVOR_BENCH_SNDFILE
    {"libsndfile per frame", sndfile1_write, sndfile1_read},
    {"libsndfile 4096 frames", sndfile4096_write, sndfile4096_read},
#endif
};
enum { CONTENDERS = sizeof contenders / sizeof contenders[0] };

/* The order of a round: libKalvor and the call floor back to back, first
 * one then the other in alternate rounds, so that each round's ratio
 * compares runs made under the same conditions; then the others. */
static const int round_order[2][5] = {{KALVOR, CALL_FLOOR, INLINED, SNDFILE_BULK, SNDFILE_FRAME},
                                      {CALL_FLOOR, KALVOR, INLINED, SNDFILE_BULK, SNDFILE_FRAME}};

/* The ratios of the per-frame table: the median over the rounds of each
 * round's a / b. */
static const struct ratio {
    const char *name;
    int a, b;
    int decimals;
    const char *target;
} ratios[] = {
    {"libKalvor / call floor", KALVOR, CALL_FLOOR, 3, "(target <= 1.10)"},
#if KALVOR_BENCH_SNDFILE
    {"libsndfile per frame / Kalvor", SNDFILE_FRAME, KALVOR, 1, "(target >= 50)"},
#endif
};

#if KALVOR_BENCH_SNDFILE
/* The small files' contenders: libKalvor's per-frame calls and libsndfile's
 * bulk calls, whose 4096-frame contender takes a file in one call. */
static const struct small {
    const char *name;
    int contender;
} smalls[] = {{"libKalvor per-frame calls", KALVOR}, {"libsndfile bulk calls", SNDFILE_BULK}};
#define SMALL_FRAMES 441u /* 10 ms at 44.1 kHz */
#endif

/* ---- Time, processes and the core. -------------------------------------- */

static int64_t now_ns(void) {
#ifdef _WIN32
    static LARGE_INTEGER frequency;
    LARGE_INTEGER t;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&t);
    return t.QuadPart / frequency.QuadPart * 1000000000 +
           t.QuadPart % frequency.QuadPart * 1000000000 / frequency.QuadPart;
#else
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
#endif
}

static double ns_per_frame(body run, const char *path, uint64_t n, int channels) {
    const int64_t start = now_ns();
    run(path, n, channels);
    return (double)(now_ns() - start) / (double)n;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* The median of v's count values, sorted in scratch (which may be v). */
static double median(const double *v, unsigned count, double *scratch) {
    memmove(scratch, v, sizeof *v * count);
    qsort(scratch, count, sizeof *scratch, by_value);
    const double *s = scratch;
    const unsigned m = count / 2;
    return count % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

static unsigned long process_id(void) {
#if defined(_WIN32)
    return (unsigned long)GetCurrentProcessId();
#elif defined(__wasi__)
    return 0; /* one process: WASI has no other */
#else
    return (unsigned long)getpid();
#endif
}

static const char *default_dir(void) {
#ifdef _WIN32
    static char temp[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    if (n > 1 && n < sizeof temp) {
        temp[n - 1] = '\0'; /* without its final separator */
        return temp;
    }
#endif
    return "/tmp";
}

#if KALVOR_BENCH_PIN
/* One core for the whole run, so that no contender pays for a migration. */
static void pin(void) {
#ifdef _WIN32
    const DWORD cpu = GetCurrentProcessorNumber();
    if (cpu < 8 * sizeof(DWORD_PTR)) SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)1 << cpu);
#else
    const int cpu = sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET((size_t)cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
#endif
}
#endif

#if KALVOR_BENCH_PEAK
#ifdef _WIN32
/* The child is this program again, run as `--peak write|read N PATH`: it
 * writes or reads the file and exits with its peak working set in KiB,
 * which Windows keeps for no process once it has gone. */
static const char peak_what[] = "peak working set of a child process";

static int peak_child(const char *mode, const char *frames, const char *path) {
    (strcmp(mode, "write") == 0 ? kalvor_write : kalvor_read)(path, strtoull(frames, NULL, 10), 2);
    PROCESS_MEMORY_COUNTERS counters;
    memset(&counters, 0, sizeof counters);
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return (int)(counters.PeakWorkingSetSize / 1024);
}

static long peak_kib(body run, const char *path, uint64_t n) {
    char self[MAX_PATH + 1], command[2 * MAX_PATH + 64];
    const DWORD length = GetModuleFileNameA(NULL, self, sizeof self);
    if (length == 0 || length >= sizeof self) return -1;
    const int size = snprintf(command, sizeof command, "\"%s\" --peak %s %llu \"%s\"", self,
                              run == kalvor_write ? "write" : "read", (unsigned long long)n, path);
    if (size < 0 || (size_t)size >= sizeof command) return -1;
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child;
    if (!CreateProcessA(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return -1;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD kib = 0;
    if (!GetExitCodeProcess(child.hProcess, &kib)) kib = (DWORD)-1;
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return (long)(int)kib;
}
#else
static const char peak_what[] = "max RSS of a child process";

static long peak_kib(body run, const char *path, uint64_t n) {
    const pid_t pid = fork();
    if (pid == 0) {
        run(path, n, 2);
        _exit(0);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
    return usage.ru_maxrss;
}
#endif
#endif

/* ---- The options. -------------------------------------------------------- */

struct options {
    uint64_t frames, files, rounds;
    const char *dir;
    int quick;
};

static const char usage[] = "usage: %s [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]\n";

/* A count: decimal digits alone, from min to max. */
static int parse_count(const char *program, const char *option, const char *text, uint64_t min, uint64_t max,
                       uint64_t *out) {
    uint64_t v = 0;
    const char *c = text;
    for (; *c >= '0' && *c <= '9'; ++c) {
        if (v > (UINT64_MAX - (uint64_t)(*c - '0')) / 10) break;
        v = v * 10 + (uint64_t)(*c - '0');
    }
    if (c == text || *c != '\0' || v < min || v > max) {
        fprintf(stderr, "%s: %s takes a whole number from %llu to %llu, not '%s'\n", program, option,
                (unsigned long long)min, (unsigned long long)max, text);
        return 0;
    }
    *out = v;
    return 1;
}

/* Returns 1 when the options are good, 0 after saying why they are not. */
static int parse_options(int argc, char **argv, struct options *o) {
    static const char *const names[] = {"--quick", "--frames", "--files", "--rounds", "--dir"};
    int given[5] = {0, 0, 0, 0, 0};
    for (int i = 1; i < argc; ++i) {
        int which = -1;
        for (int j = 0; j < 5; ++j)
            if (strcmp(argv[i], names[j]) == 0) which = j;
        if (which < 0) {
            fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argv[i]);
            return 0;
        }
        if (given[which]++) {
            fprintf(stderr, "%s: %s given twice\n", argv[0], names[which]);
            return 0;
        }
        if (which == 0) continue;
        if (i + 1 == argc) {
            fprintf(stderr, "%s: %s needs a value\n", argv[0], names[which]);
            return 0;
        }
        const char *value = argv[++i];
        int good = 1;
        switch (which) {
            case 1:
                good = parse_count(argv[0], "--frames", value, 1, 1000000000, &o->frames);
                break;
            case 2:
#if KALVOR_BENCH_SNDFILE
                good = parse_count(argv[0], "--files", value, 1, 1000000, &o->files);
#else
                fprintf(stderr, "%s: --files: this build measures no small files (no libsndfile)\n", argv[0]);
                good = 0;
#endif
                break;
            case 3:
                good = parse_count(argv[0], "--rounds", value, 1, 1000, &o->rounds);
                break;
            default:
                o->dir = value;
                break;
        }
        if (!good) return 0;
    }
    o->quick = given[0];
    if (!given[1]) o->frames = o->quick ? 100000 : 10000000;
    if (!given[2]) o->files = o->quick ? 500 : 5000;
    if (!given[3]) o->rounds = o->quick ? 3 : 5;
    if (!given[4]) o->dir = default_dir();
    return 1;
}

/* ---- The run. ------------------------------------------------------------ */

static const char *const columns[] = {"write stereo", "read stereo", "write mono", "read mono"};

int main(int argc, char **argv) {
#if KALVOR_BENCH_PEAK && defined(_WIN32)
    if (argc == 5 && strcmp(argv[1], "--peak") == 0) return peak_child(argv[2], argv[3], argv[4]);
#endif
    struct options o = {0, 0, 0, NULL, 0};
    if (!parse_options(argc, argv, &o)) {
        fprintf(stderr, usage, argv[0]);
        return 2;
    }
#if KALVOR_BENCH_PIN
    pin();
#endif
    for (int i = 0; i < TABLE; ++i) values[i] = 0.9 * sin((double)i * 0.01);
    const unsigned rounds = (unsigned)o.rounds;
    const size_t path_size = strlen(o.dir) + 64;
    char *path = malloc(path_size);
    /* times[(contender * 4 + column) * rounds + round], ns per frame */
    double *times = malloc(sizeof *times * CONTENDERS * 4 * rounds), *scratch = malloc(sizeof *scratch * rounds);
    if (path == NULL || times == NULL || scratch == NULL) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 2;
    }
    snprintf(path, path_size, "%s/kalvor-bench-%lu.wav", o.dir, process_id());
    /* The contenders other than libKalvor take an open file for granted. */
    FILE *probe = fopen(path, "wb");
    if (probe == NULL) {
        fprintf(stderr, "%s: cannot create files in %s\n", argv[0], o.dir);
        return 2;
    }
    fclose(probe);
#define TIMES(k, col) (times + ((size_t)(k)*4 + (size_t)(col)) * rounds)

    for (unsigned round = 0; round < rounds; ++round) {
        for (int channels = 2; channels >= 1; --channels) {
            const int col = channels == 2 ? 0 : 2;
            for (int j = 0; j < 5; ++j) {
                const int k = round_order[round % 2][j];
                if (k >= CONTENDERS) continue;
                remove(path); /* so that no write pays for truncating the last file */
                TIMES(k, col)[round] = ns_per_frame(contenders[k].write, path, o.frames, channels);
                TIMES(k, col + 1)[round] = ns_per_frame(contenders[k].read, path, o.frames, channels);
            }
        }
    }
    remove(path);

    printf("%llu frames per file, %u rounds; median ns per frame\n\n", (unsigned long long)o.frames, rounds);
    printf("%-28s", "contender");
    for (int col = 0; col < 4; ++col) printf("%14s", columns[col]);
    printf("\n");
    for (int k = 0; k < CONTENDERS; ++k) {
        printf("%-28s", contenders[k].name);
        for (int col = 0; col < 4; ++col) printf("%14.2f", median(TIMES(k, col), rounds, scratch));
        printf("\n");
    }
    printf("\nmedian of per-round ratios    ");
    for (int col = 0; col < 4; ++col) printf("%14s", columns[col]);
    printf("\n");
    for (size_t q = 0; q < sizeof ratios / sizeof ratios[0]; ++q) {
        printf("%-30s", ratios[q].name);
        for (int col = 0; col < 4; ++col) {
            for (unsigned r = 0; r < rounds; ++r) scratch[r] = TIMES(ratios[q].a, col)[r] / TIMES(ratios[q].b, col)[r];
            printf("%14.*f", ratios[q].decimals, median(scratch, rounds, scratch));
        }
        printf("   %s\n", ratios[q].target);
    }

#if KALVOR_BENCH_SNDFILE
    /* Many small files: each round writes every file with one contender and
     * reads them all back, deletes them, then does the same with the other;
     * the two go first in alternate rounds.  Each file has its own name, so
     * every write creates a file and every read opens one just written. */
    const size_t files = (size_t)o.files;
    char *small_paths = malloc(files * path_size);
    double *small_times = malloc(sizeof *small_times * 2 * 3 * rounds); /* [contender][write, read, both][round] */
    if (small_paths == NULL || small_times == NULL) {
        fprintf(stderr, "%s: out of memory\n", argv[0]);
        return 2;
    }
#define SMALL_TIMES(k, col) (small_times + ((size_t)(k)*3 + (size_t)(col)) * rounds)
    for (size_t i = 0; i < files; ++i)
        snprintf(small_paths + i * path_size, path_size, "%s/kalvor-bench-%lu-small-%lu.wav", o.dir, process_id(),
                 (unsigned long)i);
    for (unsigned round = 0; round < rounds; ++round) {
        for (unsigned turn = 0; turn < 2; ++turn) {
            const unsigned k = turn ^ (round % 2);
            const struct contender *c = &contenders[smalls[k].contender];
            const int64_t start = now_ns();
            for (size_t i = 0; i < files; ++i) c->write(small_paths + i * path_size, SMALL_FRAMES, 2);
            const int64_t written = now_ns();
            for (size_t i = 0; i < files; ++i) c->read(small_paths + i * path_size, SMALL_FRAMES, 2);
            const int64_t read_back = now_ns();
            for (size_t i = 0; i < files; ++i) remove(small_paths + i * path_size);
            const double w = (double)(written - start) / 1e3 / (double)files;
            const double r = (double)(read_back - written) / 1e3 / (double)files;
            SMALL_TIMES(k, 0)[round] = w;
            SMALL_TIMES(k, 1)[round] = r;
            SMALL_TIMES(k, 2)[round] = w + r;
        }
    }
    static const char *const small_columns[] = {"write", "read", "write + read"};
    printf("\n%lu files of %u stereo frames (10 ms), each written then read, %u rounds; median us per file\n\n",
           (unsigned long)files, SMALL_FRAMES, rounds);
    printf("%-30s", "contender");
    for (int col = 0; col < 3; ++col) printf("%14s", small_columns[col]);
    printf("\n");
    for (int k = 0; k < 2; ++k) {
        printf("%-30s", smalls[k].name);
        for (int col = 0; col < 3; ++col) {
            printf("%14.2f", median(SMALL_TIMES(k, col), rounds, scratch));
        }
        printf("\n");
    }
    printf("\nmedian of per-round ratios    ");
    for (int col = 0; col < 3; ++col) printf("%14s", small_columns[col]);
    printf("\n%-30s", "libsndfile bulk / libKalvor");
    for (int col = 0; col < 3; ++col) {
        for (unsigned r = 0; r < rounds; ++r) scratch[r] = SMALL_TIMES(1, col)[r] / SMALL_TIMES(0, col)[r];
        printf("%14.3f", median(scratch, rounds, scratch));
    }
    printf("\n");
    free(small_times);
    free(small_paths);
#else
    printf(
        "\nPer-frame figures only: this build has no libsndfile, so no libsndfile per frame,\n"
        "libsndfile 4096 frames or small-file figures.\n");
#ifdef _WIN32
    printf(
        "Run under Wine, the costs of creating, opening and closing files and of bulk\n"
        "transfers would be Wine's, not Windows', so none is measured here either.\n");
#endif
#endif

#if KALVOR_BENCH_PEAK
    /* Peak memory of writing then reading a short and a long stereo file. */
    const uint64_t short_file = o.quick ? 10000 : 100000, long_file = o.quick ? 1000000 : 100000000;
    const long write_short = peak_kib(kalvor_write, path, short_file);
    const long read_short = peak_kib(kalvor_read, path, short_file);
    const long write_long = peak_kib(kalvor_write, path, long_file);
    const long read_long = peak_kib(kalvor_read, path, long_file);
    remove(path);
    printf("\npeak memory (%s), stereo frames:\n", peak_what);
    printf("  %11llu frames: write %ld KiB, read %ld KiB\n", (unsigned long long)short_file, write_short, read_short);
    printf("  %11llu frames: write %ld KiB, read %ld KiB\n", (unsigned long long)long_file, write_long, read_long);
    printf("  growth: write %+ld KiB, read %+ld KiB   (target <= 256 KiB)\n", write_long - write_short,
           read_long - read_short);
#else
    printf("\nNo peak memory figure: this build starts no child process to measure.\n");
#endif
    free(scratch);
    free(times);
    free(path);
    return 0;
}

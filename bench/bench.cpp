// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// libKalvor's per-frame calls against the call floor, an inlined loop and
// libsndfile, writing and then reading stereo and mono files; then the cost
// per file of many small files, libKalvor's per-frame calls against
// libsndfile's bulk calls.
//
//   kalvor_bench [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]
//
// Prints each contender's median ns per frame over the rounds, the medians of the per-round ratios
// libKalvor / call floor and libsndfile per frame / libKalvor, the median
// microseconds per small file and the median of the per-round ratios
// libsndfile bulk / libKalvor, and the peak memory of writing and reading a
// short and a long file.  It reports; it asserts nothing about speed.
//
// Built without libsndfile (KALVOR_BENCH_SNDFILE=0, as on Windows), it
// reports the per-frame figures of libKalvor, the call floor and the
// inlined loop, and the memory figure.
#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <psapi.h>
#else
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if KALVOR_BENCH_SNDFILE
#include <sndfile.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Kalvor.h"
#include "call_floor.h"

namespace {

constexpr size_t kTable = 4096;  // input values cycle through this table
double g_values[kTable];
volatile double g_sink;

struct Options {
    uint64_t frames = 10'000'000;
    size_t files = 5000;  // small files per contender and round
    int rounds = 5;
    std::string dir = defaultDir();
    bool quick = false;

    static std::string defaultDir() {
#ifdef _WIN32
        char temp[MAX_PATH + 1];
        const DWORD n = GetTempPathA(sizeof temp, temp);
        if (n > 1 && n < sizeof temp) return std::string(temp, n - 1);  // without its final separator
#endif
        return "/tmp";
    }
};

int processId() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(getpid());
#endif
}

// ---- The contenders: write N frames to a file, read N frames back. -------

struct Contender {
    const char *name;
    std::function<void(const char *, uint64_t, int)> write;  // path, frames, channels
    std::function<void(const char *, uint64_t, int)> read;
};

void kalvorWrite(const char *path, uint64_t n, int channels) {
    Kalvor *k = Kalvor__constructor(path, 44100, channels, false);
    if (channels == 2)
        for (uint64_t i = 0; i < n; ++i) Kalvor__write_stereo(k, g_values[i % kTable], g_values[(i + 1) % kTable]);
    else
        for (uint64_t i = 0; i < n; ++i) Kalvor__write_mono(k, g_values[i % kTable]);
    Kalvor__destructor(k);
}

void kalvorRead(const char *path, uint64_t n, int channels) {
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
    g_sink = sum;
}

// The same 44-byte header and size patch as libKalvor, in bulk.
void put32(unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

FILE *floorOpenForWriting(const char *path, int channels) {
    unsigned char h[44];
    std::memcpy(h, "RIFFxxxxWAVEfmt \x10\0\0\0\x01\0", 22);
    h[22] = static_cast<unsigned char>(channels);
    h[23] = 0;
    put32(h + 24, 44100);
    put32(h + 28, 44100u * 2u * static_cast<uint32_t>(channels));
    h[32] = static_cast<unsigned char>(2 * channels);
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    std::memcpy(h + 36, "dataxxxx", 8);
    FILE *f = std::fopen(path, "wb");
    std::fwrite(h, 1, 44, f);
    return f;
}

void floorClose(FILE *f) {
    const long end = std::ftell(f);
    unsigned char size[4];
    put32(size, static_cast<uint32_t>(end - 44));
    std::fseek(f, 40, SEEK_SET);
    std::fwrite(size, 1, 4, f);
    put32(size, static_cast<uint32_t>(end - 8));
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(size, 1, 4, f);
    std::fclose(f);
}

template <bool Inline>
void floorWrite(const char *path, uint64_t n, int channels) {
    FILE *f = floorOpenForWriting(path, channels);
    for (uint64_t i = 0; i < n; ++i) {
        if (channels == 2) {
            if (Inline) {
                floor_put(f, g_values[i % kTable]);
                floor_put(f, g_values[(i + 1) % kTable]);
            } else {
                floor_write_stereo(f, g_values[i % kTable], g_values[(i + 1) % kTable]);
            }
        } else {
            if (Inline)
                floor_put(f, g_values[i % kTable]);
            else
                floor_write_mono(f, g_values[i % kTable]);
        }
    }
    floorClose(f);
}

template <bool Inline>
void floorRead(const char *path, uint64_t n, int channels) {
    FILE *f = std::fopen(path, "rb");
    std::fseek(f, 44, SEEK_SET);
    double sum = 0, l, r;
    for (uint64_t i = 0; i < n; ++i) {
        if (channels == 2) {
            if (Inline) {
                l = floor_get(f);
                r = floor_get(f);
            } else {
                floor_read_stereo(f, &l, &r);
            }
            sum += l + r;
        } else {
            if (Inline)
                l = floor_get(f);
            else
                floor_read_mono(f, &l);
            sum += l;
        }
    }
    std::fclose(f);
    g_sink = sum;
}

#if KALVOR_BENCH_SNDFILE
template <size_t Block>
void sndfileWrite(const char *path, uint64_t n, int channels) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open(path, SFM_WRITE, &info);
    const size_t width = static_cast<size_t>(channels);
    std::vector<double> block(Block * width);
    for (uint64_t i = 0; i < n; i += Block) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(Block, n - i));
        for (size_t j = 0; j < count * width; ++j) block[j] = g_values[(i + j) % kTable];
        sf_writef_double(sf, block.data(), static_cast<sf_count_t>(count));
    }
    sf_close(sf);
}

template <size_t Block>
void sndfileRead(const char *path, uint64_t n, int channels) {
    SF_INFO info{};
    SNDFILE *sf = sf_open(path, SFM_READ, &info);
    std::vector<double> block(Block * static_cast<size_t>(channels));
    double sum = 0;
    for (uint64_t i = 0; i < n; i += Block) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(Block, n - i));
        sf_readf_double(sf, block.data(), static_cast<sf_count_t>(count));
        sum += block[0];
    }
    sf_close(sf);
    g_sink = sum;
}
#endif

double nsPerFrame(const std::function<void(const char *, uint64_t, int)> &run, const std::string &path,
                  uint64_t n, int channels) {
    const auto start = std::chrono::steady_clock::now();
    run(path.c_str(), n, channels);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(n);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// ---- Many small files: what opening and closing a file costs. ------------

constexpr uint64_t kSmallFrames = 441;  // 10 ms at 44.1 kHz

// ---- Peak memory of a child that writes or reads n frames. ---------------

#ifdef _WIN32
// The child is this program again, run as `--peak write|read N PATH`: it
// writes or reads the file and exits with its peak working set in KiB, which
// Windows keeps for no process once it has gone.
constexpr const char *kPeakWhat = "peak working set of a child process";

int peakChild(const std::string &mode, uint64_t n, const char *path) {
    (mode == "write" ? kalvorWrite : kalvorRead)(path, n, 2);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<int>(counters.PeakWorkingSetSize / 1024);
}

long peakKiB(void (*body)(const char *, uint64_t, int), const std::string &path, uint64_t n) {
    char self[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return -1;
    std::string command = std::string("\"") + self + "\" --peak " + (body == kalvorWrite ? "write " : "read ") +
                          std::to_string(n) + " \"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return -1;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD kib = 0;
    if (!GetExitCodeProcess(child.hProcess, &kib)) kib = static_cast<DWORD>(-1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<long>(static_cast<int>(kib));
}
#else
constexpr const char *kPeakWhat = "max RSS of a child process";

long peakKiB(void (*body)(const char *, uint64_t, int), const std::string &path, uint64_t n) {
    const pid_t pid = fork();
    if (pid == 0) {
        body(path.c_str(), n, 2);
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}
#endif

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.quick = true;
            o.frames = 100'000;
            o.files = 500;
            o.rounds = 3;
        } else if (a == "--frames" && i + 1 < argc) {
            o.frames = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--files" && i + 1 < argc) {
            o.files = static_cast<size_t>(std::strtoull(argv[++i], nullptr, 10));
        } else if (a == "--rounds" && i + 1 < argc) {
            o.rounds = std::atoi(argv[++i]);
        } else if (a == "--dir" && i + 1 < argc) {
            o.dir = argv[++i];
#ifdef _WIN32
        } else if (a == "--peak" && i + 3 < argc) {
            return peakChild(argv[i + 1], std::strtoull(argv[i + 2], nullptr, 10), argv[i + 3]);
#endif
        } else {
            std::fprintf(stderr, "usage: %s [--quick] [--frames N] [--files N] [--rounds R] [--dir DIR]\n", argv[0]);
            return 2;
        }
    }
    // One core for the whole run, so no contender pays for a migration.
#ifdef _WIN32
    const DWORD cpu = GetCurrentProcessorNumber();
    if (cpu < 8 * sizeof(DWORD_PTR)) SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu);
#else
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<size_t>(sched_getcpu()), &one);
    sched_setaffinity(0, sizeof one, &one);
#endif

    for (size_t i = 0; i < kTable; ++i) g_values[i] = 0.9 * std::sin(static_cast<double>(i) * 0.01);
    const std::string path = o.dir + "/kalvor-bench-" + std::to_string(processId()) + ".wav";
    // The contenders other than libKalvor take an open file for granted.
    if (std::FILE *probe = std::fopen(path.c_str(), "wb")) {
        std::fclose(probe);
    } else {
        std::fprintf(stderr, "%s: cannot create files in %s\n", argv[0], o.dir.c_str());
        return 2;
    }

    const std::vector<Contender> contenders = {
        {"libKalvor (shared library)", kalvorWrite, kalvorRead},
        {"call floor (C stdio)", floorWrite<false>, floorRead<false>},
        {"inlined loop", floorWrite<true>, floorRead<true>},
#if KALVOR_BENCH_SNDFILE
        {"libsndfile per frame", sndfileWrite<1>, sndfileRead<1>},
        {"libsndfile 4096 frames", sndfileWrite<4096>, sndfileRead<4096>},
#endif
    };
    const char *columns[] = {"write stereo", "read stereo", "write mono", "read mono"};
    // times[contender][column][round]
    std::vector<std::vector<std::vector<double>>> times(contenders.size(), std::vector<std::vector<double>>(4));
    // Each round writes and reads with every contender in turn.  libKalvor
    // and the call floor run back to back, first one then the other in
    // alternate rounds, so that each round's ratio compares runs made under
    // the same conditions.
    for (int round = 0; round < o.rounds; ++round) {
        std::vector<size_t> order =
            round % 2 ? std::vector<size_t>{1, 0, 2, 4, 3} : std::vector<size_t>{0, 1, 2, 4, 3};
        order.resize(contenders.size());  // without libsndfile: libKalvor, the call floor, the inlined loop
        for (int channels : {2, 1}) {
            const size_t col = channels == 2 ? 0 : 2;
            for (size_t k : order) {
                std::remove(path.c_str());  // so no write pays for truncating the last file
                times[k][col].push_back(nsPerFrame(contenders[k].write, path, o.frames, channels));
                times[k][col + 1].push_back(nsPerFrame(contenders[k].read, path, o.frames, channels));
            }
        }
    }
    std::remove(path.c_str());

    std::printf("%llu frames per file, %d rounds; median ns per frame\n\n",
                static_cast<unsigned long long>(o.frames), o.rounds);
    std::printf("%-28s", "contender");
    for (const char *c : columns) std::printf("%14s", c);
    std::printf("\n");
    for (size_t k = 0; k < contenders.size(); ++k) {
        std::printf("%-28s", contenders[k].name);
        for (int col = 0; col < 4; ++col) std::printf("%14.2f", median(times[k][static_cast<size_t>(col)]));
        std::printf("\n");
    }

    auto ratio = [&](size_t a, size_t b, int col) {
        std::vector<double> r;
        for (int i = 0; i < o.rounds; ++i)
            r.push_back(times[a][static_cast<size_t>(col)][static_cast<size_t>(i)] /
                        times[b][static_cast<size_t>(col)][static_cast<size_t>(i)]);
        return median(r);
    };
    std::printf("\nmedian of per-round ratios    ");
    for (const char *c : columns) std::printf("%14s", c);
    std::printf("\n%-30s", "libKalvor / call floor");
    for (int col = 0; col < 4; ++col) std::printf("%14.3f", ratio(0, 1, col));
    std::printf("   (target <= 1.10)\n");
#if KALVOR_BENCH_SNDFILE
    std::printf("%-30s", "libsndfile per frame / Kalvor");
    for (int col = 0; col < 4; ++col) std::printf("%14.1f", ratio(3, 0, col));
    std::printf("   (target >= 50)\n");

    // Many small files, through libKalvor's per-frame calls and through
    // libsndfile's bulk calls (its 4096-frame contender takes a file of 441
    // frames in one call): each round writes every file with one contender
    // and reads them all back, deletes them, then does the same with the
    // other; the two go first in alternate rounds.  Each file has its own
    // name, so every write creates a file and every read opens one just
    // written.
    const Contender *small[] = {&contenders[0], &contenders[4]};
    const char *smallNames[] = {"libKalvor per-frame calls", "libsndfile bulk calls"};
    std::vector<std::string> smallPaths;
    for (size_t i = 0; i < o.files; ++i)
        smallPaths.push_back(o.dir + "/kalvor-bench-" + std::to_string(processId()) + "-small-" + std::to_string(i) +
                             ".wav");
    // smallTimes[contender][write, read, written then read][round], microseconds per file
    std::vector<std::vector<std::vector<double>>> smallTimes(2, std::vector<std::vector<double>>(3));
    for (int round = 0; round < o.rounds; ++round) {
        for (size_t k : round % 2 ? std::vector<size_t>{1, 0} : std::vector<size_t>{0, 1}) {
            const auto start = std::chrono::steady_clock::now();
            for (const std::string &p : smallPaths) small[k]->write(p.c_str(), kSmallFrames, 2);
            const auto written = std::chrono::steady_clock::now();
            for (const std::string &p : smallPaths) small[k]->read(p.c_str(), kSmallFrames, 2);
            const auto readBack = std::chrono::steady_clock::now();
            for (const std::string &p : smallPaths) std::remove(p.c_str());
            const double files = static_cast<double>(o.files);
            const double w = std::chrono::duration<double, std::micro>(written - start).count() / files;
            const double r = std::chrono::duration<double, std::micro>(readBack - written).count() / files;
            smallTimes[k][0].push_back(w);
            smallTimes[k][1].push_back(r);
            smallTimes[k][2].push_back(w + r);
        }
    }
    const char *smallColumns[] = {"write", "read", "write + read"};
    std::printf("\n%zu files of %llu stereo frames (10 ms), each written then read, %d rounds; median us per file\n\n",
                o.files, static_cast<unsigned long long>(kSmallFrames), o.rounds);
    std::printf("%-30s", "contender");
    for (const char *c : smallColumns) std::printf("%14s", c);
    std::printf("\n");
    for (size_t k = 0; k < 2; ++k) {
        std::printf("%-30s", smallNames[k]);
        for (size_t col = 0; col < 3; ++col) std::printf("%14.2f", median(smallTimes[k][col]));
        std::printf("\n");
    }
    std::printf("\nmedian of per-round ratios    ");
    for (const char *c : smallColumns) std::printf("%14s", c);
    std::printf("\n%-30s", "libsndfile bulk / libKalvor");
    for (size_t col = 0; col < 3; ++col) {
        std::vector<double> r;
        for (size_t i = 0; i < static_cast<size_t>(o.rounds); ++i)
            r.push_back(smallTimes[1][col][i] / smallTimes[0][col][i]);
        std::printf("%14.3f", median(r));
    }
    std::printf("\n");
#else
    std::printf("\nPer-frame figures only: this build has no libsndfile, so no libsndfile per frame,\n"
                "libsndfile 4096 frames or small-file figures.\n");
#ifdef _WIN32
    std::printf("Run under Wine, the costs of creating, opening and closing files and of bulk\n"
                "transfers would be Wine's, not Windows', so none is measured here either.\n");
#endif
#endif

    // Peak memory of writing then reading a short and a long stereo file.
    const uint64_t shortFile = o.quick ? 10'000 : 100'000, longFile = o.quick ? 1'000'000 : 100'000'000;
    const long writeShort = peakKiB(kalvorWrite, path, shortFile);
    const long readShort = peakKiB(kalvorRead, path, shortFile);
    const long writeLong = peakKiB(kalvorWrite, path, longFile);
    const long readLong = peakKiB(kalvorRead, path, longFile);
    std::remove(path.c_str());
    std::printf("\npeak memory (%s), stereo frames:\n", kPeakWhat);
    std::printf("  %11llu frames: write %ld KiB, read %ld KiB\n", static_cast<unsigned long long>(shortFile),
                writeShort, readShort);
    std::printf("  %11llu frames: write %ld KiB, read %ld KiB\n", static_cast<unsigned long long>(longFile),
                writeLong, readLong);
    std::printf("  growth: write %+ld KiB, read %+ld KiB   (target <= 256 KiB)\n", writeLong - writeShort,
                readLong - readShort);
    return 0;
}

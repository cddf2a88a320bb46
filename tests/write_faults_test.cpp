// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Writes the system refuses, made without the interposer: a full disk
// (/dev/full), a directory, a file-size limit.  The library never crashes
// or hangs, prints nothing, and keeps what was written before the fault.
// (One refused or short write at every place, made by the interposer, is
// in write_faults_syscall_test.cpp.)
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <thread>

#include "fixtures/pipes.hpp"

using namespace wave;

// Linux's /dev/full, which Wine shows as Z:\dev\full (a character device
// whose writes fail with ERROR_DISK_FULL).  On Windows itself there is no
// such file, and the first case is one of a file that cannot be created.
#if defined(__linux__) || defined(_WIN32)
TEST(WriteFaults, WritingToAFullDiskOrADirectoryEndsQuietly) {
#ifdef _WIN32
    const std::string full = "Z:\\dev\\full";
#else
    const std::string full = "/dev/full";
#endif
    for (const std::string &path : {full, testing::TempDir()}) {
        SCOPED_TRACE(path);
        const std::string printed = captureStdout([&] {
            Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, false);
            ASSERT_NE(h, nullptr);
            for (int i = 0; i < 100000; ++i) Kalvor__write_stereo(h, 0.5, -0.5);
            Kalvor__destructor(h);
        });
        EXPECT_EQ(printed, "");
    }
}
#endif

// A full disk, made by a file-size limit (RLIMIT_FSIZE, with SIGXFSZ
// ignored, in a child process): the write that crosses the limit fails as
// on a full disk.  Both sizes keep their placeholders, the file holds every
// byte written before the fault, and every complete frame reads back.
#ifndef _WIN32  // POSIX only: a file-size limit and SIGXFSZ, in a forked child
TEST(WriteFaults, AFileSizeLimitKeepsThePlaceholdersAndTheSamplesWrittenBeforeIt) {
    struct Case {
        const char *name;
        int channels;
        size_t limit;
        int framesPast;  // frames written after those that fit
    } cases[] = {
        {"mono, the limit inside a sample", 1, 1000001, 50000},
        {"stereo, the limit inside a frame", 2, 44 + 4 * 60000 + 2, 50000},
        {"stereo, the limit at the end of a frame", 2, 44 + 4 * 70000, 50000},
        // Still buffered when the handle is destroyed: the close meets the limit.
        {"stereo, the limit crossed by the last bytes", 2, 44 + 4 * 1000 + 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath();
        const uint64_t frameBytes = 2 * uint64_t(c.channels);
        const int frames = int((c.limit - 44) / frameBytes);  // the complete frames that fit
        const ChildEnd end = inChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(c.limit), rlim_t(c.limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
            Kalvor *out = Kalvor__constructor(path.c_str(), 44100, c.channels, false);
            for (int i = 0; i < frames + c.framesPast; ++i) {
                if (c.channels == 1)
                    Kalvor__write_mono(out, (audible(uint64_t(i)) / 32768.0));
                else
                    Kalvor__write_stereo(out, (audible(uint64_t(i)) / 32768.0), -(audible(uint64_t(i)) / 32768.0));
            }
            Kalvor__destructor(out);
            return 0;
        });
        ASSERT_TRUE(end.exitedWith(0)) << "the writing child " << end;

        const Bytes file = readFile(path);
        ASSERT_EQ(file.size(), c.limit);
        EXPECT_EQ(file.substr(0, 44), Bytes("RIFFxxxxWAVE") + fmt(uint32_t(c.channels), 44100) + "dataxxxx");
        Bytes expected;
        for (int i = 0; expected.size() < c.limit - 44; ++i) {
            const int v = audible(uint64_t(i));
            expected += c.channels == 1 ? samples({v}) : samples({v, -v});
        }
        expected.resize(c.limit - 44);
        EXPECT_TRUE(file.substr(44) == expected) << "the samples on disk differ from what was written";

        Opened in;
        openPath(in, path, 44100, c.channels);
        EXPECT_EQ(in.printed, "");
        int wrong = 0;
        for (int i = 0; i < frames; ++i) {
            double l = 9, r = 9;
            if (c.channels == 1) {
                Kalvor__read_mono(in.handle, &l);
                r = -l;
            } else {
                Kalvor__read_stereo(in.handle, &l, &r);
            }
            wrong += l != (audible(uint64_t(i)) / 32768.0) || r != -(audible(uint64_t(i)) / 32768.0);
        }
        EXPECT_EQ(wrong, 0) << "of " << frames << " frames on disk";
        EXPECT_EQ(readStereo(in.handle, 1), (std::vector<int>{0, 0}));
        std::remove(path.c_str());
    }
}
#endif

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Calls a handle does not take: a null handle or file name, a read on an
// output handle, a write on an input handle, and null output pointers.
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

// A mono and a stereo read of `handle` each store silence over what the
// variables held.
static void expectSilentReads(Kalvor *handle) {
    double m = 9, l = 9, r = 9;
    Kalvor__read_mono(handle, &m);
    Kalvor__read_stereo(handle, &l, &r);
    EXPECT_EQ(m, 0.0);
    EXPECT_EQ(l, 0.0);
    EXPECT_EQ(r, 0.0);
}

TEST(Misuse, NullHandleAndNullFilenameDoNothing) {
    std::string printed = captureStdout([] {
        Kalvor__destructor(nullptr);
        Kalvor__write_mono(nullptr, 0.5);
        Kalvor__write_stereo(nullptr, 0.5, 0.5);
        expectSilentReads(nullptr);

        Kalvor *h = Kalvor__constructor(nullptr, 44100, 2, false);
        ASSERT_NE(h, nullptr);
        Kalvor__write_stereo(h, 0.5, 0.5);
        Kalvor__destructor(h);
    });
    EXPECT_EQ(printed, "");

    printed = captureStdout([] {
        Kalvor *h = Kalvor__constructor(nullptr, 44100, 2, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(readStereo(h, 1), (std::vector<int>{0, 0}));
        Kalvor__destructor(h);
    });
    EXPECT_EQ(printed, "Input file is not wav\n");
}

TEST(Misuse, AReadOnAnOutputHandleYieldsSilenceAndChangesNothing) {
    auto frames = [](Kalvor *h, bool withReads) {
        for (int i = 0; i < 3000; ++i) {
            Kalvor__write_stereo(h, i / 4000.0, -i / 4000.0);
            if (withReads && i % 1000 == 7) {
                expectSilentReads(h);
            }
        }
    };
    const Bytes plain = written(48000, 2, [&](Kalvor *h) { frames(h, false); });
    const Bytes withReads = written(48000, 2, [&](Kalvor *h) { frames(h, true); });
    ASSERT_EQ(plain.size(), 44u + 3000 * 4);
    EXPECT_TRUE(plain == withReads);
}

TEST(Misuse, AWriteOnAnInputHandleLeavesTheFileAndSilencesTheHandle) {
    const TempFile path;
    writeFile(path, kStereo);
    struct Case {
        const char *name;
        std::function<void(Kalvor *)> writes;
    } cases[] = {
        {"one write_stereo", [](Kalvor *h) { Kalvor__write_stereo(h, 0.5, 0.5); }},
        {"one write_mono", [](Kalvor *h) { Kalvor__write_mono(h, 0.5); }},
        {"both",
         [](Kalvor *h) {
             Kalvor__write_stereo(h, 0.5, 0.5);
             Kalvor__write_mono(h, 0.5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, true);
        c.writes(h);
        EXPECT_EQ(readMono(h, 1), (std::vector<int>{0}));
        EXPECT_EQ(readStereo(h, 2), (std::vector<int>{0, 0, 0, 0}));
        Kalvor__destructor(h);
        EXPECT_TRUE(readFile(path) == kStereo);
    }
}

// A read call with null output pointers stores nothing through them and
// consumes its frame exactly as a call with valid pointers does.
TEST(Misuse, NullOutputPointersStoreNothingAndConsumeTheFrame) {
    enum Call { monoNull, leftNull, rightNull, bothNull };
    // One read through `call`; `kept` gets the output that is not null
    // (99 when there is none).
    auto read = [](Kalvor *h, Call call, double &kept) {
        kept = 99.0;
        switch (call) {
            case monoNull:
                Kalvor__read_mono(h, nullptr);
                break;
            case leftNull:
                Kalvor__read_stereo(h, nullptr, &kept);
                break;
            case rightNull:
                Kalvor__read_stereo(h, &kept, nullptr);
                break;
            case bothNull:
                Kalvor__read_stereo(h, nullptr, nullptr);
                break;
        }
    };
    const struct {
        const char *name;
        Call call;
        double keptFirst;  // what the output that is not null gets from frame 1
    } calls[] = {{"read_mono(NULL)", monoNull, 99.0},
                 {"read_stereo(NULL, &r)", leftNull, 2 / 32768.0},
                 {"read_stereo(&l, NULL)", rightNull, 1 / 32768.0},
                 {"read_stereo(NULL, NULL)", bothNull, 99.0}};
    for (const auto &c : calls) {
        for (uint32_t channels : {0u, 1u, 2u, 6u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels");
            // Three frames, sample k of frame f is 10 * f + k + 1.
            std::vector<int> values;
            const uint32_t perFrame = channels == 0 ? 1 : channels;
            for (uint32_t f = 0; f < 3; ++f)
                for (uint32_t k = 0; k < perFrame; ++k) values.push_back(int(10 * f + k + 1));
            Bytes payload;
            for (int v : values) payload += samples({v});
            Opened in;
            open(in, riff({fmt(channels, 44100), wave::data(payload)}), 44100, int32_t(channels));
            double kept;
            ASSERT_EQ(in.printed, "");
            read(in.handle, c.call, kept);
            const bool oneSample = channels <= 1 && c.call != monoNull && c.call != bothNull;
            EXPECT_EQ(kept, oneSample ? 1 / 32768.0 : c.keptFirst);
            // Frames 2 and 3 follow, then silence, which a null call keeps.
            EXPECT_EQ(readMono(in.handle, 2), (std::vector<int>{11, 21}));
            read(in.handle, c.call, kept);
            EXPECT_EQ(kept, c.call == leftNull || c.call == rightNull ? 0.0 : 99.0);
            EXPECT_EQ(readStereo(in.handle, 1), (std::vector<int>{0, 0}));
        }
        // A null call that runs into a frame cut short ends the samples too.
        SCOPED_TRACE(c.name);
        Opened in;
        open(in, riff({fmt(2, 44100), data(samples({1, 2, 3}))}));
        double kept;
        read(in.handle, c.call, kept);
        read(in.handle, c.call, kept);
        EXPECT_EQ(readMono(in.handle, 1), (std::vector<int>{0}));
        // A null handle stores nothing through null outputs and 0.0 through
        // the others.
        read(nullptr, c.call, kept);
        EXPECT_EQ(kept, c.call == leftNull || c.call == rightNull ? 0.0 : 99.0);
    }
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Threads: distinct handles on eight threads share nothing, and handles
// stay exact beside a thread that flushes every stdio stream.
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

TEST(Threads, DistinctHandlesOnEightThreadsShareNothing) {
    constexpr int kThreads = 8, kFrames = 20000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const std::string base = tempPath("");
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string path = base + "-" + std::to_string(t) + ".wav";
            Kalvor *out = Kalvor__constructor(path.c_str(), 8000 + t, 2, false);
            for (int i = 0; i < kFrames; ++i) Kalvor__write_stereo(out, (i % 1000) / 32768.0, -t / 32768.0);
            Kalvor__destructor(out);
            Kalvor *in = Kalvor__constructor(path.c_str(), 8000 + t, 2, true);
            for (int i = 0; i < kFrames; ++i) {
                double l, r;
                Kalvor__read_stereo(in, &l, &r);
                if (l != (i % 1000) / 32768.0 || r != -t / 32768.0) ++wrong;
            }
            Kalvor__destructor(in);
            std::remove(path.c_str());
        });
    }
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Hosts flush every stdio stream (fflush(NULL)) before fork or system, and
// logging threads do so all the time.  Beside such a thread, a writer's
// file comes out byte for byte as without it, and a reader gets every
// sample.
TEST(Threads, HandlesStayExactBesideAThreadFlushingEveryStdioStream) {
    constexpr uint64_t kSamples = 2000000;  // half through write_mono, half through write_stereo
    auto writeSignal = [](const std::string &path) {
        Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 1, false);
        for (uint64_t i = 0; i < kSamples / 2; ++i) Kalvor__write_mono(out, patternValue(i));
        for (uint64_t i = kSamples / 2; i < kSamples; i += 2)
            Kalvor__write_stereo(out, patternValue(i), patternValue(i + 1));
        Kalvor__destructor(out);
    };
    // Reads the mono file with both read functions in turn; counts the
    // samples that differ, and a sample after the end that is not silence.
    auto wrongSamples = [](const std::string &path) {
        Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 1, true);
        uint64_t wrong = 0;
        for (uint64_t i = 0; i <= kSamples; ++i) {
            double left = 9, right = 9;
            if (i % 2 == 0) {
                Kalvor__read_stereo(in, &left, &right);
            } else {
                Kalvor__read_mono(in, &left);
                right = left;
            }
            const double expected = i < kSamples ? patternValue(i) : 0.0;
            wrong += left != expected || right != expected;
        }
        Kalvor__destructor(in);
        return wrong;
    };

    const std::string alone = tempPath(".alone.wav"), beside = tempPath(".beside.wav");
    writeSignal(alone);
    const Bytes expected = readFile(alone);
    ASSERT_EQ(expected.size(), 44 + 2 * kSamples);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> flushes{0};
    std::thread flusher([&] {
        while (!stop) {
            std::fflush(nullptr);
            ++flushes;
        }
    });
    // A collision of a flush with a byte being stored is a matter of
    // timing, so the file is written again a few times (on a machine of
    // two cores a stdio stream loses bytes in most rounds).
    Bytes got;
    int round = 0;
    for (; round < 4 && got == Bytes(); ++round) {
        writeSignal(beside);
        got = readFile(beside);
        if (got == expected) got.clear();
    }
    const uint64_t wrongAlone = wrongSamples(alone), wrongBeside = wrongSamples(beside);
    stop = true;
    flusher.join();

    EXPECT_GT(flushes.load(), 0u);
    EXPECT_TRUE(got.empty()) << "in round " << round << ", the file written beside the flushing thread has "
                             << got.size() << " bytes instead of " << expected.size() << " and differs from byte "
                             << firstDifference(got, expected);
    EXPECT_EQ(wrongAlone, 0u) << "samples read wrong beside the flushing thread";
    EXPECT_EQ(wrongBeside, 0u) << "samples of the file written beside the flushing thread read wrong";
    std::remove(alone.c_str());
    std::remove(beside.c_str());
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Distinct handles share nothing: eight threads write and read their own
// files at once, and each gets back exactly its own samples.
#include <atomic>
#include <thread>

#include "wave_builder.hpp"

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

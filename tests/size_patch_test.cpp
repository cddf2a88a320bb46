// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The header a writer emits and the size patch: the canonical header with
// placeholders, both sizes patched at the close, the arguments stored
// unchecked, and a frame across the buffer's end counted whole.  (Files of
// 2 GiB and more are in large_files_test.cpp; a pipe, which keeps its
// placeholders, in pipes_devices_test.cpp; a patch that fails in
// write_faults_syscall_test.cpp.)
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

TEST(SizePatch, EmitsTheCanonicalHeaderAndPatchesBothSizes) {
    std::string printed;
    Bytes file;
    printed = captureStdout([&] { file = written(44100, 2, [](Kalvor *) {}); });
    const Bytes expected = Bytes("RIFF") + le32(36) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
                           le32(176400) + le16(4) + le16(16) + "data" + le32(0);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(printed, "");
}

TEST(SizePatch, ThousandStereoFramesGiveSizesOf4036And4000) {
    const Bytes file = written(44100, 2, [](Kalvor *h) {
        for (int i = 0; i < 1000; ++i) Kalvor__write_stereo(h, i / 32768.0, -i / 32768.0);
    });
    ASSERT_EQ(file.size(), 4044u);
    EXPECT_EQ(u32At(file, 4), 4036u);
    EXPECT_EQ(u32At(file, 40), 4000u);
    // Frame 999: left 999, then right -999.
    EXPECT_EQ(file.substr(44 + 999 * 4), samples({999, -999}));
}

TEST(SizePatch, StoresTheArgumentsUncheckedCutToTheirFields) {
    struct Case {
        int32_t rate, channels;
        uint32_t fileChannels, fileRate, byteRate, blockAlign;
    } cases[] = {
        {8000, 1, 1, 8000, 16000, 2},
        {44100, 2, 2, 44100, 176400, 4},
        {96000, 6, 6, 96000, 1152000, 12},
        {44100, 0, 0, 44100, 0, 0},
        // -1 widens to 2^64 - 1; the byte rate wraps in 64 bits.
        {-1, 2, 2, 0xFFFFFFFFu, 0xFFFFFFFCu, 4},
        {44100, 65537, 1, 44100, uint32_t(44100ull * 65537 * 2), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const Bytes file = written(c.rate, c.channels, [](Kalvor *) {});
        ASSERT_EQ(file.size(), 44u);
        EXPECT_EQ(u16At(file, 22), c.fileChannels);
        EXPECT_EQ(u32At(file, 24), c.fileRate);
        EXPECT_EQ(u32At(file, 28), c.byteRate);
        EXPECT_EQ(u16At(file, 32), c.blockAlign);
        EXPECT_EQ(u16At(file, 34), 16u);
    }
}

// The writer: a stereo frame that meets the end of the buffer with 2 of
// its 4 bytes (after an odd number of mono samples), and frames that end
// exactly at the end of a buffer.  The file is byte for byte what was
// written, and both sizes count every sample byte.
TEST(SizePatch, AStereoFrameAcrossTheBufferEndIsWrittenWholeAndCounted) {
    struct Case {
        const char *name;
        int monoFirst, stereo, monoAfter;  // calls of write_mono, then write_stereo, then write_mono
    } cases[] = {
        // 44 + 2 + 4 * (kFirstFrames - 1) = kBuffer - 2: frame kFirstFrames
        // has 2 bytes in each buffer.
        {"the last frame across the first buffer's end", 1, kFirstFrames, 0},
        {"a frame across the first buffer's end, more after", 1, kFirstFrames + 63, 0},
        {"a frame across the first buffer's end, a mono sample after", 1, kFirstFrames, 1},
        {"3 mono samples, a frame across the first buffer's end", 3, kFirstFrames - 1, 0},
        {"a frame across the second buffer's end", 1, kTwoFrames, 0},
        // 44 + 4 * kFirstFrames = kBuffer.
        {"the last frame ends at the first buffer's end", 0, kFirstFrames, 0},
        {"a frame ends at the first buffer's end, more after", 0, kFirstFrames + 3, 0},
        {"a frame ends at the first buffer's end, a mono sample after", 0, kFirstFrames, 1},
        {"2 mono samples, the last frame ends at the first buffer's end", 2, kFirstFrames - 1, 0},
        {"the last frame ends at the second buffer's end", 0, kTwoFrames, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sampleCount = size_t(c.monoFirst) + 2 * size_t(c.stereo) + size_t(c.monoAfter);
        const TempFile path;
        Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 2, false);
        uint64_t i = 0;
        for (int k = 0; k < c.monoFirst; ++k, ++i) Kalvor__write_mono(out, audible(i) / 32768.0);
        for (int k = 0; k < c.stereo; ++k, i += 2)
            Kalvor__write_stereo(out, audible(i) / 32768.0, audible(i + 1) / 32768.0);
        for (int k = 0; k < c.monoAfter; ++k, ++i) Kalvor__write_mono(out, audible(i) / 32768.0);
        Kalvor__destructor(out);

        const Bytes file = readFile(path);
        const size_t sampleBytes = 2 * sampleCount;
        ASSERT_EQ(file.size(), 44 + sampleBytes);
        EXPECT_EQ(file.substr(4, 4), le32(36 + sampleBytes)) << "the RIFF size";
        EXPECT_EQ(file.substr(40, 4), le32(sampleBytes)) << "the data size";
        const Bytes expected = riff({fmt(2, 44100), data(audibleBytes(sampleBytes))});
        const auto differs = std::mismatch(file.begin(), file.end(), expected.begin());
        EXPECT_TRUE(differs.first == file.end()) << "the file differs from byte " << (differs.first - file.begin());
    }
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Sample values: 16-bit little-endian signed samples decoded over full
// scale, the first channels of each frame served and the rest skipped;
// values written truncated toward zero and saturated at full scale (NaN
// and infinities included), and read back as written.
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

TEST(SampleValues, DecodesLittleEndianSignedSamplesOverFullScale) {
    // The length is passed because the bytes contain zeros: without it the string would end at its
    // very first byte.
    const Bytes bytes(
        "\x00\x80"
        "\xFF\x7F"
        "\x01\x00"
        "\xFF\xFF"
        "\x00\x40",
        10);
    Opened in;
    open(in, riff({fmt(1, 44100), data(bytes)}), 44100, 1);
    // Each pair of bytes is low byte first, divided by 32768: 00 80 is -32768 and gives -1.0, FF
    // 7F is 32767 and gives 0.999969482421875. The sixth value has no bytes behind it; it is the
    // silence after the five samples.
    const double expected[] = {-1.0, 0.999969482421875, 0.000030517578125, -1 / 32768.0, 0.5, 0.0};
    for (double e : expected) {
        // Preset to a value no sample can decode to, so a call that leaves it untouched fails,
        // also where 0.0 is expected.
        double v = 99;
        Kalvor__read_mono(in.handle, &v);
        EXPECT_EQ(v, e);
    }
}

TEST(SampleValues, ServesTheFirstChannelsOfEachFrameAndSkipsTheRest) {
    const Bytes six = riff({fmt(6, 44100), data(samples({1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}))});
    const Bytes stereo = riff({fmt(2, 44100), data(samples({1, 2, 11, 12}))});
    const Bytes mono = riff({fmt(1, 44100), data(samples({1, 11}))});
    Bytes zero = riff({fmt(0, 44100), data(samples({1, 11}))});
    // Pairs are flattened, and each case asks for one frame more than the file holds, hence the
    // zeros at the end. With one channel, or a header that says 0, read_stereo gives the same
    // sample to both sides: 1, 11 comes back as 1, 1, 11, 11.
    const FrameCase cases[] = {
        {"six channels, pairs", six, true, {1, 2, 11, 12, 0, 0}},
        {"six channels, mono", six, false, {1, 11, 0}},
        {"stereo, mono", stereo, false, {1, 11, 0}},
        {"mono, pairs", mono, true, {1, 1, 11, 11, 0, 0}},
        {"0 channels, pairs", zero, true, {1, 1, 11, 11, 0, 0}},
        {"0 channels, mono", zero, false, {1, 11, 0}},
    };
    expectFrames(cases);
}

TEST(SampleValues, ReadsBackWhatTheWriterWroteSaturatedAndTruncated) {
    const TempFile path;
    // A fixed seed, so a failure comes back with the same values.
    std::mt19937_64 random(20261220);
    // Wider than full scale on both sides, so about a fifth of the values must saturate.
    std::uniform_real_distribution<double> value(-1.25, 1.25);
    // An odd count: 10000 whole frames, and one value left over for the half frame.
    std::vector<double> written(20001);
    Kalvor *out = Kalvor__constructor(path.c_str(), 96000, 2, false);
    for (size_t i = 0; i + 1 < written.size(); i += 2) {
        written[i] = value(random);
        written[i + 1] = value(random);
        Kalvor__write_stereo(out, written[i], written[i + 1]);
    }
    written.back() = value(random);
    Kalvor__write_mono(out, written.back());  // half a frame at the end
    Kalvor__destructor(out);

    Kalvor *in = Kalvor__constructor(path.c_str(), 96000, 2, true);
    // Truncates first, then clamps: 1.0 becomes 32768, is held at 32767 and reads back as 32767 /
    // 32768. Dividing by a power of two is exact, so the values can be compared with ==.
    auto expected = [](double v) {
        const double s = std::trunc(v * 32768.0);
        return std::fmax(-32768.0, std::fmin(32767.0, s)) / 32768.0;
    };
    for (size_t i = 0; i + 1 < written.size(); i += 2) {
        double l = 9, r = 9;
        Kalvor__read_stereo(in, &l, &r);
        ASSERT_EQ(l, expected(written[i])) << "frame " << i / 2;
        ASSERT_EQ(r, expected(written[i + 1])) << "frame " << i / 2;
    }
    // The lone last sample is not served, not even on the left side: its frame is incomplete and
    // counts as silence.
    EXPECT_EQ(readStereo(in, 2), (std::vector<int>{0, 0, 0, 0}));
    Kalvor__destructor(in);
}

// The value -32767.5 / 32768 tells truncation from rounding down: it must store -32767, not
// -32768.
TEST(SampleValues, TruncatesTowardZeroAndSaturatesAtFullScale) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int stored;
    } cases[] = {
        {0.0, 0},
        {-0.0, 0},
        {0.5, 0x4000},
        {-0.5, -0x4000},
        {1 / 32768.0, 1},
        {0.99999, 32767},
        {-0.00001, 0},
        {-1 / 65536.0, 0},
        {-1.0, -32768},
        {1.0, 32767},
        {2.0, 32767},
        {65536.0, 32767},
        {inf, 32767},
        {1e300, 32767},
        {-2.0, -32768},
        {-inf, -32768},
        {-1e300, -32768},
        {std::nan(""), 0},
        {32767 / 32768.0, 32767},
        {-32767.5 / 32768.0, -32767},
        // Every NaN stores 0: quiet and signalling, negative, and those whose
        // only set mantissa bits lie in the low 32 bits.
        {fromBits(0x7FF8000000000000), 0},
        {fromBits(0xFFF8000000000000), 0},
        {fromBits(0x7FF4000000000000), 0},
        {fromBits(0x7FF0000000000001), 0},
        {fromBits(0xFFF0000000000001), 0},
        {fromBits(0x7FF0000080000000), 0},
        {fromBits(0x7FFFFFFFFFFFFFFF), 0},
        {fromBits(0xFFFFFFFFFFFFFFFF), 0},
    };
    const Bytes file = written(44100, 1, [&](Kalvor *h) {
        for (const Case &c : cases) Kalvor__write_mono(h, c.value);
    });
    // Two bytes for each value after the 44-byte header; the offsets below rely on it.
    ASSERT_EQ(file.size(), 44 + 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "value " << cases[i].value);
        EXPECT_EQ(file.substr(44 + 2 * i, 2), samples({cases[i].stored}));
    }
}

TEST(SampleValues, WriteStereoWritesTwoSamplesWhateverTheChannelCount) {
    // 0.25 * 32768 is 0x2000. Both samples land in a file declared mono, and the data size at
    // offset 40 counts both, 4 bytes.
    const Bytes file = written(8000, 1, [](Kalvor *h) { Kalvor__write_stereo(h, 0.25, -0.25); });
    EXPECT_EQ(file.substr(44), samples({0x2000, -0x2000}));
    EXPECT_EQ(u32At(file, 40), 4u);
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The writer: header emission, sample encoding, the size patch, and the
// edges of the C interface on the writing side.
#include <cmath>
#include <limits>

#include "wave_builder.hpp"

using namespace wave;

namespace {

// Writes `body` through a fresh output handle and returns the file.
template <typename Body>
Bytes written(int32_t rate, int32_t channels, Body body) {
    // Being local, path outlives the handle and goes out of scope only once the contents have been
    // copied into the return value.
    const TempFile path;
    Kalvor *h = Kalvor__constructor(path.c_str(), rate, channels, false);
    EXPECT_NE(h, nullptr);
    body(h);
    // The handle must be destroyed before the read, since the sizes in the header are final only
    // once the destructor has run.
    Kalvor__destructor(h);
    return readFile(path);
}

// The casts to uint8_t matter where char is signed: without them a byte such as 0xAC would
// sign-extend and set the upper bits. Low byte first, 44 AC gives 0x44 | 0xAC << 8 = 44100. There
// is no bounds check, so the whole field must lie inside b.
uint32_t u16At(const Bytes &b, size_t at) { return uint8_t(b[at]) | uint32_t(uint8_t(b[at + 1])) << 8; }
uint32_t u32At(const Bytes &b, size_t at) { return u16At(b, at) | u16At(b, at + 2) << 16; }

// Copies the bits unchanged, which gives exact control over a NaN's sign and payload. memcpy does
// this without breaking the aliasing rules.
double fromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

TEST(Writer, EmitsTheCanonicalHeaderAndPatchesBothSizes) {
    std::string printed;
    Bytes file;
    printed = captureStdout([&] { file = written(44100, 2, [](Kalvor *) {}); });
    // The first size leaves out the 8 bytes of "RIFF" and the size itself: 4 for "WAVE", 8 + 16
    // for the format chunk and 8 for the data chunk header make 36. A frame is 2 channels * 2
    // bytes = 4, so the byte rate is 44100 * 4 = 176400.
    const Bytes expected = Bytes("RIFF") + le32(36) + "WAVEfmt " + le32(16) + le16(1) + le16(2) + le32(44100) +
                           le32(176400) + le16(4) + le16(16) + "data" + le32(0);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(printed, "");
}

TEST(Writer, ThousandStereoFramesGiveSizesOf4036And4000) {
    const Bytes file = written(44100, 2, [](Kalvor *h) {
        // Dividing by 32768, a power of two, is exact, so scaling back gives i itself and
        // truncation loses nothing. The data is 1000 * 4 = 4000 bytes, and the RIFF size is 36
        // more.
        for (int i = 0; i < 1000; ++i) Kalvor__write_stereo(h, i / 32768.0, -i / 32768.0);
    });
    ASSERT_EQ(file.size(), 4044u);
    EXPECT_EQ(u32At(file, 4), 4036u);
    EXPECT_EQ(u32At(file, 40), 4000u);
    // Frame 999: left 999, then right -999.
    EXPECT_EQ(file.substr(44 + 999 * 4), samples({999, -999}));
}

// The products are formed wide and then cut to the field. With 65537 channels the 16-bit count
// keeps 1, and the block align 131074 keeps 2. The byte rate 5780363400 exceeds 32 bits and is
// stored as 1485396104.
TEST(Writer, StoresTheArgumentsUncheckedCutToTheirFields) {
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

// Values scale by 32768 and drop the fraction: -32767.5 becomes -32767, where rounding down would
// give -32768. 1.0 scales to 32768, one past the top, and is held at 32767, while -1.0 fits
// exactly. 65536.0 scales to 2^31, too big even for int32_t, so limiting after a conversion to
// that type would come too late.
TEST(Writer, TruncatesTowardZeroAndSaturatesAtFullScale) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int stored;
    } cases[] = {
        {0.0, 0},        {-0.0, 0},          {0.5, 0x4000},      {-0.5, -0x4000},    {1 / 32768.0, 1},
        {0.99999, 32767}, {-0.00001, 0},     {-1 / 65536.0, 0},  {-1.0, -32768},     {1.0, 32767},
        {2.0, 32767},    {65536.0, 32767},   {inf, 32767},       {1e300, 32767},     {-2.0, -32768},
        {-inf, -32768},  {-1e300, -32768},   {std::nan(""), 0},  {32767 / 32768.0, 32767},
        {-32767.5 / 32768.0, -32767},
        // Every NaN stores 0: quiet and signalling, negative, and those whose
        // only set mantissa bits lie in the low 32 bits.
        {fromBits(0x7FF8000000000000), 0}, {fromBits(0xFFF8000000000000), 0}, {fromBits(0x7FF4000000000000), 0},
        {fromBits(0x7FF0000000000001), 0}, {fromBits(0xFFF0000000000001), 0}, {fromBits(0x7FF0000080000000), 0},
        {fromBits(0x7FFFFFFFFFFFFFFF), 0}, {fromBits(0xFFFFFFFFFFFFFFFF), 0},
    };
    // All cases share one mono file, so case i is the two bytes at 44 + 2 * i.
    const Bytes file = written(44100, 1, [&](Kalvor *h) {
        for (const Case &c : cases) Kalvor__write_mono(h, c.value);
    });
    ASSERT_EQ(file.size(), 44 + 2 * std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "value " << cases[i].value);
        EXPECT_EQ(file.substr(44 + 2 * i, 2), samples({cases[i].stored}));
    }
}

// The data size follows the bytes written: one stereo call on a mono file counts 4, not the 2 of a
// single mono frame.
TEST(Writer, WriteStereoWritesTwoSamplesWhateverTheChannelCount) {
    const Bytes file = written(8000, 1, [](Kalvor *h) { Kalvor__write_stereo(h, 0.25, -0.25); });
    EXPECT_EQ(file.substr(44), samples({0x2000, -0x2000}));
    EXPECT_EQ(u32At(file, 40), 4u);
}

TEST(Writer, TruncatesAnExistingFile) {
    const TempFile path;
    // The old content is longer than a bare header, so any leftover would show in the file size.
    writeFile(path, Bytes(10000, 'z'));
    Kalvor__destructor(Kalvor__constructor(path.c_str(), 22050, 1, false));
    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(u32At(file, 4), 36u);
}

TEST(Writer, AnUncreatableFileSwallowsEveryWriteSilently) {
    // The parent directory does not exist, so opening the file for writing fails.
    const std::string path = testing::TempDir() + "kalvor-no-such-directory/out.wav";
    std::string printed = captureStdout([&] {
        Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, false);
        // ASSERT_NE returns only from the lambda, so the checks after captureStdout still run.
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 10000; ++i) Kalvor__write_stereo(h, 0.5, -0.5);
        EXPECT_EQ(readStereo(h, 1), (std::vector<int>{0, 0}));
        Kalvor__destructor(h);
    });
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(exists(path));
}

TEST(Writer, NullHandleAndNullFilenameDoNothing) {
    std::string printed = captureStdout([] {
        Kalvor__destructor(nullptr);
        Kalvor__write_mono(nullptr, 0.5);
        Kalvor__write_stereo(nullptr, 0.5, 0.5);
        // Starting from 9 proves that the reads store 0 even without a handle, rather than leaving
        // the outputs untouched.
        double m = 9, l = 9, r = 9;
        Kalvor__read_mono(nullptr, &m);
        Kalvor__read_stereo(nullptr, &l, &r);
        EXPECT_EQ(m, 0.0);
        EXPECT_EQ(l, 0.0);
        EXPECT_EQ(r, 0.0);

        Kalvor *h = Kalvor__constructor(nullptr, 44100, 2, false);
        ASSERT_NE(h, nullptr);
        Kalvor__write_stereo(h, 0.5, 0.5);
        Kalvor__destructor(h);
    });
    EXPECT_EQ(printed, "");

    printed = captureStdout([] {
        // The last argument true opens for reading. A null filename still gives a usable handle
        // there, but unlike the output case it prints the message, and reads return zeros.
        Kalvor *h = Kalvor__constructor(nullptr, 44100, 2, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(readStereo(h, 1), (std::vector<int>{0, 0}));
        Kalvor__destructor(h);
    });
    EXPECT_EQ(printed, "Input file is not wav\n");
}

TEST(Writer, AReadOnAnOutputHandleYieldsSilenceAndChangesNothing) {
    auto frames = [](Kalvor *h, bool withReads) {
        for (int i = 0; i < 3000; ++i) {
            Kalvor__write_stereo(h, i / 4000.0, -i / 4000.0);
            // Reads fall after frames 7, 1007 and 2007, with more writes following each, so a read
            // that moved the write position or altered the sizes would make the two files differ.
            if (withReads && i % 1000 == 7) {
                double m = 9, l = 9, r = 9;
                Kalvor__read_mono(h, &m);
                Kalvor__read_stereo(h, &l, &r);
                EXPECT_EQ(m, 0.0);
                EXPECT_EQ(l, 0.0);
                EXPECT_EQ(r, 0.0);
            }
        }
    };
    const Bytes plain = written(48000, 2, [&](Kalvor *h) { frames(h, false); });
    const Bytes withReads = written(48000, 2, [&](Kalvor *h) { frames(h, true); });
    ASSERT_EQ(plain.size(), 44u + 3000 * 4);
    // Comparing inside EXPECT_TRUE keeps a failure from dumping both 12044-byte files.
    EXPECT_TRUE(plain == withReads);
}

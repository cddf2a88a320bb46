// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Files over 2 GiB read whole: one over 4 GiB, written and read back
// (offsets past 2 GiB and 4 GiB work on every build, and the two sizes are
// patched modulo 2^32; it needs about 4.1 GiB of free disk and takes a few
// seconds), one of 2 GiB and a little more written, whose sizes are
// patched, and a sparse one whose sizes are the placeholder.
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/statvfs.h>
#endif

#include "fixtures/handles.hpp"

using namespace wave;

namespace {

// The bytes free in the temporary directory's file system.
uint64_t freeDisk() {
#ifdef _WIN32
    ULARGE_INTEGER available;
    return GetDiskFreeSpaceExA(testing::TempDir().c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
#else
    struct statvfs disk {};
    return statvfs(testing::TempDir().c_str(), &disk) == 0 ? uint64_t(disk.f_bavail) * disk.f_frsize : 0;
#endif
}

// Stereo frame f holds the samples 2f and 2f + 1, cut to 16 bits.
int16_t sample(uint64_t frame, int channel) { return int16_t(uint16_t(frame * 2 + uint64_t(channel))); }

// Writes `frames` stereo frames of sample() to `path`.
void writeStereo(const std::string &path, uint64_t frames) {
    writeFrames(
        path, frames, [](uint64_t f) { return sample(f, 0); }, [](uint64_t f) { return sample(f, 1); });
}

}  // namespace

TEST(LargeFiles, WritesAndReadsBackAStereoFileOver4GiB) {
    const uint64_t frames = (uint64_t{1} << 30) + 1000;  // 4 GiB of samples and 4000 bytes
    const uint64_t length = 44 + frames * 4;
    const std::string path = tempPath();
    if (freeDisk() < length + (uint64_t{1} << 30))
        GTEST_SKIP() << "needs " << (length >> 20) << " MiB of free disk in " << testing::TempDir();
    writeStereo(path, frames);

    Bytes header(44, '\0');
    {
        std::ifstream in(path, std::ios::binary);
        in.read(&header[0], 44);
        in.seekg(0, std::ios::end);
        EXPECT_EQ(uint64_t(in.tellg()), length);
    }
    EXPECT_EQ(header.substr(4, 4), le32((length - 8) & 0xFFFFFFFF));
    EXPECT_EQ(header.substr(40, 4), le32((length - 44) & 0xFFFFFFFF));

    // The data size holds 4000: the reader must still serve every frame.
    uint64_t wrong = 0;
    {
        Opened in;
        openPath(in, path);
        EXPECT_EQ(in.printed, "");
        for (uint64_t f = 0; f < frames; ++f) {
            double l, r;
            Kalvor__read_stereo(in.handle, &l, &r);
            wrong += l != sample(f, 0) / 32768.0 || r != sample(f, 1) / 32768.0;
        }
        EXPECT_EQ(readStereo(in.handle, 1), (std::vector<int>{0, 0}));
    }
    std::remove(path.c_str());
    EXPECT_EQ(wrong, 0u);
}

// A file of 2 GiB and 4044 bytes: its length is at least 2^31, so its end
// is no signed 32-bit offset (the 4 GiB file above has a length of 4044
// modulo 2^32 and does not show it).  Both sizes are patched with the true
// values, not left as "xxxx"; the last frames are in place.  It needs about
// 2.1 GiB of free disk.
TEST(LargeFiles, TheSizesOfAFileOf2GiBOrMoreArePatched) {
    const uint64_t frames = (uint64_t{1} << 29) + 1000;  // 2 GiB of samples and 4000 bytes
    const uint64_t length = 44 + frames * 4;
    const TempFile path;
    if (freeDisk() < length + (uint64_t{1} << 30))
        GTEST_SKIP() << "needs " << (length >> 20) << " MiB of free disk in " << testing::TempDir();
    writeStereo(path, frames);

    Bytes header(44, '\0'), last(8, '\0');
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        in.read(&header[0], 44);
        in.seekg(0, std::ios::end);
        EXPECT_EQ(uint64_t(in.tellg()), length);
        in.seekg(std::streamoff(length - 8));
        in.read(&last[0], 8);
    }
    EXPECT_EQ(header.substr(4, 4), le32(length - 8)) << "the RIFF size";
    EXPECT_EQ(header.substr(40, 4), le32(length - 44)) << "the data size";
    EXPECT_EQ(last,
              samples({sample(frames - 2, 0), sample(frames - 2, 1), sample(frames - 1, 0), sample(frames - 1, 1)}));
}

// A file whose sizes were never patched (a full disk, a pipe) and that is
// longer than the placeholder "xxxx" taken as a size, 2,021,161,080 bytes:
// it is read to its end.  Sparse: its samples are a few at the start and
// the last 1000, with a hole between.
TEST(LargeFiles, AFileWithPlaceholderSizesOverTheirValueIsReadWhole) {
    const uint64_t placeholder = 0x78787878;
    const uint64_t tailSamples = 1000, sampleBytes = placeholder + 2 * tailSamples;
    const uint64_t length = 44 + sampleBytes;
    auto late = [](uint64_t i) { return int16_t(uint16_t(i * 7919u + 1u)); };
    Bytes tail;
    for (uint64_t i = 0; i < tailSamples; ++i) tail += le16(uint16_t(late(i)));
    const std::string path = tempPath();
    const int first[] = {1, -2, 3};
    const Bytes head = Bytes("RIFFxxxxWAVE") + fmt(1, 8000) + "dataxxxx" + samples({first[0], first[1], first[2]});
    if (!writeSparse(path, length, {{0, head}, {length - tail.size(), tail}})) {
        std::remove(path.c_str());
        GTEST_SKIP() << "cannot make a file of " << length << " bytes in " << testing::TempDir();
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(uint64_t(st.st_size), length);

    uint64_t wrong = 0, wrongTail = 0;
    {
        Opened in;
        openPath(in, path, 8000, 1);
        EXPECT_EQ(in.printed, "");
        const uint64_t count = sampleBytes / 2;
        for (uint64_t i = 0; i < count; ++i) {
            double v;
            Kalvor__read_mono(in.handle, &v);
            const uint64_t fromTail = count - tailSamples;
            const int expected = i < 3 ? first[i] : i < fromTail ? 0 : late(i - fromTail);
            if (v != expected / 32768.0) ++(i < fromTail ? wrong : wrongTail);
        }
        EXPECT_EQ(readMono(in.handle, 2), (std::vector<int>{0, 0}));
    }
    std::remove(path.c_str());
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(wrongTail, 0u) << "of the last " << tailSamples << " samples, past the placeholder's value";
}

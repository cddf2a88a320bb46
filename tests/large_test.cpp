// A file over 4 GiB, written and read back whole: offsets past 2 GiB and
// 4 GiB work on every build, and the two sizes are patched modulo 2^32.
// It needs about 4.1 GiB of free disk and takes a few seconds.
#include <sys/statvfs.h>

#include "wave_builder.hpp"

using namespace wave;

TEST(LargeFile, WritesAndReadsBackAStereoFileOver4GiB) {
    const uint64_t frames = (uint64_t{1} << 30) + 1000;  // 4 GiB of samples and 4000 bytes
    const uint64_t length = 44 + frames * 4;
    const std::string path = tempPath();
    struct statvfs disk {};
    ASSERT_EQ(statvfs(testing::TempDir().c_str(), &disk), 0);
    if (uint64_t(disk.f_bavail) * disk.f_frsize < length + (uint64_t{1} << 30))
        GTEST_SKIP() << "needs " << (length >> 20) << " MiB of free disk in " << testing::TempDir();

    auto sample = [](uint64_t frame, int channel) { return int16_t(uint16_t(frame * 2 + uint64_t(channel))); };
    Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 2, false);
    for (uint64_t f = 0; f < frames; ++f)
        Kalvor__write_stereo(out, sample(f, 0) / 32768.0, sample(f, 1) / 32768.0);
    Kalvor__destructor(out);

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

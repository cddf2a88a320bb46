// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The header check on opening for reading: the tags, the fmt chunk's
// fields and the messages printed for each fault, in the order they are
// checked; where a file or pipe cut inside the header ends the check; the
// RIFF size, which the check does not hold the file to.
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

TEST(HeaderCheck, ChecksTheHeaderInOrderAndPrintsItsMessages) {
    struct Case {
        const char *name;
        Bytes file;
        int32_t rate, channels;
        const char *printed;
        std::vector<int> frames;  // four read_stereo calls, flattened
    } cases[] = {
        {"canonical", kStereo, 44100, 2, "", {1, -1, 2, -2, 0, 0, 0, 0}},
        {"empty", "", 44100, 2, "Input file is not wav\n", kSilence},
        {"RIFX", "RIFX" + kStereo.substr(4), 44100, 2, "Input file is not wav\n", kSilence},
        {"RIFF size 0", "RIFF" + le32(0) + kStereo.substr(8), 44100, 2, "Input file is not supported wav\n", kSilence},
        {"RIFF size 3", "RIFF" + le32(3) + kStereo.substr(8), 44100, 2, "Input file is not supported wav\n", kSilence},
        {"RIFF size 4", "RIFF" + le32(4) + kStereo.substr(8), 44100, 2, "", {1, -1, 2, -2, 0, 0, 0, 0}},
        {"WAVX", "RIFF" + le32(36) + "WAVX" + kStereo.substr(12), 44100, 2, "Input file is not supported wav\n",
         kSilence},
        {"LIST first", riff({chunk("LIST", "INFO"), fmt(2, 44100), data(samples({1, 1}))}), 44100, 2,
         "Input file is not supported wav\n", kSilence},
        {"JUNK first", riff({chunk("JUNK", Bytes(28, '\0')), fmt(2, 44100), data(samples({1, 1}))}), 44100, 2,
         "Input file is not supported wav\n", kSilence},
        {"fmt size 18", riff({chunk("fmt ", fmt(2, 44100).substr(8) + le16(0)), data(samples({1, 1}))}), 44100, 2,
         "Input file is not in PCM format\n", kSilence},
        {"fmt size 40", riff({chunk("fmt ", fmt(2, 44100).substr(8) + Bytes(24, '\0')), data(samples({1, 1}))}), 44100,
         2, "Input file is not in PCM format\n", kSilence},
        {"float", riff({fmt(2, 44100, 16, 3), data(samples({1, 1}))}), 44100, 2, "Input file is not in PCM format\n",
         kSilence},
        {"extensible", riff({fmt(2, 44100, 16, 0xFFFE), data(samples({1, 1}))}), 44100, 2,
         "Input file is not in PCM format\n", kSilence},
        {"8-bit", riff({fmt(2, 44100, 8), data(samples({1, 1}))}), 44100, 2, "Input file is not in PCM format\n",
         kSilence},
        {"24-bit", riff({fmt(2, 44100, 24), data(samples({1, 1, 1}))}), 44100, 2, "Input file is not in PCM format\n",
         kSilence},
        {"0-bit", riff({fmt(2, 44100, 0), data(samples({1, 1}))}), 44100, 2, "Input file is not in PCM format\n",
         kSilence},
        {"8-bit without data", riff({fmt(2, 44100, 8)}), 44100, 2, "The wav file is corrupt", kSilence},
        {"rate and channels differ",
         riff({fmt(1, 48000), data(samples({5, 6}))}),
         44100,
         2,
         "The sample rate of the file does not match\nFile has 1 channels while 2 will be read\n",
         {5, 5, 6, 6, 0, 0, 0, 0}},
        {"rate differs", kStereo, 48000, 2, "The sample rate of the file does not match\n", {1, -1, 2, -2, 0, 0, 0, 0}},
        {"negative rate expected",
         riff({fmt(2, 0xFFFFFFFF), data(samples({1, -1}))}),
         -1,
         2,
         "The sample rate of the file does not match\n",
         {1, -1, 0, 0, 0, 0, 0, 0}},
        {"channels differ",
         kStereo,
         44100,
         6,
         "File has 2 channels while 6 will be read\n",
         {1, -1, 2, -2, 0, 0, 0, 0}},
        {"no data chunk", riff({fmt(2, 44100), chunk("LIST", "abcd")}), 44100, 2, "The wav file is corrupt", kSilence},
        {"odd chunk ending the file without its pad byte", riff({fmt(2, 44100)}) + "LIST" + le32(3) + "abc", 44100, 2,
         "The wav file is corrupt", kSilence},
        // The walk stops at the end of the file, not after 4 GiB of skipping.
        {"huge chunk size at the end of a small file", riff({fmt(2, 44100)}) + "JUNK" + le32(0xFFFFFFF0) + "tiny",
         44100, 2, "The wav file is corrupt", kSilence},
        {"no data, mismatch", riff({fmt(1, 8000)}), 44100, 2,
         "The sample rate of the file does not match\nFile has 1 channels while 2 will be read\n"
         "The wav file is corrupt",
         kSilence},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        open(in, c.file, c.rate, c.channels);
        ASSERT_NE(in.handle, nullptr);
        EXPECT_EQ(in.printed, c.printed);
        EXPECT_EQ(readStereo(in.handle, 4), c.frames);
    }
}

#ifndef _WIN32
// A tag is refused at its first wrong byte: from a pipe whose writer sent
// that byte and then stays silent, with the pipe open, the message comes at
// once, not after bytes that never come.
TEST(HeaderCheck, ATagIsRefusedAtItsFirstWrongByteOnASilentPipe) {
    const Bytes riffSize = le32(36);
    struct Case {
        const char *name;
        Bytes sent;
        std::string printed;
    } cases[] = {
        {"RIFF, its first byte", "X", "Input file is not wav\n"},
        {"RIFF, its last byte", "RIFX", "Input file is not wav\n"},
        {"WAVE, its second byte", "RIFF" + riffSize + "WX", "Input file is not supported wav\n"},
        {"fmt , its third byte", "RIFF" + riffSize + "WAVEfmX", "Input file is not supported wav\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChildEnd end = inChild(
            [&] {
                int fds[2];
                if (pipe(fds) != 0 || write(fds[1], c.sent.data(), c.sent.size()) != ssize_t(c.sent.size())) return 4;
                Opened in;
                openPath(in, "/dev/fd/" + std::to_string(fds[0]));
                return in.printed == c.printed ? 0 : 1;
            },
            5);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (1: another message, 4: the setup failed; SIGALRM: it waited)";
    }
}
#endif

TEST(HeaderCheck, AFileCutShortInsideTheHeaderGivesTheMessageOfWhereItEnds) {
    const Bytes header = riff({fmt(2, 44100), data("")});
    ASSERT_EQ(header.size(), 44u);
    const std::string corrupt = "The wav file is corrupt";
    const std::string rate = "The sample rate of the file does not match\n";
    auto expected = [&](size_t length) -> std::string {
        if (length < 4) return "Input file is not wav\n";
        if (length < 16) return "Input file is not supported wav\n";
        if (length < 22) return "Input file is not in PCM format\n";
        // Missing bytes count as 0xFF: 0xFFFF channels, then 0xFF02.
        if (length == 22) return rate + "File has 65535 channels while 2 will be read\n" + corrupt;
        if (length == 23) return rate + "File has 65282 channels while 2 will be read\n" + corrupt;
        if (length < 28) return rate + corrupt;
        if (length < 40) return corrupt;
        return "";  // ends inside the data size, or with no samples
    };
    for (size_t length = 0; length <= header.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "first " << length << " bytes");
        Opened in;
        open(in, header.substr(0, length));
        EXPECT_EQ(in.printed, expected(length));
        EXPECT_EQ(readStereo(in.handle, 2), (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(HeaderCheck, AMissingFileOrADirectoryIsNotWav) {
    for (const std::string &path : {testing::TempDir() + "kalvor-missing.wav", testing::TempDir()}) {
        SCOPED_TRACE(path);
        Opened in;
        openPath(in, path);
        EXPECT_EQ(in.printed, "Input file is not wav\n");
        ASSERT_NE(in.handle, nullptr);
        EXPECT_EQ(readMono(in.handle, 2), (std::vector<int>{0, 0}));
    }
}

// A RIFF size below 4 is refused, but on a regular file of 2^32 + 8 bytes
// or more: there it is the file's length minus 8, modulo 2^32, as the
// writer leaves it (1,073,741,815 stereo frames are 2^32 - 36 bytes of
// samples, a file of 2^32 + 8 bytes).  A pipe's length is unknown: there
// it is refused.  Sparse files, of which only the first frames are read.
TEST(HeaderCheck, ARiffSizeBelow4IsTheWrappedLengthOfAFileOf2To32Plus8BytesOrMore) {
    const uint64_t k4GiB = uint64_t{1} << 32;
    const std::vector<int> first = {1000, -1000, 32767, -32768, 7, -7};
    const std::vector<int> silence(first.size(), 0);
    const char *refused = "Input file is not supported wav\n";
    // The header of a file of `length` bytes with the sizes given; the data
    // size is what the samples' length, modulo 2^32, leaves in it.
    auto header = [&](uint64_t length, uint64_t riffSize, uint32_t channels) {
        return "RIFF" + le32(riffSize) + "WAVE" + fmt(channels, 44100) + "data" + le32((length - 44) & 0xFFFFFFFF) +
               samples({first[0], first[1], first[2], first[3], first[4], first[5]});
    };
    struct Case {
        const char *name;
        uint64_t length;
        uint64_t riffSize;
        uint32_t channels;
        const char *printed;
        const std::vector<int> &values;
    } cases[] = {
        {"2^32 + 8 bytes, RIFF size 0: 1,073,741,815 stereo frames", k4GiB + 8, 0, 2, "", first},
        {"2^32 + 9 bytes, RIFF size 1", k4GiB + 9, 1, 1, "", first},
        {"2^32 + 10 bytes, RIFF size 2: 2,147,483,631 mono samples", k4GiB + 10, 2, 1, "", first},
        {"2^32 + 11 bytes, RIFF size 3", k4GiB + 11, 3, 2, "", first},
        {"2^33 + 8 bytes, RIFF size 0", 2 * k4GiB + 8, 0, 2, "", first},
        {"2^32 + 7 bytes, RIFF size 0", k4GiB + 7, 0, 2, refused, silence},
        {"2^32 + 7 bytes, RIFF size 3", k4GiB + 7, 3, 1, refused, silence},
        {"2^32 + 7 bytes, its RIFF size 2^32 - 1", k4GiB + 7, k4GiB - 1, 2, "", first},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile path;
        ASSERT_TRUE(writeSparse(path, c.length, {{0, header(c.length, c.riffSize, c.channels)}}));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_EQ(uint64_t(st.st_size), c.length);
        Opened in;
        openPath(in, path, 44100, int32_t(c.channels));
        EXPECT_EQ(in.printed, c.printed);
        const int count = int(first.size());
        EXPECT_EQ(c.channels == 2 ? readStereo(in.handle, count / 2) : readMono(in.handle, count), c.values);
    }

#ifdef _WIN32
    SCOPED_TRACE("a named pipe, RIFF size 0");
    NamedPipe pipe(true);
    const Bytes bytes = header(k4GiB + 8, 0, 2);
    std::thread feeder([&] {
        if (pipe.connect()) pipe.write(bytes.data(), bytes.size());
        pipe.close();
    });
    Opened in;
    openPath(in, pipe.path());
    pipe.release();
    feeder.join();
    EXPECT_EQ(in.printed, refused);
    EXPECT_EQ(readStereo(in.handle, 3), silence);
#else
    SCOPED_TRACE("a pipe, RIFF size 0");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Bytes bytes = header(k4GiB + 8, 0, 2);
    ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fds[1]);
    Opened in;
    openPath(in, "/dev/fd/" + std::to_string(fds[0]));
    close(fds[0]);
    EXPECT_EQ(in.printed, refused);
    EXPECT_EQ(readStereo(in.handle, 3), silence);
#endif  // _WIN32
}

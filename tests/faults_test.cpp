// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Hostile paths and failing files: the library never crashes or hangs,
// prints only its documented messages, and creates no file where none
// should be.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#endif

#include "wave_builder.hpp"

using namespace wave;

namespace {

// Frame i holds (v, -v) with v = 1 + i % 30000, never silence.
double value(int frame) { return (1 + frame % 30000) / 32768.0; }

void writeStereo(const std::string &path, int frames) {
    Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 2, false);
    for (int i = 0; i < frames; ++i) Kalvor__write_stereo(out, value(i), -value(i));
    Kalvor__destructor(out);
}

}  // namespace

// Linux's /dev/full, which Wine shows as Z:\dev\full (a character device
// whose writes fail with ERROR_DISK_FULL).  On Windows itself there is no
// such file, and the first case is one of a file that cannot be created.
#if defined(__linux__) || defined(_WIN32)
TEST(Faults, WritingToAFullDiskOrADirectoryEndsQuietly) {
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
#endif  // __linux__ || _WIN32

// A full disk, made by a file-size limit (RLIMIT_FSIZE, with SIGXFSZ
// ignored, in a child process): the write that crosses the limit fails as
// on a full disk.  Both sizes keep their placeholders, the file holds every
// byte written before the fault, and every complete frame reads back.
#ifndef _WIN32  // POSIX only: a file-size limit and SIGXFSZ, in a forked child
TEST(Faults, AFileSizeLimitKeepsThePlaceholdersAndTheSamplesWrittenBeforeIt) {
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
                    Kalvor__write_mono(out, value(i));
                else
                    Kalvor__write_stereo(out, value(i), -value(i));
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
            const int v = 1 + i % 30000;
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
            wrong += l != value(i) || r != -value(i);
        }
        EXPECT_EQ(wrong, 0) << "of " << frames << " frames on disk";
        EXPECT_EQ(readStereo(in.handle, 1), (std::vector<int>{0, 0}));
        std::remove(path.c_str());
    }
}
#endif  // _WIN32

// Every handle closes what it opened, whatever became of its file.
TEST(Faults, NoDescriptorIsLeftOpenOverAHundredHandles) {
    const TempFile good(".good.wav"), notWav(".notwav.wav"), noData(".nodata.wav"), written(".out.wav");
    writeFile(good, riff({fmt(2, 44100), data(samples({1, 2, 3, 4}))}));
    writeFile(notWav, "not a wave file at all");
    writeFile(noData, riff({fmt(2, 44100), chunk("LIST", "INFO")}));
    struct Case {
        const char *name;
        std::string path;
        bool forReading;
    } cases[] = {
        {"writing", written, false},
        {"reading", good, true},
        {"reading a rejected header", notWav, true},
        {"reading a file without a data chunk", noData, true},
        {"reading a missing file", testing::TempDir() + "kalvor-missing.wav", true},
        {"writing into a directory", testing::TempDir(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = openDescriptors().size();
        ASSERT_GT(before, 0u);
        captureStdout([&] {
            for (int i = 0; i < 100; ++i) {
                Kalvor *h = Kalvor__constructor(c.path.c_str(), 44100, 2, c.forReading);
                double l, r;
                if (c.forReading)
                    Kalvor__read_stereo(h, &l, &r);
                else
                    Kalvor__write_stereo(h, 0.5, -0.5);
                Kalvor__destructor(h);
            }
        });
        EXPECT_EQ(openDescriptors().size(), before);
    }
}

// Root may write to any file, so as root the write runs in a child process
// that has dropped to the unprivileged user "nobody".
#if defined(__linux__)  // Linux only: drops privileges to Debian's nobody (65534)
TEST(Faults, AReadOnlyFileIsNotTouched) {
    const TempFile path;
    writeFile(path, "keep me");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, false);
        Kalvor__write_stereo(h, 0.5, 0.5);
        Kalvor__destructor(h);
        _exit(h != nullptr ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), "keep me");
}
#endif  // __linux__

TEST(Faults, AFileShortenedWhileReadIsServedUpToItsNewEndThenSilence) {
    const TempFile path;
    writeStereo(path, 100000);
    Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
    double l, r;
    for (int i = 0; i < 10; ++i) Kalvor__read_stereo(in, &l, &r);
    ASSERT_TRUE(resizeFile(path, 44 + 4000 * 4 + 2));  // 4000.5 frames left
    int served = 10, wrong = 0;
    bool silent = false;
    for (int i = 10; i < 100000; ++i) {
        Kalvor__read_stereo(in, &l, &r);
        if (l == 0.0 && r == 0.0) {
            silent = true;
        } else if (silent || l != value(i) || r != -value(i)) {
            ++wrong;
        } else {
            ++served;
        }
    }
    Kalvor__destructor(in);
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(served, 4000);
    EXPECT_TRUE(silent);
}

TEST(Faults, AFileReplacedWhileReadKeepsServingTheOpenedFile) {
    const TempFile path, other(".other.wav");
    writeStereo(path, 5000);
    Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
    writeStereo(other, 10);
    ASSERT_TRUE(replaceFile(other, path));
    int wrong = 0;
    for (int i = 0; i < 5000; ++i) {
        double l, r;
        Kalvor__read_stereo(in, &l, &r);
        wrong += l != value(i) || r != -value(i);
    }
    Kalvor__destructor(in);
    EXPECT_EQ(wrong, 0);
}

// Chunks of up to 16 GiB before the data, in sparse files: each is passed
// in one step, not read, and the samples after them are served.  A chunk
// that runs past the end of the file ends the walk as its end does.
TEST(Faults, ChunksOfGigabytesBeforeTheDataArePassedAtOnce) {
    const uint64_t huge = 0xFFFFFFFE;  // the largest even chunk size
    const Bytes head = riff({fmt(2, 44100)});
    const Bytes tail = chunk("LIST", "INFO") + data(samples({321, -321}));
    struct Case {
        const char *name;
        std::vector<uint64_t> sizes;  // of the JUNK chunks before the tail
        bool tailFollows;
        std::string printed;
        std::vector<int> values;
    } cases[] = {
        {"300 MiB of odd size, then its pad byte", {(300u << 20) - 1}, true, "", {321, -321, 0, 0}},
        {"four chunks of 4 GiB: 16 GiB", {huge, huge, huge, huge}, true, "", {321, -321, 0, 0}},
        {"a chunk of 4 GiB that runs past the end of the file", {huge}, false, "The wav file is corrupt",
         {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath();
        std::vector<Piece> pieces = {{0, head}};
        uint64_t offset = head.size();
        for (uint64_t size : c.sizes) {
            pieces.push_back({offset, "JUNK" + le32(size)});
            offset += 8 + size + (size & 1);
        }
        const Bytes last = c.tailFollows ? tail : Bytes(1, '\0');
        pieces.push_back({offset - (c.tailFollows ? 0 : uint64_t(1) << 20), last});
        const uint64_t length = pieces.back().offset + last.size();
        if (!writeSparse(path, length, pieces)) {
            std::remove(path.c_str());
            GTEST_SKIP() << "the file system holds no sparse file of " << length << " bytes";
        }
        // In a child process, so that a walk that reads the chunks instead
        // (minutes for 16 GiB) fails in seconds.
        const ChildEnd end = inChild(
            [&] {
                Opened in;
                openPath(in, path);
                if (in.printed != c.printed) return 1;
                return readStereo(in.handle, 2) == c.values ? 0 : 2;
            },
            10);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end << " (1: another message, 2: other values)";
        std::remove(path.c_str());
    }
}

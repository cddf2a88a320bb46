// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Where the samples end: at the data size or the end of the file, whichever
// comes first, wherever that meets the end of the 8 KiB buffer or of the
// bytes that have arrived; silence after it for both read functions, also
// once the file has grown; data sizes that wrapped over 4 GiB; files cut,
// grown or replaced while they are read.  (A read that fails is in
// sample_end_syscall_test.cpp.)
//
// A canonical file's 44-byte header leaves kFirst sample bytes in the
// stream's first buffer (8148 of 8 KiB); the layouts below are chosen
// around those offsets, and what the tests expect follows from where the
// bytes were put.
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

namespace {

// The frames of `channels` whose first sample, or first two, lie within
// `dataSize` bytes of samples.
constexpr int framesBegun(size_t dataSize, uint32_t channels, size_t firstBytes) {
    return int((dataSize + 2 * channels - firstBytes) / (2 * channels));
}

#ifndef _WIN32
std::string describe(const std::vector<int> &values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return "{" + out + "}";
}

#endif

}  // namespace

TEST(SampleEnd, TheSamplesEndWhereTheDataChunkOrTheFileEnds) {
    const Bytes list = chunk("LIST", "INFOISFT" + le32(4) + "Lavf");
    auto dataSized = [](uint64_t size, const Bytes &payload) { return "data" + le32(size) + payload; };
    const FrameCase cases[] = {
        {"chunk after the data",
         riff({fmt(2, 44100), data(samples({1, 2, 3, 4})), list}),
         true,
         {1, 2, 3, 4, 0, 0, 0, 0}},
        {"size 0 reads to the end",
         riff({fmt(2, 44100), dataSized(0, samples({1, 2, 3, 4}))}),
         true,
         {1, 2, 3, 4, 0, 0}},
        {"size larger than the file",
         riff({fmt(2, 44100), dataSized(1000, samples({1, 2, 3, 4}))}),
         true,
         {1, 2, 3, 4, 0, 0}},
        {"half a frame by the data size",
         riff({fmt(2, 44100), dataSized(6, samples({1, 2, 3, 4}))}),
         true,
         {1, 2, 0, 0, 0, 0}},
        {"half a frame by the file's end",
         riff({fmt(2, 44100), dataSized(8, samples({1, 2, 3}))}),
         true,
         {1, 2, 0, 0, 0, 0}},
        {"half a frame, mono calls", riff({fmt(2, 44100), dataSized(6, samples({1, 2, 3, 4}))}), false, {1, 3, 0, 0}},
        {"odd data size", riff({fmt(1, 44100), dataSized(3, samples({1, 2}))}), false, {1, 0, 0}},
        {"six channels cut in a frame",
         riff({fmt(6, 44100), dataSized(16, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}),
         false,
         {1, 7, 0}},
        // The file ends before its data size says, inside the one sample a
        // call reads, or inside the channels a call skips.
        {"mono cut inside a sample", riff({fmt(1, 44100), dataSized(8, samples({1}) + "\x05")}), false, {1, 0, 0}},
        {"mono cut inside a sample, pairs",
         riff({fmt(1, 44100), dataSized(8, samples({1}) + "\x05")}),
         true,
         {1, 1, 0, 0, 0, 0}},
        {"0 channels cut inside a sample",
         riff({fmt(0, 44100), dataSized(8, samples({1}) + "\x05")}),
         false,
         {1, 0, 0}},
        {"0 channels cut inside a sample, pairs",
         riff({fmt(0, 44100), dataSized(8, samples({1}) + "\x05")}),
         true,
         {1, 1, 0, 0, 0, 0}},
        {"six channels cut inside the skipped channels",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}),
         false,
         {1, 7, 0, 0}},
        {"six channels cut inside the skipped channels, pairs",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}),
         true,
         {1, 2, 7, 8, 0, 0}},
    };
    expectFrames(cases);
}

// Once a call has found its samples missing, every later call of either
// read function is silent, even when the file grows afterwards (a writer
// still at work): the samples served never skip a gap.
TEST(SampleEnd, SilenceStaysAfterAShortReadForBothReadFunctions) {
    auto dataSized = [](uint64_t size, const Bytes &payload) { return "data" + le32(size) + payload; };
    struct Case {
        const char *name;
        Bytes file;
        const char *calls;  // m: read_mono, s: read_stereo, +: `appended` is added to the file
        Bytes appended;
        std::vector<int> values;  // what the calls give, pairs flattened
    } cases[] = {
        {"read_stereo finds half a frame, then read_mono",
         riff({fmt(2, 44100), dataSized(6, samples({1, 2, 3}))}),
         "ssm",
         "",
         {1, 2, 0, 0, 0}},
        {"read_stereo finds half a frame, then read_mono, six channels",
         riff({fmt(6, 44100), dataSized(14, samples({1, 2, 3, 4, 5, 6, 7, 8}))}),
         "ssmm",
         "",
         {1, 2, 0, 0, 0, 0}},
        {"read_mono hits the file's end, it grows, then read_stereo",
         riff({fmt(1, 44100), dataSized(8, samples({1, 2}))}),
         "mmm+sm",
         samples({3, 4}),
         {1, 2, 0, 0, 0, 0}},
        {"read_stereo hits the file's end inside a frame, it grows",
         riff({fmt(2, 44100), dataSized(16, samples({1, 2, 3}))}),
         "ss+sm",
         samples({4, 5, 6}),
         {1, 2, 0, 0, 0, 0, 0}},
        {"a mono file cut inside a sample grows",
         riff({fmt(1, 44100), dataSized(8, samples({1}) + "\x05")}),
         "mm+ms",
         Bytes(1, '\0') + samples({3, 4}),
         {1, 0, 0, 0, 0}},
        {"a 0-channel file cut inside a sample grows, pairs",
         riff({fmt(0, 44100), dataSized(8, samples({1}) + "\x05")}),
         "ss+sm",
         Bytes(1, '\0') + samples({3, 4}),
         {1, 1, 0, 0, 0, 0, 0}},
        {"six channels cut inside the skipped channels, it grows",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}),
         "mm+ms",
         samples({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}),
         {1, 7, 0, 0, 0}},
        {"six channels cut inside the skipped channels, it grows, pairs",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}),
         "ss+sm",
         samples({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}),
         {1, 2, 7, 8, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        const std::string path = open(in, c.file);
        std::vector<int> got;
        for (const char *call = c.calls; *call != '\0'; ++call) {
            if (*call == '+') {
                appendFile(path, c.appended);
                continue;
            }
            const std::vector<int> v = *call == 'm' ? readMono(in.handle, 1) : readStereo(in.handle, 1);
            got.insert(got.end(), v.begin(), v.end());
        }
        EXPECT_EQ(got, c.values);
    }
}

// A file that ends inside the data chunk's size field serves silence, and
// goes on doing so when the rest of the field and samples arrive later.
TEST(SampleEnd, AFileCutInsideTheDataSizeServesSilenceEvenAfterItGrows) {
    const Bytes file = riff({fmt(2, 44100), data(samples({1, -1, 2, -2}))});
    for (size_t kept = 0; kept < 4; ++kept) {
        SCOPED_TRACE(testing::Message() << kept << " bytes of the size field");
        Opened in;
        const std::string path = open(in, file.substr(0, 40 + kept));
        EXPECT_EQ(in.printed, "");
        appendFile(path, file.substr(40 + kept));
        EXPECT_EQ(readStereo(in.handle, 2), (std::vector<int>{0, 0, 0, 0}));
    }
}

// A file just over 4 GiB whose data size holds its true size modulo 2^32,
// as the writer leaves it: the samples past the wrapped size are served.
// The file is sparse, so it costs no disk.
TEST(SampleEnd, AFileOver4GiBIsReadPastItsWrappedDataSize) {
    const std::string path = tempPath();
    const uint64_t sampleBytes = (uint64_t{1} << 32) + 400;
    const Bytes head =
        Bytes("RIFF") + le32(sampleBytes + 36) + "WAVE" + fmt(1, 8000) + "data" + le32(sampleBytes) + samples({1, 2});
    ASSERT_TRUE(writeSparse(path, 44 + sampleBytes, {{0, head}, {44 + 600, samples({0x1234, -7})}}));

    Opened in;
    openPath(in, path, 8000, 1);
    EXPECT_EQ(in.printed, "");
    const std::vector<int> values = readMono(in.handle, 302);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[300], 0x1234);
    EXPECT_EQ(values[301], -7);
    std::remove(path.c_str());
}

// Where a 4-byte data size stops describing the file: with 2^32 bytes or
// more after the size field, the file is read to its end (here a chunk
// after the data is served as samples); with one byte less, the size
// bounds the samples.  Sparse files.
TEST(SampleEnd, A4ByteDataSizeBoundsTheSamplesUpTo2To32BytesAfterIt) {
    const Bytes head = riff({fmt(1, 8000), data(samples({1, 2, 3, 4})), chunk("LIST", "INFO")});
    struct Case {
        uint64_t after;  // bytes after the data size field
        std::vector<int> values;
    } cases[] = {
        {(uint64_t{1} << 32) - 1, {1, 2, 3, 4, 0, 0}},
        {uint64_t{1} << 32, {1, 2, 3, 4, 'L' | 'I' << 8, 'S' | 'T' << 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.after << " bytes after the size field");
        const std::string path = tempPath();
        const uint64_t length = 44 + c.after;
        Bytes file = head;
        file.replace(4, 4, le32(length - 8));
        ASSERT_TRUE(writeSparse(path, length, {{0, file}}));
        {
            Opened in;
            openPath(in, path, 8000, 1);
            EXPECT_EQ(in.printed, "");
            EXPECT_EQ(readMono(in.handle, 6), c.values);
        }
        std::remove(path.c_str());
    }
}

// A sparse file of about 3 GiB: a 4-byte size can describe it, so its data
// size bounds the samples, and the chunks after the data are not served.
TEST(SampleEnd, AFileOf3GiBIsStillBoundByItsDataSize) {
    const std::string path = tempPath();
    const uint64_t junk = uint64_t{3} << 30;
    const Bytes head = riff({fmt(1, 8000), data(samples({1, 2, 3, 4})), chunk("LIST", "INFOISFT" + le32(4) + "Lavf")});
    const uint64_t length = head.size() + 8 + junk;
    Bytes file = head + "JUNK" + le32(junk);
    file.replace(4, 4, le32(length - 8));
    ASSERT_TRUE(writeSparse(path, length, {{0, file}, {length - 4, "tail"}}));
    {
        Opened in;
        openPath(in, path, 8000, 1);
        EXPECT_EQ(in.printed, "");
        EXPECT_EQ(readMono(in.handle, 6), (std::vector<int>{1, 2, 3, 4, 0, 0}));
    }
    std::remove(path.c_str());
}

#ifndef _WIN32
// errno as an interrupted call of the host's left it, EINTR, when the
// library's read meets the end of the file: the end is the end, not an
// interruption to retry (a retry would never return).
TEST(SampleEnd, TheEndOfTheFileEndsTheSamplesWhateverErrnoHolds) {
    const TempFile path;
    // The placeholder sizes: read to the end of the file, which a read meets.
    writeFile(path, "RIFFxxxxWAVE" + fmt(1, 44100) + "dataxxxx" + samples({100, 200}));
    const ChildEnd end = inChild(
        [&] {
            Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 1, true);
            errno = EINTR;
            const std::vector<int> got = readMono(in, 3);
            Kalvor__destructor(in);
            return got == std::vector<int>{100, 200, 0} ? 0 : 1;
        },
        5);
    EXPECT_TRUE(end.exitedWith(0)) << "the child " << end;
}
#endif

#ifndef _WIN32
// A pipe that holds one byte when it is read, the second byte of a sample
// whose first came with the header: the read gives that one byte, and the
// sample is served whole (a read of one byte is no end of the file).
TEST(SampleEnd, ASampleWhoseBytesComeOneAtATimeIsServed) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Bytes sample = samples({-12345});
    const Bytes head = "RIFFxxxxWAVE" + fmt(1, 44100) + "dataxxxx" + sample.substr(0, 1);
    ASSERT_EQ(write(fds[1], head.data(), head.size()), ssize_t(head.size()));
    Opened in;
    openPath(in, "/dev/fd/" + std::to_string(fds[0]), 44100, 1);
    EXPECT_EQ(in.printed, "");
    ASSERT_EQ(write(fds[1], sample.data() + 1, 1), 1);
    close(fds[1]);
    EXPECT_EQ(readMono(in.handle, 2), (std::vector<int>{-12345, 0}));
    close(fds[0]);
}
#endif

#ifndef _WIN32
// read_mono on a frame of several channels (and read_stereo on one of
// more than two) passes over the frame's other channels.  When the frame
// ends exactly where the bytes that have arrived end, the call returns:
// on a pipe it does not wait for the writer, which writes the next frame
// only after the call has returned (a call that waits never returns, and
// the child's alarm ends it); on a file that grows, the frame appended
// later is served.  The data size is two frames: the third call returns
// silence, on the pipe without waiting for the writer to close.
TEST(SampleEnd, AFrameEndingWhereTheBytesEndIsServedAndTheNextFrameLater) {
    struct Case {
        const char *name;
        uint32_t channels;
        bool stereoCalls;
    } cases[] = {
        {"2 channels, read_mono", 2, false},       {"3 channels, read_mono", 3, false},
        {"6 channels, read_mono", 6, false},       {"6 channels, read_stereo", 6, true},
        {"5000 channels, read_mono", 5000, false}, {"5000 channels, read_stereo", 5000, true},
    };
    for (Source kind : {Source::pipe, Source::file}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << sourceName(kind) << ", " << c.name);
            const size_t frameBytes = 2 * size_t(c.channels);
            const Bytes signal = audibleBytes(3 * frameBytes);
            auto frame = [&](size_t f) { return signal.substr(f * frameBytes, frameBytes); };
            auto expected = [&](uint64_t f) {
                std::vector<int> v = {audible(f * c.channels)};
                if (c.stereoCalls) v.push_back(audible(f * c.channels + 1));
                return v;
            };
            const Bytes header = headerSized(c.channels, 2 * frameBytes);
            const TempFile path;
            const ChildEnd end = inChild(
                [&] {
                    int fds[2] = {-1, -1};
                    if (kind == Source::pipe && pipe(fds) != 0) return 4;
                    // Non-blocking, so that a pipe too small for a frame fails the setup (4)
                    // instead of looking like a call that waits.
                    if (kind == Source::pipe && fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return 4;
                    // Adds bytes at the end of the file, or writes them into the pipe.
                    auto add = [&](const Bytes &bytes) {
                        if (kind == Source::pipe)
                            return write(fds[1], bytes.data(), bytes.size()) == ssize_t(bytes.size());
                        appendFile(path, bytes);
                        return true;
                    };
                    if (kind == Source::file) writeFile(path, "");
                    if (!add(header + frame(0))) return 4;
                    const std::string source = kind == Source::pipe ? "/dev/fd/" + std::to_string(fds[0]) : path;
                    Kalvor *in = Kalvor__constructor(source.c_str(), 44100, int32_t(c.channels), true);
                    if (fds[0] >= 0) close(fds[0]);
                    // Frames 1 and 2, then silence: frame 3 is past the data size.
                    for (size_t f = 0; f < 3; ++f) {
                        const std::vector<int> got = c.stereoCalls ? readStereo(in, 1) : readMono(in, 1);
                        const std::vector<int> want = f < 2 ? expected(f) : std::vector<int>(got.size(), 0);
                        if (got != want) {
                            std::fprintf(stderr, "call %d gave %s instead of %s", int(f + 1), describe(got).c_str(),
                                         describe(want).c_str());
                            return 1;
                        }
                        if (f < 2 && !add(frame(f + 1))) return 4;
                    }
                    if (fds[1] >= 0) close(fds[1]);
                    Kalvor__destructor(in);
                    return 0;
                },
                5);
            EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                           << " (1: a call served other values, 4: the setup failed;"
                                              " SIGALRM: a call waited for bytes)";
        }
    }
}
#endif

// Frames larger than the buffer (5000 channels are 10000 bytes, 20000 are
// 40000): the samples still end at the data size, wherever it cuts a
// frame, and the 20 KiB chunk after the data is never served.  A frame
// whose channels passed over run into the data size ends the samples: the
// calls after it give silence.  On a file and through a pipe.
TEST(SampleEnd, FramesLargerThanTheBufferEndAtTheDataSize) {
    struct Case {
        const char *name;
        uint32_t channels;
        size_t dataSize;
        int monoFrames, stereoFrames;  // frames whose first sample, or first two, lie within the data
    } cases[] = {
        {"3 frames", 5000, 30000, 3, 3},
        {"2 frames and half of the third", 5000, 25000, 3, 3},
        {"2 frames and the third's first two samples", 5000, 20004, 3, 3},
        {"2 frames and the third's first sample", 5000, 20002, 3, 2},
        {"2 frames and a byte", 5000, 20001, 2, 2},
        {"the data ends at the second buffer's end", 5000, kFirst + kBuffer, framesBegun(kFirst + kBuffer, 5000, 2),
         framesBegun(kFirst + kBuffer, 5000, 4)},
        {"the data ends at the third buffer's end", 5000, kFirst + 2 * kBuffer,
         framesBegun(kFirst + 2 * kBuffer, 5000, 2), framesBegun(kFirst + 2 * kBuffer, 5000, 4)},
        {"6 frames", 5000, 60000, 6, 6},
        {"5 frames and half of the sixth", 5000, 55000, 6, 6},
        {"3 frames, 20000 channels", 20000, 120000, 3, 3},
        {"2 frames and half of the third, 20000 channels", 20000, 100000, 3, 3},
        {"2 frames and the third's first sample, 20000 channels", 20000, 80002, 3, 2},
        {"the data ends at the first buffer's end, 20000 channels", 20000, kFirst, framesBegun(kFirst, 20000, 2),
         framesBegun(kFirst, 20000, 4)},
    };
    for (Source kind : {Source::file, Source::pipe}) {
        for (const Case &c : cases) {
            for (const bool stereoCalls : {false, true}) {
                SCOPED_TRACE(testing::Message() << sourceName(kind) << ", " << c.name << ", "
                                                << (stereoCalls ? "read_stereo" : "read_mono"));
                const Bytes bytes = headerSized(c.channels, c.dataSize) + audibleBytes(c.dataSize) +
                                    (c.dataSize % 2 ? Bytes(1, '\0') : Bytes()) + kChunkAfter;
                const int frames = stereoCalls ? c.stereoFrames : c.monoFrames;
                std::vector<int> expected;
                for (int f = 0; f < frames; ++f) {
                    expected.push_back(audible(uint64_t(f) * c.channels));
                    if (stereoCalls) expected.push_back(audible(uint64_t(f) * c.channels + 1));
                }
                expected.resize(expected.size() + (stereoCalls ? 4 : 2), 0);
                std::string printed;
                EXPECT_EQ(served(kind, bytes, int32_t(c.channels), stereoCalls, frames + 2, &printed), expected);
                EXPECT_EQ(printed, "");
            }
        }
    }
}

// The samples of two channels end at the data size, also where it falls on
// the end of a buffer, or a byte or a sample before or after it: neither
// read function serves a byte of the 20 KiB chunk after the data.  Where
// the file ends the samples (a placeholder data size), the same.
TEST(SampleEnd, TwoChannelSamplesEndAtTheDataSizeWhereverItMeetsTheBufferEnd) {
    struct Case {
        const char *name;
        size_t sampleBytes;
        bool toTheFileEnd;  // placeholder sizes, nothing after the samples
        int stereoFrames, monoFrames;
    } cases[] = {
        {"8 bytes, 20 KiB after", 8, false, 2, 2},
        {"the first buffer's end less a frame", kFirst - 4, false, kFirstFrames - 1, kFirstFrames - 1},
        {"the first buffer's end less a sample", kFirst - 2, false, kFirstFrames - 1, kFirstFrames},
        {"the first buffer's end less a byte", kFirst - 1, false, kFirstFrames - 1, kFirstFrames},
        {"the first buffer's end", kFirst, false, kFirstFrames, kFirstFrames},
        {"the first buffer's end and a byte", kFirst + 1, false, kFirstFrames, kFirstFrames},
        {"the first buffer's end and a sample", kFirst + 2, false, kFirstFrames, kFirstFrames + 1},
        {"the first buffer's end and a frame", kFirst + 4, false, kFirstFrames + 1, kFirstFrames + 1},
        {"the second buffer's end less a byte", kFirst + kBuffer - 1, false, kTwoFrames - 1, kTwoFrames},
        {"the second buffer's end", kFirst + kBuffer, false, kTwoFrames, kTwoFrames},
        {"the second buffer's end and a byte", kFirst + kBuffer + 1, false, kTwoFrames, kTwoFrames},
        {"the file ends at the first buffer's end less a byte", kFirst - 1, true, kFirstFrames - 1, kFirstFrames},
        {"the file ends at the first buffer's end", kFirst, true, kFirstFrames, kFirstFrames},
        {"the file ends at the first buffer's end and a byte", kFirst + 1, true, kFirstFrames, kFirstFrames},
        {"the file ends at the second buffer's end", kFirst + kBuffer, true, kTwoFrames, kTwoFrames},
    };
    for (const Case &c : cases) {
        const Bytes signal = audibleBytes(c.sampleBytes);
        const Bytes file = c.toTheFileEnd ? Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx" + signal
                                          : riff({fmt(2, 44100), data(signal), kChunkAfter});
        for (const bool stereoCalls : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " (" << c.sampleBytes << " bytes), "
                                            << (stereoCalls ? "read_stereo" : "read_mono"));
            const int frames = stereoCalls ? c.stereoFrames : c.monoFrames;
            std::vector<int> expected;
            for (int i = 0; i < frames; ++i) {
                expected.push_back(audible(2 * uint64_t(i)));
                if (stereoCalls) expected.push_back(audible(2 * uint64_t(i) + 1));
            }
            expected.resize(expected.size() + (stereoCalls ? 4 : 2), 0);
            const std::vector<int> got = served(Source::file, file, 2, stereoCalls, frames + 2);
            ASSERT_EQ(got.size(), expected.size());
            const auto differs = std::mismatch(got.begin(), got.end(), expected.begin());
            EXPECT_TRUE(differs.first == got.end()) << "value " << (differs.first - got.begin()) << " is "
                                                    << *differs.first << " instead of " << *differs.second;
        }
    }
}

TEST(SampleEnd, AFileShortenedWhileReadIsServedUpToItsNewEndThenSilence) {
    const TempFile path;
    writeMirrored(path, 100000);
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
        } else if (silent || l != (audible(uint64_t(i)) / 32768.0) || r != -(audible(uint64_t(i)) / 32768.0)) {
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

TEST(SampleEnd, AFileReplacedWhileReadKeepsServingTheOpenedFile) {
    const TempFile path, other(".other.wav");
    writeMirrored(path, 5000);
    Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
    writeMirrored(other, 10);
    ASSERT_TRUE(replaceFile(other, path));
    int wrong = 0;
    for (int i = 0; i < 5000; ++i) {
        double l, r;
        Kalvor__read_stereo(in, &l, &r);
        wrong += l != (audible(uint64_t(i)) / 32768.0) || r != -(audible(uint64_t(i)) / 32768.0);
    }
    Kalvor__destructor(in);
    EXPECT_EQ(wrong, 0);
}

// A file that a writer is still extending when it is opened: the samples
// that arrive before the reads get to them are served, up to the data size.
TEST(SampleEnd, AFileThatGrowsWhileReadIsServedUpToItsDataSize) {
    const Bytes fmt2 = fmt(2, 44100);
    std::vector<int> eight;
    for (int i = 1; i <= 16; ++i) eight.push_back(i * 100);
    const Bytes firstTwo = samples({100, 200, 300, 400});
    const Bytes lastSix = samples({500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600});
    const Bytes list = chunk("LIST", "INFOISFT" + le32(4) + "Lavf");
    const Bytes declared8 =
        Bytes("RIFF") + le32(4 + fmt2.size() + 8 + 32 + list.size()) + "WAVE" + fmt2 + "data" + le32(32);
    std::vector<int> values = eight;
    values.insert(values.end(), {0, 0, 0, 0});
    struct Case {
        const char *name;
        Bytes atOpen, appended;
        int readsBefore;  // read_stereo calls before the rest is appended
    } cases[] = {
        {"8 frames declared, 6 and a chunk appended before the reads", declared8 + firstTwo, lastSix + list, 0},
        {"8 frames declared, 6 and a chunk appended after 2 reads", declared8 + firstTwo, lastSix + list, 2},
        {"placeholder sizes", Bytes("RIFFxxxxWAVE") + fmt2 + "dataxxxx" + firstTwo, lastSix, 0},
        {"data size 0", Bytes("RIFF") + le32(4 + fmt2.size() + 8 + 32) + "WAVE" + fmt2 + "data" + le32(0) + firstTwo,
         lastSix, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        const std::string path = open(in, c.atOpen);
        EXPECT_EQ(in.printed, "");
        std::vector<int> got = readStereo(in.handle, c.readsBefore);
        appendFile(path, c.appended);
        const std::vector<int> rest = readStereo(in.handle, 10 - c.readsBefore);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_EQ(got, values);
    }
}

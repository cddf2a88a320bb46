// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Boundaries of the stream: where a frame, a chunk or the data size meets
// the end of the 8 KiB buffer or of the bytes that have arrived, frames
// larger than the buffer, descriptor 0, and the permissions of a new file.
//
// A canonical file's 44-byte header leaves kFirst sample bytes in the
// stream's first buffer (8148 of 8 KiB); the layouts below are chosen
// around those offsets, and what the tests expect follows from where the
// bytes were put.
#ifndef _WIN32
#include <pthread.h>
#include <sys/stat.h>
#endif

#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>

#include "stream.hpp"
#include "wave_builder.hpp"

using namespace wave;

namespace {

// The stream's buffer, and the sample bytes the first one holds after a
// canonical header: a whole number of stereo frames.
constexpr size_t kBuffer = kalvor::Stream::kBufferSize;
constexpr size_t kFirst = kBuffer - 44;
static_assert(kFirst % 4 == 0 && kBuffer % 4 == 0, "the buffers end between stereo frames");
// The stereo frames that fill the first buffer after the header, and the
// first two buffers.
constexpr int kFirstFrames = int(kFirst / 4);
constexpr int kTwoFrames = int((kFirst + kBuffer) / 4);

// The frames of `channels` whose first sample, or first two, lie within
// `dataSize` bytes of samples.
constexpr int framesBegun(size_t dataSize, uint32_t channels, size_t firstBytes) {
    return int((dataSize + 2 * channels - firstBytes) / (2 * channels));
}

// Sample i of the test signals: odd, so never silence.
int16_t pattern(uint64_t i) { return int16_t(uint16_t(i * 7919u + 13u) | 1u); }

// The first `count` bytes of the samples pattern(0), pattern(1), ...
Bytes patternBytes(size_t count) {
    Bytes out;
    for (size_t i = 0; 2 * i < count; ++i) out += le16(uint16_t(pattern(i)));
    out.resize(count);
    return out;
}

// 20 KiB that are not silence, more than two buffers: what a reader
// that runs past the data size would serve.
const Bytes kChunkAfter = chunk("LIST", Bytes(20480, 'J'));

// A header with a data size that is `dataSize`, whatever follows.
Bytes headerSized(uint32_t channels, uint64_t dataSize) {
    return "RIFF" + le32(0x10000) + "WAVE" + fmt(channels, 44100) + "data" + le32(dataSize);
}

// A pipe that a thread fills with `bytes`, a piece at a time, and then
// closes; the library opens it as /dev/fd/N, as a host opens /dev/stdin.
// The reads then get the bytes in pieces of whatever size has arrived.
// On Windows a named pipe, which the library opens by its name.
#ifdef _WIN32
class FedPipe {
public:
    explicit FedPipe(Bytes bytes) : bytes_(std::move(bytes)), pipe_(true) {
        thread_ = std::thread([this] {
            if (pipe_.connect())
                for (size_t done = 0; done < bytes_.size(); done += 3000)
                    if (!pipe_.write(bytes_.data() + done, std::min<size_t>(3000, bytes_.size() - done))) break;
            pipe_.close();
        });
    }
    FedPipe(const FedPipe &) = delete;
    FedPipe &operator=(const FedPipe &) = delete;
    // After the library's handle is gone.
    ~FedPipe() {
        pipe_.release();
        thread_.join();
    }

    std::string path() const { return pipe_.path(); }

private:
    Bytes bytes_;
    NamedPipe pipe_;
    std::thread thread_;
};
#else
class FedPipe {
public:
    explicit FedPipe(Bytes bytes) : bytes_(std::move(bytes)) {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        readEnd_ = fds[0];
        thread_ = std::thread([this, writeEnd = fds[1]] {
            // Once the library and this process have closed the read end,
            // a write fails with EPIPE instead of raising SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            for (size_t done = 0; done < bytes_.size();) {
                const ssize_t n = write(writeEnd, bytes_.data() + done, std::min<size_t>(3000, bytes_.size() - done));
                if (n <= 0) break;
                done += size_t(n);
            }
            close(writeEnd);
        });
    }
    FedPipe(const FedPipe &) = delete;
    FedPipe &operator=(const FedPipe &) = delete;
    // After the library's handle is gone.
    ~FedPipe() {
        if (readEnd_ >= 0) close(readEnd_);
        if (thread_.joinable()) thread_.join();
    }

    std::string path() const { return "/dev/fd/" + std::to_string(readEnd_); }

private:
    Bytes bytes_;
    int readEnd_ = -1;
    std::thread thread_;
};
#endif  // _WIN32

enum class Kind { file, pipe };
const char *kindName(Kind kind) { return kind == Kind::file ? "file" : "pipe"; }

// Opens `bytes` for reading as a regular file or through a pipe and
// returns what `calls` calls of read_mono (or read_stereo) give.
std::vector<int> served(Kind kind, const Bytes &bytes, int32_t channels, bool stereoCalls, int calls,
                        std::string *printed = nullptr) {
    std::unique_ptr<FedPipe> fed;
    Opened in;
    if (kind == Kind::file) {
        open(in, bytes, 44100, channels);
    } else {
        fed = std::make_unique<FedPipe>(bytes);
        openPath(in, fed->path(), 44100, channels);
    }
    if (printed != nullptr) *printed = in.printed;
    std::vector<int> got = stereoCalls ? readStereo(in.handle, calls) : readMono(in.handle, calls);
    Kalvor__destructor(in.handle);
    in.handle = nullptr;
    return got;
}

#ifndef _WIN32
std::string describe(const std::vector<int> &values) {
    std::string out;
    for (int v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
    return "{" + out + "}";
}

bool sameFile(int fd, const std::string &path) {
    struct stat onFd {}, named {};
    return fstat(fd, &onFd) == 0 && stat(path.c_str(), &named) == 0 && onFd.st_dev == named.st_dev &&
           onFd.st_ino == named.st_ino;
}

bool descriptorFree(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }
#endif

}  // namespace

// The five tests below are POSIX only: the umask and modes, descriptor 0,
// EINTR, and pipes that the test writes before the library opens them as
// /dev/fd/N (a named pipe takes no bytes before its client has come).
#ifndef _WIN32
// The library creates a file as C's fopen and C++'s ofstream do: 0666 less
// the umask.  In a child process, whose umask the test may change.
TEST(Boundaries, ANewFileGetsTheModeOfAStdioFileLessTheUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {0, 0666}, {077, 0600}, {027, 0640}, {0222, 0444}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask);
        const TempFile library(".kalvor.wav"), stdio(".fopen.wav"), stream(".ofstream.wav");
        const ChildEnd end = inChild([&] {
            umask(c.umask);
            Kalvor__destructor(Kalvor__constructor(library.c_str(), 44100, 2, false));
            std::FILE *file = std::fopen(stdio.c_str(), "wb");
            if (file == nullptr) return 4;
            std::fclose(file);
            std::ofstream(stream.c_str(), std::ios::binary).put('x');
            auto modeOf = [](const TempFile &path) {
                struct stat st {};
                return stat(path.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(07777);
            };
            const mode_t modes[] = {modeOf(library), modeOf(stdio), modeOf(stream)};
            std::fprintf(stderr, "modes: library 0%o, fopen 0%o, ofstream 0%o", unsigned(modes[0]),
                         unsigned(modes[1]), unsigned(modes[2]));
            if (modes[1] != c.mode || modes[2] != c.mode) return 3;
            return modes[0] == c.mode ? 0 : 1;
        });
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end << " (expected 0" << std::oct << c.mode
                                       << "; 1: the library's file differs, 3: the C and C++ streams' do)";
    }
}

// A host that closed its standard input gets descriptor 0 for the next file
// it opens.  In a child process: the library writes the file on descriptor
// 0, reads it back on descriptor 0, and closes it each time, leaving no
// descriptor open.
TEST(Boundaries, DescriptorZeroIsWrittenReadAndClosedAsAnyOther) {
    const TempFile path;
    constexpr int kFrames = 3000;  // more than a buffer: a block goes out before the close
    const ChildEnd end = inChild([&] {
        close(0);
        const std::vector<int> before = openDescriptors();
        int failures = 0;
        auto fail = [&](const char *what) {
            std::fprintf(stderr, "%s; ", what);
            ++failures;
        };
        // errno as an interrupted call of the host's left it: an open that
        // gives descriptor 0 has succeeded, whatever errno holds.
        errno = EINTR;
        Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 2, false);
        if (!sameFile(0, path)) fail("the written file is not on descriptor 0");
        for (uint64_t i = 0; i < 2 * kFrames; i += 2)
            Kalvor__write_stereo(out, pattern(i) / 32768.0, pattern(i + 1) / 32768.0);
        Kalvor__destructor(out);
        if (!descriptorFree(0)) fail("descriptor 0 is open after the writer's destructor");
        const Bytes expected = riff({fmt(2, 44100), data(patternBytes(4 * kFrames))});
        if (readFile(path) != expected) fail("the file holds other bytes");

        errno = EINTR;
        Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
        if (!sameFile(0, path)) fail("the file read is not on descriptor 0");
        std::vector<int> values;
        for (int i = 0; i < 2 * kFrames; ++i) values.push_back(pattern(uint64_t(i)));
        values.insert(values.end(), {0, 0});
        if (readStereo(in, kFrames + 1) != values) fail("other samples read back");
        Kalvor__destructor(in);
        if (!descriptorFree(0)) fail("descriptor 0 is open after the reader's destructor");
        if (openDescriptors() != before) fail("other descriptors are open than before");
        return failures == 0 ? 0 : 1;
    });
    EXPECT_TRUE(end.exitedWith(0)) << "the child " << end;
}

// errno as an interrupted call of the host's left it, EINTR, when the
// library's read meets the end of the file: the end is the end, not an
// interruption to retry (a retry would never return).
TEST(Boundaries, TheEndOfTheFileEndsTheSamplesWhateverErrnoHolds) {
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

// A pipe that holds one byte when it is read, the second byte of a sample
// whose first came with the header: the read gives that one byte, and the
// sample is served whole (a read of one byte is no end of the file).
TEST(Boundaries, ASampleWhoseBytesComeOneAtATimeIsServed) {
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

// read_mono on a frame of several channels (and read_stereo on one of
// more than two) passes over the frame's other channels.  When the frame
// ends exactly where the bytes that have arrived end, the call returns:
// on a pipe it does not wait for the writer, which writes the next frame
// only after the call has returned (a call that waits never returns, and
// the child's alarm ends it); on a file that grows, the frame appended
// later is served.  The data size is two frames: the third call returns
// silence, on the pipe without waiting for the writer to close.
TEST(Boundaries, AFrameEndingWhereTheBytesEndIsServedAndTheNextFrameLater) {
    struct Case {
        const char *name;
        uint32_t channels;
        bool stereoCalls;
    } cases[] = {
        {"2 channels, read_mono", 2, false},        {"3 channels, read_mono", 3, false},
        {"6 channels, read_mono", 6, false},        {"6 channels, read_stereo", 6, true},
        {"5000 channels, read_mono", 5000, false},  {"5000 channels, read_stereo", 5000, true},
    };
    for (Kind kind : {Kind::pipe, Kind::file}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << ", " << c.name);
            const size_t frameBytes = 2 * size_t(c.channels);
            const Bytes signal = patternBytes(3 * frameBytes);
            auto frame = [&](size_t f) { return signal.substr(f * frameBytes, frameBytes); };
            auto expected = [&](uint64_t f) {
                std::vector<int> v = {pattern(f * c.channels)};
                if (c.stereoCalls) v.push_back(pattern(f * c.channels + 1));
                return v;
            };
            const Bytes header = headerSized(c.channels, 2 * frameBytes);
            const TempFile path;
            const ChildEnd end = inChild(
                [&] {
                    int fds[2] = {-1, -1};
                    if (kind == Kind::pipe && pipe(fds) != 0) return 4;
                    // Non-blocking, so that a pipe too small for a frame fails the setup (4)
                    // instead of looking like a call that waits.
                    if (kind == Kind::pipe && fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) return 4;
                    // Adds bytes at the end of the file, or writes them into the pipe.
                    auto add = [&](const Bytes &bytes) {
                        if (kind == Kind::pipe)
                            return write(fds[1], bytes.data(), bytes.size()) == ssize_t(bytes.size());
                        appendFile(path, bytes);
                        return true;
                    };
                    if (kind == Kind::file) writeFile(path, "");
                    if (!add(header + frame(0))) return 4;
                    const std::string source = kind == Kind::pipe ? "/dev/fd/" + std::to_string(fds[0]) : path;
                    Kalvor *in = Kalvor__constructor(source.c_str(), 44100, int32_t(c.channels), true);
                    if (fds[0] >= 0) close(fds[0]);
                    // Frames 1 and 2, then silence: frame 3 is past the data size.
                    for (size_t f = 0; f < 3; ++f) {
                        const std::vector<int> got = c.stereoCalls ? readStereo(in, 1) : readMono(in, 1);
                        const std::vector<int> want = f < 2 ? expected(f) : std::vector<int>(got.size(), 0);
                        if (got != want) {
                            std::fprintf(stderr, "call %d gave %s instead of %s", int(f + 1),
                                         describe(got).c_str(), describe(want).c_str());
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

#endif  // _WIN32

// Frames larger than the buffer (5000 channels are 10000 bytes, 20000 are
// 40000): the samples still end at the data size, wherever it cuts a
// frame, and the 20 KiB chunk after the data is never served.  A frame
// whose channels passed over run into the data size ends the samples: the
// calls after it give silence.  On a file and through a pipe.
TEST(Boundaries, FramesLargerThanTheBufferEndAtTheDataSize) {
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
        {"the data ends at the third buffer's end", 5000, kFirst + 2 * kBuffer, framesBegun(kFirst + 2 * kBuffer, 5000, 2),
         framesBegun(kFirst + 2 * kBuffer, 5000, 4)},
        {"6 frames", 5000, 60000, 6, 6},
        {"5 frames and half of the sixth", 5000, 55000, 6, 6},
        {"3 frames, 20000 channels", 20000, 120000, 3, 3},
        {"2 frames and half of the third, 20000 channels", 20000, 100000, 3, 3},
        {"2 frames and the third's first sample, 20000 channels", 20000, 80002, 3, 2},
        {"the data ends at the first buffer's end, 20000 channels", 20000, kFirst, framesBegun(kFirst, 20000, 2),
         framesBegun(kFirst, 20000, 4)},
    };
    for (Kind kind : {Kind::file, Kind::pipe}) {
        for (const Case &c : cases) {
            for (const bool stereoCalls : {false, true}) {
                SCOPED_TRACE(testing::Message() << kindName(kind) << ", " << c.name << ", "
                                                << (stereoCalls ? "read_stereo" : "read_mono"));
                const Bytes bytes = headerSized(c.channels, c.dataSize) + patternBytes(c.dataSize) +
                                    (c.dataSize % 2 ? Bytes(1, '\0') : Bytes()) + kChunkAfter;
                const int frames = stereoCalls ? c.stereoFrames : c.monoFrames;
                std::vector<int> expected;
                for (int f = 0; f < frames; ++f) {
                    expected.push_back(pattern(uint64_t(f) * c.channels));
                    if (stereoCalls) expected.push_back(pattern(uint64_t(f) * c.channels + 1));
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
TEST(Boundaries, TwoChannelSamplesEndAtTheDataSizeWhereverItMeetsTheBufferEnd) {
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
        const Bytes signal = patternBytes(c.sampleBytes);
        const Bytes file = c.toTheFileEnd ? Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx" + signal
                                          : riff({fmt(2, 44100), data(signal), kChunkAfter});
        for (const bool stereoCalls : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " (" << c.sampleBytes << " bytes), "
                                            << (stereoCalls ? "read_stereo" : "read_mono"));
            const int frames = stereoCalls ? c.stereoFrames : c.monoFrames;
            std::vector<int> expected;
            for (int i = 0; i < frames; ++i) {
                expected.push_back(pattern(2 * uint64_t(i)));
                if (stereoCalls) expected.push_back(pattern(2 * uint64_t(i) + 1));
            }
            expected.resize(expected.size() + (stereoCalls ? 4 : 2), 0);
            const std::vector<int> got = served(Kind::file, file, 2, stereoCalls, frames + 2);
            ASSERT_EQ(got.size(), expected.size());
            const auto differs = std::mismatch(got.begin(), got.end(), expected.begin());
            EXPECT_TRUE(differs.first == got.end())
                << "value " << (differs.first - got.begin()) << " is " << *differs.first << " instead of "
                << *differs.second;
        }
    }
}

// A chunk before the data that is larger than the buffer is passed by
// reading it through a pipe, which cannot seek, and by moving over it in
// a file; the samples after it are served.  Chunk sizes around one buffer
// and several, an odd one with its pad byte, and more than a pipe holds.
TEST(Boundaries, AChunkBeforeTheDataLargerThanTheBufferIsPassed) {
    const Bytes frames = samples({1, -1, 2, -2});
    const std::vector<int> values = {1, -1, 2, -2, 0, 0};
    const size_t sizes[] = {kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer, 3 * kBuffer, 3 * kBuffer + 1, 100000};
    for (Kind kind : {Kind::pipe, Kind::file}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << ", a chunk of " << size << " bytes");
            const Bytes file = riff({fmt(2, 44100), chunk("JUNK", Bytes(size, 'J')), data(frames), kChunkAfter});
            std::string printed;
            EXPECT_EQ(served(kind, file, 2, true, 3, &printed), values);
            EXPECT_EQ(printed, "");
        }
        SCOPED_TRACE(testing::Message() << kindName(kind) << ", chunks of a buffer and a byte, and of two buffers");
        const Bytes file = riff({fmt(2, 44100), chunk("JUNK", Bytes(kBuffer + 1, 'J')), chunk("LIST", Bytes(2 * kBuffer, 'L')),
                                 data(frames)});
        std::string printed;
        EXPECT_EQ(served(kind, file, 2, true, 3, &printed), values);
        EXPECT_EQ(printed, "");
    }
}

// The writer: a stereo frame that meets the end of the buffer with 2 of
// its 4 bytes (after an odd number of mono samples), and frames that end
// exactly at the end of a buffer.  The file is byte for byte what was
// written, and both sizes count every sample byte.
TEST(Boundaries, AStereoFrameAcrossTheBufferEndIsWrittenWholeAndCounted) {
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
        for (int k = 0; k < c.monoFirst; ++k, ++i) Kalvor__write_mono(out, pattern(i) / 32768.0);
        for (int k = 0; k < c.stereo; ++k, i += 2)
            Kalvor__write_stereo(out, pattern(i) / 32768.0, pattern(i + 1) / 32768.0);
        for (int k = 0; k < c.monoAfter; ++k, ++i) Kalvor__write_mono(out, pattern(i) / 32768.0);
        Kalvor__destructor(out);

        const Bytes file = readFile(path);
        const size_t sampleBytes = 2 * sampleCount;
        ASSERT_EQ(file.size(), 44 + sampleBytes);
        EXPECT_EQ(file.substr(4, 4), le32(36 + sampleBytes)) << "the RIFF size";
        EXPECT_EQ(file.substr(40, 4), le32(sampleBytes)) << "the data size";
        const Bytes expected = riff({fmt(2, 44100), data(patternBytes(sampleBytes))});
        const auto differs = std::mismatch(file.begin(), file.end(), expected.begin());
        EXPECT_TRUE(differs.first == file.end()) << "the file differs from byte " << (differs.first - file.begin());
    }
}

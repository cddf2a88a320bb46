// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// What each call costs in system calls, counted by the interposer of
// syscall_log.c: opening and reading a small file is one read, writing one
// is one write of header and samples and one positioned write of the sizes,
// after every sample byte; every write but the last is a whole buffer; a
// file read to its end costs a read per buffer and one more; a pipe is
// never patched; a handle that has ended or is written makes no call.
//
// Each read of the stream asks for a whole buffer (kBuffer, 8 KiB), which a
// regular file delivers whole; the layouts below are chosen around those
// offsets, and what the tests expect follows from where the bytes were put.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <set>
#include <sstream>

#include "fixtures/handles.hpp"
#include "fixtures/syscall_log.hpp"

using namespace wave;

namespace {

// Reads what the pipe holds, without waiting for more.
size_t drainPipe(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    char sink[65536];
    size_t total = 0;
    for (ssize_t n; (n = read(fd, sink, sizeof sink)) > 0;) total += size_t(n);
    fcntl(fd, F_SETFL, flags);
    return total;
}

}  // namespace

TEST(Costs, EachFileReachesTheSystemInAsFewCallsAsItAllows) {
    const std::string path = tempPath();
    const Bytes small = riff({fmt(2, 44100), data(audibleSamples(2 * 441))});
    const Bytes bigChunk = riff({fmt(2, 44100), chunk("JUNK", Bytes(1 << 20, 'j')), data(audibleSamples(2 * 2))});
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string pipePath = "/dev/fd/" + std::to_string(pipeEnds[0]);
    struct Case {
        const char *name;
        Bytes file;  // written to `path` before, unless empty
        std::function<void()> body;
        std::string calls;
    } cases[] = {
        {"a small file opened, read past its end and closed", small, [&] { readFrames(path, 442); }, "read"},
        {"a small file written and closed", "", [&] { writeFrames(path, 441); }, "write 1808, pwrite 40 at 4"},
        {"a header alone written", "", [&] { writeFrames(path, 0); }, "write 44, pwrite 40 at 4"},
        {"a file of several buffers written: the sizes after every sample byte", "", [&] { writeFrames(path, 100000); },
         "write 400044, pwrite 40 at 4"},
        {"a chunk larger than the buffer before the data, passed by one move", bigChunk, [&] { readFrames(path, 3); },
         "read, lseek, read"},
        {"a small file written into a pipe, which keeps its placeholders", "",
         [&] { writeFrames("/dev/fd/" + std::to_string(pipeEnds[1]), 441); }, "write 1808"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.file.empty()) writeFile(path, c.file);
        EXPECT_EQ(callsOf(c.body), c.calls);
    }
    // What went into the pipe is the small file with both placeholders.
    char buffer[4096];
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    Bytes expected = riff({fmt(2, 44100), data(audibleSamples(2 * 441))});
    expected.replace(4, 4, "xxxx");
    expected.replace(40, 4, "xxxx");
    EXPECT_TRUE(Bytes(buffer, size_t(n > 0 ? n : 0)) == expected);
    // A small file from a pipe: one read, as from a file.
    ASSERT_EQ(write(pipeEnds[1], small.data(), small.size()), ssize_t(small.size()));
    close(pipeEnds[1]);
    EXPECT_EQ(callsOf([&] { readFrames(pipePath, 442); }), "read");
    close(pipeEnds[0]);
    std::remove(path.c_str());
}

// Every write of a file but its last is one whole buffer: a file of exactly
// one buffer, or of two, reaches the system as that many writes of a
// buffer, and a longer one as whole buffers and a last shorter write.
// Into a regular file and into a pipe.
TEST(Costs, EveryWriteButTheLastIsAWholeBuffer) {
    static_assert((kBuffer - 44) % 4 == 0, "a whole number of stereo frames fills the first buffer");
    const std::string path = tempPath();
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string pipePath = "/dev/fd/" + std::to_string(pipeEnds[1]);
    // The pipe holds the largest file whole, so that no write waits and
    // nothing but the library's calls is logged; it is emptied after each.
    ASSERT_GE(fcntl(pipeEnds[1], F_SETPIPE_SZ, 1 << 20), 1 << 19);
    for (const std::string &target : {path, pipePath}) {
        for (const size_t bytes : {kBuffer, 2 * kBuffer, kBuffer + 4, 44 + size_t{4} * 100000}) {
            SCOPED_TRACE(testing::Message() << (target == path ? "a file" : "a pipe") << " of " << bytes << " bytes");
            std::vector<size_t> expected(bytes / kBuffer, kBuffer);
            if (bytes % kBuffer != 0) expected.push_back(bytes % kBuffer);
            EXPECT_EQ(writesOf([&] { writeFrames(target, uint64_t((bytes - 44) / 4)); }), expected);
            if (target == pipePath) {
                EXPECT_EQ(drainPipe(pipeEnds[0]), bytes);
            }
        }
    }
    close(pipeEnds[1]);
    close(pipeEnds[0]);
    std::remove(path.c_str());
}

// A file of N bytes read to its end (its frames until silence, and then
// more) costs at most ceil(N / kBuffer) + 1 reads, from its open to its
// destruction: lengths just under, at and just over multiples of the
// buffer, with the data size given and as "xxxx" (read to the end).  The
// samples served are those of the file.
TEST(Costs, AFileReadToItsEndCostsAReadPerBufferAndOneMore) {
    const uint64_t lengths[] = {44,
                                46,
                                kBuffer - 2,
                                kBuffer - 1,
                                kBuffer,
                                kBuffer + 1,
                                kBuffer + 2,
                                2 * kBuffer - 1,
                                2 * kBuffer,
                                2 * kBuffer + 1,
                                5 * kBuffer - 1,
                                5 * kBuffer,
                                5 * kBuffer + 1,
                                5 * kBuffer + 2};
    for (const uint64_t length : lengths) {
        for (const bool placeholder : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "a file of " << length << " bytes, data size " << (placeholder ? "\"xxxx\"" : "given"));
            const TempFile path;
            const uint64_t dataBytes = length - 44;
            Bytes file = "RIFF" + le32(length - 8) + "WAVE" + fmt(1, 44100) + "data" +
                         (placeholder ? Bytes("xxxx") : le32(dataBytes)) + audibleSamples(dataBytes / 2);
            if (dataBytes % 2 != 0) file += "z";  // a last byte that makes no sample
            ASSERT_EQ(file.size(), length);
            writeFile(path, file);

            std::vector<int> served;
            const Log log = logOf([&] {
                Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 1, true);
                for (uint64_t i = 0; i <= length; ++i) {
                    served.push_back(readMono(in, 1)[0]);
                    if (served.back() == 0) break;
                }
                const std::vector<int> after = readMono(in, 100);
                served.insert(served.end(), after.begin(), after.end());
                Kalvor__destructor(in);
            });

            ASSERT_TRUE(log.complete);
            const uint64_t reads = readsOfTheOpenedFile(log).size();
            EXPECT_LE(reads, (length + kBuffer - 1) / kBuffer + 1);
            std::vector<int> expected;
            for (uint64_t i = 0; i < dataBytes / 2; ++i) expected.push_back(audible(i));
            expected.resize(expected.size() + 101, 0);
            EXPECT_TRUE(served == expected) << "served " << served.size() << " values, expected " << expected.size();
        }
    }
}

// A write on a handle that reads changes nothing in the file and makes no
// system call; the handle then serves silence.  A handle read past its end
// makes no system call either, also on a file whose frames are larger than
// the buffer (whose skips could move the file position) and whose data size
// is the placeholder (read to the end of the file).
TEST(Costs, AReadingHandleThatHasEndedOrIsWrittenMakesNoSystemCall) {
    const TempFile path;
    const uint32_t channels = 5000;
    const uint64_t frames = 3;
    writeFile(path, "RIFFxxxxWAVE" + fmt(channels, 44100) + "dataxxxx" + audibleSamples(channels * frames));
    {
        SCOPED_TRACE("a write on a reading handle");
        Kalvor *in = Kalvor__constructor(path.c_str(), 44100, int32_t(channels), true);
        const Log log = logOf([&] { Kalvor__write_stereo(in, 0.5, 0.5); });
        EXPECT_EQ(log.entries.size(), 0u) << readsAndSeeksIn(log);
        double v = 99;
        Kalvor__read_mono(in, &v);
        EXPECT_EQ(v, 0.0);
        Kalvor__destructor(in);
    }
    for (bool stereo : {false, true}) {
        SCOPED_TRACE(stereo ? "read_stereo past the end" : "read_mono past the end");
        Kalvor *in = Kalvor__constructor(path.c_str(), 44100, int32_t(channels), true);
        double left = 99, right = 99;
        for (uint64_t i = 0; i < frames; ++i) {
            if (stereo)
                Kalvor__read_stereo(in, &left, &right);
            else
                Kalvor__read_mono(in, &left);
            EXPECT_EQ(left, audible(i * channels) / 32768.0) << "frame " << i;
        }
        const Log log = logOf([&] {
            for (int i = 0; i < 10; ++i) {
                if (stereo)
                    Kalvor__read_stereo(in, &left, &right);
                else
                    Kalvor__read_mono(in, &left);
            }
        });
        EXPECT_EQ(left, 0.0);
        // The first call past the end meets it: one read that gives
        // nothing, and nothing after it.
        EXPECT_LE(log.entries.size(), 1u) << readsAndSeeksIn(log);
        Kalvor__destructor(in);
    }
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// What each call costs in system calls, counted by the interposer of
// syscall_log.c: opening and reading a small file is one read, writing one
// is one write of header and samples and one positioned write of the sizes,
// after every sample byte; a large chunk is passed by one move; a pipe is
// never patched.
#include <fcntl.h>

#include <functional>
#include <sstream>
#include <vector>

#include "stream.hpp"
#include "syscall_log.h"
#include "wave_builder.hpp"

using namespace wave;

namespace {

// The reads, writes and seeks logged while `body` ran (not the open and
// the close), one word each, consecutive writes summed: "read",
// "write 1808", "pwrite 40 at 4", "lseek".
std::string callsOf(const std::function<void()> &body) {
    syscall_log_length = 0;
    syscall_log_on = 1;
    body();
    syscall_log_on = 0;
    if (syscall_log_length > SYSCALL_LOG_SIZE) return "more calls than the log holds";
    std::ostringstream out;
    for (size_t i = 0; i < syscall_log_length; ++i) {
        const syscall_entry &e = syscall_log[i];
        if (e.kind == SYSCALL_OPEN || e.kind == SYSCALL_CLOSE) continue;
        if (out.tellp() > 0) out << ", ";
        switch (e.kind) {
            case SYSCALL_OPEN:
            case SYSCALL_CLOSE: break;
            case SYSCALL_READ: out << "read"; break;
            case SYSCALL_LSEEK: out << "lseek"; break;
            case SYSCALL_PWRITE: out << "pwrite " << e.count << " at " << e.offset; break;
            case SYSCALL_WRITE: {
                size_t bytes = e.count;
                while (i + 1 < syscall_log_length && syscall_log[i + 1].kind == SYSCALL_WRITE)
                    bytes += syscall_log[++i].count;
                out << "write " << bytes;
                break;
            }
        }
    }
    return out.str();
}

// The byte counts of the writes logged while `body` ran, one by one.
std::vector<size_t> writesOf(const std::function<void()> &body) {
    syscall_log_length = 0;
    syscall_log_on = 1;
    body();
    syscall_log_on = 0;
    std::vector<size_t> counts;
    for (size_t i = 0; i < syscall_log_length && i < SYSCALL_LOG_SIZE; ++i)
        if (syscall_log[i].kind == SYSCALL_WRITE) counts.push_back(syscall_log[i].count);
    return counts;
}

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

Bytes frames(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) out += samples({i, -i});
    return out;
}

void writeFrames(const std::string &path, int count) {
    Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 2, false);
    for (int i = 0; i < count; ++i) Kalvor__write_stereo(out, i / 32768.0, -i / 32768.0);
    Kalvor__destructor(out);
}

void readFrames(const std::string &path, int count) {
    Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
    double l, r;
    for (int i = 0; i < count; ++i) Kalvor__read_stereo(in, &l, &r);
    Kalvor__destructor(in);
}

}  // namespace

TEST(Costs, EachFileReachesTheSystemInAsFewCallsAsItAllows) {
    const std::string path = tempPath();
    const Bytes small = riff({fmt(2, 44100), data(frames(441))});
    const Bytes bigChunk = riff({fmt(2, 44100), chunk("JUNK", Bytes(1 << 20, 'j')), data(frames(2))});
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
        {"a file of several buffers written: the sizes after every sample byte", "",
         [&] { writeFrames(path, 100000); }, "write 400044, pwrite 40 at 4"},
        {"a chunk larger than the buffer before the data, passed by one move", bigChunk,
         [&] { readFrames(path, 3); }, "read, lseek, read"},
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
    Bytes expected = riff({fmt(2, 44100), data(frames(441))});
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
    constexpr size_t kBuffer = kalvor::Stream::kBufferSize;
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
            SCOPED_TRACE(testing::Message() << (target == path ? "a file" : "a pipe") << " of " << bytes
                                            << " bytes");
            std::vector<size_t> expected(bytes / kBuffer, kBuffer);
            if (bytes % kBuffer != 0) expected.push_back(bytes % kBuffer);
            EXPECT_EQ(writesOf([&] { writeFrames(target, int((bytes - 44) / 4)); }), expected);
            if (target == pipePath) {
                EXPECT_EQ(drainPipe(pipeEnds[0]), bytes);
            }
        }
    }
    close(pipeEnds[1]);
    close(pipeEnds[0]);
    std::remove(path.c_str());
}

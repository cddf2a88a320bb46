// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Boundaries of the stream seen through the system calls that the
// interposer of syscall_log.c logs: each descriptor the library opens is
// closed exactly once and no other is (after a failure and a cancellation
// too), a read that fails ends the samples as the end of the file does,
// what reading a file to its end costs, and where a chunk before the data
// is passed with one seek rather than by reading it.
//
// Each read of the stream asks for a whole buffer (kBuffer, 8 KiB), which a regular file
// delivers whole; the layouts below are chosen around those offsets, and
// what the tests expect follows from where the bytes were put.
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <sstream>

#include "stream.hpp"
#include "syscall_log.h"
#include "wave_builder.hpp"

using namespace wave;

namespace {

constexpr uint64_t kBuffer = kalvor::Stream::kBufferSize;

// Sample i of the signals below: never 0, so silence shows.
int valueOf(uint64_t i) { return int(1 + i % 30000); }

// The samples valueOf(0) to valueOf(count - 1), as bytes.
Bytes signal(uint64_t count) {
    Bytes out;
    for (uint64_t i = 0; i < count; ++i) out += le16(uint32_t(valueOf(i)));
    return out;
}

// The entries logged while `body` ran, from an empty log; `complete` is
// false if there were more than the log holds.
struct Log {
    std::vector<syscall_entry> entries;
    bool complete = true;
};

Log logOf(const std::function<void()> &body) {
    syscall_log_length = 0;
    syscall_log_on = 1;
    body();
    syscall_log_on = 0;
    Log log;
    log.complete = syscall_log_length <= SYSCALL_LOG_SIZE;
    log.entries.assign(syscall_log, syscall_log + std::min(syscall_log_length, size_t(SYSCALL_LOG_SIZE)));
    return log;
}

// What the logged opens and closes did with descriptors: "opened N", then
// each fault: a descriptor closed again, one closed that was not opened
// (-1, the host's), one left open.
std::string descriptorsIn(const Log &log) {
    std::set<int> open, closed;
    int opened = 0;
    std::ostringstream faults;
    for (const syscall_entry &e : log.entries) {
        if (e.kind == SYSCALL_OPEN && e.fd >= 0) {
            ++opened;
            open.insert(e.fd);
            closed.erase(e.fd);
        } else if (e.kind == SYSCALL_CLOSE) {
            if (open.erase(e.fd) == 1)
                closed.insert(e.fd);
            else if (closed.count(e.fd) != 0)
                faults << "; closed " << e.fd << " again";
            else
                faults << "; closed " << e.fd << ", which it had not opened";
        }
    }
    for (int fd : open) faults << "; left " << fd << " open";
    if (!log.complete) faults << "; more calls than the log holds";
    return "opened " + std::to_string(opened) + faults.str();
}

// The reads and seeks logged, in order: "read, lseek, read".
std::string readsAndSeeksIn(const Log &log) {
    std::string out;
    for (const syscall_entry &e : log.entries) {
        if (e.kind != SYSCALL_READ && e.kind != SYSCALL_LSEEK) continue;
        out += out.empty() ? "" : ", ";
        out += e.kind == SYSCALL_READ ? "read" : "lseek";
    }
    return log.complete ? out : "more calls than the log holds";
}

// The reads logged on the descriptor that the library opened.
std::vector<syscall_entry> readsOfTheOpenedFile(const Log &log) {
    std::vector<syscall_entry> reads;
    int fd = -1;
    for (const syscall_entry &e : log.entries) {
        if (e.kind == SYSCALL_OPEN) fd = e.fd;
        if (e.kind == SYSCALL_READ && e.fd == fd && fd >= 0) reads.push_back(e);
    }
    return reads;
}

void writeFrames(const std::string &path, int count) {
    Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 2, false);
    for (uint64_t i = 0; i < uint64_t(count); ++i)
        Kalvor__write_stereo(out, valueOf(2 * i) / 32768.0, valueOf(2 * i + 1) / 32768.0);
    Kalvor__destructor(out);
}

void readFrames(const std::string &path, int count) {
    Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
    readStereo(in, count);
    Kalvor__destructor(in);
}

}  // namespace

// ---- Each descriptor opened is closed once --------------------------------

// Readers and writers that end well, after a failed read or write, with a
// rejected header, on a pipe opened by its /dev/fd path (whose descriptor
// stays the host's), and handles whose file cannot be opened: every
// descriptor the library opened is closed exactly once, no other is (not
// -1, not the host's), and the host's descriptors are as they were.
TEST(SyscallBoundaries, EachDescriptorTheLibraryOpensIsClosedOnceAndNoOtherIs) {
    const TempFile path;
    const Bytes small = riff({fmt(2, 44100), data(signal(400))});
    const Bytes large = riff({fmt(2, 44100), data(signal(20000))});
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string pipeWriteEnd = "/dev/fd/" + std::to_string(pipeEnds[1]);
    const std::string missing = testing::TempDir() + "kalvor_no_such_directory/x.wav";
    struct Case {
        const char *name;
        Bytes file;  // written to `path` before, unless empty
        std::function<void()> body;
        const char *descriptors;
    } cases[] = {
        {"a reader read past its end", small, [&] { readFrames(path, 300); }, "opened 1"},
        {"a reader destroyed before its end", large, [&] { readFrames(path, 10); }, "opened 1"},
        {"a reader whose second read failed (EIO)", large,
         [&] {
             syscall_read_fault = {1, EIO};
             readFrames(path, 5000);
             syscall_read_fault = {-1, 0};
         },
         "opened 1"},
        {"a writer", "", [&] { writeFrames(path, 5000); }, "opened 1"},
        {"a writer whose first write failed (ENOSPC)", "",
         [&] {
             syscall_fault = {0, -1, ENOSPC};
             writeFrames(path, 5000);
             syscall_fault = {-1, -1, 0};
         },
         "opened 1"},
        {"a writer whose last bytes were refused at the close (ENOSPC)", "",
         [&] {
             syscall_fault = {2, -1, ENOSPC};
             writeFrames(path, 5000);
             syscall_fault = {-1, -1, 0};
         },
         "opened 1"},
        {"a writer on a pipe opened as /dev/fd/N", "", [&] { writeFrames(pipeWriteEnd, 400); }, "opened 1"},
        {"a reader of a file that is not wav", "RIFX" + small.substr(4), [&] { readFrames(path, 10); }, "opened 1"},
        {"a reader of a file that is not PCM", riff({fmt(2, 44100, 16, 3), data(signal(400))}),
         [&] { readFrames(path, 10); }, "opened 1"},
        {"a reader of a file without a data chunk", riff({fmt(2, 44100)}), [&] { readFrames(path, 10); },
         "opened 1"},
        {"a reader of a missing file", "", [&] { readFrames(missing, 10); }, "opened 0"},
        {"a writer in a missing directory", "", [&] { writeFrames(missing, 10); }, "opened 0"},
        {"a reader and a writer without a file name", "",
         [&] {
             Kalvor__destructor(Kalvor__constructor(nullptr, 44100, 2, true));
             Kalvor__destructor(Kalvor__constructor(nullptr, 44100, 2, false));
         },
         "opened 0"},
    };
    const std::vector<int> before = openDescriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(path.c_str());
        if (!c.file.empty()) writeFile(path, c.file);
        Log log;
        captureStdout([&] { log = logOf(c.body); });
        EXPECT_EQ(descriptorsIn(log), c.descriptors);
        EXPECT_EQ(openDescriptors(), before);
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

namespace {

// The call that blocks on a FIFO, and so is where the thread is cancelled.
enum class Blocks { readingSamples, writingFrames, openingToRead, openingToWrite, readingTheHeader };

struct Job {
    std::string fifo;
    Blocks blocks;
    std::atomic<long> tid{0};
    std::atomic<bool> reached{false};  // the call that blocks is next
    std::atomic<bool> returned{false};
    Kalvor *handle = nullptr;  // the handle whose call blocks, for the host to destroy
    // Where the reads store: not in locals of the thread, whose frames the
    // cancellation abandons (AddressSanitizer would find their redzones).
    double left = 0, right = 0;
};

void *work(void *arg) {
    Job &job = *static_cast<Job *>(arg);
    job.tid = long(syscall(SYS_gettid));
    const bool reads = job.blocks != Blocks::writingFrames && job.blocks != Blocks::openingToWrite;
    if (job.blocks != Blocks::readingSamples && job.blocks != Blocks::writingFrames) {
        job.reached = true;
        Kalvor__destructor(Kalvor__constructor(job.fifo.c_str(), 44100, 2, reads));
    } else {
        job.handle = Kalvor__constructor(job.fifo.c_str(), 44100, 2, reads);
        job.reached = true;
        // Far more than a FIFO and the buffer hold.
        for (int i = 0; i < 10000000; ++i) {
            if (reads)
                Kalvor__read_stereo(job.handle, &job.left, &job.right);
            else
                Kalvor__write_stereo(job.handle, 0.5, -0.5);
        }
    }
    job.returned = true;
    return nullptr;
}

// Whether thread `tid` of this process sleeps in the kernel, as one that a
// FIFO blocks does.  Read with raw system calls, which the interposer does
// not see, and without allocating, so that the thread never waits for a
// lock that this one holds: it sleeps only in the call that blocks.
bool asleep(long tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    const long n = syscall(SYS_read, fd, text, sizeof text);
    syscall(SYS_close, fd);
    long name = n - 1;  // the state follows the name, in parentheses
    while (name >= 0 && text[name] != ')') --name;
    return name >= 0 && name + 2 < n && text[name + 2] == 'S';
}

// The child: sets up the FIFO's far end, starts the thread whose call
// blocks, cancels it, destroys the handle the call was using, and checks
// what the library did with descriptors meanwhile.  Exit status 0 if that
// is `expected`; else 1, with what it did on standard error.
int cancelAndCount(const std::string &fifo, Blocks blocks, const std::string &expected) {
    if (mkfifo(fifo.c_str(), 0600) != 0) return 4;
    std::vector<int> far;
    switch (blocks) {
        case Blocks::readingSamples: {
            far.push_back(::open(fifo.c_str(), O_RDWR));
            const Bytes header = Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx";
            if (far[0] < 0 || write(far[0], header.data(), header.size()) != ssize_t(header.size())) return 4;
            break;
        }
        case Blocks::readingTheHeader:
            far.push_back(::open(fifo.c_str(), O_RDWR));
            if (far[0] < 0) return 4;
            break;
        case Blocks::writingFrames:
            far.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
            far.push_back(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            if (far[0] < 0 || far[1] < 0) return 4;
            fillUp(far[1]);
            if (errno != EAGAIN) return 4;
            break;
        case Blocks::openingToRead:
        case Blocks::openingToWrite: break;
    }
    Job job{fifo, blocks};
    void *result = nullptr;
    const Log log = logOf([&] {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, work, &job) != 0) return;
        while (!job.reached) sched_yield();
        while (!job.returned && !asleep(job.tid)) sched_yield();
        pthread_cancel(thread);
        pthread_join(thread, &result);
        Kalvor__destructor(job.handle);
    });
    for (int fd : far) close(fd);
    if (result != PTHREAD_CANCELED) return 2;
    const std::string descriptors = descriptorsIn(log);
    if (descriptors == expected) return 0;
    std::fprintf(stderr, "%s", descriptors.c_str());
    return 1;
}

}  // namespace

// A thread cancelled while its read or write blocks on a FIFO, whose
// handle the host then destroys, and one cancelled in the constructor,
// blocked opening a FIFO (no descriptor yet) or reading a header that does
// not come: every descriptor the library opened is closed exactly once,
// and no other is.  Each case runs in a child process, so that an abort in
// the cancellation ends that case only.
TEST(SyscallBoundaries, ACancelledCallLeavesEachDescriptorItOpenedClosedOnce) {
    struct Case {
        const char *name;
        Blocks blocks;
        const char *descriptors;
    } cases[] = {
        {"read_stereo on a FIFO with a header and no samples", Blocks::readingSamples, "opened 1"},
        {"write_stereo into a full FIFO", Blocks::writingFrames, "opened 1"},
        {"the constructor opening a FIFO to read, with no writer", Blocks::openingToRead, "opened 0"},
        {"the constructor opening a FIFO to write, with no reader", Blocks::openingToWrite, "opened 0"},
        {"the constructor reading a header that does not come", Blocks::readingTheHeader, "opened 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile fifo(".fifo");
        std::remove(fifo.c_str());
        const ChildEnd end = inChild([&] { return cancelAndCount(fifo, c.blocks, c.descriptors); }, 10);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (1: the descriptors differ from \"" << c.descriptors
                                       << "\", 2: the call returned instead of blocking, 4: the FIFO could not be"
                                          " set up)";
    }
}

// ---- A read that fails ends the samples ------------------------------------

// Files of several buffers whose second or third read fails (EIO, and the
// reads after it would succeed): the frames whose bytes the reads before it
// delivered are served right, and every later frame is silence, never
// bytes left in the buffer, also a stereo frame the failure split.
TEST(SyscallBoundaries, AReadThatFailsEndsTheSamplesAsTheEndOfTheFileDoes) {
    struct Case {
        const char *name;
        int channels;
        int junk;          // bytes of a chunk before the data, or -1 for none
        bool placeholder;  // data size "xxxx": read to the end
        bool chunkAfter;   // a chunk after the data
        long failing;      // the read that fails, from 0 (the header's)
    } cases[] = {
        {"mono, the second read fails", 1, -1, false, false, 1},
        {"mono, the third read fails", 1, -1, false, false, 2},
        {"mono, read to the end, the second read fails", 1, -1, true, false, 1},
        {"mono, a chunk after the data, the third read fails", 1, -1, false, true, 2},
        // Samples from offset 54: the first buffer's end, and the second's,
        // split a stereo frame.
        {"stereo, a frame split by the first buffer's end, the second read fails", 2, 2, false, false, 1},
        {"stereo, read to the end, a frame split by the second buffer's end, the third read fails", 2, 2, true,
         false, 2},
    };
    constexpr uint64_t kSamples = 20000;  // 40000 bytes: five buffers
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile path;
        Bytes file = c.junk < 0 ? riff({fmt(uint32_t(c.channels), 44100), data(signal(kSamples))})
                                : riff({fmt(uint32_t(c.channels), 44100), chunk("JUNK", Bytes(size_t(c.junk), 'j')),
                                        data(signal(kSamples))});
        const size_t first = file.find("data") + 8;  // the first sample byte
        if (c.placeholder) file.replace(first - 4, 4, "xxxx");
        if (c.chunkAfter) file += chunk("LIST", Bytes(20000, 'L'));
        writeFile(path, file);

        const uint64_t frames = kSamples / uint64_t(c.channels);
        std::vector<int> served;
        syscall_read_fault = {c.failing, EIO};
        const Log log = logOf([&] {
            Kalvor *in = Kalvor__constructor(path.c_str(), 44100, c.channels, true);
            served = c.channels == 1 ? readMono(in, int(frames + 10)) : readStereo(in, int(frames + 10));
            Kalvor__destructor(in);
        });
        syscall_read_fault = {-1, 0};

        const std::vector<syscall_entry> reads = readsOfTheOpenedFile(log);
        ASSERT_GT(reads.size(), size_t(c.failing));
        ASSERT_EQ(reads[size_t(c.failing)].result, -1) << "the fault did not happen";
        uint64_t delivered = 0;  // by the reads before the one that failed
        for (long i = 0; i < c.failing; ++i) delivered += uint64_t(reads[size_t(i)].result);
        ASSERT_LT(delivered, file.size()) << "the failing read was not before the file's end";

        std::vector<int> expected;
        const uint64_t frameBytes = 2 * uint64_t(c.channels);
        for (uint64_t f = 0; f < frames + 10; ++f) {
            const bool whole = f < frames && first + (f + 1) * frameBytes <= delivered;
            for (uint64_t s = 0; s < uint64_t(c.channels); ++s)
                expected.push_back(whole ? valueOf(f * uint64_t(c.channels) + s) : 0);
        }
        ASSERT_EQ(served.size(), expected.size());
        const auto differs = std::mismatch(served.begin(), served.end(), expected.begin());
        EXPECT_TRUE(differs.first == served.end())
            << "sample " << (differs.first - served.begin()) << " (the file delivered " << delivered
            << " bytes before the failed read): served " << *differs.first << ", expected " << *differs.second;
    }
}

// ---- What reading a file to its end costs ----------------------------------

// A file of N bytes read to its end (its frames until silence, and then
// more) costs at most ceil(N / kBuffer) + 1 reads, from its open to its
// destruction: lengths just under, at and just over multiples of the
// buffer, with the data size given and as "xxxx" (read to the end).  The
// samples served are those of the file.
TEST(SyscallBoundaries, AFileReadToItsEndCostsAReadPerBufferAndOneMore) {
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
            SCOPED_TRACE(testing::Message() << "a file of " << length << " bytes, data size "
                                            << (placeholder ? "\"xxxx\"" : "given"));
            const TempFile path;
            const uint64_t dataBytes = length - 44;
            Bytes file = "RIFF" + le32(length - 8) + "WAVE" + fmt(1, 44100) + "data" +
                         (placeholder ? Bytes("xxxx") : le32(dataBytes)) + signal(dataBytes / 2);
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
            for (uint64_t i = 0; i < dataBytes / 2; ++i) expected.push_back(valueOf(i));
            expected.resize(expected.size() + 101, 0);
            EXPECT_TRUE(served == expected) << "served " << served.size() << " values, expected "
                                            << expected.size();
        }
    }
}

// ---- Where a chunk is passed with one seek ---------------------------------

// On a regular file, a chunk before the data that reaches more than a
// buffer past the bytes buffered when its header has been read is passed
// with one seek, and one that reaches exactly a buffer past by reading
// that buffer.  The chunk starts 8 and 2 bytes before the first buffer's
// end (its header ends there, or spans into the second buffer) and 0 and 2
// bytes into the second buffer (chunks start at even offsets); the
// buffered bytes end where the buffer holding the end of its header ends.
// Then chunks passed by reading before one passed by a seek: the seek
// lands where the chunk ends.  The samples after the chunk are right.
TEST(SyscallBoundaries, AChunkReachingMoreThanABufferPastTheBufferedBytesIsPassedWithOneSeek) {
    // A chunk from `start` to `end` of the file, after one that fills the
    // file from the fmt chunk's end (36) up to `start`.
    const auto chunkFrom = [](size_t start, size_t end) {
        return chunk("JUNK", Bytes(start - 36 - 8, 'j')) + chunk("LIST", Bytes(end - start - 8, 'L'));
    };
    struct Case {
        const char *name;
        Bytes chunks;  // before the data
        const char *calls;
    } cases[] = {
        {"from 8 bytes before the first buffer's end to one buffer past it", chunkFrom(kBuffer - 8, 2 * kBuffer),
         "read, read, read"},
        {"from 8 bytes before the first buffer's end to 2 bytes more", chunkFrom(kBuffer - 8, 2 * kBuffer + 2), "read, lseek, read"},
        {"from 2 bytes before the first buffer's end to one buffer past the second's", chunkFrom(kBuffer - 2, 3 * kBuffer),
         "read, read, read, read"},
        {"from 2 bytes before the first buffer's end to 2 bytes more", chunkFrom(kBuffer - 2, 3 * kBuffer + 2),
         "read, read, lseek, read"},
        {"from the second buffer's start to one buffer past its end", chunkFrom(kBuffer, 3 * kBuffer),
         "read, read, read, read"},
        {"from the second buffer's start to 2 bytes more", chunkFrom(kBuffer, 3 * kBuffer + 2), "read, read, lseek, read"},
        {"from 2 bytes into the second buffer to one buffer past its end", chunkFrom(kBuffer + 2, 3 * kBuffer),
         "read, read, read, read"},
        {"from 2 bytes into the second buffer to 2 bytes more", chunkFrom(kBuffer + 2, 3 * kBuffer + 2), "read, read, lseek, read"},
        {"from 2 bytes into the second buffer, of odd size: to one byte more and its pad byte",
         chunk("JUNK", Bytes(kBuffer + 2 - 44, 'j')) + chunk("LIST", Bytes(3 * kBuffer + 1 - (kBuffer + 2) - 8, 'L')),
         "read, read, lseek, read"},
        {"a chunk passed by reading into the second buffer, then one passed by a seek",
         chunk("JUNK", Bytes(kBuffer + 1808, 'j')) + chunk("LIST", Bytes(100000, 'L')), "read, read, lseek, read"},
        {"two chunks passed by reading, the second into the second buffer, then one passed by a seek",
         chunk("JUNK", Bytes(kBuffer - 192, 'j')) + chunk("JUNK", Bytes(kBuffer - 192, 'j')) +
             chunk("LIST", Bytes(100000, 'L')),
         "read, read, lseek, read"},
        {"chunks passed by reading into the second and the third buffer, then one passed by a seek",
         chunk("JUNK", Bytes(kBuffer - 92, 'j')) + chunk("JUNK", Bytes(kBuffer, 'j')) + chunk("JUNK", Bytes(kBuffer - 192, 'j')) +
             chunk("LIST", Bytes(100000, 'L')),
         "read, read, read, lseek, read"},
    };
    const std::vector<int> values = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile path;
        writeFile(path, riff({fmt(1, 44100), c.chunks, data(signal(8))}));
        std::vector<int> served;
        const Log log = logOf([&] {
            Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 1, true);
            served = readMono(in, 10);
            Kalvor__destructor(in);
        });
        EXPECT_EQ(readsAndSeeksIn(log), c.calls);
        EXPECT_EQ(served, values);
    }
}

// ---- What costs nothing ------------------------------------------------------

// A regular file is written without a change of the signal mask; only an
// output that is not a regular file (a pipe here) has SIGPIPE blocked
// around its writes, once per write out.
TEST(SyscallBoundaries, OnlyWritesIntoAPipeChangeTheSignalMask) {
    const TempFile file;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pipePath = "/dev/fd/" + std::to_string(fds[1]);
    struct Case {
        const char *name;
        std::string path;
        bool changes;
    } cases[] = {{"a regular file", file, false}, {"a pipe", pipePath, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        syscall_sigprocmask_calls = 0;
        logOf([&] {
            Kalvor *out = Kalvor__constructor(c.path.c_str(), 44100, 2, false);
            for (int i = 0; i < 100; ++i) Kalvor__write_stereo(out, 0.25, -0.25);  // one write out, at the close
            Kalvor__destructor(out);
        });
        if (c.changes)
            EXPECT_GE(syscall_sigprocmask_calls, 2);
        else
            EXPECT_EQ(syscall_sigprocmask_calls, 0);
    }
    close(fds[1]);
    EXPECT_EQ(drain(fds[0]).size(), 44u + 100 * 4);
    close(fds[0]);
}

// A device that refuses bytes for another reason than a reader gone
// (/dev/full: ENOSPC) raises no SIGPIPE, so none is waited for: no
// sigtimedwait, in a write out that fills the buffer nor in the
// destructor's last one.  A pipe whose reader has gone takes the SIGPIPE
// its write raised, which shows the count works.
TEST(SyscallBoundaries, OnlyAPipeWhoseReaderHasGoneHasItsSigpipeTaken) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    struct Case {
        const char *name;
        std::string path;
        int frames;
        long waits;
    } cases[] = {
        {"/dev/full, the destructor's write", "/dev/full", 100, 0},
        {"/dev/full, a write that fills the buffer, then the destructor's",  "/dev/full", 5000, 0},
        {"a pipe whose reader has gone", "/dev/fd/" + std::to_string(fds[1]), 100, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        syscall_sigtimedwait_calls = 0;
        logOf([&] {
            Kalvor *out = Kalvor__constructor(c.path.c_str(), 44100, 2, false);
            for (int i = 0; i < c.frames; ++i) Kalvor__write_stereo(out, 0.25, -0.25);
            Kalvor__destructor(out);
        });
        EXPECT_EQ(syscall_sigtimedwait_calls, c.waits);
    }
    close(fds[1]);
}

// A write on a handle that reads changes nothing in the file and makes no
// system call; the handle then serves silence.  A handle read past its end
// makes no system call either, also on a file whose frames are larger than
// the buffer (whose skips could move the file position) and whose data size
// is the placeholder (read to the end of the file).
TEST(SyscallBoundaries, AReadingHandleThatHasEndedOrIsWrittenMakesNoSystemCall) {
    const TempFile path;
    const uint32_t channels = 5000;
    const uint64_t frames = 3;
    writeFile(path, "RIFFxxxxWAVE" + fmt(channels, 44100) + "dataxxxx" + signal(channels * frames));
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
            EXPECT_EQ(left, valueOf(i * channels) / 32768.0) << "frame " << i;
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

// A chunk passed by moving the file position, whose move fails: the walk
// ends as at the end of the file ("The wav file is corrupt"), and nothing
// is read from where the position stands instead.  The chunk holds, where
// the position stands after the first buffer, what would read as a data
// chunk.
TEST(SyscallBoundaries, AMoveThatFailsEndsTheWalkAsTheEndOfTheFileDoes) {
    const TempFile path;
    const uint64_t chunkSize = 4 * kBuffer;
    const uint64_t chunkAt = 36;  // right after the fmt chunk
    Bytes file = "RIFFxxxxWAVE" + fmt(2, 44100) + "JUNK" + le32(chunkSize);
    Bytes payload(chunkSize, '\0');
    const Bytes decoy = "data" + le32(8) + signal(4);
    payload.replace(kBuffer - (chunkAt + 8), decoy.size(), decoy);
    file += payload + "data" + le32(8) + signal(4);
    writeFile(path, file);
    syscall_seek_fault = {0, EOVERFLOW};
    std::string printed;
    std::vector<int> served;
    const Log log = logOf([&] {
        Opened in;
        openPath(in, path);
        printed = in.printed;
        served = readStereo(in.handle, 2);
    });
    syscall_seek_fault = {-1, 0};
    EXPECT_EQ(readsAndSeeksIn(log), "read, lseek");
    EXPECT_EQ(printed, "The wav file is corrupt");
    EXPECT_EQ(served, std::vector<int>(4, 0));
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Edges of the output and the input: a pipe or FIFO whose reader goes away
// while the library writes into it, and files of 2^32 + 8 bytes or more,
// whose RIFF size wrapped.
#include <sys/stat.h>

#ifdef _WIN32
#include <thread>
#else
#include <pthread.h>

#include <csignal>
#endif

#include "wave_builder.hpp"

using namespace wave;

#ifndef _WIN32  // POSIX only: SIGPIPE, signal masks and FIFOs
namespace {

volatile sig_atomic_t sigpipesHandled = 0;
void countSigpipe(int) { sigpipesHandled = sigpipesHandled + 1; }

bool sigpipeIn(const sigset_t &set) { return sigismember(&set, SIGPIPE) == 1; }

bool sameSignals(const sigset_t &a, const sigset_t &b) {
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&a, s) != sigismember(&b, s)) return false;
    return true;
}

// Sets every bit of the stack below the caller, so that a signal set the
// library forgot to empty holds every signal, where a stack left as it
// happens to be might hold none.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void paintStack() {
    volatile unsigned char area[4096];
    for (size_t i = 0; i < sizeof area; ++i) area[i] = 0xFF;
}

}  // namespace

// A writer on a pipe or FIFO whose reader reads the header, then closes:
// the writes after it meet a pipe without a reader, which raises SIGPIPE
// in the writing thread.  The handle ends as on a full disk, and the host,
// a child process here, lives on with its SIGPIPE disposition and signal
// mask as they were, its own pending SIGPIPE still pending, and none left
// pending by the library.
TEST(Edges, AWriterWhosePipeReaderHasGoneEndsAndLeavesTheHostsSigpipeAlone) {
    enum Disposition { byDefault, ignored, handled };
    struct Case {
        const char *name;
        Disposition disposition;
        bool blocked;         // SIGPIPE blocked in the host's mask
        bool pendingBefore;   // the host's own SIGPIPE pending (blocked, so it stays)
    } cases[] = {
        {"default disposition, unblocked", byDefault, false, false},
        {"default disposition, blocked", byDefault, true, false},
        {"default disposition, blocked, the host's own SIGPIPE pending", byDefault, true, true},
        {"a handler, unblocked", handled, false, false},
        {"ignored", ignored, false, false},
    };
    for (const Case &c : cases) {
        for (const bool fifo : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << (fifo ? "FIFO" : "pipe"));
            const TempFile fifoPath(".fifo");
            const ChildEnd end = inChild([&] {
                struct sigaction action {};
                action.sa_handler = c.disposition == handled ? countSigpipe
                                    : c.disposition == ignored ? SIG_IGN
                                                               : SIG_DFL;
                sigemptyset(&action.sa_mask);
                sigaction(SIGPIPE, &action, nullptr);
                sigset_t pipeOnly;
                sigemptyset(&pipeOnly);
                sigaddset(&pipeOnly, SIGPIPE);
                sigprocmask(c.blocked ? SIG_BLOCK : SIG_UNBLOCK, &pipeOnly, nullptr);
                // Signals of the host's own that it keeps blocked, which
                // must stay so.
                sigset_t others;
                sigemptyset(&others);
                sigaddset(&others, SIGUSR1);
                sigaddset(&others, SIGTERM);
                sigprocmask(SIG_BLOCK, &others, nullptr);
                if (c.pendingBefore) pthread_kill(pthread_self(), SIGPIPE);
                sigset_t maskBefore, pendingBefore;
                sigprocmask(SIG_BLOCK, nullptr, &maskBefore);
                sigpending(&pendingBefore);
                if (sigpipeIn(pendingBefore) != c.pendingBefore) {
                    std::fprintf(stderr, "the host's SIGPIPE is not pending as set up\n");
                    return 3;
                }

                // The reader's end, opened before the library opens the other.
                int readEnd = -1, pipeWriteEnd = -1;
                std::string output = fifoPath;
                if (fifo) {
                    if (mkfifo(output.c_str(), 0600) != 0) return 4;
                    readEnd = ::open(output.c_str(), O_RDONLY | O_NONBLOCK);
                } else {
                    int fds[2];
                    if (pipe(fds) != 0) return 4;
                    readEnd = fds[0];
                    pipeWriteEnd = fds[1];
                    output = "/dev/fd/" + std::to_string(pipeWriteEnd);
                }
                if (readEnd < 0) return 4;
                Kalvor *out = Kalvor__constructor(output.c_str(), 44100, 2, false);
                if (pipeWriteEnd >= 0) close(pipeWriteEnd);
                // Two buffers of 8 KiB reach the pipe, which holds them.
                for (int i = 0; i < 4096; ++i) Kalvor__write_stereo(out, 0.25, -0.25);
                char header[12];
                const bool readHeader = read(readEnd, header, sizeof header) == ssize_t(sizeof header) &&
                                        Bytes(header, 4) == "RIFF";
                close(readEnd);
                // Three buffers more into the pipe without a reader (the
                // first that goes out fails), each call on a painted stack.
                for (int i = 0; i < 3 * 2048; ++i) {
                    paintStack();
                    Kalvor__write_stereo(out, 0.5, -0.5);
                }
                Kalvor__destructor(out);

                sigset_t maskAfter, pendingAfter;
                sigprocmask(SIG_BLOCK, nullptr, &maskAfter);
                sigpending(&pendingAfter);
                struct sigaction now {};
                sigaction(SIGPIPE, nullptr, &now);
                // The cancellation state, which the library sets aside while
                // it takes the signal, is the host's again (enabled).
                int cancelState = -1;
                pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &cancelState);
                int failures = 0;
                auto fail = [&](const char *what) {
                    std::fprintf(stderr, "%s; ", what);
                    ++failures;
                };
                if (!readHeader) fail("the reader got no header before it closed");
                if (!sameSignals(maskAfter, maskBefore)) fail("the signal mask changed");
                if (sigpipeIn(pendingAfter) != c.pendingBefore)
                    fail(c.pendingBefore ? "the host's pending SIGPIPE was taken" : "a SIGPIPE was left pending");
                if (sigpipesHandled != 0) fail("the host's handler ran");
                if (now.sa_handler != action.sa_handler) fail("the disposition changed");
                if (cancelState != PTHREAD_CANCEL_ENABLE) fail("the thread's cancellation state changed");
                return failures == 0 ? 0 : 1;
            });
            EXPECT_TRUE(end.exitedWith(0)) << "the child " << end;
        }
    }
}
#endif  // _WIN32

// A RIFF size below 4 is refused, but on a regular file of 2^32 + 8 bytes
// or more: there it is the file's length minus 8, modulo 2^32, as the
// writer leaves it (1,073,741,815 stereo frames are 2^32 - 36 bytes of
// samples, a file of 2^32 + 8 bytes).  A pipe's length is unknown: there
// it is refused.  Sparse files, of which only the first frames are read.
TEST(Edges, ARiffSizeBelow4IsTheWrappedLengthOfAFileOf2To32Plus8BytesOrMore) {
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

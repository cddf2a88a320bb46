// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Signals: a writer whose pipe reader has gone ends and leaves the host's
// SIGPIPE alone, and signals that interrupt opening, reading or writing a
// FIFO lose nothing.  POSIX only.  (The signal mask changed only around
// writes into a pipe is in signals_syscall_test.cpp.)
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#ifndef _WIN32
#include <sys/time.h>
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

#ifndef _WIN32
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

// SIGALRM every millisecond, with a handler installed without SA_RESTART,
// so that every blocking open, read and write is interrupted (EINTR),
// many times over.  After 20000 signals (20 s) the process ends with
// status 5.
std::atomic<int> g_ticks{0};
extern "C" void onTick(int) {
    if (++g_ticks > 20000) _exit(5);
}

void startTicking() {
    struct sigaction action {};
    action.sa_handler = onTick;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, nullptr);
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

// Stops the signals.  A peer left waiting for the library (which gave up
// on the FIFO) then ends the process with status 6 within 10 s; a signal
// still pending from the timer changes nothing.
std::atomic<time_t> g_deadline{0};
extern "C" void onLate(int) {
    if (time(nullptr) >= g_deadline) _exit(6);
}

void stopTicking() {
    const itimerval never{};
    setitimer(ITIMER_REAL, &never, nullptr);
    g_deadline = time(nullptr) + 10;
    std::signal(SIGALRM, onLate);
    alarm(11);
}

// Blocks SIGALRM on the calling thread, so that it reaches the library's.
void blockTicks() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

#endif  // _WIN32

}  // namespace

#ifndef _WIN32  // POSIX only: SIGPIPE, signal masks and FIFOs
// A writer on a pipe or FIFO whose reader reads the header, then closes:
// the writes after it meet a pipe without a reader, which raises SIGPIPE
// in the writing thread.  The handle ends as on a full disk, and the host,
// a child process here, lives on with its SIGPIPE disposition and signal
// mask as they were, its own pending SIGPIPE still pending, and none left
// pending by the library.
TEST(Signals, AWriterWhosePipeReaderHasGoneEndsAndLeavesTheHostsSigpipeAlone) {
    enum Disposition { byDefault, ignored, handled };
    struct Case {
        const char *name;
        Disposition disposition;
        bool blocked;        // SIGPIPE blocked in the host's mask
        bool pendingBefore;  // the host's own SIGPIPE pending (blocked, so it stays)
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
                action.sa_handler = c.disposition == handled   ? countSigpipe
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
                const bool readHeader =
                    read(readEnd, header, sizeof header) == ssize_t(sizeof header) && Bytes(header, 4) == "RIFF";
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
#endif

#ifndef _WIN32
// A signal that interrupts a blocking call (a FIFO that is opened before
// its peer comes, read before its writer writes, written while it is full)
// is no failure: the call is made again, and the file is read, or written,
// whole.
TEST(Signals, SignalsThatInterruptOpeningReadingOrWritingAFifoLoseNothing) {
    constexpr int kFrames = 50000;  // more than a FIFO holds
    Bytes file = riff({fmt(2, 44100), data([] {
                           Bytes out;
                           for (uint64_t i = 0; i < 2 * kFrames; ++i) out += le16(uint16_t(pattern(i)));
                           return out;
                       }())});
    std::vector<int> values;
    for (uint64_t i = 0; i < 2 * kFrames; ++i) values.push_back(pattern(i));
    values.insert(values.end(), {0, 0});
    for (bool libraryReads : {true, false}) {
        SCOPED_TRACE(libraryReads ? "reading" : "writing");
        const std::string fifo = tempPath(".fifo");
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const ChildEnd end = inChild([&] {
            Bytes drained;
            // The peer comes late, and feeds or drains the FIFO in pieces with
            // pauses, so that the library blocks at each step.
            std::thread peer([&] {
                blockTicks();
                usleep(100000);
                const int fd = ::open(fifo.c_str(), libraryReads ? O_WRONLY : O_RDONLY);
                if (fd < 0) return;
                for (size_t done = 0; libraryReads && done < file.size(); usleep(20000)) {
                    const ssize_t n = write(fd, file.data() + done, std::min<size_t>(65536, file.size() - done));
                    if (n <= 0) break;
                    done += size_t(n);
                }
                char buffer[65536];
                for (ssize_t n; !libraryReads && (n = read(fd, buffer, sizeof buffer)) > 0; usleep(20000))
                    drained.append(buffer, size_t(n));
                close(fd);
            });
            startTicking();
            std::vector<int> got;
            std::string printed;
            if (libraryReads) {
                printed = captureStdout([&] {
                    Kalvor *in = Kalvor__constructor(fifo.c_str(), 44100, 2, true);
                    got = readStereo(in, kFrames + 1);
                    Kalvor__destructor(in);
                });
            } else {
                Kalvor *out = Kalvor__constructor(fifo.c_str(), 44100, 2, false);
                for (uint64_t i = 0; i < 2 * kFrames; i += 2)
                    Kalvor__write_stereo(out, patternValue(i), patternValue(i + 1));
                Kalvor__destructor(out);
            }
            stopTicking();
            peer.join();
            if (g_ticks < 10) return 4;  // too few signals to prove anything
            if (libraryReads) return printed.empty() && got == values ? 0 : 1;
            Bytes expected = file;
            expected.replace(4, 4, "xxxx");
            expected.replace(40, 4, "xxxx");
            return drained == expected ? 0 : 2;
        });
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (1: the reader printed a message or served other values, 2: the FIFO"
                                          " carried other bytes, 4: too few signals, 5: the library did not"
                                          " finish, 6: the peer did not)";
        std::remove(fifo.c_str());
    }
}
#endif

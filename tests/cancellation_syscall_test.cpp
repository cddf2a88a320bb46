// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// A thread cancelled while a call blocks leaves each descriptor it opened
// closed once, seen by the interposer of syscall_log.c.  (The cancellation
// cases without the interposer are in cancellation_test.cpp and
// cancel_c_test.c.)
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
        case Blocks::openingToWrite:
            break;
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
TEST(Cancellation, ACancelledCallLeavesEachDescriptorItOpenedClosedOnce) {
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
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end << " (1: the descriptors differ from \"" << c.descriptors
                                       << "\", 2: the call returned instead of blocking, 4: the FIFO could not be"
                                          " set up)";
    }
}

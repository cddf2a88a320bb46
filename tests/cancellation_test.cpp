// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Thread cancellation: a thread cancelled (pthread_cancel) while one of the
// six functions blocks in the kernel ends, and the process goes on.  Each
// function blocks on a FIFO whose far end stays idle: an open with no
// peer, a write into a full FIFO that nobody drains, a read of a FIFO that
// nothing is written to.  The handle a cancelled read or write used is then
// used again and destroyed: it has ended, so it writes nothing more, sends
// no byte twice and serves silence.  Each case runs in a child process, so
// that a cancellation the library turns into an abort ends that case only.
// Linux only: glibc cancels a thread by unwinding its stack, through the
// library's frames.
#if defined(__linux__)
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
#define KALVOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVOR_TEST_ASAN 1
#endif
#endif
#ifdef KALVOR_TEST_ASAN
// The sanitizer runtime's count (GCC installs no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
// mallinfo2, whose counts are size_t, came with glibc 2.33; before it there
// is only mallinfo, whose counts are int.
#if defined(__GLIBC_PREREQ)
#if __GLIBC_PREREQ(2, 33)
#define KALVOR_TEST_MALLINFO2 1
#endif
#endif
#endif

#include "fixtures/cancel_cases.h"
#include "fixtures/handles.hpp"

using namespace wave;

namespace {

enum class Call { constructor, destructor, writeStereo, writeMono, readMono, readStereo };

// What holds the FIFO's far end while the call blocks.
enum class FarEnd {
    nobody,          // no peer: opening blocks
    fullAndStalled,  // a reader that never reads, and the FIFO filled up: writing blocks
    silentWriter,    // a writer that writes nothing: reading the header blocks
    headerOnly,      // a writer that wrote a header and then nothing: reading samples blocks
    headerAndLeft,   // the same with a frame's left sample: reading its right sample blocks
};

struct Job {
    std::string path;
    Call call;
    bool forReading;
    std::atomic<bool> reached{false};  // the blocking call is next
    Kalvor *handle = nullptr;          // the handle the blocking call uses, until it is destroyed
    // Where the reads store: not in locals of the thread, whose frames the
    // cancellation abandons (AddressSanitizer would find their redzones).
    double left = 0, right = 0;
};

const double kSample = 0.25;

// Frame i of what the blocked thread writes: (v, -v), v = audible(i) / 32768.

// The bytes a writing handle sends for its frames, up to `frames` of them.
Bytes writerOutput(Call call, uint64_t frames) {
    Bytes out = Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx";
    for (uint64_t i = 0; i < frames; ++i)
        out += call == Call::writeMono ? samples({audible(i)}) : samples({audible(i), -audible(i)});
    return out;
}

// The thread's body: the calls that lead to the one that blocks, then it.
// Returns (instead of being cancelled) only if that call did not block.
void *work(void *arg) {
    Job &job = *static_cast<Job *>(arg);
    if (job.call == Call::constructor) {
        job.reached = true;
        Kalvor__destructor(Kalvor__constructor(job.path.c_str(), 44100, 2, job.forReading));
        return nullptr;
    }
    Kalvor *const h = job.handle = Kalvor__constructor(job.path.c_str(), 44100, 2, job.forReading);
    job.reached = true;
    // Far more than a FIFO and any buffer hold.
    for (int i = 0; i < 10000000; ++i) {
        switch (job.call) {
            case Call::destructor:
                job.handle = nullptr;
                Kalvor__destructor(h);
                return nullptr;
            case Call::writeStereo:
                Kalvor__write_stereo(h, audible(uint64_t(i)) / 32768.0, -audible(uint64_t(i)) / 32768.0);
                break;
            case Call::writeMono:
                Kalvor__write_mono(h, audible(uint64_t(i)) / 32768.0);
                break;
            case Call::readMono:
                Kalvor__read_mono(h, &job.left);
                break;
            case Call::readStereo:
                Kalvor__read_stereo(h, &job.left, &job.right);
                break;
            case Call::constructor:
                break;
        }
    }
    job.handle = nullptr;
    Kalvor__destructor(h);
    return nullptr;
}

// Sets up the FIFO's far end and keeps its descriptors open in `fds`, with
// the count of bytes it was filled with in `filled`.  False if that failed.
bool prepare(const std::string &path, FarEnd far, std::vector<int> &fds, size_t &filled) {
    switch (far) {
        case FarEnd::nobody:
            return true;
        case FarEnd::fullAndStalled: {
            fds.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
            fds.push_back(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            if (fds[0] < 0 || fds[1] < 0) return false;
            filled = fillUp(fds[1]);
            return errno == EAGAIN;
        }
        case FarEnd::silentWriter:
            fds.push_back(::open(path.c_str(), O_RDWR));
            return fds[0] >= 0;
        case FarEnd::headerOnly:
        case FarEnd::headerAndLeft: {
            fds.push_back(::open(path.c_str(), O_RDWR));
            Bytes header = Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx";
            if (far == FarEnd::headerAndLeft) header += samples({1000});
            return fds[0] >= 0 && write(fds[0], header.data(), header.size()) == ssize_t(header.size());
        }
    }
    return false;
}

// After the cancellation: the handle the cancelled call used (if it was not
// destroyed by it) is used again and destroyed.  A writer's FIFO must then
// hold the bytes it was filled with, then a prefix of the writer's output:
// nothing sent twice, nothing after the cancellation.  A reader must serve
// silence though the FIFO now holds frames.  Exit status 5 if not.
int useAgain(const Job &job, FarEnd far, const std::vector<int> &fds, size_t filled) {
    const bool writes = job.call == Call::writeStereo || job.call == Call::writeMono || job.call == Call::destructor;
    if (!writes) {
        Bytes frames;
        for (int i = 0; i < 100; ++i) frames += samples({2000 + i, -2000 - i});
        if (write(fds[0], frames.data(), frames.size()) != ssize_t(frames.size())) return 4;
        int served = 0;
        for (int i = 0; i < 100; ++i) {
            double left = 0, right = 0;
            if (job.call == Call::readMono)
                Kalvor__read_mono(job.handle, &left);
            else
                Kalvor__read_stereo(job.handle, &left, &right);
            served += left != 0.0 || right != 0.0;
        }
        Kalvor__destructor(job.handle);
        return served == 0 ? 0 : 5;
    }
    if (far != FarEnd::fullAndStalled) return 4;
    Bytes got = drain(fds[0]);  // room for whatever the handle might still send
    for (int i = 0; job.handle != nullptr && i < 100000; ++i) {
        if (job.call == Call::writeMono)
            Kalvor__write_mono(job.handle, 0.75);
        else
            Kalvor__write_stereo(job.handle, 0.75, 0.75);
        if (i % 1000 == 0) got += drain(fds[0]);
    }
    Kalvor__destructor(job.handle);
    got += drain(fds[0]);
    if (got.size() < filled || got.compare(0, filled, Bytes(filled, 'x')) != 0) return 5;
    const Bytes sent = got.substr(filled);
    const Bytes expected = writerOutput(job.call, sent.size() / 2 + 1);
    return expected.compare(0, sent.size(), sent) == 0 ? 0 : 5;
}

// The child: makes the call block on another thread, cancels that thread,
// uses the handle the call was using again and destroys it, then uses the
// library again.  Exit status 0: the thread was cancelled and the process
// went on; 2: the call returned instead of blocking; 3: the library
// misbehaved afterwards; 4: the setup failed; 5: the cancelled handle
// wrote or served more.
int cancelBlockedCall(const std::string &fifo, const std::string &file, Call call, bool forReading, FarEnd far) {
    std::vector<int> fds;
    size_t filled = 0;
    if (mkfifo(fifo.c_str(), 0600) != 0 || !prepare(fifo, far, fds, filled)) return 4;
    Job job{fifo, call, forReading};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, work, &job) != 0) return 4;
    while (!job.reached) usleep(1000);
    usleep(50000);  // time to get into the kernel; the cancellation waits for it anyway
    pthread_cancel(thread);
    void *result = nullptr;
    pthread_join(thread, &result);
    if (result != PTHREAD_CANCELED) return 2;

    if (call != Call::constructor) {
        const int status = useAgain(job, far, fds, filled);
        if (status != 0) return status;
    }
    for (int fd : fds) close(fd);

    Kalvor *out = Kalvor__constructor(file.c_str(), 8000, 1, false);
    Kalvor__write_mono(out, kSample);
    Kalvor__destructor(out);
    Kalvor *in = Kalvor__constructor(file.c_str(), 8000, 1, true);
    double v = 0;
    Kalvor__read_mono(in, &v);
    Kalvor__destructor(in);
    return v == kSample ? 0 : 3;
}

}  // namespace

TEST(Cancellation, AThreadCancelledWhileACallBlocksEndsAndLeavesItsHandleEnded) {
    struct Case {
        const char *name;
        Call call;
        bool forReading;
        FarEnd far;
    } cases[] = {
        {"constructor opening a FIFO to read, with no writer", Call::constructor, true, FarEnd::nobody},
        {"constructor opening a FIFO to write, with no reader", Call::constructor, false, FarEnd::nobody},
        {"constructor reading a header that does not come", Call::constructor, true, FarEnd::silentWriter},
        {"destructor writing out the buffer into a full FIFO", Call::destructor, false, FarEnd::fullAndStalled},
        {"write_stereo into a full FIFO", Call::writeStereo, false, FarEnd::fullAndStalled},
        {"write_mono into a full FIFO", Call::writeMono, false, FarEnd::fullAndStalled},
        {"read_mono on a FIFO with no samples yet", Call::readMono, true, FarEnd::headerOnly},
        {"read_stereo on a FIFO with no samples yet", Call::readStereo, true, FarEnd::headerOnly},
        {"read_stereo on a FIFO with a left sample and no right one", Call::readStereo, true, FarEnd::headerAndLeft},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = tempPath(".fifo"), file = tempPath();
        std::remove(fifo.c_str());
        const ChildEnd end = inChild([&] { return cancelBlockedCall(fifo, file, c.call, c.forReading, c.far); }, 10);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (2: the call returned instead of blocking, 3: the library failed after"
                                          " the cancellation, 4: the FIFO could not be set up, 5: the cancelled"
                                          " handle wrote or served more)";
        std::remove(fifo.c_str());
        std::remove(file.c_str());
    }
}

// ---- Creation and destruction leave nothing behind --------------------------

namespace {

// The bytes the process has allocated and not freed, as the allocator in
// use counts them: this executable runs under the sanitizers, whose
// allocators must serve every allocation, so it cannot link the counting
// allocator (fixtures/counting_alloc.c) that cancel_c_test.c counts with.
size_t allocatedBytes() {
#ifdef KALVOR_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#elif defined(KALVOR_TEST_MALLINFO2)
    return mallinfo2().uordblks;
#else
    // The tests' allocations stay far below the 2 GiB an int counts.
    return static_cast<size_t>(static_cast<unsigned int>(mallinfo().uordblks));
#endif
}

// What the thread's file is.
enum class Target { fifo, regularFile, devFull };

struct Lifecycle {
    const cancel_case *source;  // the row of fixtures/cancel_cases.h
    const char *name;
    Call call;  // constructor or destructor
    bool forReading;
    Target target;
    FarEnd far;    // for a FIFO: what blocks the call
    bool pending;  // the request is made before the call, by the thread itself
};

struct LifeJob {
    const Lifecycle *c;
    std::string path;
    std::atomic<bool> reached{false};
    double sample = 0;
};

// A row of fixtures/cancel_cases.h, the table cancel_c_test.c runs too, as
// this runner's calls, targets and far ends.
Lifecycle lifecycleOf(const cancel_case &row) {
    Lifecycle c{&row,
                row.name,
                row.destroy ? Call::destructor : Call::constructor,
                row.for_reading != 0,
                Target::fifo,
                FarEnd::nobody,
                cancel_case_pending(&row) != 0};
    switch (row.target) {
        case CANCEL_FIFO_NOBODY:
            break;
        case CANCEL_FIFO_SILENT_WRITER:
            c.far = FarEnd::silentWriter;
            break;
        case CANCEL_FIFO_FULL:
            c.far = FarEnd::fullAndStalled;
            break;
        case CANCEL_REGULAR_FILE:
            c.target = Target::regularFile;
            break;
        case CANCEL_DEV_FULL:
            c.target = Target::devFull;
            break;
    }
    return c;
}

// A handle's creation or destruction, cancelled while it blocks or with a
// request already pending.  A destroyed handle has moved a few frames first
// (cancel_case_frames).
void *lifeWork(void *arg) {
    LifeJob &job = *static_cast<LifeJob *>(arg);
    const Lifecycle &c = *job.c;
    Kalvor *h = nullptr;
    if (c.call == Call::destructor) {
        h = Kalvor__constructor(job.path.c_str(), 44100, 2, c.forReading);
        const int frames = cancel_case_frames(c.source);
        for (int i = 0; i < frames; ++i) {
            if (c.forReading)
                Kalvor__read_mono(h, &job.sample);
            else
                Kalvor__write_stereo(h, 0.25, -0.25);
        }
    }
    if (c.pending) pthread_cancel(pthread_self());
    job.reached = true;
    if (c.call == Call::constructor) h = Kalvor__constructor(job.path.c_str(), 44100, 2, c.forReading);
    Kalvor__destructor(h);
    pthread_testcancel();  // a request the library left pending ends the thread here
    return nullptr;
}

// One cancelled creation or destruction.  0 if the thread was cancelled.
int cancelLifecycleOnce(const Lifecycle &c, const std::string &fifo, const std::string &file) {
    std::vector<int> fds;
    size_t filled = 0;
    LifeJob job;
    job.c = &c;
    switch (c.target) {
        case Target::fifo:
            job.path = fifo;
            if (mkfifo(fifo.c_str(), 0600) != 0 || !prepare(fifo, c.far, fds, filled)) return 4;
            break;
        case Target::regularFile:
            job.path = file;
            writeFile(file, riff({fmt(2, 44100), data(samples({100, -100, 200, -200}))}));
            break;
        case Target::devFull:
            job.path = "/dev/full";
            break;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, lifeWork, &job) != 0) return 4;
    if (!c.pending) {
        while (!job.reached) usleep(1000);
        usleep(20000);  // time to get into the kernel; the cancellation waits for it anyway
        pthread_cancel(thread);
    }
    void *result = nullptr;
    pthread_join(thread, &result);
    for (int fd : fds) close(fd);
    std::remove(fifo.c_str());
    return result == PTHREAD_CANCELED ? 0 : 2;
}

// The child: the case once to settle what the first cancellation allocates
// for good (the unwinder, the thread's stack), then five times more, which
// must leave the process's descriptors as they were and its allocated
// memory within a few hundred bytes (a handle, with its buffer, is over
// 8 KiB).  Exit status 0 if so; 2: the thread was not cancelled; 4: the
// setup failed; 6: a descriptor was left open; 7: memory was left
// allocated.
int cancelLifecycle(const Lifecycle &c, const std::string &fifo, const std::string &file) {
    if (const int status = cancelLifecycleOnce(c, fifo, file)) return status;
    const size_t descriptors = openDescriptors().size();
    const size_t bytes = allocatedBytes();
    for (int i = 0; i < 5; ++i)
        if (const int status = cancelLifecycleOnce(c, fifo, file)) return status;
    if (openDescriptors().size() != descriptors) return 6;
    return allocatedBytes() < bytes + 4096 ? 0 : 7;
}

}  // namespace

TEST(Cancellation, ACancelledConstructorOrDestructorLeavesNoDescriptorAndNoMemory) {
    for (const cancel_case &row : cancel_cases) {
        const Lifecycle c = lifecycleOf(row);
        SCOPED_TRACE(c.name);
        const std::string fifo = tempPath(".fifo"), file = tempPath();
        std::remove(fifo.c_str());
        const ChildEnd end = inChild([&] { return cancelLifecycle(c, fifo, file); }, 20);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (2: the thread was not cancelled, 4: the setup failed, 6: a descriptor"
                                          " was left open, 7: memory was left allocated)";
        if (c.call == Call::destructor && !c.forReading && c.target == Target::regularFile) {
            // The request is acted on when the last bytes go out: they are
            // dropped, and the sizes keep their placeholders.
            const Bytes written = readFile(file);
            Bytes full = Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx";
            for (int i = 0; i < 10; ++i) full += samples({8192, -8192});
            EXPECT_EQ(full.compare(0, written.size(), written), 0) << "not a prefix of what was written";
        }
        std::remove(fifo.c_str());
        std::remove(file.c_str());
    }
}

#endif  // __linux__

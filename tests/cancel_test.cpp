// Thread cancellation: a thread cancelled (pthread_cancel) while one of the
// six functions blocks in the kernel ends, and the process goes on.  Each
// function blocks on a FIFO whose far end stays idle: an open with no
// peer, a write into a full FIFO that nobody drains, a read of a FIFO that
// nothing is written to.  Each case runs in a child process, so that a
// cancellation the library turns into an abort ends that case only.
// Linux only: glibc cancels a thread by unwinding its stack, through the
// library's frames.
#if defined(__linux__)
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include "wave_builder.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KALVOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALVOR_TEST_ASAN 1
#endif
#endif
#ifdef KALVOR_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

using namespace wave;

namespace {

enum class Call { constructor, destructor, writeStereo, writeMono, readMono, readStereo };

// What holds the FIFO's far end while the call blocks.
enum class FarEnd {
    nobody,          // no peer: opening blocks
    fullAndStalled,  // a reader that never reads, and the FIFO filled up: writing blocks
    silentWriter,    // a writer that writes nothing: reading the header blocks
    headerOnly,      // a writer that wrote a header and then nothing: reading samples blocks
};

struct Job {
    std::string path;
    Call call;
    bool forReading;
    std::atomic<bool> reached{false};  // the blocking call is next
    Kalvor *handle = nullptr;          // the handle the blocking call uses, until it is destroyed
};

const double kSample = 0.25;

// AddressSanitizer clears the redzones of the frames that a thrown
// exception unwinds, but not of those that a cancellation unwinds; the
// thread's exit then trips over them (a false stack-buffer-underflow).
// Destroyed last, when the cancellation has unwound everything else, this
// clears the thread's whole stack.
struct AfterUnwinding {
    ~AfterUnwinding() {
#ifdef KALVOR_TEST_ASAN
        pthread_attr_t attr;
        void *stack = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &stack, &size);
            pthread_attr_destroy(&attr);
            __asan_unpoison_memory_region(stack, size);
        }
#endif
    }
};

// The thread's body: the calls that lead to the one that blocks, then it.
// Returns (instead of being cancelled) only if that call did not block.
void *work(void *arg) {
    const AfterUnwinding clearRedzones;
    Job &job = *static_cast<Job *>(arg);
    if (job.call == Call::constructor) {
        job.reached = true;
        Kalvor__destructor(Kalvor__constructor(job.path.c_str(), 44100, 2, job.forReading));
        return nullptr;
    }
    Kalvor *const h = job.handle = Kalvor__constructor(job.path.c_str(), 44100, 2, job.forReading);
    job.reached = true;
    double left = 0, right = 0;
    // Far more than a FIFO and any buffer hold.
    for (int i = 0; i < 10000000; ++i) {
        switch (job.call) {
            case Call::destructor:
                job.handle = nullptr;
                Kalvor__destructor(h);
                return nullptr;
            case Call::writeStereo: Kalvor__write_stereo(h, kSample, -kSample); break;
            case Call::writeMono: Kalvor__write_mono(h, kSample); break;
            case Call::readMono: Kalvor__read_mono(h, &left); break;
            case Call::readStereo: Kalvor__read_stereo(h, &left, &right); break;
            case Call::constructor: break;
        }
    }
    job.handle = nullptr;
    Kalvor__destructor(h);
    return nullptr;
}

// Sets up the FIFO's far end and keeps its descriptors open in `fds`.
// False if that failed.
bool prepare(const std::string &path, FarEnd far, std::vector<int> &fds) {
    switch (far) {
        case FarEnd::nobody: return true;
        case FarEnd::fullAndStalled: {
            fds.push_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
            fds.push_back(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
            if (fds[0] < 0 || fds[1] < 0) return false;
            const Bytes block(4096, 'x');
            while (write(fds[1], block.data(), block.size()) > 0) {
            }
            return errno == EAGAIN;
        }
        case FarEnd::silentWriter: fds.push_back(::open(path.c_str(), O_RDWR)); return fds[0] >= 0;
        case FarEnd::headerOnly: {
            fds.push_back(::open(path.c_str(), O_RDWR));
            const Bytes header = Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx";
            return fds[0] >= 0 && write(fds[0], header.data(), header.size()) == ssize_t(header.size());
        }
    }
    return false;
}

// The child: makes the call block on another thread, cancels that thread,
// then destroys the handle the call was using and uses the library again.
// Exit status 0: the thread was cancelled and the process went on; 2: the
// call returned instead of blocking; 3: the library misbehaved afterwards;
// 4: the setup failed.
int cancelBlockedCall(const std::string &fifo, const std::string &file, Call call, bool forReading, FarEnd far) {
    std::vector<int> fds;
    if (mkfifo(fifo.c_str(), 0600) != 0 || !prepare(fifo, far, fds)) return 4;
    Job job{fifo, call, forReading};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, work, &job) != 0) return 4;
    while (!job.reached) usleep(1000);
    usleep(50000);  // time to get into the kernel; the cancellation waits for it anyway
    pthread_cancel(thread);
    void *result = nullptr;
    pthread_join(thread, &result);
    if (result != PTHREAD_CANCELED) return 2;

    // With the far end closed, the buffered bytes of a writing handle meet
    // a broken pipe (EPIPE, not SIGPIPE) instead of a full one.
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd : fds) close(fd);
    Kalvor__destructor(job.handle);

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

TEST(Cancel, AThreadCancelledWhileACallBlocksEndsAndTheProcessGoesOn) {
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
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = tempPath(".fifo"), file = tempPath();
        std::remove(fifo.c_str());
        const ChildEnd end = inChild([&] { return cancelBlockedCall(fifo, file, c.call, c.forReading, c.far); });
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (2: the call returned instead of blocking, 3: the library failed after"
                                          " the cancellation, 4: the FIFO could not be set up)";
        std::remove(fifo.c_str());
        std::remove(file.c_str());
    }
}

#endif  // __linux__

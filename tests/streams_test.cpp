// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Streams: another thread flushing every stdio stream beside the library's
// handles, pipes and FIFOs as input and as output, files that grow while
// they are read, programs the host starts, and signals.
#ifndef _WIN32
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/time.h>
#endif

#include <atomic>
#include <csignal>
#include <thread>

#include "wave_builder.hpp"

using namespace wave;

#ifndef _WIN32
extern char **environ;  // the environment, for posix_spawn (no header declares it everywhere)
#endif

namespace {

// The sample at index i of the test signals: every 16-bit value comes up.
int16_t pattern(uint64_t i) { return int16_t(uint16_t(i * 7919u + 13u)); }
double patternValue(uint64_t i) { return pattern(i) / 32768.0; }

// Index of the first element where `a` and `b` differ (the shorter length
// if one is a prefix of the other).
template <typename T>
size_t firstDifference(const T &a, const T &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

#ifdef _WIN32
// On Windows a pipe is a named pipe, which the library opens by its name,
// and there are no FIFOs.
enum class Kind { pipe };
const Kind kKinds[] = {Kind::pipe};
const char *kindName(Kind) { return "named pipe"; }

class FarEnd {
public:
    FarEnd(Kind, bool libraryReads, Bytes input = {})
        : libraryReads_(libraryReads), input_(std::move(input)), pipe_(libraryReads) {
        thread_ = std::thread([this] { serve(); });
    }

    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;
    ~FarEnd() { finish(); }

    const std::string &path() const { return pipe_.path(); }

    void libraryOpened() {}

    // After the library has closed the path: waits for the thread and
    // returns what it drained.
    Bytes finish() {
        if (!thread_.joinable()) return drained_;
        pipe_.release();
        thread_.join();
        return drained_;
    }

private:
    void serve() {
        if (pipe_.connect()) {
            if (libraryReads_) {
                pipe_.write(input_.data(), input_.size());
            } else {
                char buffer[65536];
                for (size_t n; (n = pipe_.read(buffer, sizeof buffer)) > 0;) drained_.append(buffer, n);
            }
        }
        pipe_.close();
    }

    bool libraryReads_;
    Bytes input_, drained_;
    NamedPipe pipe_;
    std::thread thread_;
};
#else
enum class Kind { pipe, fifo };
const Kind kKinds[] = {Kind::pipe, Kind::fifo};
const char *kindName(Kind kind) { return kind == Kind::pipe ? "pipe" : "FIFO"; }

// The far end of a pipe or FIFO that the library opens by its path,
// served by a thread that feeds it `input` (the library reads) or drains
// it (the library writes).  An anonymous pipe is opened as /dev/fd/N, as
// a host opens /dev/stdin or a shell's <(...).
class FarEnd {
public:
    FarEnd(Kind kind, bool libraryReads, Bytes input = {})
        : kind_(kind), libraryReads_(libraryReads), input_(std::move(input)) {
        if (kind == Kind::pipe) {
            int fds[2];
            if (pipe(fds) != 0) {
                ADD_FAILURE() << "pipe: " << std::strerror(errno);
                return;
            }
            libraryEnd_ = libraryReads ? fds[0] : fds[1];
            ours_ = libraryReads ? fds[1] : fds[0];
            path_ = "/dev/fd/" + std::to_string(libraryEnd_);
        } else {
            path_ = tempPath(".fifo");
            std::remove(path_.c_str());
            if (mkfifo(path_.c_str(), 0600) != 0) {
                ADD_FAILURE() << "mkfifo: " << std::strerror(errno);
                return;
            }
        }
        thread_ = std::thread([this] { serve(); });
    }

    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;
    ~FarEnd() { finish(); }

    const std::string &path() const { return path_; }

    // Once the library has opened the path, this process's own copy of the
    // library's end of a pipe is closed, so that the far end sees the
    // library's close as the end.
    void libraryOpened() {
        if (libraryEnd_ >= 0) close(libraryEnd_);
        libraryEnd_ = -1;
    }

    // After the library has closed the path: waits for the thread and
    // returns what it drained.
    Bytes finish() {
        libraryOpened();
        if (!thread_.joinable()) return drained_;
        // A FIFO's thread still waiting in open() for the library is let go.
        while (kind_ == Kind::fifo && !opened_) {
            const int fd = ::open(path_.c_str(), (libraryReads_ ? O_RDONLY : O_WRONLY) | O_NONBLOCK);
            if (fd >= 0) close(fd);
            usleep(1000);
        }
        thread_.join();
        if (kind_ == Kind::fifo) std::remove(path_.c_str());
        return drained_;
    }

private:
    void serve() {
        // Feeding a pipe that the library has already closed fails with
        // EPIPE instead of raising SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int fd = kind_ == Kind::pipe ? ours_ : ::open(path_.c_str(), libraryReads_ ? O_WRONLY : O_RDONLY);
        opened_ = true;
        if (fd < 0) return;
        if (libraryReads_) {
            for (size_t done = 0; done < input_.size();) {
                const ssize_t n = write(fd, input_.data() + done, input_.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
        } else {
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) drained_.append(buffer, size_t(n));
        }
        close(fd);
    }

    Kind kind_;
    bool libraryReads_;
    Bytes input_, drained_;
    std::string path_;
    int libraryEnd_ = -1, ours_ = -1;
    std::atomic<bool> opened_{false};
    std::thread thread_;
};
#endif  // _WIN32

}  // namespace

// Hosts flush every stdio stream (fflush(NULL)) before fork or system, and
// logging threads do so all the time.  Beside such a thread, a writer's
// file comes out byte for byte as without it, and a reader gets every
// sample.
TEST(Streams, HandlesStayExactBesideAThreadFlushingEveryStdioStream) {
    constexpr uint64_t kSamples = 2000000;  // half through write_mono, half through write_stereo
    auto writeSignal = [](const std::string &path) {
        Kalvor *out = Kalvor__constructor(path.c_str(), 44100, 1, false);
        for (uint64_t i = 0; i < kSamples / 2; ++i) Kalvor__write_mono(out, patternValue(i));
        for (uint64_t i = kSamples / 2; i < kSamples; i += 2)
            Kalvor__write_stereo(out, patternValue(i), patternValue(i + 1));
        Kalvor__destructor(out);
    };
    // Reads the mono file with both read functions in turn; counts the
    // samples that differ, and a sample after the end that is not silence.
    auto wrongSamples = [](const std::string &path) {
        Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 1, true);
        uint64_t wrong = 0;
        for (uint64_t i = 0; i <= kSamples; ++i) {
            double left = 9, right = 9;
            if (i % 2 == 0) {
                Kalvor__read_stereo(in, &left, &right);
            } else {
                Kalvor__read_mono(in, &left);
                right = left;
            }
            const double expected = i < kSamples ? patternValue(i) : 0.0;
            wrong += left != expected || right != expected;
        }
        Kalvor__destructor(in);
        return wrong;
    };

    const std::string alone = tempPath(".alone.wav"), beside = tempPath(".beside.wav");
    writeSignal(alone);
    const Bytes expected = readFile(alone);
    ASSERT_EQ(expected.size(), 44 + 2 * kSamples);

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> flushes{0};
    std::thread flusher([&] {
        while (!stop) {
            std::fflush(nullptr);
            ++flushes;
        }
    });
    // A collision of a flush with a byte being stored is a matter of
    // timing, so the file is written again a few times (on a machine of
    // two cores a stdio stream loses bytes in most rounds).
    Bytes got;
    int round = 0;
    for (; round < 4 && got == Bytes(); ++round) {
        writeSignal(beside);
        got = readFile(beside);
        if (got == expected) got.clear();
    }
    const uint64_t wrongAlone = wrongSamples(alone), wrongBeside = wrongSamples(beside);
    stop = true;
    flusher.join();

    EXPECT_GT(flushes.load(), 0u);
    EXPECT_TRUE(got.empty()) << "in round " << round << ", the file written beside the flushing thread has "
                             << got.size() << " bytes instead of " << expected.size() << " and differs from byte "
                             << firstDifference(got, expected);
    EXPECT_EQ(wrongAlone, 0u) << "samples read wrong beside the flushing thread";
    EXPECT_EQ(wrongBeside, 0u) << "samples of the file written beside the flushing thread read wrong";
    std::remove(alone.c_str());
    std::remove(beside.c_str());
}

// Input that cannot seek is bounded by its data size as a file is: the
// chunks after the data are not samples.  A size of 0 or the placeholder
// is read to the end of the stream.
TEST(Streams, PipesAndFifosAreReadUpToTheDataSize) {
    const Bytes list = chunk("LIST", "INFOISFT" + le32(4) + "Lavf");
    const Bytes id3 = chunk("id3 ", Bytes("ID3\x04\0\0\0\0\0\0", 10));
    const Bytes frames = samples({1, -1, 2, -2});
    const std::vector<int> twoFrames = {1, -1, 2, -2, 0, 0, 0, 0};
    // More than a pipe holds, so the library reads it in many pieces.
    Bytes manySamples;
    std::vector<int> longValues;
    for (uint64_t i = 0; i < 200000; ++i) {
        manySamples += le16(uint16_t(pattern(i)));
        longValues.push_back(pattern(i));
    }
    const Bytes &many = manySamples;  // const, so that data() is not std::data
    longValues.insert(longValues.end(), {0, 0});
    struct Case {
        const char *name;
        Bytes file;
        std::vector<int> values;  // read_stereo calls, flattened
    } cases[] = {
        {"chunks after the data", riff({fmt(2, 44100), data(frames), list, id3}), twoFrames},
        {"placeholder sizes, read to the end",
         Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx" + frames + samples({3, -3}),
         {1, -1, 2, -2, 3, -3, 0, 0}},
        {"data size 0, read to the end", riff({fmt(2, 44100)}) + "data" + le32(0) + frames, twoFrames},
        {"a data size beyond the end of the stream", riff({fmt(2, 44100)}) + "data" + le32(1000) + frames,
         twoFrames},
        {"a chunk before the data and one after", riff({fmt(2, 44100), chunk("LIST", "INFOa"), data(frames), list}),
         twoFrames},
        {"200000 samples, then a chunk", riff({fmt(2, 44100), data(many), list}), longValues},
    };
    for (Kind kind : kKinds) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << kindName(kind) << ": " << c.name);
            FarEnd far(kind, true, c.file);
            Opened in;
            openPath(in, far.path());
            far.libraryOpened();
            EXPECT_EQ(in.printed, "");
            const std::vector<int> got = readStereo(in.handle, int(c.values.size() / 2));
            EXPECT_EQ(got, c.values) << "first difference at " << firstDifference(got, c.values);
            Kalvor__destructor(in.handle);
            in.handle = nullptr;
            far.finish();
        }
    }
}

// Output that cannot seek keeps both placeholders (the sizes cannot be
// patched), and the file it carried reads back whole.
TEST(Streams, OutputThroughAPipeOrFifoKeepsThePlaceholdersAndReadsBackWhole) {
    constexpr int kFrames = 100000;
    auto writeFrames = [](Kalvor *out) {
        for (uint64_t i = 0; i < 2 * kFrames; i += 2) Kalvor__write_stereo(out, patternValue(i), patternValue(i + 1));
    };
    const std::string path = tempPath();
    Kalvor *file = Kalvor__constructor(path.c_str(), 44100, 2, false);
    writeFrames(file);
    Kalvor__destructor(file);
    Bytes expected = readFile(path);
    ASSERT_EQ(expected.size(), 44u + 4 * kFrames);
    expected.replace(4, 4, "xxxx");
    expected.replace(40, 4, "xxxx");
    std::vector<int> values;
    for (uint64_t i = 0; i < 2 * kFrames; ++i) values.push_back(pattern(i));
    values.insert(values.end(), {0, 0});

    for (Kind kind : kKinds) {
        SCOPED_TRACE(kindName(kind));
        FarEnd far(kind, false);
        Kalvor *out = Kalvor__constructor(far.path().c_str(), 44100, 2, false);
        far.libraryOpened();
        writeFrames(out);
        Kalvor__destructor(out);
        const Bytes got = far.finish();
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(got.substr(4, 4), "xxxx");
        EXPECT_EQ(got.substr(40, 4), "xxxx");
        EXPECT_TRUE(got == expected) << "differs from byte " << firstDifference(got, expected);

        writeFile(path, got);
        Opened in;
        openPath(in, path);
        EXPECT_EQ(in.printed, "");
        const std::vector<int> read = readStereo(in.handle, kFrames + 1);
        EXPECT_EQ(read, values) << "first difference at " << firstDifference(read, values);
    }
    std::remove(path.c_str());
}

// A file that a writer is still extending when it is opened: the samples
// that arrive before the reads get to them are served, up to the data size.
TEST(Streams, AFileThatGrowsWhileReadIsServedUpToItsDataSize) {
    const Bytes fmt2 = fmt(2, 44100);
    std::vector<int> eight;
    for (int i = 1; i <= 16; ++i) eight.push_back(i * 100);
    const Bytes firstTwo = samples({100, 200, 300, 400});
    const Bytes lastSix = samples({500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600});
    const Bytes list = chunk("LIST", "INFOISFT" + le32(4) + "Lavf");
    const Bytes declared8 = Bytes("RIFF") + le32(4 + fmt2.size() + 8 + 32 + list.size()) + "WAVE" + fmt2 + "data" +
                            le32(32);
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

// The rest is POSIX only: a pipe opened as /dev/fd/N, FIFOs, descriptors
// inherited through exec (close-on-exec), and signals.
#ifndef _WIN32
// A reader on a pipe whose writer is still at work: creation returns once
// the header is there, and each frame is served as soon as it arrives.
// In a child process, so that a read that waits for more than is there
// fails the test in seconds.
TEST(Streams, APipeIsServedAsItsWriterWritesIt) {
    const ChildEnd end = inChild(
        [] {
            int fds[2];
            if (pipe(fds) != 0) return 4;
            const Bytes header = Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx";
            auto feed = [&](const Bytes &bytes) {
                return write(fds[1], bytes.data(), bytes.size()) == ssize_t(bytes.size());
            };
            if (!feed(header + samples({1, -1, 2, -2}))) return 4;
            Kalvor *in = Kalvor__constructor(("/dev/fd/" + std::to_string(fds[0])).c_str(), 44100, 2, true);
            close(fds[0]);
            if (readStereo(in, 2) != std::vector<int>{1, -1, 2, -2}) return 1;
            if (!feed(samples({3, -3}))) return 4;
            if (readStereo(in, 1) != std::vector<int>{3, -3}) return 2;
            close(fds[1]);
            if (readStereo(in, 1) != std::vector<int>{0, 0}) return 3;
            Kalvor__destructor(in);
            return 0;
        },
        10);
    EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                   << " (1: the first frames, 2: the frame written later, 3: the end)";
}

// Creating a writer on a FIFO that is full (its reader reads nothing yet)
// writes nothing into it and returns; the header goes out with the close.
TEST(Streams, AWriterOnAFullFifoIsCreatedWithoutWritingIntoIt) {
    const std::string fifo = tempPath(".fifo");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ChildEnd end = inChild(
        [&] {
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (reader < 0 || filler < 0) return 4;
            const size_t filled = fillUp(filler);
            Kalvor *out = Kalvor__constructor(fifo.c_str(), 44100, 2, false);
            if (drain(reader) != Bytes(filled, 'x')) return 1;
            Kalvor__destructor(out);
            if (drain(reader) != Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx") return 2;
            return 0;
        },
        10);
    EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                   << " (1: creation wrote into the FIFO, 2: the close did not write the header)";
    std::remove(fifo.c_str());
}

// A program the host starts after creating handles (system, posix_spawn)
// inherits none of their descriptors, so it can neither hold their files
// open nor write into them.
TEST(Streams, AProgramStartedAfterCreationInheritsNoneOfTheHandlesDescriptors) {
    const std::string path = tempPath(), written = tempPath(".out.wav");
    writeFile(path, riff({fmt(2, 44100), data(samples({1, -1}))}));
    const std::vector<int> before = openDescriptors();
    Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
    Kalvor *out = Kalvor__constructor(written.c_str(), 44100, 2, false);
    std::vector<int> handles;
    for (int fd : openDescriptors())
        if (std::find(before.begin(), before.end(), fd) == before.end()) handles.push_back(fd);
    ASSERT_EQ(handles.size(), 2u);
    // How many of `fds` a shell started now has open.
    auto inheritedBy = [](const std::vector<int> &fds) {
        std::vector<std::string> words = {"sh", "-c", "n=0; for fd; do [ -e /dev/fd/$fd ] && n=$((n+1)); done; exit $n",
                                          "sh"};
        for (int fd : fds) words.push_back(std::to_string(fd));
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        pid_t child;
        if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) return -1;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const int inheritable = dup(handles[0]);  // dup clears close-on-exec: the probe sees this one
    EXPECT_EQ(inheritedBy({inheritable}), 1) << "the probe does not see an inherited descriptor";
    close(inheritable);
    EXPECT_EQ(inheritedBy(handles), 0) << "descriptors of the two handles reached the program";
    Kalvor__destructor(in);
    Kalvor__destructor(out);
    std::remove(path.c_str());
    std::remove(written.c_str());
}

namespace {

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

}  // namespace

// A signal that interrupts a blocking call (a FIFO that is opened before
// its peer comes, read before its writer writes, written while it is full)
// is no failure: the call is made again, and the file is read, or written,
// whole.
TEST(Streams, SignalsThatInterruptOpeningReadingOrWritingAFifoLoseNothing) {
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
#endif  // _WIN32

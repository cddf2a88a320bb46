// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Descriptors: none left open over a hundred handles, none inherited by a
// program the host starts, and descriptor 0 used as any other.  (Each
// descriptor closed once, seen by the interposer, is in
// descriptors_syscall_test.cpp.)
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#endif
#ifndef _WIN32
#include <spawn.h>
// Before the declaration below: where <unistd.h> declares environ (glibc
// with _GNU_SOURCE, as g++ defines it), the declaration then takes its C
// linkage rather than clashing with it.
#include <unistd.h>

extern char **environ;  // the environment, for posix_spawn (no header declares it everywhere)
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
bool sameFile(int fd, const std::string &path) {
    struct stat onFd {
    }, named{};
    return fstat(fd, &onFd) == 0 && stat(path.c_str(), &named) == 0 && onFd.st_dev == named.st_dev &&
           onFd.st_ino == named.st_ino;
}

bool descriptorFree(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }
#endif

}  // namespace

// Every handle closes what it opened, whatever became of its file.
TEST(Descriptors, NoDescriptorIsLeftOpenOverAHundredHandles) {
    const TempFile good(".good.wav"), notWav(".notwav.wav"), noData(".nodata.wav"), written(".out.wav");
    writeFile(good, riff({fmt(2, 44100), data(samples({1, 2, 3, 4}))}));
    writeFile(notWav, "not a wave file at all");
    writeFile(noData, riff({fmt(2, 44100), chunk("LIST", "INFO")}));
    struct Case {
        const char *name;
        std::string path;
        bool forReading;
    } cases[] = {
        {"writing", written, false},
        {"reading", good, true},
        {"reading a rejected header", notWav, true},
        {"reading a file without a data chunk", noData, true},
        {"reading a missing file", testing::TempDir() + "kalvor-missing.wav", true},
        {"writing into a directory", testing::TempDir(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = openDescriptors().size();
        ASSERT_GT(before, 0u);
        captureStdout([&] {
            for (int i = 0; i < 100; ++i) {
                Kalvor *h = Kalvor__constructor(c.path.c_str(), 44100, 2, c.forReading);
                double l, r;
                if (c.forReading)
                    Kalvor__read_stereo(h, &l, &r);
                else
                    Kalvor__write_stereo(h, 0.5, -0.5);
                Kalvor__destructor(h);
            }
        });
        EXPECT_EQ(openDescriptors().size(), before);
    }
}

#ifndef _WIN32
// A program the host starts after creating handles (system, posix_spawn)
// inherits none of their descriptors, so it can neither hold their files
// open nor write into them.
TEST(Descriptors, AProgramStartedAfterCreationInheritsNoneOfTheHandlesDescriptors) {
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
#endif

#ifndef _WIN32
// A host that closed its standard input gets descriptor 0 for the next file
// it opens.  In a child process: the library writes the file on descriptor
// 0, reads it back on descriptor 0, and closes it each time, leaving no
// descriptor open.
TEST(Descriptors, DescriptorZeroIsWrittenReadAndClosedAsAnyOther) {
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
            Kalvor__write_stereo(out, audible(i) / 32768.0, audible(i + 1) / 32768.0);
        Kalvor__destructor(out);
        if (!descriptorFree(0)) fail("descriptor 0 is open after the writer's destructor");
        const Bytes expected = riff({fmt(2, 44100), data(audibleBytes(4 * kFrames))});
        if (readFile(path) != expected) fail("the file holds other bytes");

        errno = EINTR;
        Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 2, true);
        if (!sameFile(0, path)) fail("the file read is not on descriptor 0");
        std::vector<int> values;
        for (int i = 0; i < 2 * kFrames; ++i) values.push_back(audible(uint64_t(i)));
        values.insert(values.end(), {0, 0});
        if (readStereo(in, kFrames + 1) != values) fail("other samples read back");
        Kalvor__destructor(in);
        if (!descriptorFree(0)) fail("descriptor 0 is open after the reader's destructor");
        if (openDescriptors() != before) fail("other descriptors are open than before");
        return failures == 0 ? 0 : 1;
    });
    EXPECT_TRUE(end.exitedWith(0)) << "the child " << end;
}
#endif

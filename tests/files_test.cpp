// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The file a handle makes or opens: an existing file truncated, a new one
// given the mode a stdio file gets, one that cannot be created or is
// read-only left as it is, and every write on such a handle swallowed.
#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST(Files, TruncatesAnExistingFile) {
    const TempFile path;
    writeFile(path, Bytes(10000, 'z'));
    Kalvor__destructor(Kalvor__constructor(path.c_str(), 22050, 1, false));
    const Bytes file = readFile(path);
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    EXPECT_EQ(u32At(file, 4), 36u);
}

TEST(Files, AnUncreatableFileSwallowsEveryWriteSilently) {
    const std::string path = testing::TempDir() + "kalvor-no-such-directory/out.wav";
    std::string printed = captureStdout([&] {
        Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, false);
        ASSERT_NE(h, nullptr);
        for (int i = 0; i < 10000; ++i) Kalvor__write_stereo(h, 0.5, -0.5);
        EXPECT_EQ(readStereo(h, 1), (std::vector<int>{0, 0}));
        Kalvor__destructor(h);
    });
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(exists(path));
}

// Root may write to any file, so as root the write runs in a child process
// that has dropped to the unprivileged user "nobody".
#if defined(__linux__)  // Linux only: drops privileges to Debian's nobody (65534)
TEST(Files, AReadOnlyFileIsNotTouched) {
    const TempFile path;
    writeFile(path, "keep me");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, false);
        Kalvor__write_stereo(h, 0.5, 0.5);
        Kalvor__destructor(h);
        _exit(h != nullptr ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(path), "keep me");
}
#endif

#ifndef _WIN32
// The library creates a file as C's fopen and C++'s ofstream do: 0666 less
// the umask.  In a child process, whose umask the test may change.
TEST(Files, ANewFileGetsTheModeOfAStdioFileLessTheUmask) {
    struct Case {
        mode_t umask;
        mode_t mode;
    } cases[] = {{022, 0644}, {0, 0666}, {077, 0600}, {027, 0640}, {0222, 0444}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask);
        const TempFile library(".kalvor.wav"), stdio(".fopen.wav"), stream(".ofstream.wav");
        const ChildEnd end = inChild([&] {
            umask(c.umask);
            Kalvor__destructor(Kalvor__constructor(library.c_str(), 44100, 2, false));
            std::FILE *file = std::fopen(stdio.c_str(), "wb");
            if (file == nullptr) return 4;
            std::fclose(file);
            std::ofstream(stream.c_str(), std::ios::binary).put('x');
            auto modeOf = [](const TempFile &path) {
                struct stat st {};
                return stat(path.c_str(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(07777);
            };
            const mode_t modes[] = {modeOf(library), modeOf(stdio), modeOf(stream)};
            std::fprintf(stderr, "modes: library 0%o, fopen 0%o, ofstream 0%o", unsigned(modes[0]), unsigned(modes[1]),
                         unsigned(modes[2]));
            if (modes[1] != c.mode || modes[2] != c.mode) return 3;
            return modes[0] == c.mode ? 0 : 1;
        });
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end << " (expected 0" << std::oct << c.mode
                                       << "; 1: the library's file differs, 3: the C and C++ streams' do)";
    }
}
#endif

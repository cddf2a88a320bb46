// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The signal mask and SIGPIPE, seen by the interposer of syscall_log.c:
// only writes into a pipe change the signal mask, and only a pipe whose
// reader has gone has its SIGPIPE taken.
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

// A regular file is written without a change of the signal mask; only an
// output that is not a regular file (a pipe here) has SIGPIPE blocked
// around its writes, once per write out.
TEST(Signals, OnlyWritesIntoAPipeChangeTheSignalMask) {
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
TEST(Signals, OnlyAPipeWhoseReaderHasGoneHasItsSigpipeTaken) {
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
        {"/dev/full, a write that fills the buffer, then the destructor's", "/dev/full", 5000, 0},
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

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Each descriptor the library opens is closed exactly once and no other
// is, seen by the interposer of syscall_log.c: readers and writers that end
// well, after a failed read or write, with a rejected header, on a pipe
// opened as /dev/fd/N, and handles whose file cannot be opened.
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

// Readers and writers that end well, after a failed read or write, with a
// rejected header, on a pipe opened by its /dev/fd path (whose descriptor
// stays the host's), and handles whose file cannot be opened: every
// descriptor the library opened is closed exactly once, no other is (not
// -1, not the host's), and the host's descriptors are as they were.
TEST(Descriptors, EachDescriptorTheLibraryOpensIsClosedOnceAndNoOtherIs) {
    const TempFile path;
    const Bytes small = riff({fmt(2, 44100), data(audibleSamples(400))});
    const Bytes large = riff({fmt(2, 44100), data(audibleSamples(20000))});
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
        {"a reader of a file that is not PCM", riff({fmt(2, 44100, 16, 3), data(audibleSamples(400))}),
         [&] { readFrames(path, 10); }, "opened 1"},
        {"a reader of a file without a data chunk", riff({fmt(2, 44100)}), [&] { readFrames(path, 10); }, "opened 1"},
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

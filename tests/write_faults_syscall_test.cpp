// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Writes that the disk refuses once and would take again (space freed),
// made by the interposer of syscall_log.c: after the fault the file holds
// a prefix of what was written, no byte twice, and nothing is written after
// it (no bytes retried at the close, no sizes patched over a gap); each
// size field holds "xxxx" or its final value.  A write or pwrite that takes
// 0 bytes is such a refusal: it is not asked again, so one that would
// always take 0 cannot hold the host in a loop.  A short count alone is no
// fault: the rest is written.
#include <algorithm>
#include <cerrno>

#include "fixtures/handles.hpp"
#include "fixtures/syscall_log.hpp"

using namespace wave;

namespace {

constexpr int kFrames = 5000;  // stereo: writes of 8192, 8192, 3660, then the sizes; mono: 8192, 1852

// The file the writes below give when nothing fails, with the sizes as
// patched or as placeholders.
Bytes expectedFile(int channels, bool patched) {
    Bytes samplesBytes;
    for (uint64_t i = 0; i < kFrames; ++i)
        samplesBytes += channels == 1 ? samples({audible(i)}) : samples({audible(i), -audible(i)});
    Bytes file = riff({fmt(uint32_t(channels), 44100), wave::data(samplesBytes)});
    if (!patched) {
        file.replace(4, 4, "xxxx");
        file.replace(40, 4, "xxxx");
    }
    return file;
}

// Writes kFrames frames with the fault armed; returns how many writes and
// pwrites were made.
size_t writeWithFault(const std::string &path, int channels, const syscall_fault_plan &fault) {
    syscall_fault = fault;
    const Log log = logOf([&] {
        Kalvor *out = Kalvor__constructor(path.c_str(), 44100, channels, false);
        for (int i = 0; i < kFrames; ++i) {
            if (channels == 1)
                Kalvor__write_mono(out, audible(uint64_t(i)) / 32768.0);
            else
                Kalvor__write_stereo(out, audible(uint64_t(i)) / 32768.0, -audible(uint64_t(i)) / 32768.0);
        }
        Kalvor__destructor(out);
    });
    syscall_fault = {-1, -1, 0};
    size_t writes = 0;
    for (const syscall_entry &e : log.entries) writes += e.kind == SYSCALL_WRITE || e.kind == SYSCALL_PWRITE;
    return writes;
}

// A row of the tables below: what is written, and the fault put into it.
struct FaultCase {
    const char *name;
    int channels;
    syscall_fault_plan fault;
};

}  // namespace

TEST(WriteFaults, AWriteRefusedOnceEndsTheFileWithAPrefixAndNothingAfterIt) {
    const FaultCase cases[] = {
        {"stereo, the first buffer refused (ENOSPC)", 2, {0, -1, ENOSPC}},
        {"stereo, the second buffer refused (EIO)", 2, {1, -1, EIO}},
        {"stereo, the first buffer cut at 100 bytes, its rest refused", 2, {0, 100, ENOSPC}},
        {"stereo, the last bytes refused at the close", 2, {2, -1, ENOSPC}},
        {"stereo, the last bytes cut at 1001, their rest refused", 2, {2, 1001, EIO}},
        {"stereo, the sizes refused", 2, {3, -1, ENOSPC}},
        {"mono, the first buffer refused", 1, {0, -1, ENOSPC}},
        {"mono, the first buffer cut inside a sample, its rest refused", 1, {0, 7, ENOSPC}},
        {"mono, the last bytes refused at the close", 1, {1, -1, EIO}},
        {"mono, the sizes refused", 1, {2, -1, EIO}},
        {"stereo, the first buffer refused by a file seal (EPERM)", 2, {0, -1, EPERM}},
        {"stereo, the first buffer taken 0 bytes", 2, {0, 0, 0}},
        {"stereo, the first buffer taken 0 bytes, errno left at EINTR", 2, {0, 0, EINTR}},
        {"stereo, the last bytes taken 0 bytes at the close", 2, {2, 0, 0}},
        {"stereo, the sizes taken 0 bytes", 2, {3, 0, 0}},
        {"stereo, the sizes taken 0 bytes, errno left at EINTR", 2, {3, 0, EINTR}},
        {"mono, the sizes taken 0 bytes", 1, {2, 0, 0}},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath();
        const size_t writes = writeWithFault(path, c.channels, c.fault);
        // The call that was refused: the one after a short count, or the
        // faulty one itself when it failed or took 0 bytes.
        const long failed = c.fault.call + (c.fault.cut > 0 ? 1 : 0);
        EXPECT_EQ(writes, size_t(failed + 1)) << "writes after the refused one";

        const Bytes file = readFile(path), patched = expectedFile(c.channels, true),
                    placeholders = expectedFile(c.channels, false);
        EXPECT_TRUE(file != patched) << "the fault did not happen";
        if (file.size() < patched.size()) {
            // Cut short: what reached the file, sizes still "xxxx".
            EXPECT_EQ(placeholders.compare(0, file.size(), file), 0)
                << "the file's " << file.size() << " bytes are not a prefix of what was written";
        } else {
            // Every sample there: each size is "xxxx" or its final value.
            ASSERT_EQ(file.size(), patched.size());
            for (size_t at : {size_t(4), size_t(40)})
                EXPECT_TRUE(file.substr(at, 4) == "xxxx" || file.substr(at, 4) == patched.substr(at, 4))
                    << "the size field at " << at << " holds neither \"xxxx\" nor its final value";
            Bytes asWritten = file;
            asWritten.replace(4, 4, "xxxx");
            asWritten.replace(40, 4, "xxxx");
            EXPECT_TRUE(asWritten == placeholders) << "the samples differ from what was written";
        }
        std::remove(path.c_str());
    }
}

TEST(WriteFaults, AShortCountAloneIsCompleted) {
    const FaultCase cases[] = {
        {"stereo, the first buffer cut at 100 bytes", 2, {0, 100, 0}},
        {"stereo, the sizes cut at 2 bytes", 2, {3, 2, 0}},
        {"mono, the last bytes cut at 1", 1, {1, 1, 0}},
        {"stereo, the first buffer cut one byte short of its end", 2, {0, 8191, 0}},
        {"stereo, the sizes cut one byte short of their end", 2, {3, 39, 0}},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath();
        writeWithFault(path, c.channels, c.fault);
        const Bytes file = readFile(path), expected = expectedFile(c.channels, true);
        EXPECT_EQ(file.size(), expected.size());
        EXPECT_TRUE(file == expected)
            << "differs from byte "
            << std::mismatch(file.begin(), file.end(), expected.begin(), expected.end()).first - file.begin();
        std::remove(path.c_str());
    }
}

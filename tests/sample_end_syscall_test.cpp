// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// A read that fails, made by the interposer of syscall_log.c, ends the
// samples as the end of the file does.
//
// Each read of the stream asks for a whole buffer (kBuffer, 8 KiB), which a
// regular file delivers whole; the layouts below are chosen around those
// offsets, and what the tests expect follows from where the bytes were put.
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

// Files of several buffers whose second or third read fails (EIO, and the
// reads after it would succeed): the frames whose bytes the reads before it
// delivered are served right, and every later frame is silence, never
// bytes left in the buffer, also a stereo frame the failure split.
TEST(SampleEnd, AReadThatFailsEndsTheSamplesAsTheEndOfTheFileDoes) {
    struct Case {
        const char *name;
        int channels;
        int junk;          // bytes of a chunk before the data, or -1 for none
        bool placeholder;  // data size "xxxx": read to the end
        bool chunkAfter;   // a chunk after the data
        long failing;      // the read that fails, from 0 (the header's)
    } cases[] = {
        {"mono, the second read fails", 1, -1, false, false, 1},
        {"mono, the third read fails", 1, -1, false, false, 2},
        {"mono, read to the end, the second read fails", 1, -1, true, false, 1},
        {"mono, a chunk after the data, the third read fails", 1, -1, false, true, 2},
        // Samples from offset 54: the first buffer's end, and the second's,
        // split a stereo frame.
        {"stereo, a frame split by the first buffer's end, the second read fails", 2, 2, false, false, 1},
        {"stereo, read to the end, a frame split by the second buffer's end, the third read fails", 2, 2, true, false,
         2},
    };
    constexpr uint64_t kSamples = 20000;  // 40000 bytes: five buffers
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile path;
        Bytes file = c.junk < 0 ? riff({fmt(uint32_t(c.channels), 44100), data(audibleSamples(kSamples))})
                                : riff({fmt(uint32_t(c.channels), 44100), chunk("JUNK", Bytes(size_t(c.junk), 'j')),
                                        data(audibleSamples(kSamples))});
        const size_t first = file.find("data") + 8;  // the first sample byte
        if (c.placeholder) file.replace(first - 4, 4, "xxxx");
        if (c.chunkAfter) file += chunk("LIST", Bytes(20000, 'L'));
        writeFile(path, file);

        const uint64_t frames = kSamples / uint64_t(c.channels);
        std::vector<int> served;
        syscall_read_fault = {c.failing, EIO};
        const Log log = logOf([&] {
            Kalvor *in = Kalvor__constructor(path.c_str(), 44100, c.channels, true);
            served = c.channels == 1 ? readMono(in, int(frames + 10)) : readStereo(in, int(frames + 10));
            Kalvor__destructor(in);
        });
        syscall_read_fault = {-1, 0};

        const std::vector<syscall_entry> reads = readsOfTheOpenedFile(log);
        ASSERT_GT(reads.size(), size_t(c.failing));
        ASSERT_EQ(reads[size_t(c.failing)].result, -1) << "the fault did not happen";
        uint64_t delivered = 0;  // by the reads before the one that failed
        for (long i = 0; i < c.failing; ++i) delivered += uint64_t(reads[size_t(i)].result);
        ASSERT_LT(delivered, file.size()) << "the failing read was not before the file's end";

        std::vector<int> expected;
        const uint64_t frameBytes = 2 * uint64_t(c.channels);
        for (uint64_t f = 0; f < frames + 10; ++f) {
            const bool whole = f < frames && first + (f + 1) * frameBytes <= delivered;
            for (uint64_t s = 0; s < uint64_t(c.channels); ++s)
                expected.push_back(whole ? audible(f * uint64_t(c.channels) + s) : 0);
        }
        ASSERT_EQ(served.size(), expected.size());
        const auto differs = std::mismatch(served.begin(), served.end(), expected.begin());
        EXPECT_TRUE(differs.first == served.end())
            << "sample " << (differs.first - served.begin()) << " (the file delivered " << delivered
            << " bytes before the failed read): served " << *differs.first << ", expected " << *differs.second;
    }
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The chunk walk seen by the interposer of syscall_log.c: a chunk that
// reaches more than a buffer past the buffered bytes is passed with one
// seek, and a seek that fails ends the walk as the end of the file does.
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

// On a regular file, a chunk before the data that reaches more than a
// buffer past the bytes buffered when its header has been read is passed
// with one seek, and one that reaches exactly a buffer past by reading
// that buffer.  The chunk starts 8 and 2 bytes before the first buffer's
// end (its header ends there, or spans into the second buffer) and 0 and 2
// bytes into the second buffer (chunks start at even offsets); the
// buffered bytes end where the buffer holding the end of its header ends.
// Then chunks passed by reading before one passed by a seek: the seek
// lands where the chunk ends.  The samples after the chunk are right.
TEST(ChunkWalk, AChunkReachingMoreThanABufferPastTheBufferedBytesIsPassedWithOneSeek) {
    // A chunk from `start` to `end` of the file, after one that fills the
    // file from the fmt chunk's end (36) up to `start`.
    const auto chunkFrom = [](size_t start, size_t end) {
        return chunk("JUNK", Bytes(start - 36 - 8, 'j')) + chunk("LIST", Bytes(end - start - 8, 'L'));
    };
    struct Case {
        const char *name;
        Bytes chunks;  // before the data
        const char *calls;
    } cases[] = {
        {"from 8 bytes before the first buffer's end to one buffer past it", chunkFrom(kBuffer - 8, 2 * kBuffer),
         "read, read, read"},
        {"from 8 bytes before the first buffer's end to 2 bytes more", chunkFrom(kBuffer - 8, 2 * kBuffer + 2),
         "read, lseek, read"},
        {"from 2 bytes before the first buffer's end to one buffer past the second's",
         chunkFrom(kBuffer - 2, 3 * kBuffer), "read, read, read, read"},
        {"from 2 bytes before the first buffer's end to 2 bytes more", chunkFrom(kBuffer - 2, 3 * kBuffer + 2),
         "read, read, lseek, read"},
        {"from the second buffer's start to one buffer past its end", chunkFrom(kBuffer, 3 * kBuffer),
         "read, read, read, read"},
        {"from the second buffer's start to 2 bytes more", chunkFrom(kBuffer, 3 * kBuffer + 2),
         "read, read, lseek, read"},
        {"from 2 bytes into the second buffer to one buffer past its end", chunkFrom(kBuffer + 2, 3 * kBuffer),
         "read, read, read, read"},
        {"from 2 bytes into the second buffer to 2 bytes more", chunkFrom(kBuffer + 2, 3 * kBuffer + 2),
         "read, read, lseek, read"},
        {"from 2 bytes into the second buffer, of odd size: to one byte more and its pad byte",
         chunk("JUNK", Bytes(kBuffer + 2 - 44, 'j')) + chunk("LIST", Bytes(3 * kBuffer + 1 - (kBuffer + 2) - 8, 'L')),
         "read, read, lseek, read"},
        {"a chunk passed by reading into the second buffer, then one passed by a seek",
         chunk("JUNK", Bytes(kBuffer + 1808, 'j')) + chunk("LIST", Bytes(100000, 'L')), "read, read, lseek, read"},
        {"two chunks passed by reading, the second into the second buffer, then one passed by a seek",
         chunk("JUNK", Bytes(kBuffer - 192, 'j')) + chunk("JUNK", Bytes(kBuffer - 192, 'j')) +
             chunk("LIST", Bytes(100000, 'L')),
         "read, read, lseek, read"},
        {"chunks passed by reading into the second and the third buffer, then one passed by a seek",
         chunk("JUNK", Bytes(kBuffer - 92, 'j')) + chunk("JUNK", Bytes(kBuffer, 'j')) +
             chunk("JUNK", Bytes(kBuffer - 192, 'j')) + chunk("LIST", Bytes(100000, 'L')),
         "read, read, read, lseek, read"},
    };
    std::vector<int> values;  // the eight samples, then silence
    for (uint64_t i = 0; i < 8; ++i) values.push_back(audible(i));
    values.resize(10, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile path;
        writeFile(path, riff({fmt(1, 44100), c.chunks, data(audibleSamples(8))}));
        std::vector<int> served;
        const Log log = logOf([&] {
            Kalvor *in = Kalvor__constructor(path.c_str(), 44100, 1, true);
            served = readMono(in, 10);
            Kalvor__destructor(in);
        });
        EXPECT_EQ(readsAndSeeksIn(log), c.calls);
        EXPECT_EQ(served, values);
    }
}

// A chunk passed by moving the file position, whose move fails: the walk
// ends as at the end of the file ("The wav file is corrupt"), and nothing
// is read from where the position stands instead.  The chunk holds, where
// the position stands after the first buffer, what would read as a data
// chunk.
TEST(ChunkWalk, AMoveThatFailsEndsTheWalkAsTheEndOfTheFileDoes) {
    const TempFile path;
    const uint64_t chunkSize = 4 * kBuffer;
    const uint64_t chunkAt = 36;  // right after the fmt chunk
    Bytes file = "RIFFxxxxWAVE" + fmt(2, 44100) + "JUNK" + le32(chunkSize);
    Bytes payload(chunkSize, '\0');
    const Bytes decoy = "data" + le32(8) + audibleSamples(4);
    payload.replace(kBuffer - (chunkAt + 8), decoy.size(), decoy);
    file += payload + "data" + le32(8) + audibleSamples(4);
    writeFile(path, file);
    syscall_seek_fault = {0, EOVERFLOW};
    std::string printed;
    std::vector<int> served;
    const Log log = logOf([&] {
        Opened in;
        openPath(in, path);
        printed = in.printed;
        served = readStereo(in.handle, 2);
    });
    syscall_seek_fault = {-1, 0};
    EXPECT_EQ(readsAndSeeksIn(log), "read, lseek");
    EXPECT_EQ(printed, "The wav file is corrupt");
    EXPECT_EQ(served, std::vector<int>(4, 0));
}

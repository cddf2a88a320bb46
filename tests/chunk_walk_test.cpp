// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The chunk walk from the fmt chunk to the data: chunks of any tag passed
// over, pad bytes, chunks larger than the buffer or of gigabytes passed at
// once, and a chunk size that reaches past the end of the file.  (What the
// walk costs in system calls, and a move that fails, are in
// chunk_walk_syscall_test.cpp.)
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

TEST(ChunkWalk, WalksOverForeignChunksToTheData) {
    const Bytes frames = samples({100, -100, 200, -200});
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"even LIST", riff({fmt(2, 44100), chunk("LIST", "INFOabcd"), data(frames)})},
        {"odd LIST with its pad byte", riff({fmt(2, 44100), chunk("LIST", "INFOabc"), data(frames)})},
        {"several", riff({fmt(2, 44100), chunk("JUNK", Bytes(1, 'j')), chunk("fact", le32(2)),
                          chunk("LIST", Bytes(1001, 'l')), data(frames)})},
        {"unpatched sizes", Bytes("RIFFxxxxWAVE") + fmt(2, 44100) + "dataxxxx" + frames},
        {"a second data chunk is not read", riff({fmt(2, 44100), data(frames), data(samples({7, 7}))})},
        // Tags one byte away from "data" are other chunks.
        {"datX", riff({fmt(2, 44100), chunk("datX", samples({7, 7})), data(frames)})},
        {"dXta", riff({fmt(2, 44100), chunk("dXta", samples({7, 7})), data(frames)})},
        {"Data", riff({fmt(2, 44100), chunk("Data", samples({7, 7})), data(frames)})},
        {"xata", riff({fmt(2, 44100), chunk("xata", samples({7, 7})), data(frames)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        open(in, c.file);
        EXPECT_EQ(in.printed, "");
        EXPECT_EQ(readStereo(in.handle, 3), (std::vector<int>{100, -100, 200, -200, 0, 0}));
    }
}

// A chunk before the data whose size is 2^32 - 1 (with its pad byte 2^32
// bytes) reaches past the end of a small file: the file is corrupt, and no
// sample of a data chunk inside the chunk is served.
TEST(ChunkWalk, AChunkOf2To32BytesReachesPastTheEndOfASmallFile) {
    const Bytes inner = data(samples({321, -321}));
    const Bytes file = riff({fmt(2, 44100)}) + "JUNK" + le32(0xFFFFFFFF) + inner + inner;
    Opened in;
    open(in, file);
    EXPECT_EQ(in.printed, "The wav file is corrupt");
    EXPECT_EQ(readStereo(in.handle, 2), (std::vector<int>{0, 0, 0, 0}));
}

// A chunk before the data that is larger than the buffer is passed by
// reading it through a pipe, which cannot seek, and by moving over it in
// a file; the samples after it are served.  Chunk sizes around one buffer
// and several, an odd one with its pad byte, and more than a pipe holds.
TEST(ChunkWalk, AChunkBeforeTheDataLargerThanTheBufferIsPassed) {
    const Bytes frames = samples({1, -1, 2, -2});
    const std::vector<int> values = {1, -1, 2, -2, 0, 0};
    const size_t sizes[] = {kBuffer - 1, kBuffer, kBuffer + 1, 2 * kBuffer, 3 * kBuffer, 3 * kBuffer + 1, 100000};
    for (Source kind : {Source::pipe, Source::file}) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << sourceName(kind) << ", a chunk of " << size << " bytes");
            const Bytes file = riff({fmt(2, 44100), chunk("JUNK", Bytes(size, 'J')), data(frames), kChunkAfter});
            std::string printed;
            EXPECT_EQ(served(kind, file, 2, true, 3, &printed), values);
            EXPECT_EQ(printed, "");
        }
        SCOPED_TRACE(testing::Message() << sourceName(kind) << ", chunks of a buffer and a byte, and of two buffers");
        const Bytes file = riff({fmt(2, 44100), chunk("JUNK", Bytes(kBuffer + 1, 'J')),
                                 chunk("LIST", Bytes(2 * kBuffer, 'L')), data(frames)});
        std::string printed;
        EXPECT_EQ(served(kind, file, 2, true, 3, &printed), values);
        EXPECT_EQ(printed, "");
    }
}

// Chunks of up to 16 GiB before the data, in sparse files: each is passed
// in one step, not read, and the samples after them are served.  A chunk
// that runs past the end of the file ends the walk as its end does.
TEST(ChunkWalk, ChunksOfGigabytesBeforeTheDataArePassedAtOnce) {
    const uint64_t huge = 0xFFFFFFFE;  // the largest even chunk size
    const Bytes head = riff({fmt(2, 44100)});
    const Bytes tail = chunk("LIST", "INFO") + data(samples({321, -321}));
    struct Case {
        const char *name;
        std::vector<uint64_t> sizes;  // of the JUNK chunks before the tail
        bool tailFollows;
        std::string printed;
        std::vector<int> values;
    } cases[] = {
        {"300 MiB of odd size, then its pad byte", {(300u << 20) - 1}, true, "", {321, -321, 0, 0}},
        {"four chunks of 4 GiB: 16 GiB", {huge, huge, huge, huge}, true, "", {321, -321, 0, 0}},
        {"a chunk of 4 GiB that runs past the end of the file", {huge}, false, "The wav file is corrupt", {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempPath();
        std::vector<Piece> pieces = {{0, head}};
        uint64_t offset = head.size();
        for (uint64_t size : c.sizes) {
            pieces.push_back({offset, "JUNK" + le32(size)});
            offset += 8 + size + (size & 1);
        }
        const Bytes last = c.tailFollows ? tail : Bytes(1, '\0');
        pieces.push_back({offset - (c.tailFollows ? 0 : uint64_t(1) << 20), last});
        const uint64_t length = pieces.back().offset + last.size();
        if (!writeSparse(path, length, pieces)) {
            std::remove(path.c_str());
            GTEST_SKIP() << "the file system holds no sparse file of " << length << " bytes";
        }
        // In a child process, so that a walk that reads the chunks instead
        // (minutes for 16 GiB) fails in seconds.
        const ChildEnd end = inChild(
            [&] {
                Opened in;
                openPath(in, path);
                if (in.printed != c.printed) return 1;
                return readStereo(in.handle, 2) == c.values ? 0 : 2;
            },
            10);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end << " (1: another message, 2: other values)";
        std::remove(path.c_str());
    }
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Pipes and FIFOs as input and as output: read up to the data size, served
// as their writer writes, written with the placeholders kept, and a writer
// created on a full FIFO without writing into it.  (Windows' named pipes
// and NUL device are in windows/windows_test.cpp.)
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

// Input that cannot seek is bounded by its data size as a file is: the
// chunks after the data are not samples.  A size of 0 or the placeholder
// is read to the end of the stream.
TEST(PipesDevices, PipesAndFifosAreReadUpToTheDataSize) {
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
        {"a data size beyond the end of the stream", riff({fmt(2, 44100)}) + "data" + le32(1000) + frames, twoFrames},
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
TEST(PipesDevices, OutputThroughAPipeOrFifoKeepsThePlaceholdersAndReadsBackWhole) {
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

#ifndef _WIN32
// A reader on a pipe whose writer is still at work: creation returns once
// the header is there, and each frame is served as soon as it arrives.
// In a child process, so that a read that waits for more than is there
// fails the test in seconds.
TEST(PipesDevices, APipeIsServedAsItsWriterWritesIt) {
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
#endif

#ifndef _WIN32
// Creating a writer on a FIFO that is full (its reader reads nothing yet)
// writes nothing into it and returns; the header goes out with the close.
TEST(PipesDevices, AWriterOnAFullFifoIsCreatedWithoutWritingIntoIt) {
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
#endif

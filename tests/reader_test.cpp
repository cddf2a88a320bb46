// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// The reader: the header check with its messages, the chunk walk, sample
// decoding, frames and channels, and where the samples end.
#include <random>

#include <functional>

#include "wave_builder.hpp"

using namespace wave;

namespace {

const Bytes kStereo = riff({fmt(2, 44100), data(samples({1, -1, 2, -2}))});

// Silence: what every read gives after the end or after a rejection.
const std::vector<int> kSilence(8, 0);

// A file (opened expecting 44100 Hz, 2 channels) and the values that calls
// of one read function give, as 16-bit integers, pairs flattened.
struct FrameCase {
    const char *name;
    Bytes file;
    bool stereoCalls;
    std::vector<int> values;
};

template <size_t N>
void expectFrames(const FrameCase (&cases)[N]) {
    for (const FrameCase &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        open(in, c.file);
        const int calls = int(c.values.size()) / (c.stereoCalls ? 2 : 1);
        EXPECT_EQ(c.stereoCalls ? readStereo(in.handle, calls) : readMono(in.handle, calls), c.values);
    }
}

}  // namespace

TEST(Reader, ChecksTheHeaderInOrderAndPrintsItsMessages) {
    struct Case {
        const char *name;
        Bytes file;
        int32_t rate, channels;
        const char *printed;
        std::vector<int> frames;  // four read_stereo calls, flattened
    } cases[] = {
        {"canonical", kStereo, 44100, 2, "", {1, -1, 2, -2, 0, 0, 0, 0}},
        {"empty", "", 44100, 2, "Input file is not wav\n", kSilence},
        {"RIFX", "RIFX" + kStereo.substr(4), 44100, 2, "Input file is not wav\n", kSilence},
        {"RIFF size 0", "RIFF" + le32(0) + kStereo.substr(8), 44100, 2, "Input file is not supported wav\n",
         kSilence},
        {"RIFF size 3", "RIFF" + le32(3) + kStereo.substr(8), 44100, 2, "Input file is not supported wav\n",
         kSilence},
        {"RIFF size 4", "RIFF" + le32(4) + kStereo.substr(8), 44100, 2, "", {1, -1, 2, -2, 0, 0, 0, 0}},
        {"WAVX", "RIFF" + le32(36) + "WAVX" + kStereo.substr(12), 44100, 2, "Input file is not supported wav\n",
         kSilence},
        {"LIST first", riff({chunk("LIST", "INFO"), fmt(2, 44100), data(samples({1, 1}))}), 44100, 2,
         "Input file is not supported wav\n", kSilence},
        {"JUNK first", riff({chunk("JUNK", Bytes(28, '\0')), fmt(2, 44100), data(samples({1, 1}))}), 44100, 2,
         "Input file is not supported wav\n", kSilence},
        {"fmt size 18", riff({chunk("fmt ", fmt(2, 44100).substr(8) + le16(0)), data(samples({1, 1}))}), 44100,
         2, "Input file is not in PCM format\n", kSilence},
        {"fmt size 40", riff({chunk("fmt ", fmt(2, 44100).substr(8) + Bytes(24, '\0')), data(samples({1, 1}))}),
         44100, 2, "Input file is not in PCM format\n", kSilence},
        {"float", riff({fmt(2, 44100, 16, 3), data(samples({1, 1}))}), 44100, 2,
         "Input file is not in PCM format\n", kSilence},
        {"extensible", riff({fmt(2, 44100, 16, 0xFFFE), data(samples({1, 1}))}), 44100, 2,
         "Input file is not in PCM format\n", kSilence},
        {"8-bit", riff({fmt(2, 44100, 8), data(samples({1, 1}))}), 44100, 2,
         "Input file is not in PCM format\n", kSilence},
        {"24-bit", riff({fmt(2, 44100, 24), data(samples({1, 1, 1}))}), 44100, 2,
         "Input file is not in PCM format\n", kSilence},
        {"0-bit", riff({fmt(2, 44100, 0), data(samples({1, 1}))}), 44100, 2, "Input file is not in PCM format\n",
         kSilence},
        {"8-bit without data", riff({fmt(2, 44100, 8)}), 44100, 2, "The wav file is corrupt", kSilence},
        {"rate and channels differ", riff({fmt(1, 48000), data(samples({5, 6}))}), 44100, 2,
         "The sample rate of the file does not match\nFile has 1 channels while 2 will be read\n",
         {5, 5, 6, 6, 0, 0, 0, 0}},
        {"rate differs", kStereo, 48000, 2, "The sample rate of the file does not match\n",
         {1, -1, 2, -2, 0, 0, 0, 0}},
        {"negative rate expected", riff({fmt(2, 0xFFFFFFFF), data(samples({1, -1}))}), -1, 2,
         "The sample rate of the file does not match\n", {1, -1, 0, 0, 0, 0, 0, 0}},
        {"channels differ", kStereo, 44100, 6, "File has 2 channels while 6 will be read\n",
         {1, -1, 2, -2, 0, 0, 0, 0}},
        {"no data chunk", riff({fmt(2, 44100), chunk("LIST", "abcd")}), 44100, 2, "The wav file is corrupt",
         kSilence},
        {"odd chunk ending the file without its pad byte", riff({fmt(2, 44100)}) + "LIST" + le32(3) + "abc", 44100,
         2, "The wav file is corrupt", kSilence},
        // The walk stops at the end of the file, not after 4 GiB of skipping.
        {"huge chunk size at the end of a small file", riff({fmt(2, 44100)}) + "JUNK" + le32(0xFFFFFFF0) + "tiny",
         44100, 2, "The wav file is corrupt", kSilence},
        {"no data, mismatch", riff({fmt(1, 8000)}), 44100, 2,
         "The sample rate of the file does not match\nFile has 1 channels while 2 will be read\n"
         "The wav file is corrupt",
         kSilence},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        open(in, c.file, c.rate, c.channels);
        ASSERT_NE(in.handle, nullptr);
        EXPECT_EQ(in.printed, c.printed);
        EXPECT_EQ(readStereo(in.handle, 4), c.frames);
    }
}

TEST(Reader, WalksOverForeignChunksToTheData) {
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
TEST(Reader, AChunkOf2To32BytesReachesPastTheEndOfASmallFile) {
    const Bytes inner = data(samples({321, -321}));
    const Bytes file = riff({fmt(2, 44100)}) + "JUNK" + le32(0xFFFFFFFF) + inner + inner;
    Opened in;
    open(in, file);
    EXPECT_EQ(in.printed, "The wav file is corrupt");
    EXPECT_EQ(readStereo(in.handle, 2), (std::vector<int>{0, 0, 0, 0}));
}

#ifndef _WIN32
// A tag is refused at its first wrong byte: from a pipe whose writer sent
// that byte and then stays silent, with the pipe open, the message comes at
// once, not after bytes that never come.
TEST(Reader, ATagIsRefusedAtItsFirstWrongByteOnASilentPipe) {
    const Bytes riffSize = le32(36);
    struct Case {
        const char *name;
        Bytes sent;
        std::string printed;
    } cases[] = {
        {"RIFF, its first byte", "X", "Input file is not wav\n"},
        {"RIFF, its last byte", "RIFX", "Input file is not wav\n"},
        {"WAVE, its second byte", "RIFF" + riffSize + "WX", "Input file is not supported wav\n"},
        {"fmt , its third byte", "RIFF" + riffSize + "WAVEfmX", "Input file is not supported wav\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ChildEnd end = inChild(
            [&] {
                int fds[2];
                if (pipe(fds) != 0 || write(fds[1], c.sent.data(), c.sent.size()) != ssize_t(c.sent.size()))
                    return 4;
                Opened in;
                openPath(in, "/dev/fd/" + std::to_string(fds[0]));
                return in.printed == c.printed ? 0 : 1;
            },
            5);
        EXPECT_TRUE(end.exitedWith(0)) << "the child " << end
                                       << " (1: another message, 4: the setup failed; SIGALRM: it waited)";
    }
}
#endif

TEST(Reader, AFileCutShortInsideTheHeaderGivesTheMessageOfWhereItEnds) {
    const Bytes header = riff({fmt(2, 44100), data("")});
    ASSERT_EQ(header.size(), 44u);
    const std::string corrupt = "The wav file is corrupt";
    const std::string rate = "The sample rate of the file does not match\n";
    auto expected = [&](size_t length) -> std::string {
        if (length < 4) return "Input file is not wav\n";
        if (length < 16) return "Input file is not supported wav\n";
        if (length < 22) return "Input file is not in PCM format\n";
        // Missing bytes count as 0xFF: 0xFFFF channels, then 0xFF02.
        if (length == 22) return rate + "File has 65535 channels while 2 will be read\n" + corrupt;
        if (length == 23) return rate + "File has 65282 channels while 2 will be read\n" + corrupt;
        if (length < 28) return rate + corrupt;
        if (length < 40) return corrupt;
        return "";  // ends inside the data size, or with no samples
    };
    for (size_t length = 0; length <= header.size(); ++length) {
        SCOPED_TRACE(testing::Message() << "first " << length << " bytes");
        Opened in;
        open(in, header.substr(0, length));
        EXPECT_EQ(in.printed, expected(length));
        EXPECT_EQ(readStereo(in.handle, 2), (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(Reader, AMissingFileOrADirectoryIsNotWav) {
    for (const std::string &path : {testing::TempDir() + "kalvor-missing.wav", testing::TempDir()}) {
        SCOPED_TRACE(path);
        Opened in;
        openPath(in, path);
        EXPECT_EQ(in.printed, "Input file is not wav\n");
        ASSERT_NE(in.handle, nullptr);
        EXPECT_EQ(readMono(in.handle, 2), (std::vector<int>{0, 0}));
    }
}

TEST(Reader, DecodesLittleEndianSignedSamplesOverFullScale) {
    const Bytes bytes("\x00\x80"
                      "\xFF\x7F"
                      "\x01\x00"
                      "\xFF\xFF"
                      "\x00\x40",
                      10);
    Opened in;
    open(in, riff({fmt(1, 44100), data(bytes)}), 44100, 1);
    const double expected[] = {-1.0, 0.999969482421875, 0.000030517578125, -1 / 32768.0, 0.5, 0.0};
    for (double e : expected) {
        double v = 99;
        Kalvor__read_mono(in.handle, &v);
        EXPECT_EQ(v, e);
    }
}

TEST(Reader, ServesTheFirstChannelsOfEachFrameAndSkipsTheRest) {
    const Bytes six = riff({fmt(6, 44100), data(samples({1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16}))});
    const Bytes stereo = riff({fmt(2, 44100), data(samples({1, 2, 11, 12}))});
    const Bytes mono = riff({fmt(1, 44100), data(samples({1, 11}))});
    Bytes zero = riff({fmt(0, 44100), data(samples({1, 11}))});
    const FrameCase cases[] = {
        {"six channels, pairs", six, true, {1, 2, 11, 12, 0, 0}},
        {"six channels, mono", six, false, {1, 11, 0}},
        {"stereo, mono", stereo, false, {1, 11, 0}},
        {"mono, pairs", mono, true, {1, 1, 11, 11, 0, 0}},
        {"0 channels, pairs", zero, true, {1, 1, 11, 11, 0, 0}},
        {"0 channels, mono", zero, false, {1, 11, 0}},
    };
    expectFrames(cases);
}

TEST(Reader, TheSamplesEndWhereTheDataChunkOrTheFileEnds) {
    const Bytes list = chunk("LIST", "INFOISFT" + le32(4) + "Lavf");
    auto dataSized = [](uint64_t size, const Bytes &payload) { return "data" + le32(size) + payload; };
    const FrameCase cases[] = {
        {"chunk after the data", riff({fmt(2, 44100), data(samples({1, 2, 3, 4})), list}), true,
         {1, 2, 3, 4, 0, 0, 0, 0}},
        {"size 0 reads to the end", riff({fmt(2, 44100), dataSized(0, samples({1, 2, 3, 4}))}), true,
         {1, 2, 3, 4, 0, 0}},
        {"size larger than the file", riff({fmt(2, 44100), dataSized(1000, samples({1, 2, 3, 4}))}), true,
         {1, 2, 3, 4, 0, 0}},
        {"half a frame by the data size", riff({fmt(2, 44100), dataSized(6, samples({1, 2, 3, 4}))}), true,
         {1, 2, 0, 0, 0, 0}},
        {"half a frame by the file's end", riff({fmt(2, 44100), dataSized(8, samples({1, 2, 3}))}), true,
         {1, 2, 0, 0, 0, 0}},
        {"half a frame, mono calls", riff({fmt(2, 44100), dataSized(6, samples({1, 2, 3, 4}))}), false,
         {1, 3, 0, 0}},
        {"odd data size", riff({fmt(1, 44100), dataSized(3, samples({1, 2}))}), false, {1, 0, 0}},
        {"six channels cut in a frame", riff({fmt(6, 44100), dataSized(16, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}),
         false, {1, 7, 0}},
        // The file ends before its data size says, inside the one sample a
        // call reads, or inside the channels a call skips.
        {"mono cut inside a sample", riff({fmt(1, 44100), dataSized(8, samples({1}) + "\x05")}), false, {1, 0, 0}},
        {"mono cut inside a sample, pairs", riff({fmt(1, 44100), dataSized(8, samples({1}) + "\x05")}), true,
         {1, 1, 0, 0, 0, 0}},
        {"0 channels cut inside a sample", riff({fmt(0, 44100), dataSized(8, samples({1}) + "\x05")}), false,
         {1, 0, 0}},
        {"0 channels cut inside a sample, pairs", riff({fmt(0, 44100), dataSized(8, samples({1}) + "\x05")}), true,
         {1, 1, 0, 0, 0, 0}},
        {"six channels cut inside the skipped channels",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}), false, {1, 7, 0, 0}},
        {"six channels cut inside the skipped channels, pairs",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}), true, {1, 2, 7, 8, 0, 0}},
    };
    expectFrames(cases);
}

// Once a call has found its samples missing, every later call of either
// read function is silent, even when the file grows afterwards (a writer
// still at work): the samples served never skip a gap.
TEST(Reader, SilenceStaysAfterAShortReadForBothReadFunctions) {
    auto dataSized = [](uint64_t size, const Bytes &payload) { return "data" + le32(size) + payload; };
    struct Case {
        const char *name;
        Bytes file;
        const char *calls;  // m: read_mono, s: read_stereo, +: `appended` is added to the file
        Bytes appended;
        std::vector<int> values;  // what the calls give, pairs flattened
    } cases[] = {
        {"read_stereo finds half a frame, then read_mono", riff({fmt(2, 44100), dataSized(6, samples({1, 2, 3}))}),
         "ssm", "", {1, 2, 0, 0, 0}},
        {"read_stereo finds half a frame, then read_mono, six channels",
         riff({fmt(6, 44100), dataSized(14, samples({1, 2, 3, 4, 5, 6, 7, 8}))}), "ssmm", "", {1, 2, 0, 0, 0, 0}},
        {"read_mono hits the file's end, it grows, then read_stereo",
         riff({fmt(1, 44100), dataSized(8, samples({1, 2}))}), "mmm+sm", samples({3, 4}), {1, 2, 0, 0, 0, 0}},
        {"read_stereo hits the file's end inside a frame, it grows",
         riff({fmt(2, 44100), dataSized(16, samples({1, 2, 3}))}), "ss+sm", samples({4, 5, 6}), {1, 2, 0, 0, 0, 0, 0}},
        {"a mono file cut inside a sample grows", riff({fmt(1, 44100), dataSized(8, samples({1}) + "\x05")}),
         "mm+ms", Bytes(1, '\0') + samples({3, 4}), {1, 0, 0, 0, 0}},
        {"a 0-channel file cut inside a sample grows, pairs",
         riff({fmt(0, 44100), dataSized(8, samples({1}) + "\x05")}), "ss+sm", Bytes(1, '\0') + samples({3, 4}),
         {1, 1, 0, 0, 0, 0, 0}},
        {"six channels cut inside the skipped channels, it grows",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}), "mm+ms",
         samples({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}), {1, 7, 0, 0, 0}},
        {"six channels cut inside the skipped channels, it grows, pairs",
         riff({fmt(6, 44100), dataSized(48, samples({1, 2, 3, 4, 5, 6, 7, 8, 9}))}), "ss+sm",
         samples({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}), {1, 2, 7, 8, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Opened in;
        const std::string path = open(in, c.file);
        std::vector<int> got;
        for (const char *call = c.calls; *call != '\0'; ++call) {
            if (*call == '+') {
                appendFile(path, c.appended);
                continue;
            }
            const std::vector<int> v = *call == 'm' ? readMono(in.handle, 1) : readStereo(in.handle, 1);
            got.insert(got.end(), v.begin(), v.end());
        }
        EXPECT_EQ(got, c.values);
    }
}

TEST(Reader, AWriteOnAnInputHandleLeavesTheFileAndSilencesTheHandle) {
    const TempFile path;
    writeFile(path, kStereo);
    struct Case {
        const char *name;
        std::function<void(Kalvor *)> writes;
    } cases[] = {
        {"one write_stereo", [](Kalvor *h) { Kalvor__write_stereo(h, 0.5, 0.5); }},
        {"one write_mono", [](Kalvor *h) { Kalvor__write_mono(h, 0.5); }},
        {"both", [](Kalvor *h) {
             Kalvor__write_stereo(h, 0.5, 0.5);
             Kalvor__write_mono(h, 0.5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Kalvor *h = Kalvor__constructor(path.c_str(), 44100, 2, true);
        c.writes(h);
        EXPECT_EQ(readMono(h, 1), (std::vector<int>{0}));
        EXPECT_EQ(readStereo(h, 2), (std::vector<int>{0, 0, 0, 0}));
        Kalvor__destructor(h);
        EXPECT_TRUE(readFile(path) == kStereo);
    }
}

// A file that ends inside the data chunk's size field serves silence, and
// goes on doing so when the rest of the field and samples arrive later.
TEST(Reader, AFileCutInsideTheDataSizeServesSilenceEvenAfterItGrows) {
    const Bytes file = riff({fmt(2, 44100), data(samples({1, -1, 2, -2}))});
    for (size_t kept = 0; kept < 4; ++kept) {
        SCOPED_TRACE(testing::Message() << kept << " bytes of the size field");
        Opened in;
        const std::string path = open(in, file.substr(0, 40 + kept));
        EXPECT_EQ(in.printed, "");
        appendFile(path, file.substr(40 + kept));
        EXPECT_EQ(readStereo(in.handle, 2), (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(Reader, ReadsBackWhatTheWriterWroteSaturatedAndTruncated) {
    const TempFile path;
    std::mt19937_64 random(20261220);
    std::uniform_real_distribution<double> value(-1.25, 1.25);
    std::vector<double> written(20001);
    Kalvor *out = Kalvor__constructor(path.c_str(), 96000, 2, false);
    for (size_t i = 0; i + 1 < written.size(); i += 2) {
        written[i] = value(random);
        written[i + 1] = value(random);
        Kalvor__write_stereo(out, written[i], written[i + 1]);
    }
    written.back() = value(random);
    Kalvor__write_mono(out, written.back());  // half a frame at the end
    Kalvor__destructor(out);

    Kalvor *in = Kalvor__constructor(path.c_str(), 96000, 2, true);
    auto expected = [](double v) {
        const double s = std::trunc(v * 32768.0);
        return std::fmax(-32768.0, std::fmin(32767.0, s)) / 32768.0;
    };
    for (size_t i = 0; i + 1 < written.size(); i += 2) {
        double l = 9, r = 9;
        Kalvor__read_stereo(in, &l, &r);
        ASSERT_EQ(l, expected(written[i])) << "frame " << i / 2;
        ASSERT_EQ(r, expected(written[i + 1])) << "frame " << i / 2;
    }
    EXPECT_EQ(readStereo(in, 2), (std::vector<int>{0, 0, 0, 0}));
    Kalvor__destructor(in);
}

// A file just over 4 GiB whose data size holds its true size modulo 2^32,
// as the writer leaves it: the samples past the wrapped size are served.
// The file is sparse, so it costs no disk.
TEST(Reader, AFileOver4GiBIsReadPastItsWrappedDataSize) {
    const std::string path = tempPath();
    const uint64_t sampleBytes = (uint64_t{1} << 32) + 400;
    const Bytes head = Bytes("RIFF") + le32(sampleBytes + 36) + "WAVE" + fmt(1, 8000) + "data" + le32(sampleBytes) +
                       samples({1, 2});
    ASSERT_TRUE(writeSparse(path, 44 + sampleBytes, {{0, head}, {44 + 600, samples({0x1234, -7})}}));

    Opened in;
    openPath(in, path, 8000, 1);
    EXPECT_EQ(in.printed, "");
    const std::vector<int> values = readMono(in.handle, 302);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[300], 0x1234);
    EXPECT_EQ(values[301], -7);
    std::remove(path.c_str());
}

// A read call with null output pointers stores nothing through them and
// consumes its frame exactly as a call with valid pointers does.
TEST(Reader, NullOutputPointersStoreNothingAndConsumeTheFrame) {
    enum Call { monoNull, leftNull, rightNull, bothNull };
    // One read through `call`; `kept` gets the output that is not null
    // (99 when there is none).
    auto read = [](Kalvor *h, Call call, double &kept) {
        kept = 99.0;
        switch (call) {
            case monoNull: Kalvor__read_mono(h, nullptr); break;
            case leftNull: Kalvor__read_stereo(h, nullptr, &kept); break;
            case rightNull: Kalvor__read_stereo(h, &kept, nullptr); break;
            case bothNull: Kalvor__read_stereo(h, nullptr, nullptr); break;
        }
    };
    const struct {
        const char *name;
        Call call;
        double keptFirst;  // what the output that is not null gets from frame 1
    } calls[] = {{"read_mono(NULL)", monoNull, 99.0},
                 {"read_stereo(NULL, &r)", leftNull, 2 / 32768.0},
                 {"read_stereo(&l, NULL)", rightNull, 1 / 32768.0},
                 {"read_stereo(NULL, NULL)", bothNull, 99.0}};
    for (const auto &c : calls) {
        for (uint32_t channels : {0u, 1u, 2u, 6u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels");
            // Three frames, sample k of frame f is 10 * f + k + 1.
            std::vector<int> values;
            const uint32_t perFrame = channels == 0 ? 1 : channels;
            for (uint32_t f = 0; f < 3; ++f)
                for (uint32_t k = 0; k < perFrame; ++k) values.push_back(int(10 * f + k + 1));
            Bytes payload;
            for (int v : values) payload += samples({v});
            Opened in;
            open(in, riff({fmt(channels, 44100), wave::data(payload)}), 44100, int32_t(channels));
            double kept;
            ASSERT_EQ(in.printed, "");
            read(in.handle, c.call, kept);
            const bool oneSample = channels <= 1 && c.call != monoNull && c.call != bothNull;
            EXPECT_EQ(kept, oneSample ? 1 / 32768.0 : c.keptFirst);
            // Frames 2 and 3 follow, then silence, which a null call keeps.
            EXPECT_EQ(readMono(in.handle, 2), (std::vector<int>{11, 21}));
            read(in.handle, c.call, kept);
            EXPECT_EQ(kept, c.call == leftNull || c.call == rightNull ? 0.0 : 99.0);
            EXPECT_EQ(readStereo(in.handle, 1), (std::vector<int>{0, 0}));
        }
        // A null call that runs into a frame cut short ends the samples too.
        SCOPED_TRACE(c.name);
        Opened in;
        open(in, riff({fmt(2, 44100), data(samples({1, 2, 3}))}));
        double kept;
        read(in.handle, c.call, kept);
        read(in.handle, c.call, kept);
        EXPECT_EQ(readMono(in.handle, 1), (std::vector<int>{0}));
        // A null handle stores nothing through null outputs and 0.0 through
        // the others.
        read(nullptr, c.call, kept);
        EXPECT_EQ(kept, c.call == leftNull || c.call == rightNull ? 0.0 : 99.0);
    }
}

// Where a 4-byte data size stops describing the file: with 2^32 bytes or
// more after the size field, the file is read to its end (here a chunk
// after the data is served as samples); with one byte less, the size
// bounds the samples.  Sparse files.
TEST(Reader, A4ByteDataSizeBoundsTheSamplesUpTo2To32BytesAfterIt) {
    const Bytes head = riff({fmt(1, 8000), data(samples({1, 2, 3, 4})), chunk("LIST", "INFO")});
    struct Case {
        uint64_t after;  // bytes after the data size field
        std::vector<int> values;
    } cases[] = {
        {(uint64_t{1} << 32) - 1, {1, 2, 3, 4, 0, 0}},
        {uint64_t{1} << 32, {1, 2, 3, 4, 'L' | 'I' << 8, 'S' | 'T' << 8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.after << " bytes after the size field");
        const std::string path = tempPath();
        const uint64_t length = 44 + c.after;
        Bytes file = head;
        file.replace(4, 4, le32(length - 8));
        ASSERT_TRUE(writeSparse(path, length, {{0, file}}));
        {
            Opened in;
            openPath(in, path, 8000, 1);
            EXPECT_EQ(in.printed, "");
            EXPECT_EQ(readMono(in.handle, 6), c.values);
        }
        std::remove(path.c_str());
    }
}

// A sparse file of about 3 GiB: a 4-byte size can describe it, so its data
// size bounds the samples, and the chunks after the data are not served.
TEST(Reader, AFileOf3GiBIsStillBoundByItsDataSize) {
    const std::string path = tempPath();
    const uint64_t junk = uint64_t{3} << 30;
    const Bytes head = riff({fmt(1, 8000), data(samples({1, 2, 3, 4})), chunk("LIST", "INFOISFT" + le32(4) + "Lavf")});
    const uint64_t length = head.size() + 8 + junk;
    Bytes file = head + "JUNK" + le32(junk);
    file.replace(4, 4, le32(length - 8));
    ASSERT_TRUE(writeSparse(path, length, {{0, file}, {length - 4, "tail"}}));
    {
        Opened in;
        openPath(in, path, 8000, 1);
        EXPECT_EQ(in.printed, "");
        EXPECT_EQ(readMono(in.handle, 6), (std::vector<int>{1, 2, 3, 4, 0, 0}));
    }
    std::remove(path.c_str());
}

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Any bytes as a WAVE file, read by libKalvor and by libsndfile (through its
// virtual I/O, from the same bytes in memory).  Where libKalvor prints
// nothing and libsndfile opens the bytes as 16-bit PCM WAV, the two must
// serve equal samples for every frame both serve, libKalvor must serve every
// frame libsndfile serves, and it must not serve more frames than the data
// chunk holds.
//
// Only files on which the two must agree are compared: ones in which the
// tags "fmt " and "data" each occur once (libsndfile also reads tags inside
// other chunks and after the data chunk, so it can settle on another one)
// and whose data size is not 0 (read to the end here, by design; libsndfile
// serves nothing).  A last frame that the end cuts short is served by
// read_mono here (its first sample is there) and not by libsndfile, which
// counts whole frames only.
//
// libsndfile does not return on some crafted inputs; run this target in
// libFuzzer's fork mode with timeouts ignored (-fork=N -ignore_timeouts=1).
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kalvor.h"
#include "fuzz_file.hpp"
#include "wav_model.hpp"

namespace {

// Standard output goes to an in-memory file, emptied before each open, so
// that whether the header check printed anything can be seen.
void captureStdout() {
    const int fd = memfd_create("kalvor-messages", 0);
    if (fd < 0 || std::fflush(stdout) != 0 || dup2(fd, STDOUT_FILENO) < 0) std::abort();
    close(fd);
}

void clearStdout() {
    if (std::fflush(stdout) != 0 || ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0)
        std::abort();
}

bool printedSinceClear() {
    struct stat st;
    if (std::fflush(stdout) != 0 || fstat(STDOUT_FILENO, &st) != 0) std::abort();
    return st.st_size > 0;
}

size_t occurrences(const uint8_t *data, size_t size, const char *tag) {
    size_t n = 0;
    for (size_t i = 0; i + 4 <= size; ++i) n += std::memcmp(data + i, tag, 4) == 0;
    return n;
}

size_t firstAt(const uint8_t *data, size_t size, const char *tag) {
    for (size_t i = 0; i + 4 <= size; ++i)
        if (std::memcmp(data + i, tag, 4) == 0) return i;
    return size;
}

// libsndfile's virtual I/O over the fuzz input.
struct Memory {
    const uint8_t *data;
    sf_count_t size, at;
};

sf_count_t vioLength(void *user) { return static_cast<Memory *>(user)->size; }

sf_count_t vioSeek(sf_count_t offset, int whence, void *user) {
    auto &m = *static_cast<Memory *>(user);
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.at : m.size;
    if (offset > 0 ? base > INT64_MAX - offset : base < INT64_MIN - offset) return -1;
    if (base + offset < 0) return -1;
    m.at = base + offset;
    return m.at;
}

sf_count_t vioRead(void *ptr, sf_count_t count, void *user) {
    auto &m = *static_cast<Memory *>(user);
    if (count <= 0 || m.at >= m.size) return 0;
    const sf_count_t n = std::min(count, m.size - m.at);
    std::memcpy(ptr, m.data + m.at, static_cast<size_t>(n));
    m.at += n;
    return n;
}

sf_count_t vioWrite(const void *, sf_count_t, void *) { return 0; }

sf_count_t vioTell(void *user) { return static_cast<Memory *>(user)->at; }

// Reports what differs (libKalvor's value against the other one) and stops.
[[noreturn]] void differ(const char *what, size_t frame, double kalvor, double other) {
    std::fprintf(stderr, "libKalvor and libsndfile differ: %s at frame %zu: libKalvor %.17g, other %.17g\n", what,
                 frame, kalvor, other);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    captureStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MemoryFile file;
    if (occurrences(data, size, "fmt ") != 1 || occurrences(data, size, "data") != 1) return 0;
    const size_t dataTag = firstAt(data, size, "data");
    if (dataTag + 8 > size) return 0;
    const uint32_t declared = headerLe(data, size, dataTag + 4, 4);
    if (declared == 0) return 0;
    // What the data chunk holds, from its one tag: its declared size, or what
    // the file has of it.
    const uint64_t held = std::min<uint64_t>(declared, size - (dataTag + 8));

    // libKalvor first: it is cheap, and only a header it takes silently,
    // with the file's own rate and channel count expected, is compared.
    file.assign(data, size);
    const auto rate = static_cast<int32_t>(headerLe(data, size, 24, 4));
    const auto channels = static_cast<int32_t>(headerLe(data, size, 22, 2));
    clearStdout();
    Kalvor *probe = Kalvor__constructor(file.path(), rate, channels, true);
    const bool printed = printedSinceClear();
    Kalvor__destructor(probe);
    if (printed) return 0;

    Memory memory{data, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO vio{vioLength, vioSeek, vioRead, vioWrite, vioTell};
    SF_INFO info{};
    SNDFILE *peer = sf_open_virtual(&vio, SFM_READ, &info, &memory);
    if (peer == nullptr) return 0;
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 ||
        info.channels <= 0) {
        sf_close(peer);
        return 0;
    }
    const auto peerChannels = static_cast<size_t>(info.channels);
    if (info.channels != channels) differ("the channel count (libsndfile's second)", 0, channels, info.channels);
    std::vector<short> peerSamples;
    for (;;) {
        short block[4096];
        const sf_count_t frames = sf_readf_short(peer, block, static_cast<sf_count_t>(4096 / peerChannels));
        if (frames <= 0 || peerSamples.size() > size) break;
        peerSamples.insert(peerSamples.end(), block, block + static_cast<size_t>(frames) * peerChannels);
    }
    sf_close(peer);
    const size_t peerFrames = peerSamples.size() / peerChannels;

    // The frames the data chunk holds for each read call: whole frames, and
    // for read_mono a last one cut short whose first sample is there.
    const uint64_t frameBytes = 2 * peerChannels;
    for (const bool stereo : {false, true}) {
        const uint64_t own = stereo && peerChannels >= 2 ? 4 : 2;
        const uint64_t mostFrames = held >= own ? (held - own) / frameBytes + 1 : 0;
        Kalvor *k = Kalvor__constructor(file.path(), rate, channels, true);
        size_t frame = 0;
        for (;; ++frame) {
            double left = 9.0, right = 9.0;
            if (stereo)
                Kalvor__read_stereo(k, &left, &right);
            else
                Kalvor__read_mono(k, &left);
            const bool silent = left == 0.0 && (!stereo || right == 0.0);
            // libKalvor must serve every frame libsndfile serves (the values
            // below show it), and nothing after a silent call.
            if (frame >= peerFrames && silent) break;
            if (frame >= mostFrames)
                differ("a frame beyond the data chunk (the frames it holds second)", frame, double(frame + 1),
                       double(mostFrames));
            if (frame >= peerFrames) continue;  // only libKalvor serves it: a cut-short last frame
            const short *s = &peerSamples[frame * peerChannels];
            const short expectedRight = peerChannels >= 2 ? s[1] : s[0];
            if (left * 32768.0 != s[0]) differ("the first sample (x 32768)", frame, left * 32768.0, s[0]);
            if (stereo && right * 32768.0 != expectedRight)
                differ("read_stereo's second output (x 32768)", frame, right * 32768.0, expectedRight);
        }
        Kalvor__destructor(k);
    }
    return 0;
}

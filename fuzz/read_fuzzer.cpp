// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Any bytes as a WAVE file, read to the end and checked value by value
// against the file's bytes: wav_model.hpp works out from them where the
// samples start and end, and every read call must store the 16-bit sample
// at the offset its frame puts it, over 32768, or silence after the end.
// The bytes are read as they are and with their channel count replaced by
// 1, 2 and 3, each with read_mono calls, read_stereo calls and the two in
// turn; and once through a pipe, which must serve the same.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Kalvor.h"
#include "fuzz_file.hpp"
#include "wav_model.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silenceStdout();
    // A pipe whose reader has gone must fail the writer's write, not end
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

namespace {

enum class Calls { mono, stereo, alternating };

const char *nameOf(Calls calls) {
    return calls == Calls::mono ? "read_mono" : calls == Calls::stereo ? "read_stereo" : "alternating";
}

// Reads `handle` with the calls of `calls` until three have been silent,
// and aborts at the first value that differs from the model.
void readAndCheck(Kalvor *handle, const std::vector<uint8_t> &bytes, const WavModel &m, Calls calls,
                  const char *source) {
    FrameModel model(bytes.data(), m);
    for (size_t call = 0, silent = 0; silent < 3; ++call) {
        const bool stereo = calls == Calls::stereo || (calls == Calls::alternating && call % 2 == 1);
        // 9.0 is no sample value, so a call that stores nothing shows.
        double left = 9.0, right = 9.0;
        if (stereo)
            Kalvor__read_stereo(handle, &left, &right);
        else
            Kalvor__read_mono(handle, &left);
        const Frame f = model.next(stereo);
        if (!f.served) ++silent;
        if (left != f.left || (stereo && right != f.right)) {
            std::fprintf(stderr,
                         "%s, %s, call %zu (%s): got %.17g %.17g, expected %.17g %.17g (%s); "
                         "file of %zu bytes, %s, %u channels, data tag at %llu, size %u, samples [%llu, %llu)\n",
                         source, nameOf(calls), call, stereo ? "read_stereo" : "read_mono", left, stereo ? right : 0.0,
                         f.left, stereo ? f.right : 0.0, f.served ? "a sample" : "silence", bytes.size(),
                         m.accepted ? "accepted" : "rejected", m.channels, static_cast<unsigned long long>(m.dataTag),
                         m.declared, static_cast<unsigned long long>(m.start), static_cast<unsigned long long>(m.end));
            std::abort();
        }
    }
}

// The host's expectations do not change what is served; each pattern of
// calls goes with other ones, so that the warnings' paths run too.
struct Expectation {
    int32_t rate, channels;
};

Expectation expectationFor(Calls calls, const WavModel &m) {
    switch (calls) {
        case Calls::mono:
            return {static_cast<int32_t>(m.rate), static_cast<int32_t>(m.channels)};
        case Calls::stereo:
            return {44100, 2};
        default:
            return {-1, 0};
    }
}

// The bytes through a pipe, read from its other end by path as a host reads
// standard input.  Input that fits the pipe's buffer is written ahead and
// the write end closed, which keeps the process single-threaded (threads
// slow every later allocation under the sanitizers); larger input is
// written by another thread while the handle reads.
void readThroughPipe(const std::vector<uint8_t> &bytes) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const auto writeAll = [&bytes](int out) {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(out, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;  // the reader has stopped and closed its end
            done += static_cast<size_t>(n);
        }
        close(out);
    };
    std::thread writer;
    const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    if (capacity > 0 && bytes.size() <= static_cast<size_t>(capacity))
        writeAll(fds[1]);
    else
        writer = std::thread(writeAll, fds[1]);
    const WavModel m = modelOf(bytes.data(), bytes.size(), false);
    const Expectation e = expectationFor(Calls::alternating, m);
    Kalvor *handle = Kalvor__constructor(("/proc/self/fd/" + std::to_string(fds[0])).c_str(), e.rate, e.channels, true);
    close(fds[0]);  // the handle reads through its own descriptor
    readAndCheck(handle, bytes, m, Calls::alternating, "pipe");
    Kalvor__destructor(handle);  // a writer still blocked now fails
    if (writer.joinable()) writer.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MemoryFile file;
    const std::vector<uint8_t> original(data, data + size);
    std::vector<std::vector<uint8_t>> variants{original};
    if (size >= 24) {
        for (const uint8_t channels : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
            if (data[22] == channels && data[23] == 0) continue;
            variants.push_back(original);
            variants.back()[22] = channels;
            variants.back()[23] = 0;
        }
    }
    for (const auto &bytes : variants) {
        file.assign(bytes.data(), bytes.size());
        const WavModel m = modelOf(bytes.data(), bytes.size());
        for (Calls calls : {Calls::mono, Calls::stereo, Calls::alternating}) {
            const Expectation e = expectationFor(calls, m);
            Kalvor *handle = Kalvor__constructor(file.path(), e.rate, e.channels, true);
            readAndCheck(handle, bytes, m, calls, "file");
            Kalvor__destructor(handle);
        }
    }
    readThroughPipe(original);
    return 0;
}

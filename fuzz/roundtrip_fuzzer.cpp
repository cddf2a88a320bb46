// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Fuzzed writer calls: the input picks the channel count and a sequence of
// mono and stereo writes of arbitrary doubles.  Reading the file back must
// give exactly the written values, saturated and truncated to 16 bits.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Kalvor.h"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silenceStdout();
    return 0;
}

namespace {

double stored(double v) {
    if (std::isnan(v)) return 0.0;
    return std::fmax(-32768.0, std::fmin(32767.0, std::trunc(v * 32768.0))) / 32768.0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MemoryFile file;
    if (size < 1) return 0;
    const int32_t channels = 1 + (data[0] & 1);
    const int32_t rate = 8000 * (1 + (data[0] >> 1));
    std::vector<double> written;

    Kalvor *out = Kalvor__constructor(file.path(), rate, channels, false);
    for (size_t at = 1; at + 1 + 8 <= size;) {
        const bool stereo = data[at++] & 1;
        double a, b = 0;
        std::memcpy(&a, data + at, 8);
        at += 8;
        if (stereo && at + 8 <= size) {
            std::memcpy(&b, data + at, 8);
            at += 8;
            Kalvor__write_stereo(out, a, b);
            written.push_back(stored(a));
            written.push_back(stored(b));
        } else {
            Kalvor__write_mono(out, a);
            written.push_back(stored(a));
        }
    }
    Kalvor__destructor(out);

    Kalvor *in = Kalvor__constructor(file.path(), rate, channels, true);
    size_t i = 0;
    for (; i + size_t(channels) <= written.size(); i += size_t(channels)) {
        double l = 9, r = 9;
        if (channels == 1) {
            Kalvor__read_mono(in, &l);
            if (l != written[i]) std::abort();
        } else {
            Kalvor__read_stereo(in, &l, &r);
            if (l != written[i] || r != written[i + 1]) std::abort();
        }
    }
    double l = 9, r = 9;
    Kalvor__read_stereo(in, &l, &r);  // an incomplete last frame is silence
    if (l != 0.0 || r != 0.0) std::abort();
    Kalvor__destructor(in);
    return 0;
}

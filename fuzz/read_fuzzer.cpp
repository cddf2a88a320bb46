// Any bytes as a WAVE file: open it for reading with several expectations
// and read it to the end with both read calls.  Every value must be a
// 16-bit sample over 32768, and reading must end.
#include <cmath>
#include <cstdlib>

#include "Kalvor.h"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silenceStdout();
    return 0;
}

namespace {

void check(double v) {
    // A 16-bit sample over 32768: in [-1, 1) and a whole multiple of 2^-15.
    if (!(v >= -1.0 && v < 1.0) || std::trunc(v * 32768.0) != v * 32768.0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static MemoryFile file;
    file.assign(data, size);
    const struct {
        int32_t rate, channels;
        bool stereo;
    } expectations[] = {{44100, 2, true}, {8000, 1, false}, {-1, 0, true}, {48000, 6, false}};
    for (const auto &e : expectations) {
        Kalvor *k = Kalvor__constructor(file.path(), e.rate, e.channels, true);
        // Every call that is not silent consumes at least two bytes.
        for (size_t i = 0; i < size / 2 + 4; ++i) {
            double l = 0, r = 0;
            if (e.stereo) {
                Kalvor__read_stereo(k, &l, &r);
                check(r);
            } else {
                Kalvor__read_mono(k, &l);
            }
            check(l);
        }
        double l = 1, r = 1;
        Kalvor__read_stereo(k, &l, &r);
        if (l != 0.0 || r != 0.0) std::abort();  // past the end: silence
        Kalvor__destructor(k);
    }
    return 0;
}

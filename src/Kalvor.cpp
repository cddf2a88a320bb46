// Kalvor.cpp -- the Kalvor handle and the six C functions of Kalvor.h.
//
// A handle owns one C stdio stream.  Every byte of a file goes through the
// stream's buffered single-byte operations (getc_unlocked, putc_unlocked),
// and multi-byte integers are assembled and emitted one byte at a time,
// least significant first, so the format does not depend on the host's byte
// order.  The library keeps no buffer of its own.

// 64-bit file offsets for ftello/fseeko on 32-bit builds too, so files over
// 2 GiB open, read and patch as on 64-bit builds.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "Kalvor.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <sys/types.h>

// Marks the branches a file takes at most once (its end, a failure), so the
// per-frame path is laid out straight.
#if defined(__GNUC__) || defined(__clang__)
#define KALVOR_RARELY(condition) __builtin_expect(!!(condition), 0)
#else
#define KALVOR_RARELY(condition) (condition)
#endif

// ---- Sample values ----------------------------------------------------------

// Every file the library writes or serves holds 16-bit samples, whose full
// scale is 32768: a value is multiplied by it when written and the stored
// integer divided by it when read.
constexpr double kFullScale = 32768.0;

// A value times full scale, truncated toward zero and saturated to the
// 16-bit range, so a full-scale value never turns into its opposite.  NaN
// stores 0.
inline int16_t toSample(double value) {
    const double scaled = value * kFullScale;
    if (scaled >= 32767.0) return 32767;
    if (scaled <= -32768.0) return -32768;
    if (scaled != scaled) return 0;
    return static_cast<int16_t>(scaled);
}

inline double toValue(int16_t sample) { return sample / kFullScale; }

// The handle.  Declared `struct` to match the C header's opaque type; its
// state is private all the same.
struct Kalvor {
public:
    enum class OpenMode { input, output };

private:
    // The open file; null when it could not be opened.
    std::FILE *stream = nullptr;
    // Output: offset of the data chunk's tag (36).  Input: offset of the
    // first sample byte.  All bits set if the stream had failed by then.
    unsigned long dataPos = 0;
    bool writing = false;
    uint32_t numChannels = 0;
    uint64_t sampleRate = 0;
    int64_t byteRate = 0;
    uint32_t blockAlign = 0;
    uint32_t bitsPerSample = 0;
    int64_t dataSize = 0;
    // 2^(bitsPerSample - 1), as the header implies.  Samples are written,
    // and served, only with 16 bits, whose full scale is kFullScale.
    uint64_t fullScale = 0x8000;
    // Sample bytes still to be served.  Zero makes every read silent: it
    // stays zero on output handles and on input handles whose header was
    // not accepted, and drops to zero at the end of the samples.
    uint64_t remaining = 0;
    // An output handle whose file is open.  Writes anywhere else take no
    // bytes.
    bool takesBytes = false;

    // ---- Bytes ------------------------------------------------------------

    // The next byte of the header, or -1 once the file can deliver no more.
    // Callers fold -1 into the value being formed as 0xFF.
    int getByte() { return stream ? getc_unlocked(stream) : EOF; }

    uint32_t raw_read2() {
        const uint32_t b0 = static_cast<uint32_t>(getByte()) & 0xFF;
        const uint32_t b1 = static_cast<uint32_t>(getByte()) & 0xFF;
        return b0 | b1 << 8;
    }

    uint64_t raw_read4() {
        const uint64_t low = raw_read2();
        const uint64_t high = raw_read2();
        return low | high << 16;
    }

    // Reads `tag` byte by byte and stops at the first byte that differs, so
    // the bytes after it are not consumed.
    bool expectTag(const char *tag) {
        for (; *tag != '\0'; ++tag)
            if (getByte() != static_cast<unsigned char>(*tag)) return false;
        return true;
    }

    // Emits the low two bytes of `value`, least significant first; wider
    // integers go two bytes at a time, cut to their field.  A write that
    // fails (a full disk) is recorded in the stream's error state, and the
    // stream drops the bytes it could not write.  A write on an input handle
    // changes nothing in its file but ends what the handle serves.
    void put2(uint64_t value) {
        if (KALVOR_RARELY(!takesBytes)) {
            remaining = 0;
            return;
        }
        std::FILE *const f = stream;  // the bytes written cannot move it
        putc_unlocked(static_cast<int>(value & 0xFF), f);
        putc_unlocked(static_cast<int>((value >> 8) & 0xFF), f);
    }

    void put4(uint64_t value) {
        put2(value);
        put2(value >> 16);
    }

    void putTag(const char *tag, std::size_t length) {
        if (takesBytes) std::fwrite(tag, 1, length, stream);
    }

    // The stream is open, has not failed and has not run past the end of
    // the file.
    bool sound() const { return stream != nullptr && !std::ferror(stream) && !std::feof(stream); }

    // The stream's offset in the width of long, or -1 (all bits set) once
    // it is no longer sound.
    long position() { return sound() ? static_cast<long>(ftello(stream)) : -1; }

    bool seekTo(unsigned long offset) { return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0; }

    // ---- Writing: header, then samples, then the size patch ----------------

    // Writes the 44-byte header with the placeholder "xxxx" for both sizes.
    void emitHeader(int32_t rate, int32_t channels) {
        bitsPerSample = 16;
        numChannels = static_cast<uint32_t>(channels);
        sampleRate = static_cast<uint64_t>(static_cast<int64_t>(rate));
        fullScale = 0x8000;
        putTag("RIFF", 4);
        putTag("xxxx", 4);
        putTag("WAVE", 4);
        putTag("fmt ", 4);
        put4(16);  // fmt chunk size
        put2(1);   // format tag: linear PCM
        put2(numChannels);
        put4(sampleRate);
        put4(sampleRate * numChannels * bitsPerSample / 8);  // byte rate
        put2(numChannels * bitsPerSample / 8);               // block align
        put2(bitsPerSample);
        dataPos = static_cast<unsigned long>(position());
        putTag("dataxxxx", 8);
    }

    void writeSample(double value) { put2(static_cast<uint16_t>(toSample(value))); }

    // Fills in the two sizes from the length written, modulo the width of
    // unsigned long and then of the 4-byte fields.  A stream that failed
    // (a full disk) keeps its placeholders, and so does one that cannot
    // seek (a pipe).
    void patchSizes() {
        if (!sound()) return;
        const auto end = static_cast<unsigned long>(position());
        if (!seekTo(dataPos + 4)) return;
        put4(end - dataPos - 8);  // data size
        if (!seekTo(4)) return;
        put4(end - 8);  // RIFF size
    }

    // ---- Reading: the header walk ----------------------------------------

    // Walks chunks up to the data chunk and consumes its tag.  Returns false
    // if the file ends first.  A chunk of odd size is followed by one pad
    // byte, which is skipped too.
    bool moveToData() {
        while (sound()) {
            char tag[4];
            for (char &c : tag) c = static_cast<char>(getByte());
            if (tag[0] == 'd' && tag[1] == 'a' && tag[2] == 't' && tag[3] == 'a') return true;
            const uint64_t size = raw_read4();
            for (uint64_t n = size + (size & 1); n > 0; --n)
                if (getByte() == EOF) break;
        }
        return false;
    }

    // Sample bytes from here to the end of the file, or UINT64_MAX if the
    // stream cannot tell (it is not seekable).
    uint64_t bytesToEnd() {
        const off_t here = ftello(stream);
        if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return UINT64_MAX;
        const off_t end = ftello(stream);
        if (fseeko(stream, here, SEEK_SET) != 0 || end < here) return 0;
        return static_cast<uint64_t>(end - here);
    }

    // Checks the header in the order its bytes come, prints what it finds
    // and, if the file is accepted, leaves the stream at the first sample
    // byte with `remaining` set to the length of the samples.
    void checkHeader(int32_t expectedRate, int32_t expectedChannels) {
        if (!expectTag("RIFF")) {
            std::puts("Input file is not wav");
            return;
        }
        if (raw_read4() < 4 || !expectTag("WAVEfmt ")) {
            std::puts("Input file is not supported wav");
            return;
        }
        const uint64_t fmtSize = raw_read4();
        const uint32_t formatTag = raw_read2();
        if (fmtSize != 16 || formatTag != 1) {
            std::puts("Input file is not in PCM format");
            return;
        }
        numChannels = raw_read2();
        sampleRate = raw_read4();
        if (sampleRate != static_cast<uint64_t>(static_cast<int64_t>(expectedRate)))
            std::puts("The sample rate of the file does not match");
        if (static_cast<int32_t>(numChannels) != expectedChannels)
            std::printf("File has %i channels while %i will be read\n",
                        static_cast<int>(numChannels), static_cast<int>(expectedChannels));
        byteRate = static_cast<int64_t>(raw_read4());
        blockAlign = raw_read2();
        bitsPerSample = raw_read2();
        if (!moveToData()) {
            std::printf("The wav file is corrupt");
            return;
        }
        dataSize = static_cast<int64_t>(raw_read4());
        dataPos = static_cast<unsigned long>(position());
        fullScale = bitsPerSample == 0 ? 1 : bitsPerSample > 64 ? 0 : uint64_t{1} << (bitsPerSample - 1);
        if (bitsPerSample != 16) {
            std::puts("Input file is not in PCM format");
            return;
        }
        if (!sound()) return;  // the file ended inside the data size
        // The samples are the data chunk, or what the file holds of it.  A
        // size of 0 (never patched) or a file too long for a 4-byte size is
        // read to its end.
        const uint64_t available = bytesToEnd();
        const auto declared = static_cast<uint64_t>(dataSize);
        const bool sized = declared != 0 && available < (uint64_t{1} << 32);
        remaining = sized && declared < available ? declared : available;
    }

    // ---- Reading: samples --------------------------------------------------

    // Takes the next N samples (1 or 2) into `out`, or returns false, for
    // good, once they are not all there.  This is the one place that
    // decides a handle serves silence.
    template <unsigned N>
    bool takeSamples(int16_t (&out)[N]) {
        if (KALVOR_RARELY(remaining < 2 * N)) {
            remaining = 0;
            return false;
        }
        std::FILE *const f = stream;
        for (unsigned i = 0; i < N; ++i) {
            const int low = getc_unlocked(f);
            const int high = getc_unlocked(f);
            if (KALVOR_RARELY((low | high) < 0)) {  // EOF (-1): the file ended early
                remaining = 0;
                return false;
            }
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
        }
        remaining -= 2 * N;
        return true;
    }

    // Reads and discards the rest of a frame, stopping where the samples end.
    void skipSamples(uint32_t count) {
        uint64_t n = uint64_t{2} * count;
        if (n > remaining) n = remaining;
        remaining -= n;
        for (; n > 0; --n) {
            if (getc_unlocked(stream) == EOF) {
                remaining = 0;
                return;
            }
        }
    }

    // The frame's first sample, or silence if it is missing.
    void readOne(double *sample) {
        int16_t s[1];
        *sample = takeSamples(s) ? toValue(s[0]) : 0.0;
    }

    // The frame's first two samples, or silence on both if either is missing.
    void readPair(double *left, double *right) {
        int16_t s[2];
        if (takeSamples(s)) {
            *left = toValue(s[0]);
            *right = toValue(s[1]);
        } else {
            *left = *right = 0.0;
        }
    }

public:
    void write_mono(double sample) { writeSample(sample); }

    void write_stereo(double left, double right) {
        writeSample(left);
        writeSample(right);
    }

    void read_mono(double *sample) {
        readOne(sample);
        if (numChannels > 1) skipSamples(numChannels - 1);
    }

    void read_stereo(double *left, double *right) {
        if (numChannels == 2) {  // the common case first
            readPair(left, right);
            return;
        }
        if (numChannels <= 1) {
            readOne(left);
            *right = *left;
            return;
        }
        readPair(left, right);
        skipSamples(numChannels - 2);
    }

    // ---- Lifecycle ---------------------------------------------------------

    // Opens `filename` (null opens nothing) and writes or checks the header.
    // A file that cannot be opened leaves a handle that writes nothing and
    // reads silence.
    Kalvor(const char *filename, int32_t rate, int32_t channels, OpenMode mode) noexcept
        : writing(mode == OpenMode::output) {
        if (filename != nullptr) stream = std::fopen(filename, writing ? "wb" : "rb");
        takesBytes = writing && stream != nullptr;
        if (writing)
            emitHeader(rate, channels);
        else
            checkHeader(rate, channels);
    }

    ~Kalvor() {
        if (takesBytes) patchSizes();
        if (stream != nullptr) std::fclose(stream);
    }

    Kalvor(const Kalvor &) = delete;
    Kalvor &operator=(const Kalvor &) = delete;
};

// ---- The C interface -------------------------------------------------------

extern "C" {

Kalvor *Kalvor__constructor(const char *filename, int32_t sampleRate, int32_t channels,
                            bool forReading) {
    return new (std::nothrow) Kalvor(filename, sampleRate, channels,
                                     forReading ? Kalvor::OpenMode::input : Kalvor::OpenMode::output);
}

void Kalvor__destructor(Kalvor *handle) { delete handle; }

void Kalvor__write_mono(Kalvor *handle, double sample) {
    if (handle != nullptr) handle->write_mono(sample);
}

void Kalvor__write_stereo(Kalvor *handle, double left, double right) {
    if (handle != nullptr) handle->write_stereo(left, right);
}

void Kalvor__read_mono(Kalvor *handle, double *sample) {
    if (handle != nullptr)
        handle->read_mono(sample);
    else
        *sample = 0.0;
}

void Kalvor__read_stereo(Kalvor *handle, double *left, double *right) {
    if (handle != nullptr) {
        handle->read_stereo(left, right);
    } else {
        *left = 0.0;
        *right = 0.0;
    }
}

}  // extern "C"

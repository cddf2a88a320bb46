// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Kalvor.cpp -- the Kalvor handle and the six C functions of Kalvor.h.
//
// A handle owns one stream (stream.hpp): a buffer of its own on a file
// descriptor.  Every byte of a file goes through that buffer, and multi-byte
// integers are assembled and emitted one byte at a time, least significant
// first, so the format does not depend on the host's byte order.
//
// The library needs no C++ runtime: it is compiled without exceptions and
// run-time type information, the handle comes from malloc and is built in
// place (placement new, from <new>, is all it takes of the C++ library),
// and there is no virtual function, static object or thrown exception.

#include "Kalvor.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "os.h"
#include "stream.hpp"

using kalvor::Stream;

// ---- Sample values ----------------------------------------------------------

// Every file the library writes or serves holds 16-bit samples, whose full
// scale is 32768: a value is multiplied by it when written and the stored
// integer divided by it when read.
constexpr double kFullScale = 32768.0;

// A value times full scale, truncated toward zero and saturated to the
// 16-bit range, so a full-scale value never turns into its opposite.  NaN
// stores 0.
//
// Multiplying by 2^15 only moves the binary point, so the integer is read
// straight off the value's sign, exponent and leading mantissa bits, all in
// the upper 32 bits of the double.  Integer operations alone do it: no
// floating-point conversion, which on 32-bit x86 (x87) would switch the
// rounding mode twice per sample.
//
// The bits are taken without a copy through memory where the compiler can:
// a local whose address is taken would stay in the frame of a write that a
// cancellation abandons, where AddressSanitizer would find its redzones.
#if defined(__has_builtin)
#if __has_builtin(__builtin_bit_cast)
#define KALVOR_BIT_CAST 1
#endif
#endif

KALVOR_INLINE uint64_t bitsOf(double value) {
#ifdef KALVOR_BIT_CAST
    return __builtin_bit_cast(uint64_t, value);
#else
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
#endif
}

KALVOR_INLINE int16_t toSample(uint64_t bits) {
    const auto high = static_cast<uint32_t>(bits >> 32);
    const uint32_t exponent = (high >> 20) & 0x7FF;  // biased by 1023
    const bool negative = (high >> 31) != 0;
    if (exponent < 1023 - 15) return 0;     // |value| < 1/32768, zero, subnormal
    if (KALVOR_RARELY(exponent >= 1023)) {  // |value| >= 1, infinite or NaN
        const bool isNaN = exponent == 0x7FF && ((high & 0xFFFFF) | static_cast<uint32_t>(bits)) != 0;
        return static_cast<int16_t>(isNaN ? 0 : negative ? -32768 : 32767);
    }
    // 1.mantissa as a 21-bit integer, shifted so that 15 - (1023 - exponent)
    // bits are left of the binary point: |value| * 32768, truncated.
    const uint32_t magnitude = ((high & 0xFFFFF) | 0x100000) >> (1028 - exponent);
    return static_cast<int16_t>(negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude));
}

KALVOR_INLINE double toValue(int16_t sample) { return sample / kFullScale; }

// A sample's two bytes, least significant first, as the 16-bit
// two's-complement integer they form.
KALVOR_INLINE int16_t sampleOf(uint32_t low, uint32_t high) {
    return static_cast<int16_t>((low & 0xFF) | (high & 0xFF) << 8);
}

KALVOR_INLINE int16_t sampleAt(const char *p) {
    return sampleOf(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]));
}

// The handle.  Declared `struct` to match the C header's opaque type; its
// state is private all the same.
struct Kalvor {
private:
    static constexpr int kEnd = Stream::kEnd;

    // The open file.
    Stream stream;
    bool writing = false;
    // The frame's channels: written into the header, or read from it.
    uint32_t numChannels = 0;
    // Writing: the rate the header gives.
    uint64_t sampleRate = 0;

    // ---- Bytes ------------------------------------------------------------

    // The header's integers, read one byte at a time, least significant
    // first.  A byte the file cannot deliver (-1) counts as 0xFF.
    uint32_t raw_read2() {
        const uint32_t b0 = static_cast<uint32_t>(stream.get1()) & 0xFF;
        const uint32_t b1 = static_cast<uint32_t>(stream.get1()) & 0xFF;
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
            if (stream.get1() != static_cast<unsigned char>(*tag)) return false;
        return true;
    }

    // ---- Writing: header, then samples, then the size patch ----------------

    // The placeholder "xxxx" of both sizes, as a 4-byte integer.
    static constexpr uint64_t kPlaceholder = 0x78787878;

    // Stores the low `width` bytes of `value` at `p`, least significant
    // first, and returns the end.
    static char *putLE(char *p, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) *p++ = static_cast<char>((value >> (8 * i)) & 0xFF);
        return p;
    }

    static char *putTag(char *p, const char *tag) {
        memcpy(p, tag, 4);
        return p + 4;
    }

    // Every file written holds 16-bit samples.
    static constexpr uint32_t kBitsPerSample = 16;
    // The canonical header: the data chunk's 8 bytes of tag and size end it.
    static constexpr uint64_t kHeaderSize = 44;

    // The 44-byte header, with the two sizes given, each cut to its field.
    void layHeader(char (&header)[kHeaderSize], uint64_t riffSize, uint64_t dataBytes) const {
        char *p = putTag(header, "RIFF");
        p = putLE(p, riffSize, 4);
        p = putTag(p, "WAVE");
        p = putTag(p, "fmt ");
        p = putLE(p, 16, 4);  // fmt chunk size
        p = putLE(p, 1, 2);   // format tag: linear PCM
        p = putLE(p, numChannels, 2);
        p = putLE(p, sampleRate, 4);
        p = putLE(p, sampleRate * numChannels * kBitsPerSample / 8, 4);  // byte rate
        p = putLE(p, numChannels * kBitsPerSample / 8, 2);               // block align
        p = putLE(p, kBitsPerSample, 2);
        p = putTag(p, "data");
        putLE(p, dataBytes, 4);
    }

    // Writes the header with the placeholder "xxxx" for both sizes, at the
    // start of the new file.
    void emitHeader(int32_t rate, int32_t channels) {
        numChannels = static_cast<uint32_t>(channels);
        sampleRate = static_cast<uint64_t>(static_cast<int64_t>(rate));
        char header[kHeaderSize];
        layHeader(header, kPlaceholder, kPlaceholder);
        stream.putBytes(header, kHeaderSize);
    }

    // Fills in the two sizes from the length written, once every sample
    // byte has reached the file: one write of bytes 4 to 43.  Each size is
    // cut to its 4-byte field, so a file of 4 GiB or more gives its sizes
    // modulo 2^32.  A stream whose writes failed keeps its placeholders, and
    // so does one that cannot seek (a pipe); the placeholders tell a reader
    // to read to the end.
    void patchSizes() {
        if (stream.writeOut()) writeSizes(static_cast<uint64_t>(stream.position()));
    }

    // The header is laid out in a frame of its own, entered only after the
    // last bytes went out: no frame that a cancellation can abandon in
    // writeOut holds a local whose address is taken.
    KALVOR_NOINLINE void writeSizes(uint64_t length) {
        char header[kHeaderSize];
        layHeader(header, length - 8, length - kHeaderSize);
        stream.patch(header + 4, kHeaderSize - 4, 4);
    }

    // ---- Reading: the header walk ----------------------------------------

    // The tag "data" as a 4-byte integer.
    static constexpr uint64_t kDataTag = 0x61746164;

    // Walks chunks up to the data chunk and consumes its tag.  Returns false
    // if the file ends first.  A chunk's tag is read whole, as the integer
    // its four bytes form.  A chunk of odd size is followed by one pad byte,
    // which is skipped too.
    bool moveToData() {
        while (!stream.ended()) {
            const uint64_t tag = raw_read4();
            if (stream.ended()) return false;
            if (tag == kDataTag) return true;
            const uint64_t size = raw_read4();
            stream.skip(size + (size & 1));
        }
        return false;
    }

    // Checks the header in the order its bytes come and prints what it
    // finds.  Returns true if the file is accepted, with the stream at the
    // first sample byte and bounded to the samples.
    bool checkHeader(int32_t expectedRate, int32_t expectedChannels) {
        if (!expectTag("RIFF")) {
            puts("Input file is not wav");
            return false;
        }
        // A RIFF size below 4 is refused, but for a regular file of 2^32 + 8
        // bytes or more: there it is the file's length minus 8, modulo 2^32,
        // as the library itself writes it.
        const uint64_t riffSize = raw_read4();
        const bool wrapped = stream.length() >= (int64_t{1} << 32) + 8;
        if ((riffSize < 4 && !wrapped) || !expectTag("WAVEfmt ")) {
            puts("Input file is not supported wav");
            return false;
        }
        const uint64_t fmtSize = raw_read4();
        const uint32_t formatTag = raw_read2();
        if (fmtSize != 16 || formatTag != 1) {
            puts("Input file is not in PCM format");
            return false;
        }
        numChannels = raw_read2();
        const uint64_t rate = raw_read4();
        if (rate != static_cast<uint64_t>(static_cast<int64_t>(expectedRate)))
            puts("The sample rate of the file does not match");
        if (static_cast<int32_t>(numChannels) != expectedChannels)
            printf("File has %i channels while %i will be read\n", static_cast<int>(numChannels),
                   static_cast<int>(expectedChannels));
        raw_read4();  // byte rate
        raw_read2();  // block align
        const uint32_t bitsPerSample = raw_read2();
        if (!moveToData()) {
            printf("The wav file is corrupt");
            return false;
        }
        const auto size = static_cast<uint32_t>(raw_read4());
        // -1 if the file ends inside the size field.
        const int64_t first = stream.position();
        if (bitsPerSample != kBitsPerSample) {
            puts("Input file is not in PCM format");
            return false;
        }
        if (first < 0) return false;
        // The samples are the data chunk, or what the file holds of it.  A
        // size of 0, the placeholder "xxxx" of a writer that could not patch
        // it, and a file too long for a 4-byte size are read to the end.
        const int64_t length = stream.length();
        const bool tooLong = length >= 0 && length - first >= (int64_t{1} << 32);
        const bool toTheEnd = size == 0 || size == kPlaceholder || tooLong;
        stream.readOnly(toTheEnd ? UINT64_MAX : size);
        return true;
    }

    // ---- Reading: samples --------------------------------------------------

    // What a read call stores through a null output pointer goes here: a
    // choice of address rather than a branch, so that the compiler computes
    // the values before it.  A member, not a local: no frame of the read
    // path keeps a local whose address is taken (a cancellation abandons the
    // frames it unwinds, and AddressSanitizer would find their redzones).
    double discarded = 0.0;

    KALVOR_INLINE void store(double *out, double value) { *(out != nullptr ? out : &discarded) = value; }

    // Passes over the rest of a frame, stopping where the samples end.
    KALVOR_NOINLINE void skipSamples(uint32_t count) { stream.skip(uint64_t{2} * count); }

    // The frame's first sample, or silence if it is missing.  Each sample is
    // converted where its bytes are taken, so that on 32-bit x86 the
    // compiler loads it into the x87 unit straight from the buffer.
    KALVOR_INLINE double takeOne() {
        const char *p = stream.take<2>();
        if (KALVOR_RARELY(p == nullptr)) return takeOneRefilling();
        return toValue(sampleAt(p));
    }

    // The frame's first two samples, or silence on both if either is missing.
    KALVOR_INLINE void readPair(double *left, double *right) {
        const char *p = stream.take<4>();
        if (KALVOR_RARELY(p == nullptr)) return readPairRefilling(left, right);
        const double l = toValue(sampleAt(p));
        const double r = toValue(sampleAt(p + 2));
        store(left, l);
        store(right, r);
    }

    // The same where the buffer runs out: byte by byte, refilling it.  This
    // is the one place that decides a handle serves silence: the stream's
    // bound tells where the samples end, and a stream that can deliver no
    // more has ended, so that it delivers nothing from then on.  kNoSample
    // stands for a sample that is missing.
    static constexpr int32_t kNoSample = INT32_MIN;

    KALVOR_NOINLINE int32_t takeSample() {
        const int low = stream.get1();
        const int high = low == kEnd ? kEnd : stream.get1();
        if (high == kEnd) return kNoSample;
        return sampleOf(static_cast<uint32_t>(low), static_cast<uint32_t>(high));
    }

    KALVOR_NOINLINE double takeOneRefilling() {
        const int32_t s = takeSample();
        return s == kNoSample ? 0.0 : toValue(static_cast<int16_t>(s));
    }

    KALVOR_NOINLINE void readPairRefilling(double *left, double *right) {
        const int32_t l = takeSample();
        const int32_t r = l == kNoSample ? kNoSample : takeSample();
        const bool taken = r != kNoSample;
        store(left, taken ? toValue(static_cast<int16_t>(l)) : 0.0);
        store(right, taken ? toValue(static_cast<int16_t>(r)) : 0.0);
    }

public:
    // The writes take their samples converted (toSample), so that the C
    // functions can convert before they look at the handle; see there.  A
    // write on a handle that reads changes nothing in its file but ends what
    // the handle serves.
    KALVOR_INLINE void write_mono(int16_t sample) { stream.put2(static_cast<uint16_t>(sample)); }

    KALVOR_INLINE void write_stereo(int16_t left, int16_t right) {
        stream.put2x2(static_cast<uint16_t>(left), static_cast<uint16_t>(right));
    }

    KALVOR_INLINE void read_mono(double *sample) {
        store(sample, takeOne());
        if (numChannels > 1) skipSamples(numChannels - 1);
    }

    KALVOR_INLINE void read_stereo(double *left, double *right) {
        if (KALVOR_RARELY(numChannels != 2)) return readOtherFrame(left, right);
        readPair(left, right);
    }

    // read_stereo on a file of other than two channels: kept out of the
    // stereo path, which then needs fewer registers.
    KALVOR_NOINLINE void readOtherFrame(double *left, double *right) {
        if (numChannels <= 1) {
            const double value = takeOne();
            store(left, value);
            store(right, value);
            return;
        }
        readPair(left, right);
        skipSamples(numChannels - 2);
    }

    // ---- Lifecycle ---------------------------------------------------------
    //
    // A handle is made in three steps: malloc, this constructor (which
    // touches no file), and start, which can block; it is destroyed in
    // three: finish, which can block, close, and free.  The steps that can
    // block run guarded (kalvor_os_guard), with release as the cleanup of a
    // thread cancelled in them.

    explicit Kalvor(bool forWriting) : writing(forWriting) {}

    Kalvor(const Kalvor &) = delete;
    Kalvor &operator=(const Kalvor &) = delete;

    // Opens `filename` (null opens nothing) and writes or checks the header.
    // A file that cannot be opened leaves a handle that writes nothing and
    // reads silence.
    void start(const char *filename, int32_t rate, int32_t channels) {
        if (filename != nullptr) stream.open(filename, writing);
        if (writing)
            emitHeader(rate, channels);
        else if (!checkHeader(rate, channels))
            stream.endReading();  // a rejected file reads as silence
    }

    // Writes out the last bytes and patches the sizes.
    void finish() {
        if (writing) patchSizes();
    }

    // Closes the file and frees the handle.
    static void release(Kalvor *handle) {
        handle->stream.close();
        handle->~Kalvor();
        free(handle);
    }
};

// The guarded steps, as kalvor_os_guard calls them: start takes the handle
// with its arguments beside it, finish the handle alone, and a thread
// cancelled in either releases the handle.
struct Start {
    Kalvor *handle;
    const char *filename;
    int32_t rate, channels;
};

extern "C" {

static void startStep(void *start) {
    const Start *s = static_cast<const Start *>(start);
    s->handle->start(s->filename, s->rate, s->channels);
}

static void releaseStarting(void *start) { Kalvor::release(static_cast<Start *>(start)->handle); }

static void finishStep(void *handle) { static_cast<Kalvor *>(handle)->finish(); }

static void releaseFinishing(void *handle) { Kalvor::release(static_cast<Kalvor *>(handle)); }

}  // extern "C"

// ---- The C interface -------------------------------------------------------
//
// Nothing is thrown across this boundary: a handle that cannot be allocated
// comes back as NULL.  A thread cancellation passes through every function;
// only creation and destruction need to act on it (see Lifecycle).

extern "C" {

Kalvor *Kalvor__constructor(const char *filename, int32_t sampleRate, int32_t channels, bool forReading) {
    void *memory = malloc(sizeof(Kalvor));
    if (memory == nullptr) return nullptr;
    Kalvor *handle = new (memory) Kalvor(!forReading);
    Start start = {handle, filename, sampleRate, channels};
    kalvor_os_guard(startStep, releaseStarting, &start);
    return handle;
}

void Kalvor__destructor(Kalvor *handle) {
    if (handle == nullptr) return;
    kalvor_os_guard(finishStep, releaseFinishing, handle);
    Kalvor::release(handle);
}

// The writes convert their values before they look at the handle: on 32-bit
// x86 the compiler then reads each double's bits straight from where the
// caller put it, instead of copying it through the x87 unit first.
void Kalvor__write_mono(Kalvor *handle, double sample) {
    const int16_t s = toSample(bitsOf(sample));
    if (handle != nullptr) handle->write_mono(s);
}

void Kalvor__write_stereo(Kalvor *handle, double left, double right) {
    const uint64_t leftBits = bitsOf(left), rightBits = bitsOf(right);
    const int16_t l = toSample(leftBits);
    const int16_t r = toSample(rightBits);
    if (handle != nullptr) handle->write_stereo(l, r);
}

void Kalvor__read_mono(Kalvor *handle, double *sample) {
    if (handle != nullptr)
        handle->read_mono(sample);
    else if (sample != nullptr)
        *sample = 0.0;
}

void Kalvor__read_stereo(Kalvor *handle, double *left, double *right) {
    if (handle != nullptr) {
        handle->read_stereo(left, right);
    } else {
        if (left != nullptr) *left = 0.0;
        if (right != nullptr) *right = 0.0;
    }
}

}  // extern "C"

// Kalvor.cpp -- the Kalvor handle and the six C functions of Kalvor.h.
//
// A handle owns one C++ file buffer (std::filebuf).  Every byte of a file
// goes through that buffer, and multi-byte integers are assembled and
// emitted one byte at a time, least significant first, so the format does
// not depend on the host's byte order.  The library keeps no buffer of its
// own.
//
// Why a filebuf and not a C stdio FILE: every FILE sits on the C library's
// global list of streams, and another thread's fflush(NULL) (or exit) flushes
// the streams on that list under each stream's lock.  The unlocked byte
// operations a per-frame call can afford ignore that lock, so a FILE being
// written beside such a thread loses and repeats bytes.  A filebuf keeps its
// buffer to itself, so distinct handles truly share nothing.

// 64-bit file offsets on 32-bit builds too, so files over 2 GiB open, read
// and patch as on 64-bit builds.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "Kalvor.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <ios>
#include <locale>

// The per-frame path is laid out straight at every optimisation level:
// KALVOR_RARELY marks the branches a file takes at most once (its end, a
// failure), KALVOR_NOINLINE keeps their code out of line, and KALVOR_INLINE
// puts the steps of a frame into the exported function even at -Os.
#if defined(__GNUC__) || defined(__clang__)
#define KALVOR_RARELY(condition) __builtin_expect(!!(condition), 0)
#define KALVOR_NOINLINE __attribute__((noinline))
#define KALVOR_INLINE inline __attribute__((always_inline))
#else
#define KALVOR_RARELY(condition) (condition)
#define KALVOR_NOINLINE
#define KALVOR_INLINE inline
#endif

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
KALVOR_INLINE uint64_t bitsOf(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

KALVOR_INLINE int16_t toSample(uint64_t bits) {
    const auto high = static_cast<uint32_t>(bits >> 32);
    const uint32_t exponent = (high >> 20) & 0x7FF;  // biased by 1023
    const bool negative = (high >> 31) != 0;
    if (exponent < 1023 - 15) return 0;  // |value| < 1/32768, zero, subnormal
    if (KALVOR_RARELY(exponent >= 1023)) {  // |value| >= 1, infinite or NaN
        const bool isNaN = exponent == 0x7FF && ((high & 0xFFFFF) | static_cast<uint32_t>(bits)) != 0;
        return isNaN ? 0 : negative ? -32768 : 32767;
    }
    // 1.mantissa as a 21-bit integer, shifted so that 15 - (1023 - exponent)
    // bits are left of the binary point: |value| * 32768, truncated.
    const uint32_t magnitude = ((high & 0xFFFFF) | 0x100000) >> (1028 - exponent);
    return static_cast<int16_t>(negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude));
}

KALVOR_INLINE double toValue(int16_t sample) { return sample / kFullScale; }

// The two bytes at `p` as a 16-bit two's-complement sample, least
// significant first.
KALVOR_INLINE int16_t sampleAt(const char *p) {
    return static_cast<int16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}

// Stores through an output pointer of the read calls, which may be null.
// A null one is pointed at a local instead of branched around: a choice of
// address, so that the compiler computes the values before it.
KALVOR_INLINE void store(double *out, double value) {
    double ignored;
    *(out != nullptr ? out : &ignored) = value;
}

namespace {

// The handle's stream: the C++ library's file buffer, plus what the
// per-frame path needs of it.
//
// - Two bytes per sample are taken from, or stored into, the buffer with one
//   check of its bounds instead of one per byte.  Each byte is still taken
//   or stored on its own, least significant first; refilling and flushing
//   stay the filebuf's own.
// - Reading is bounded: the buffer's readable area is cut where the samples
//   end, so the check of the buffer's end is also the check of the samples'
//   end, and a frame costs no count of its own.
class Stream final : public std::filebuf {
public:
    static constexpr int kEnd = traits_type::eof();

    // The next N bytes of the buffer (a sample, or a stereo frame's two),
    // or null if it holds fewer; the caller then takes them byte by byte
    // with get1, which refills the buffer.
    template <int N>
    KALVOR_INLINE const char *take() {
        const char *p = gptr();
        if (KALVOR_RARELY(egptr() - p < N)) return nullptr;
        gbump(N);
        return p;
    }

    // The next byte, or -1 once the bound or the file delivers no more.
    int get1() {
        if (KALVOR_RARELY(gptr() == egptr()) && !refill()) return kEnd;
        const auto c = static_cast<unsigned char>(*gptr());
        gbump(1);
        return c;
    }

    // Lets the next `count` bytes be read, and no more.
    void readOnly(uint64_t count) {
        beyond = count;
        cutToBound();
    }

    // Ends reading: every later read gives -1 at once, whatever the file
    // holds or comes to hold.
    void endReading() { readOnly(0); }

    // Appends the low two bytes of `value`, least significant first.
    // Returns false if the file did not take them.
    KALVOR_INLINE bool put2(uint32_t value) {
        char *p = pptr();
        if (KALVOR_RARELY(epptr() - p < 2)) return put2Flushing(value);
        p[0] = static_cast<char>(value & 0xFF);
        p[1] = static_cast<char>((value >> 8) & 0xFF);
        pbump(2);
        return true;
    }

    // Appends the low two bytes of `first`, then of `second`, each least
    // significant first: a stereo frame.
    KALVOR_INLINE bool put2x2(uint32_t first, uint32_t second) {
        char *p = pptr();
        if (KALVOR_RARELY(epptr() - p < 4)) return put2Flushing(first) && put2Flushing(second);
        p[0] = static_cast<char>(first & 0xFF);
        p[1] = static_cast<char>((first >> 8) & 0xFF);
        p[2] = static_cast<char>(second & 0xFF);
        p[3] = static_cast<char>((second >> 8) & 0xFF);
        pbump(4);
        return true;
    }

    // Forgets the bytes still waiting in the buffer.  After a write failed,
    // retrying them later (the close flushes) could write a part of them a
    // second time.
    void dropPendingOutput() { setp(nullptr, nullptr); }

private:
    // Bytes that may still be read beyond the buffer's readable area.
    uint64_t beyond = 0;

    // Shortens the readable area to the bound, or takes what it holds off
    // the bytes still allowed beyond it.
    void cutToBound() {
        const auto buffered = static_cast<uint64_t>(egptr() - gptr());
        if (beyond < buffered) {
            setg(eback(), gptr(), gptr() + beyond);
            beyond = 0;
        } else {
            beyond -= buffered;
        }
    }

    // Refills the empty buffer from the file, within the bound.  A read
    // error (libstdc++'s filebuf throws one, for example, when the path is
    // a directory) counts as the end of the file.
    KALVOR_NOINLINE bool refill() {
        if (beyond == 0) return false;
        try {
            if (underflow() == kEnd) return false;
        } catch (const std::exception &) {
            return false;
        }
        cutToBound();
        return true;
    }

    // The buffer has room for less than two bytes: byte by byte, flushing
    // it.  After one failed byte the buffer must not be written to again.
    KALVOR_NOINLINE bool put2Flushing(uint32_t value) {
        return sputc(static_cast<char>(value & 0xFF)) != kEnd &&
               sputc(static_cast<char>((value >> 8) & 0xFF)) != kEnd;
    }
};

}  // namespace

// The handle.  Declared `struct` to match the C header's opaque type; its
// state is private all the same.
struct Kalvor {
public:
    enum class OpenMode { input, output };

private:
    static constexpr int kEnd = Stream::kEnd;

    // The open file.
    Stream stream;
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
    // An output handle whose file is open and whose writes have all
    // succeeded.  Writes anywhere else take no bytes.
    bool takesBytes = false;
    // The file could not be opened, or a write failed, or it ended inside
    // the header.
    bool failed = false;
    // The header walk has run into the end of the file.
    bool headerEnded = false;

    // ---- Bytes ------------------------------------------------------------

    // The next byte of the header, or -1 once the file can deliver no more;
    // the walk folds -1 into the value being formed as 0xFF.
    int getByte() {
        const int c = stream.get1();
        if (c == kEnd) headerEnded = true;
        return c;
    }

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

    // A write that failed (a full disk, a file-size limit) ends the output:
    // what reached the file stays, the rest is dropped and never retried.
    void failWriting() {
        takesBytes = false;
        failed = true;
        stream.dropPendingOutput();
    }

    // Whether a write may go to the file.  A write on an input handle
    // changes nothing in its file but ends what the handle serves.
    KALVOR_INLINE bool canWrite() {
        if (KALVOR_RARELY(!takesBytes)) {
            stream.endReading();
            return false;
        }
        return true;
    }

    // Emits the low two bytes of `value`, least significant first.
    KALVOR_INLINE void put2(uint32_t value) {
        if (canWrite() && KALVOR_RARELY(!stream.put2(value))) failWriting();
    }

    // Wider integers go two bytes at a time, cut to their 4-byte field.
    void put4(uint64_t value) {
        put2(static_cast<uint32_t>(value & 0xFFFF));
        put2(static_cast<uint32_t>((value >> 16) & 0xFFFF));
    }

    void putTag(const char *tag, std::streamsize length) {
        if (takesBytes && stream.sputn(tag, length) != length) failWriting();
    }

    // The stream's offset, or -1 when it has failed or cannot tell (a pipe).
    std::streamoff tell() {
        return failed ? -1 : static_cast<std::streamoff>(stream.pubseekoff(0, std::ios_base::cur));
    }

    // The same in the width of long, as the offsets are recorded: -1 is all
    // bits set.
    long position() { return static_cast<long>(tell()); }

    // Moves the write position.  The move writes out the buffer first; if
    // that or the move fails, what is still pending is dropped.
    bool seekTo(unsigned long offset) {
        const auto target = static_cast<std::streamoff>(offset);
        if (static_cast<std::streamoff>(stream.pubseekpos(target)) == target) return true;
        stream.dropPendingOutput();
        return false;
    }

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


    // Fills in the two sizes from the length written, modulo the width of
    // unsigned long and then of the 4-byte fields.  A stream whose writes
    // failed keeps its placeholders, and so does one that cannot seek (a
    // pipe); the placeholders tell a reader to read to the end.
    void patchSizes() {
        const std::streamoff end = tell();
        if (end < 0) return;
        const auto length = static_cast<unsigned long>(end);
        if (!seekTo(dataPos + 4)) return;
        put4(length - dataPos - 8);  // data size
        if (!seekTo(4)) return;
        put4(length - 8);  // RIFF size
    }

    // ---- Reading: the header walk ----------------------------------------

    // Walks chunks up to the data chunk and consumes its tag.  Returns false
    // if the file ends first.  A chunk of odd size is followed by one pad
    // byte, which is skipped too.
    bool moveToData() {
        while (!headerEnded) {
            char tag[4];
            for (char &c : tag) c = static_cast<char>(getByte());
            if (headerEnded) return false;
            if (tag[0] == 'd' && tag[1] == 'a' && tag[2] == 't' && tag[3] == 'a') return true;
            const uint64_t size = raw_read4();
            for (uint64_t n = size + (size & 1); n > 0 && !headerEnded; --n) getByte();
        }
        return false;
    }

    // The file's length, taken before anything is read so that finding it
    // costs no read.  -1 if the stream cannot tell (a pipe).
    std::streamoff fileLength() {
        const auto end = static_cast<std::streamoff>(stream.pubseekoff(0, std::ios_base::end));
        if (end < 0 || static_cast<std::streamoff>(stream.pubseekpos(0)) != 0) return -1;
        return end;
    }

    // Checks the header in the order its bytes come and prints what it
    // finds.  Returns true if the file is accepted, with the stream at the
    // first sample byte and bounded to the samples.
    bool checkHeader(int32_t expectedRate, int32_t expectedChannels) {
        const std::streamoff length = failed ? -1 : fileLength();
        stream.readOnly(UINT64_MAX);
        if (!expectTag("RIFF")) {
            std::puts("Input file is not wav");
            return false;
        }
        if (raw_read4() < 4 || !expectTag("WAVEfmt ")) {
            std::puts("Input file is not supported wav");
            return false;
        }
        const uint64_t fmtSize = raw_read4();
        const uint32_t formatTag = raw_read2();
        if (fmtSize != 16 || formatTag != 1) {
            std::puts("Input file is not in PCM format");
            return false;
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
            return false;
        }
        const auto size = static_cast<uint32_t>(raw_read4());
        dataSize = size;
        if (headerEnded) failed = true;  // the file ends inside the size field
        const std::streamoff first = tell();
        dataPos = static_cast<unsigned long>(first);
        fullScale = bitsPerSample == 0 ? 1 : bitsPerSample > 64 ? 0 : uint64_t{1} << (bitsPerSample - 1);
        if (bitsPerSample != 16) {
            std::puts("Input file is not in PCM format");
            return false;
        }
        if (failed) return false;
        // The samples are the data chunk, or what the file holds of it.  A
        // size of 0, the placeholder "xxxx" of a writer that could not patch
        // it, and a file too long for a 4-byte size are read to the end.
        const bool tooLong = length >= 0 && first >= 0 && length - first >= (std::streamoff{1} << 32);
        const bool toTheEnd = size == 0 || size == 0x78787878 || tooLong;
        stream.readOnly(toTheEnd ? UINT64_MAX : size);
        return true;
    }

    // ---- Reading: samples --------------------------------------------------

    // The samples, or the file, ended: silence from here on.
    KALVOR_NOINLINE bool endSamples() {
        stream.endReading();
        return false;
    }

    // Reads and discards the rest of a frame, stopping where the samples end.
    KALVOR_NOINLINE void skipSamples(uint32_t count) {
        for (uint64_t n = uint64_t{2} * count; n > 0; --n) {
            if (stream.get1() == kEnd) {
                endSamples();
                return;
            }
        }
    }

    // The frame's first sample, or silence if it is missing.  Each sample is
    // converted where its bytes are taken, so that on 32-bit x86 the
    // compiler loads it into the x87 unit straight from the buffer.
    KALVOR_INLINE void readOne(double *sample) {
        const char *p = stream.take<2>();
        if (KALVOR_RARELY(p == nullptr)) return readOneRefilling(sample);
        store(sample, toValue(sampleAt(p)));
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
    // and endSamples are the one place that decides a handle serves silence;
    // the stream's bound tells where the samples end.
    KALVOR_NOINLINE bool takeSample(int16_t &out) {
        const int low = stream.get1();
        const int high = low == kEnd ? kEnd : stream.get1();
        if (high == kEnd) return endSamples();
        const char bytes[2] = {static_cast<char>(low), static_cast<char>(high)};
        out = sampleAt(bytes);
        return true;
    }

    KALVOR_NOINLINE void readOneRefilling(double *sample) {
        int16_t s = 0;
        store(sample, takeSample(s) ? toValue(s) : 0.0);
    }

    KALVOR_NOINLINE void readPairRefilling(double *left, double *right) {
        int16_t l = 0, r = 0;
        const bool taken = takeSample(l) && takeSample(r);
        store(left, taken ? toValue(l) : 0.0);
        store(right, taken ? toValue(r) : 0.0);
    }

public:
    // The writes take their samples converted (toSample), so that the C
    // functions can convert before they look at the handle; see there.
    KALVOR_INLINE void write_mono(int16_t sample) { put2(static_cast<uint16_t>(sample)); }

    KALVOR_INLINE void write_stereo(int16_t left, int16_t right) {
        if (canWrite() &&
            KALVOR_RARELY(!stream.put2x2(static_cast<uint16_t>(left), static_cast<uint16_t>(right))))
            failWriting();
    }

    KALVOR_INLINE void read_mono(double *sample) {
        readOne(sample);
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
            double value;
            readOne(&value);
            store(left, value);
            store(right, value);
            return;
        }
        readPair(left, right);
        skipSamples(numChannels - 2);
    }

    // ---- Lifecycle ---------------------------------------------------------

    // Opens `filename` (null opens nothing) and writes or checks the header.
    // A file that cannot be opened leaves a handle that writes nothing and
    // reads silence.  Not noexcept: opening can block (a FIFO), and a
    // thread cancelled there must unwind through here.
    Kalvor(const char *filename, int32_t rate, int32_t channels, OpenMode mode)
        : writing(mode == OpenMode::output) {
        // Bytes pass through untouched whatever the host's global locale.
        stream.pubimbue(std::locale::classic());
        const std::ios_base::openmode how =
            std::ios_base::binary | (writing ? std::ios_base::out | std::ios_base::trunc : std::ios_base::in);
        failed = filename == nullptr || stream.open(filename, how) == nullptr;
        takesBytes = writing && !failed;
        if (writing)
            emitHeader(rate, channels);
        else if (!checkHeader(rate, channels))
            stream.endReading();  // a rejected file reads as silence
    }

    // Patches the sizes and closes the file.  The close is explicit, ahead
    // of the filebuf's own destructor, which would swallow the unwinding of
    // a thread cancelled while the last bytes are written.
    ~Kalvor() noexcept(false) {
        if (takesBytes) patchSizes();
        stream.close();
    }

    Kalvor(const Kalvor &) = delete;
    Kalvor &operator=(const Kalvor &) = delete;
};

// ---- The C interface -------------------------------------------------------
//
// Nothing is thrown across this boundary: a handle that cannot be built
// (no memory for it or its buffer) comes back as NULL.  Thread cancellation
// is not an exception of the library's: it unwinds through every function.

extern "C" {

Kalvor *Kalvor__constructor(const char *filename, int32_t sampleRate, int32_t channels,
                            bool forReading) {
    try {
        return new Kalvor(filename, sampleRate, channels,
                          forReading ? Kalvor::OpenMode::input : Kalvor::OpenMode::output);
    } catch (const std::exception &) {
        return nullptr;
    }
}

void Kalvor__destructor(Kalvor *handle) { delete handle; }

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
    else
        store(sample, 0.0);
}

void Kalvor__read_stereo(Kalvor *handle, double *left, double *right) {
    if (handle != nullptr) {
        handle->read_stereo(left, right);
    } else {
        store(left, 0.0);
        store(right, 0.0);
    }
}

}  // extern "C"

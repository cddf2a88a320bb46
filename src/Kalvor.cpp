// Kalvor.cpp -- the Kalvor handle and the six C functions of Kalvor.h.
//
// A handle owns one stream: a buffer of its own on a file descriptor.
// Every byte of a file goes through that buffer, and multi-byte integers are
// assembled and emitted one byte at a time, least significant first, so the
// format does not depend on the host's byte order.
//
// Why a stream of its own on a descriptor, and not a C stdio FILE or the
// C++ library's filebuf: the bytes, the ends and the safety must be the
// same on every C and C++ library the builds use.  A FILE sits on the C
// library's global list of streams, which another thread's fflush(NULL) or
// exit flushes under a lock that per-frame calls cannot afford to take; its
// end-of-file flag is sticky, so a file that grows is not read on; and its
// reads wait for a whole buffer, so a pipe is not served as it arrives.
// libc++'s filebuf moves its bytes through such a FILE, libstdc++'s does
// not.  Here, read and write go straight to the descriptor: a short read is
// served as it is, a later read sees bytes appended since, and the file's
// length and the stream's position are known without asking the system.

// 64-bit file offsets on 32-bit builds too, so files over 2 GiB open, read
// and patch as on 64-bit builds.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "Kalvor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <streambuf>

// The per-frame path is laid out straight at every optimisation level:
// KALVOR_RARELY marks the branches a file takes at most once per buffer (a
// refill, a flush, its end, a failure), KALVOR_NOINLINE keeps their code out
// of line, and KALVOR_INLINE puts the steps of a frame into the exported
// function even at -Os.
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

// A sample's two bytes, least significant first, as the 16-bit
// two's-complement integer they form.
KALVOR_INLINE int16_t sampleOf(uint32_t low, uint32_t high) {
    return static_cast<int16_t>((low & 0xFF) | (high & 0xFF) << 8);
}

KALVOR_INLINE int16_t sampleAt(const char *p) {
    return sampleOf(static_cast<unsigned char>(p[0]), static_cast<unsigned char>(p[1]));
}

// Stores through an output pointer of the read calls, which may be null.
// A null one is pointed at a local instead of branched around: a choice of
// address, so that the compiler computes the values before it.
KALVOR_INLINE void store(double *out, double value) {
    double ignored;
    *(out != nullptr ? out : &ignored) = value;
}

namespace {

// The handle's stream: a buffer on a descriptor, with the get and put areas
// of a std::streambuf (a private base: the handle reaches the buffer only
// through the members below).  It is reading, writing or ended; once ended
// it stays so, and both areas are empty, so every later take or put goes to
// the out-of-line paths, which then deliver and accept nothing.
//
// - Two bytes per sample are taken from, or stored into, the buffer with one
//   check of its bounds (a stereo frame's four with one).  Each byte is
//   still taken or stored on its own, least significant first.
// - Reading is bounded: the readable area is cut where the samples end, so
//   the check of the buffer's end is also the check of the samples' end, and
//   a frame costs no count of its own.
// - Thread cancellation: glibc cancels a thread blocked in read, write or
//   open by unwinding its stack through the library.  Before each call that
//   can block, the stream marks itself ended and empties its areas, and it
//   takes up its state again only when the call returns.  A call that does
//   not return thus leaves an ended stream: no byte is sent twice, no write
//   lands outside the buffer, no read comes out of step.
class Stream final : private std::streambuf {
public:
    static constexpr int kEnd = -1;

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // The handle closes the file (close), so that a cancellation acted on in
    // the close can unwind through it; this closes it only when an unwinding
    // left it open.
    ~Stream() override { close(); }

    // Closes the file, once.
    void close() {
        if (fd < 0) return;
        // Taken out first: if the close is where a cancellation is acted on,
        // the descriptor is not closed a second time (by then it may be
        // another file's).
        const int open = fd;
        fd = -1;
        end();
        ::close(open);  // never retried: the descriptor is gone even on EINTR
    }

    // Opens `path` for reading, or creates or truncates it for writing.  A
    // file that cannot be opened leaves the stream ended.  The descriptor is
    // not inherited by programs the host runs.
    void open(const char *path, bool forWriting) {
        const int flags = O_CLOEXEC | (forWriting ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY);
        int opened;
        do opened = ::open(path, flags, 0666);  // blocks on a FIFO until its peer comes
        while (opened < 0 && errno == EINTR);
        if (opened < 0) return;
        fd = opened;
        length_ = regularLength(fd);
        if (forWriting) {
            resumeWriting();
        } else {
            state = State::reading;
            setg(buffer, buffer, buffer);
        }
    }

    bool ended() const { return state == State::ended; }

    // The file's length when it was opened, or -1 if it is not a regular
    // file (a pipe, a FIFO, a device), which cannot seek.
    int64_t length() const { return length_; }

    // The offset of the next byte to be read or written, or -1 once ended.
    int64_t position() const {
        if (state == State::writing) return static_cast<int64_t>(bufferOffset) + (pptr() - pbase());
        if (state == State::reading) return static_cast<int64_t>(bufferOffset) + (gptr() - eback());
        return -1;
    }

    // Ends reading: every later read gives -1 at once, whatever the file
    // holds or comes to hold.  A stream that writes goes on writing.
    void endReading() {
        if (state == State::reading) end();
    }

    // ---- Reading ----------------------------------------------------------

    // The next N bytes of the buffer (a sample, or a stereo frame's two), or
    // null if it holds fewer; the caller then takes them byte by byte with
    // get1, which refills the buffer.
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

    // Passes over the next `count` bytes, within the bound; false if the
    // bound or the file ends first, which ends the stream.  On a regular
    // file, more than a buffer's worth beyond the buffer is passed by moving
    // the file position instead of reading it; a move past the file's end
    // makes the next read meet the end, as reading up to it would have.
    bool skip(uint64_t count) {
        for (;;) {
            const auto buffered = static_cast<uint64_t>(egptr() - gptr());
            if (count <= buffered) {
                gbump(static_cast<int>(count));
                return true;
            }
            count -= buffered;
            setg(eback(), egptr(), egptr());
            if (state != State::reading || count > beyond) {
                endReading();
                return false;
            }
            if (length_ >= 0 && count > kBufferSize) return moveBy(count);
            if (!refill()) return false;
        }
    }

    // Lets the next `count` bytes be read, and no more.
    void readOnly(uint64_t count) {
        beyond = count;
        cutToBound();
    }

    // ---- Writing ----------------------------------------------------------

    // Appends the low two bytes of `value`, least significant first.
    KALVOR_INLINE void put2(uint32_t value) {
        char *p = pptr();
        if (KALVOR_RARELY(epptr() - p < 2)) return putFlushing(value & 0xFFFF, 2);
        p[0] = static_cast<char>(value & 0xFF);
        p[1] = static_cast<char>((value >> 8) & 0xFF);
        pbump(2);
    }

    // Appends the low two bytes of `first`, then of `second`, each least
    // significant first: a stereo frame.
    KALVOR_INLINE void put2x2(uint32_t first, uint32_t second) {
        char *p = pptr();
        if (KALVOR_RARELY(epptr() - p < 4)) return putFlushing((first & 0xFFFF) | (second & 0xFFFF) << 16, 4);
        p[0] = static_cast<char>(first & 0xFF);
        p[1] = static_cast<char>((first >> 8) & 0xFF);
        p[2] = static_cast<char>(second & 0xFF);
        p[3] = static_cast<char>((second >> 8) & 0xFF);
        pbump(4);
    }

    // Appends `count` bytes, writing out the buffer whenever it fills.  A
    // write on a stream that reads ends it; on an ended one it is dropped.
    void put(const char *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) putFlushing(static_cast<unsigned char>(bytes[i]), 1);
    }

    // Writes out what is buffered.  False if the stream has ended, or ends
    // now because the file refused the bytes.
    bool writeOut() { return state == State::writing && flush(); }

    // Writes `count` bytes of `patch` at `offset` of a regular file, over
    // what was written there; nothing on a pipe or an ended stream.
    void patch(const char *bytes, size_t count, uint64_t offset) {
        if (state != State::writing || length_ < 0) return;
        end();  // until the write returns, as in flush
        if (send(bytes, count, static_cast<int64_t>(offset))) resumeWriting();
    }

private:
    enum class State { reading, writing, ended };

    static constexpr size_t kBufferSize = 8192;

    int fd = -1;
    State state = State::ended;
    int64_t length_ = -1;
    // The file offset of the buffer's first byte.
    uint64_t bufferOffset = 0;
    // Bytes that may still be read beyond the buffer's readable area.
    uint64_t beyond = UINT64_MAX;
    char buffer[kBufferSize];

    // The length of the file open on `fd`, or -1 if it is not a regular file.
    // A frame of its own, so that no local of the stream's lies in the
    // frames of the calls that can block: AddressSanitizer leaves the
    // redzones of frames that a cancellation unwinds in place.
    static KALVOR_NOINLINE int64_t regularLength(int descriptor) {
        struct stat info;
        return fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
    }

    // Ends the stream: both areas empty, so that every later take or put
    // goes to the out-of-line paths, which deliver and accept nothing.
    void end() {
        state = State::ended;
        setg(nullptr, nullptr, nullptr);
        setp(nullptr, nullptr);
    }

    // Writes from here on, into the whole, empty buffer.
    void resumeWriting() {
        state = State::writing;
        setp(buffer, buffer + kBufferSize);
    }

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

    // Refills the consumed buffer from the file, within the bound.  A read
    // that delivers nothing (the end of the file, an error such as reading a
    // directory) ends the stream.
    KALVOR_NOINLINE bool refill() {
        if (state != State::reading || beyond == 0) {
            endReading();
            return false;
        }
        bufferOffset += static_cast<uint64_t>(egptr() - eback());
        end();  // until the read returns
        ssize_t n;
        do n = ::read(fd, buffer, kBufferSize);
        while (n < 0 && errno == EINTR);
        if (n <= 0) return false;
        state = State::reading;
        setg(buffer, buffer, buffer + n);
        cutToBound();
        return true;
    }

    // Moves the file position `count` bytes past the consumed buffer.
    bool moveBy(uint64_t count) {
        beyond -= count;
        bufferOffset += static_cast<uint64_t>(egptr() - eback()) + count;
        setg(buffer, buffer, buffer);
        if (lseek(fd, static_cast<off_t>(bufferOffset), SEEK_SET) < 0) {
            end();
            return false;
        }
        return true;
    }

    // Appends the low `count` bytes of `bytes`, least significant first,
    // writing out the buffer when it is full.  The bytes come as a value, not
    // through memory: see regularLength.
    KALVOR_NOINLINE void putFlushing(uint32_t bytes, int count) {
        if (state != State::writing) return end();
        for (int i = 0; i < count; ++i) {
            if (pptr() == epptr() && !flush()) return;
            *pptr() = static_cast<char>((bytes >> (8 * i)) & 0xFF);
            pbump(1);
        }
    }

    // Writes out the buffer.  A failure ends the stream: what reached the
    // file stays, the rest is dropped and never sent again.
    bool flush() {
        const auto count = static_cast<size_t>(pptr() - pbase());
        end();  // until the write returns
        if (!send(buffer, count, -1)) return false;
        bufferOffset += count;
        resumeWriting();
        return true;
    }

    // Sends `count` bytes to the file, at `offset` or, if it is negative,
    // where the file position stands.  A short count is completed and a
    // call interrupted by a signal made again; false if the file refused.
    bool send(const char *bytes, size_t count, int64_t offset) {
        while (count > 0) {
            const ssize_t n = offset < 0 ? ::write(fd, bytes, count)
                                         : ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            bytes += n;
            count -= static_cast<size_t>(n);
            if (offset >= 0) offset += n;
        }
        return true;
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
    // first sample byte.  All bits set if the stream had ended by then.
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
        std::memcpy(p, tag, 4);
        return p + 4;
    }

    // The 44-byte header, with the two sizes given, each cut to its field.
    void layHeader(char (&header)[44], uint64_t riffSize, uint64_t dataBytes) const {
        char *p = putTag(header, "RIFF");
        p = putLE(p, riffSize, 4);
        p = putTag(p, "WAVE");
        p = putTag(p, "fmt ");
        p = putLE(p, 16, 4);  // fmt chunk size
        p = putLE(p, 1, 2);   // format tag: linear PCM
        p = putLE(p, numChannels, 2);
        p = putLE(p, sampleRate, 4);
        p = putLE(p, sampleRate * numChannels * bitsPerSample / 8, 4);  // byte rate
        p = putLE(p, numChannels * bitsPerSample / 8, 2);               // block align
        p = putLE(p, bitsPerSample, 2);
        p = putTag(p, "data");
        putLE(p, dataBytes, 4);
    }

    // Writes the header with the placeholder "xxxx" for both sizes.
    void emitHeader(int32_t rate, int32_t channels) {
        bitsPerSample = 16;
        numChannels = static_cast<uint32_t>(channels);
        sampleRate = static_cast<uint64_t>(static_cast<int64_t>(rate));
        fullScale = 0x8000;
        char header[44];
        layHeader(header, kPlaceholder, kPlaceholder);
        stream.put(header, 36);
        dataPos = static_cast<unsigned long>(stream.position());
        stream.put(header + 36, 8);
    }

    // Fills in the two sizes from the length written, modulo the width of
    // unsigned long and then of the 4-byte fields, once every sample byte
    // has reached the file: one write of bytes 4 to 43.  A stream whose
    // writes failed keeps its placeholders, and so does one that cannot seek
    // (a pipe); the placeholders tell a reader to read to the end.
    void patchSizes() {
        const int64_t end = stream.position();
        if (end >= 0 && stream.writeOut()) writeSizes(static_cast<unsigned long>(end));
    }

    // The header is laid out in a frame of its own, after the last bytes
    // went out: see Stream::regularLength.
    KALVOR_NOINLINE void writeSizes(unsigned long length) {
        char header[44];
        layHeader(header, length - 8, length - dataPos - 8);
        stream.patch(header + 4, 40, 4);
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
        // -1 if the file ends inside the size field.
        const int64_t first = stream.position();
        dataPos = static_cast<unsigned long>(first);
        fullScale = bitsPerSample == 0 ? 1 : bitsPerSample > 64 ? 0 : uint64_t{1} << (bitsPerSample - 1);
        if (bitsPerSample != 16) {
            std::puts("Input file is not in PCM format");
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

    // The samples, or the file, ended: silence from here on.
    KALVOR_NOINLINE bool endSamples() {
        stream.endReading();
        return false;
    }

    // Passes over the rest of a frame, stopping where the samples end.
    KALVOR_NOINLINE void skipSamples(uint32_t count) { stream.skip(uint64_t{2} * count); }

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
        out = sampleOf(static_cast<uint32_t>(low), static_cast<uint32_t>(high));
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
    // functions can convert before they look at the handle; see there.  A
    // write on a handle that reads changes nothing in its file but ends what
    // the handle serves.
    KALVOR_INLINE void write_mono(int16_t sample) { stream.put2(static_cast<uint16_t>(sample)); }

    KALVOR_INLINE void write_stereo(int16_t left, int16_t right) {
        stream.put2x2(static_cast<uint16_t>(left), static_cast<uint16_t>(right));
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
        if (filename != nullptr) stream.open(filename, writing);
        if (writing)
            emitHeader(rate, channels);
        else if (!checkHeader(rate, channels))
            stream.endReading();  // a rejected file reads as silence
    }

    // Patches the sizes and closes the file.  Not noexcept: a thread
    // cancelled while the last bytes are written, or in the close, unwinds
    // from here, and the stream's own destructor then closes what is open.
    ~Kalvor() noexcept(false) {
        if (writing) patchSizes();
        stream.close();
    }

    Kalvor(const Kalvor &) = delete;
    Kalvor &operator=(const Kalvor &) = delete;
};

// ---- The C interface -------------------------------------------------------
//
// Nothing is thrown across this boundary: a handle that cannot be allocated
// comes back as NULL.  Thread cancellation is not an exception of the
// library's: it unwinds through every function.

extern "C" {

Kalvor *Kalvor__constructor(const char *filename, int32_t sampleRate, int32_t channels,
                            bool forReading) {
    return new (std::nothrow)
        Kalvor(filename, sampleRate, channels, forReading ? Kalvor::OpenMode::input : Kalvor::OpenMode::output);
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

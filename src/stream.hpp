// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// stream.hpp -- the handle's stream: a buffer of its own on a descriptor.
//
// Why a stream of its own, and not a C stdio FILE or the C++ library's
// filebuf: the bytes, the ends and the safety must be the same on every C
// library, and the library must need no C++ runtime.  A FILE sits on the C
// library's global list of streams, which another thread's fflush(NULL) or
// exit flushes under a lock that per-frame calls cannot afford to take; its
// end-of-file flag is sticky, so a file that grows is not read on; and its
// reads wait for a whole buffer, so a pipe is not served as it arrives.
// Here, reads and writes go straight to the descriptor (os.h): a short read
// is served as it is, a later read sees bytes appended since, and the
// file's length and the stream's position are known without asking the
// system.
#ifndef KALVOR_STREAM_HPP
#define KALVOR_STREAM_HPP

#include <stddef.h>
#include <stdint.h>

#include "compiler.h"

namespace kalvor {

// A stream is reading, writing or ended; once ended it stays so, and both
// its areas are empty, so every later take or put goes to the out-of-line
// paths, which then deliver and accept nothing.
//
// - Two bytes per sample are taken from, or stored into, the buffer with one
//   check of its bounds (a stereo frame's four with one).  Each byte is
//   still taken or stored on its own, least significant first.
// - Reading is bounded: the readable area is cut where the samples end, so
//   the check of the buffer's end is also the check of the samples' end, and
//   a frame costs no count of its own.
// - Thread cancellation: a thread blocked in open, read or write may be
//   cancelled, and then never comes back.  Before each call that can block,
//   the stream marks itself ended and empties its areas, and it takes up its
//   state again only when the call returns.  A call that does not return
//   thus leaves an ended stream: no byte is sent twice, no write lands
//   outside the buffer, no read comes out of step.
class Stream {
public:
    static constexpr int kEnd = -1;
    // The buffer's size: every write of the file but its last is one whole
    // buffer, and every read asks for one.
    static constexpr size_t kBufferSize = 8192;

    Stream() = default;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Opens `path` for reading, or creates or truncates it for writing.  A
    // file that cannot be opened leaves the stream ended.
    void open(const char *path, bool forWriting);

    // Closes the file; the stream is not used again.
    void close();

    bool ended() const { return state == State::ended; }

    // The file's length when it was opened, or -1 if it is not a regular
    // file (a pipe, a FIFO, a device), which cannot seek.
    int64_t length() const { return length_; }

    // The offset of the next byte to be read or written, or -1 once ended.
    int64_t position() const {
        if (state == State::writing) return static_cast<int64_t>(bufferOffset + static_cast<uint64_t>(put - buffer));
        if (state == State::reading) return static_cast<int64_t>(bufferOffset + static_cast<uint64_t>(get - buffer));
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
        const char *p = get;
        if (KALVOR_RARELY(getEnd - p < N)) return nullptr;
        get += N;
        return p;
    }

    // The next byte, or -1 once the bound or the file delivers no more.
    int get1() {
        if (KALVOR_RARELY(get == getEnd) && !refill()) return kEnd;
        return static_cast<unsigned char>(*get++);
    }

    // Passes over the next `count` bytes, within the bound; if the bound or
    // the file ends first, the stream ends.  On a regular file, more than a
    // buffer's worth beyond the buffer is passed by moving the file position
    // instead of reading it; a move past the file's end makes the next read
    // meet the end, as reading up to it would have.
    void skip(uint64_t count);

    // Lets the next `count` bytes be read, and no more.
    void readOnly(uint64_t count) {
        beyond = count;
        cutToBound();
    }

    // ---- Writing ----------------------------------------------------------

    // Appends the low two bytes of `value`, least significant first.
    KALVOR_INLINE void put2(uint32_t value) {
        char *p = put;
        if (KALVOR_RARELY(putEnd - p < 2)) return putFlushing(value & 0xFFFF, 2);
        p[0] = static_cast<char>(value & 0xFF);
        p[1] = static_cast<char>((value >> 8) & 0xFF);
        put = p + 2;
    }

    // Appends the low two bytes of `first`, then of `second`, each least
    // significant first: a stereo frame.
    KALVOR_INLINE void put2x2(uint32_t first, uint32_t second) {
        char *p = put;
        if (KALVOR_RARELY(putEnd - p < 4)) return putFlushing((first & 0xFFFF) | (second & 0xFFFF) << 16, 4);
        p[0] = static_cast<char>(first & 0xFF);
        p[1] = static_cast<char>((first >> 8) & 0xFF);
        p[2] = static_cast<char>(second & 0xFF);
        p[3] = static_cast<char>((second >> 8) & 0xFF);
        put = p + 4;
    }

    // Appends `count` bytes, writing out the buffer whenever it fills.  A
    // write on a stream that reads ends it; on an ended one it is dropped.
    void putBytes(const char *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) putFlushing(static_cast<unsigned char>(bytes[i]), 1);
    }

    // Writes out what is buffered.  False if the stream has ended, or ends
    // now because the file refused the bytes.
    bool writeOut() { return state == State::writing && flush(); }

    // Writes `count` bytes at `offset` of a regular file, over what was
    // written there; nothing on a pipe.  The last use of a stream, after
    // writeOut succeeded: what the write gives is not looked at.
    void patch(const char *bytes, size_t count, uint64_t offset);

private:
    enum class State { reading, writing, ended };

    // The readable area [get, getEnd) while reading, the writable one
    // [put, putEnd) while writing; the other one, and both once ended, are
    // empty.
    const char *get = nullptr;
    const char *getEnd = nullptr;
    char *put = nullptr;
    char *putEnd = nullptr;
    int fd = -1;
    State state = State::ended;
    int64_t length_ = -1;
    // The file offset of the buffer's first byte.
    uint64_t bufferOffset = 0;
    // Bytes that may still be read beyond the readable area.
    uint64_t beyond = UINT64_MAX;
    char buffer[kBufferSize];

    // Ends the stream: both areas empty, so that every later take or put
    // goes to the out-of-line paths, which deliver and accept nothing.
    void end() {
        state = State::ended;
        get = getEnd = nullptr;
        put = putEnd = nullptr;
    }

    // Writes from here on, into the whole, empty buffer.
    void resumeWriting() {
        state = State::writing;
        put = buffer;
        putEnd = buffer + kBufferSize;
    }

    void cutToBound();
    KALVOR_NOINLINE bool refill();
    void moveBy(uint64_t count);
    KALVOR_NOINLINE void putFlushing(uint32_t bytes, int count);
    bool flush();
};

}  // namespace kalvor

#endif  // KALVOR_STREAM_HPP

// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// stream.cpp -- the stream's paths that a file takes at most once per
// buffer: opening and closing, refills, moves, flushes and the size patch.
#include "stream.hpp"

#include "os.h"

namespace kalvor {

void Stream::open(const char *path, bool forWriting) {
    const int opened = kalvor_os_open(path, forWriting, &length_);
    if (opened < 0) return;
    fd = opened;
    if (forWriting) {
        resumeWriting();
    } else {
        state = State::reading;
        get = getEnd = buffer;
    }
}

void Stream::close() {
    if (fd >= 0) kalvor_os_close(fd);
}

// Shortens the readable area to the bound, or takes what it holds off the
// bytes still allowed beyond it.
void Stream::cutToBound() {
    const auto buffered = static_cast<uint64_t>(getEnd - get);
    if (beyond < buffered) {
        getEnd = get + beyond;
        beyond = 0;
    } else {
        beyond -= buffered;
    }
}

// Refills the consumed buffer from the file, within the bound.  A read that
// delivers nothing (the end of the file, an error such as reading a
// directory) ends the stream.
bool Stream::refill() {
    if (state != State::reading || beyond == 0) {
        endReading();
        return false;
    }
    bufferOffset += static_cast<uint64_t>(getEnd - buffer);
    end();  // until the read returns
    const ptrdiff_t n = kalvor_os_read(fd, buffer, kBufferSize);
    if (n <= 0) return false;
    state = State::reading;
    get = buffer;
    getEnd = buffer + n;
    cutToBound();
    return true;
}

void Stream::skip(uint64_t count) {
    for (;;) {
        const auto buffered = static_cast<uint64_t>(getEnd - get);
        if (count <= buffered) {
            get += count;
            return;
        }
        count -= buffered;
        if (state != State::reading || count > beyond) return endReading();
        if (length_ >= 0 && count > kBufferSize) return moveBy(count);
        if (!refill()) return;
    }
}

// Moves the file position `count` bytes past the consumed buffer.  A move
// that fails ends the stream.
void Stream::moveBy(uint64_t count) {
    beyond -= count;
    bufferOffset += static_cast<uint64_t>(getEnd - buffer) + count;
    get = getEnd = buffer;
    if (!kalvor_os_seek(fd, static_cast<int64_t>(bufferOffset))) end();
}

// Appends the low `count` bytes of `bytes`, least significant first,
// writing out the buffer when it is full.  The bytes come as a value, not
// through memory, so that no local of the caller's is in a frame that a
// cancellation of the write unwinds.
void Stream::putFlushing(uint32_t bytes, int count) {
    if (state != State::writing) return end();
    for (int i = 0; i < count; ++i) {
        if (put == putEnd && !flush()) return;
        *put++ = static_cast<char>((bytes >> (8 * i)) & 0xFF);
    }
}

// Writes out the buffer.  A failure ends the stream: what reached the file
// stays, the rest is dropped and never sent again.
bool Stream::flush() {
    const auto count = static_cast<size_t>(put - buffer);
    end();  // until the write returns
    if (!kalvor_os_write(fd, buffer, count, length_ < 0)) return false;
    bufferOffset += count;
    resumeWriting();
    return true;
}

void Stream::patch(const char *bytes, size_t count, uint64_t offset) {
    if (length_ >= 0) (void)kalvor_os_write_at(fd, bytes, count, static_cast<int64_t>(offset));
}

}  // namespace kalvor

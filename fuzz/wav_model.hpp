// SPDX-FileCopyrightText: 2026 The libKalvor authors
// SPDX-License-Identifier: MIT
// Where a reader must find the samples of a file, worked out from its bytes
// alone, and what each read call must then serve.  The read and the
// differential fuzz targets check the library against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct WavModel {
    bool accepted = false;  // the header check lets the samples through
    uint32_t channels = 0;  // the file's count, which the reader goes by
    uint32_t rate = 0;
    uint64_t dataTag = 0;   // offset of the data chunk's tag
    uint32_t declared = 0;  // the data chunk's size field
    uint64_t start = 0;     // first sample byte: right after the size field
    uint64_t end = 0;       // one past the last sample byte
};

// A header byte the file does not hold reads as 0xFF, as the reader folds
// a missing byte into the field it was reading.
inline uint32_t headerLe(const uint8_t *data, size_t size, uint64_t at, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{at + i < size ? data[at + i] : 0xFFu} << (8 * i);
    return v;
}

inline bool tagAt(const uint8_t *data, size_t size, uint64_t at, const char *tag) {
    return at + 4 <= size && std::memcmp(data + at, tag, 4) == 0;
}

// The header walk: "RIFF", a RIFF size of at least 4, "WAVE", a fmt chunk
// of 16 bytes with format 1 right after it, then any chunks (an odd size
// followed by a pad byte) up to the first "data" tag; 16 bits per sample.
// The samples start after the data size D and end at the file's end if D is
// 0 or the placeholder "xxxx", or if a seekable file holds 2^32 or more
// bytes after the size field; otherwise after D bytes, or at the file's end
// if that comes first.
inline WavModel modelOf(const uint8_t *data, size_t size, bool seekable = true) {
    WavModel m;
    if (!tagAt(data, size, 0, "RIFF") || headerLe(data, size, 4, 4) < 4 || !tagAt(data, size, 8, "WAVE") ||
        !tagAt(data, size, 12, "fmt ") || headerLe(data, size, 16, 4) != 16 || headerLe(data, size, 20, 2) != 1)
        return m;
    m.channels = headerLe(data, size, 22, 2);
    m.rate = headerLe(data, size, 24, 4);
    const uint32_t bits = headerLe(data, size, 34, 2);
    uint64_t at = 36;
    for (;;) {
        if (at + 4 > size) return m;  // no data chunk
        if (tagAt(data, size, at, "data")) break;
        if (at + 8 > size) return m;
        const uint64_t chunk = headerLe(data, size, at + 4, 4);
        at += 8 + chunk + (chunk & 1);
    }
    // Bits other than 16 are refused; a file that ends inside the data size
    // is taken silently but serves silence.
    if (bits != 16 || at + 8 > size) return m;
    m.accepted = true;
    m.dataTag = at;
    m.declared = headerLe(data, size, at + 4, 4);
    m.start = at + 8;
    const uint64_t after = size - m.start;
    const bool toEnd = m.declared == 0 || m.declared == 0x78787878u || (seekable && after >= (uint64_t{1} << 32));
    m.end = m.start + (toEnd || m.declared > after ? after : m.declared);
    return m;
}

// What one read call stores: `served` false means silence (0.0 through every
// output).
struct Frame {
    bool served = false;
    double left = 0.0, right = 0.0;
};

// Follows a handle through its read calls.  Each call consumes one frame
// (one sample for 0 channels); it serves if its own samples (the first, or
// the first two for read_stereo on two or more channels) lie before the
// end, and once one call does not, no later call of either function does.
class FrameModel {
public:
    FrameModel(const uint8_t *data, const WavModel &m) : data_(data), model_(m), at_(m.start), live_(m.accepted) {}

    Frame next(bool stereo) {
        Frame f;
        const uint64_t frameBytes = 2 * uint64_t{model_.channels > 1 ? model_.channels : 1};
        const unsigned own = stereo && model_.channels >= 2 ? 2 : 1;
        if (!live_ || at_ + 2 * own > model_.end) {
            live_ = false;
            return f;
        }
        f.served = true;
        f.left = sampleAt(at_);
        f.right = own == 2 ? sampleAt(at_ + 2) : f.left;
        at_ += frameBytes;
        return f;
    }

private:
    double sampleAt(uint64_t at) const {
        const auto v = static_cast<int16_t>(static_cast<uint16_t>(data_[at] | data_[at + 1] << 8));
        return v / 32768.0;
    }

    const uint8_t *data_;
    WavModel model_;
    uint64_t at_;
    bool live_;
};

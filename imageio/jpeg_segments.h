// The segments at the start of a JPEG file, walked by our own code before
// the library sees it: to find its size for planning, and its EXIF data.
#pragma once

#include <cstddef>

// One segment: its marker (the byte after 0xFF) and its body, which follows
// the two length bytes.
struct JpegSegment {
    unsigned marker;
    const unsigned char* body;
    std::size_t size;
};

// Calls `each` with each whole segment after the start marker, up to the
// first scan, until `each` returns true; returns whether it did. The walk
// ends at anything that is not a whole segment: a byte other than 0xFF
// where a marker belongs, or a length that cannot count its own two bytes
// or runs past the end of the `size` bytes at `jpeg`.
template <typename Each>
bool FindJpegSegment(const unsigned char* jpeg, std::size_t size, Each each)
{
    constexpr unsigned kStartOfScan = 0xDA;
    std::size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF && jpeg[at + 1] != kStartOfScan) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || length > size - at - 2) {
            return false;
        }
        if (each(JpegSegment{jpeg[at + 1], jpeg + at + 4, length - 2})) {
            return true;
        }
        at += 2 + length;
    }
    return false;
}

// The decoder's reading of a QG3 picture, apart from COM: the header and
// length test when a stream is opened, and any rectangle of the rows copied
// out on demand. The rows are RGB565 little-endian, which is exactly the
// system's 16-bit BGR565 pixel format, so they are copied as they are. No
// call allocates; the caller's buffer is the only place pixels go.
#pragma once

#include <cstdint>

#include "format/qg3.h"

// Where the bytes come from: the caller's stream in the DLL, a byte buffer
// in the fuzzer. Offsets count from the first byte of the header.
class ByteSource {
public:
    // The number of bytes there are, or false when it cannot be learnt.
    virtual bool Length(std::uint64_t* length) = 0;
    // Exactly `count` bytes at `offset` into `destination`, or false.
    virtual bool ReadAt(std::uint64_t offset, void* destination, std::uint32_t count) = 0;

protected:
    ~ByteSource() = default;
};

enum class ReadStatus {
    Ok,
    NoHeader,       // not a QG3 header: the picture's verdict says why
    TooLarge,       // a side longer than a rectangle can name
    Truncated,      // fewer bytes than the rows the header claims
    ReadFailed,     // the source would not give bytes it has
    BadRectangle,   // a rectangle not inside the picture
    StrideTooSmall, // a stride that does not hold one row of the rectangle
    BufferTooSmall, // a buffer that does not hold the rectangle at that stride
};

struct OpenedPicture {
    HeaderVerdict verdict;
    std::uint32_t width;
    std::uint32_t height;
};

// The longest side a rectangle can name: its fields are signed 32-bit.
constexpr std::uint32_t kLargestSide = 0x7FFFFFFF;

// Reads and judges the header, and makes sure the source holds every row
// it claims, so that a picture that opens can be copied whole. `picture`
// receives the verdict even when the answer is NoHeader.
ReadStatus OpenPicture(ByteSource& source, OpenedPicture* picture);

// A rectangle in pixels, as the caller names it: signed, so tested.
struct PixelRect {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

// Copies `rect` of an opened picture (the whole picture when `rect` is
// null) into `buffer`, row after row `stride` bytes apart. Every argument
// is tested before the first byte is read or written: a rectangle outside
// the picture, a stride shorter than one of its rows or a buffer shorter
// than stride × (rows − 1) + one row leaves the buffer untouched. An empty
// rectangle copies nothing and succeeds.
ReadStatus CopyRect(ByteSource& source, const OpenedPicture& picture, const PixelRect* rect,
                    std::uint32_t stride, std::uint32_t bufferSize, unsigned char* buffer);

// The bitmap handed to the host: a 40-byte BITMAPINFOHEADER, and bottom-up
// rows of 16-bit RGB555 pixels, each row padded to a multiple of 4 bytes;
// and the file header that makes any bitmap a BMP file.
#pragma once

#include <cstdint>

constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
constexpr std::uint32_t kBmpFileHeaderSize = 14;

// How many bytes a bitmap row of `width` pixels of `bitCount` bits takes:
// every row starts on a 4-byte boundary. 64-bit, so that no width wraps it.
constexpr std::uint64_t BitmapStride(std::uint64_t width, std::uint32_t bitCount)
{
    return (width * bitCount + 31) / 32 * 4;
}

// Writes the 40 bytes of a bottom-up 16-bit BI_RGB BITMAPINFOHEADER at
// `header`, and nothing after them.
void FillBitmapHeader(void* header, std::uint32_t width, std::uint32_t height);

// Stores the 14-byte header of a BMP file whose bitmap header (with any
// colour table or masks) takes `headerBytes` and whose rows `pixelBytes`.
// False, with nothing stored, when the file would be longer than its 32-bit
// length field holds.
bool StoreBmpFileHeader(unsigned char* fileHeader, std::uint32_t headerBytes,
                        std::uint64_t pixelBytes);

// A conversion loop: converts `count` RGB565 pixels at `source` into RGB555
// at `destination`. The two may be the same address (in place) but must not
// overlap otherwise. Neither needs to be aligned.
using PixelConverter = void (*)(void* destination, const void* source, std::uint32_t count);

// One pixel at a time, on any CPU.
void ConvertPixelsScalar(void* destination, const void* source, std::uint32_t count);

#if defined(__i386__) || defined(__x86_64__)
// Eight pixels a vector instruction; only for a CPU with SSE2, which a
// 32-bit x86 one may lack.
void ConvertPixelsSse2(void* destination, const void* source, std::uint32_t count);
#endif

// One pixel: RGB555 has room for five bits of green, so green's lowest bit
// goes; red and the five green bits left each shift down by one, blue keeps
// its place, and the top bit ends up clear.
constexpr std::uint16_t ConvertPixel(std::uint16_t p)
{
    return static_cast<std::uint16_t>(((p >> 1) & 0x7FE0) | (p & 0x001F));
}

// The byte sizes of a picture's pixel block.
struct PixelLayout {
    std::uint32_t rowBytes; // 2 × width, the pixels of one file row
    std::uint32_t stride;   // rowBytes and the padding to the next 4-byte boundary
    std::uint32_t size;     // stride × height, the whole block
};

// Fills `layout` for a width × height picture, or returns false when any of
// the three sizes does not fit in 32 bits. Nothing else bounds a picture's
// sizes, so this is what keeps a wrapped size from reaching an allocation,
// a read or a loop.
bool GetPixelLayout(std::uint32_t width, std::uint32_t height, PixelLayout* layout);

// Zeros the bytes between the end of a row's pixels and the next row (two
// for an odd width, none for an even one): a fresh block holds whatever the
// heap held before, and a viewer that saves the bitmap would write that
// into a file someone may share.
void ClearRowPadding(void* row, const PixelLayout& layout);

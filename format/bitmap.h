// The bitmap handed to the host: a 40-byte BITMAPINFOHEADER, and bottom-up
// rows of 16-bit RGB555 pixels, each row padded to a multiple of 4 bytes.
#pragma once

#include <cstdint>

constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
// The header block is requested this large; only its first 40 bytes are
// header (no colour table or masks follow a 16-bit BI_RGB header).
constexpr std::uint32_t kHeaderBlockSize = 480;

// How many bytes a bitmap row of `width` pixels takes at the depth in the low
// 16 bits of `bitCount`, padding included (rows start on 4-byte
// boundaries); 0 for a depth no bitmap has. The arithmetic wraps at 32 bits,
// as the bitmap format's own does.
std::uint32_t GetRowStride(std::uint32_t width, std::uint32_t bitCount);

// Writes the 40 bytes of a bottom-up 16-bit BI_RGB BITMAPINFOHEADER at
// `header`, and nothing after them.
void FillBitmapHeader(void* header, std::uint32_t width, std::uint32_t height);

// Writes a whole header block of kHeaderBlockSize bytes: the header, then
// zeros. A fresh block holds whatever the heap held before, and a viewer
// that saves the bitmap would write that into a file someone may share.
void FillHeaderBlock(void* block, std::uint32_t width, std::uint32_t height);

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

// The fastest loop this CPU can run. On 32-bit x86 that means asking the CPU
// (CPUID), which under a hypervisor traps and can take tens of microseconds:
// choose once for a whole picture, not for each row.
PixelConverter SelectPixelConverter();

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
// for an odd width, none for an even one), for the same reason as
// FillHeaderBlock: nothing the heap held may reach the host.
void ClearRowPadding(void* row, const PixelLayout& layout);

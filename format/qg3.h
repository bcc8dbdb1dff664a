// The QG3 file: a 16-byte header, then uncompressed RGB565 rows, top row
// first, 2 × width bytes each with no padding. All fields little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint32_t kFileHeaderSize = 16;
constexpr std::uint16_t kQg3Magic = 0x4751; // "QG" read little-endian
constexpr std::uint16_t kQg3Version = 1;
constexpr std::uint16_t kQg3BitCount = 16;

struct FileHeader {
    std::uint16_t magic;
    std::uint16_t version;
    std::uint16_t bitCount;
    std::uint16_t reserved; // never looked at
    std::uint32_t width;
    std::uint32_t height;
};

// The fields of the 16 bytes at `bytes`, which need not be aligned.
FileHeader ParseFileHeader(const void* bytes);

// How long a whole width × height file is: the header and 2 × width × height
// bytes of rows. Exact while width × height is below 2^63, as it is once
// either side is below 2^31 or the pixels passed GetPixelLayout.
constexpr std::uint64_t Qg3FileBytes(std::uint32_t width, std::uint32_t height)
{
    return kFileHeaderSize + 2 * std::uint64_t{width} * height;
}

// What the header test finds, in the order it looks; only Qg3 claims the
// file. The module, qg3, the WIC decoder and the gdk-pixbuf loader all take
// their verdict from here (the Pillow plugin, in Python, keeps its own).
enum class HeaderVerdict : unsigned char {
    Qg3,          // a QG3 header
    TooShort,     // fewer than 16 bytes
    NotQg3,       // it does not start with "QG"
    WrongVersion, // the version is not 1
    WrongDepth,   // the pixel size is not 16 bits
    ZeroWidth,
    ZeroHeight,
};

// The verdict on the first `length` bytes of a file at `bytes` (unaligned is
// fine). Bytes past the 16th are not read. No upper bound on width or height
// is tested here: this only recognises the format, and whoever allocates for
// a picture bounds its sizes first.
HeaderVerdict JudgeHeader(const void* bytes, std::size_t length);

// The verdict in a few words for a message, such as "its height is 0";
// HeaderVerdict::Qg3 reads "a QG3 picture".
const char* HeaderVerdictText(HeaderVerdict verdict);

// Writes the 16-byte header of a width × height picture at `header`.
void StoreFileHeader(void* header, std::uint32_t width, std::uint32_t height);

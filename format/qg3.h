// The QG3 file: a 16-byte header, then uncompressed RGB565 rows, top row
// first, 2 × width bytes each with no padding. All fields little-endian.
#pragma once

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

// The header test over 16 bytes: 1 for a QG3 header, 0 otherwise.
int CheckHeaderBytes(const void* bytes);

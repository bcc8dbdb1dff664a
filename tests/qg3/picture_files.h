// PNG and BMP files built byte by byte for the qg3 tests, so that every
// variant and every kind of damage can be made exactly, in both builds,
// without any picture from elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/kit/qg3_files.h"

// A PNG chunk: length, type, data and checksum.
Bytes PngChunk(const std::string& type, const Bytes& data);

// A PNG file of one IHDR, an optional PLTE, and `zlib` in one IDAT.
Bytes PngWithStream(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                    const Bytes& zlib, const Bytes& palette = {});

// `data` as a zlib stream of stored (uncompressed) blocks.
Bytes StoredZlib(const Bytes& data);

// A PNG of the given rows of samples (no filter bytes; each row as long as
// the depth and colour type make it), stored uncompressed.
Bytes PngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
              const Bytes& rows, const Bytes& palette = {});

// An 8-bit RGB PNG of `rgb`, three bytes a pixel, top row first.
Bytes RgbPng(std::uint32_t width, std::uint32_t height, const Bytes& rgb);

struct BmpFields {
    std::int32_t width = 0;
    std::int32_t height = 0; // negative: top-down
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t headerSize = 40; // 12, 40, 108 or 124
    Bytes palette;                 // 4 bytes an entry (3 with a 12-byte header)
    std::vector<std::uint32_t> masks; // red, green, blue for compression 3
    Bytes pixels;                     // as stored, rows padded as the format wants
};

// The file: file header, info header, masks, palette, then the pixels.
Bytes BmpFile(const BmpFields& fields);

// The RGB565 value nearest to each channel's value on a scale to `top`,
// found by searching every level rather than by a formula.
std::uint16_t Searched565(unsigned red, unsigned green, unsigned blue, unsigned top = 255);

// PNG and BMP files built byte by byte for the tests of qg3 and of its
// codecs, so that every variant and every kind of damage can be made
// exactly, in both builds, without any picture from elsewhere; and JPEGs
// written by encoders other than the reader's.
#pragma once

#include <cstddef>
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

// Every RGB565 value once, 256 x 256.
Bytes EveryPixelValue();

// `bytes` without its last `count`.
Bytes WithoutLast(Bytes bytes, std::size_t count);

// `bytes` with one bit of the byte at `at` flipped.
Bytes Flipped(Bytes bytes, std::size_t at);

// A JPEG of a smooth picture, written by an encoder other than the reader's.
Bytes SmoothJpeg(int width, int height);

// The 54 header bytes of an uncompressed 24-bit BMP of the given size.
Bytes BmpHeader(std::int32_t width, std::int32_t height);

// A 5 x 3 picture in the colours of a 16-entry palette, as each common BMP
// and PNG variant stores it: every one must give the same QG3 file.
constexpr std::uint32_t kW = 5;
constexpr std::uint32_t kH = 3;

// The palette index of pixel (x, y), and channel `channel` of its colour.
unsigned Index(std::uint32_t x, std::uint32_t y);
unsigned char Level(unsigned index, int channel);

// The picture in its first `colours` colours, as QG3 holds it.
std::vector<std::uint16_t> PalettePicture(unsigned colours);

// The BMP colour table of the first `colours` colours, `entry` bytes each.
Bytes BmpPalette(unsigned colours, unsigned entry);

// Rows of palette indices at `bits` a pixel, bottom-up unless `topDown`,
// each padded to 4 bytes.
Bytes IndexRows(unsigned bits, unsigned colours, bool topDown);

// Rows of whole pixels, `encode` giving each pixel's bytes.
template <typename Encode>
Bytes PixelRows(unsigned bytesPerPixel, bool topDown, Encode encode)
{
    Bytes rows;
    std::uint32_t stride = (kW * bytesPerPixel + 3) / 4 * 4;
    for (std::uint32_t k = 0; k < kH; ++k) {
        std::uint32_t y = topDown ? k : kH - 1 - k;
        Bytes row;
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y);
            Bytes pixel = encode(Level(i, 0), Level(i, 1), Level(i, 2));
            row.insert(row.end(), pixel.begin(), pixel.end());
        }
        row.resize(stride, 0);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// `v` as `bytes` little-endian bytes.
Bytes Le(std::uint32_t v, unsigned bytes);

// The picture with 5-bit red and blue and 6-bit green (or 5 when
// `green5`), and what QG3 makes of those.
Bytes Packed16(unsigned r, unsigned g, unsigned b, bool green5);
std::vector<std::uint16_t> Packed16Picture(bool green5);

// Run-length coded rows (RLE8, or RLE4 with `four`) of the palette
// picture: the bottom row as runs, the middle one stored as it is, then a
// jump past the start of the top row, whose skipped pixel stays black.
Bytes RunLengthRows(bool four);
std::vector<std::uint16_t> RunLengthPicture();

// EXIF data as PNG's eXIf chunk holds it: a TIFF header, little- or
// big-endian, and a first directory of two entries, the second the
// orientation tag.
Bytes ExifWithOrientation(unsigned orientation, bool bigEndian);

// `png` with `chunk` (a whole chunk, as PngChunk makes) after its header chunk.
Bytes WithChunkAfterHeader(Bytes png, const Bytes& chunk);

// `jpeg` with an APP1 segment holding `exif`, named as EXIF, after its
// start marker.
Bytes WithExifSegment(Bytes jpeg, const Bytes& exif);

// A 4:4:4 JPEG of `width` × `height` CMYK samples at quality 100, stored as
// CMYK or, with `ycck`, as YCCK, with the Adobe segment that says which;
// the samples are inverted, as Adobe's programs write them (255: no ink).
// Written by libjpeg.
Bytes CmykJpeg(int width, int height, bool ycck);

// The samples libjpeg decodes from a CMYK or YCCK JPEG, four a pixel.
Bytes CmykSamples(const Bytes& jpeg);

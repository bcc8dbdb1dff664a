// Pictures in the formats people have: PNG, JPEG and BMP read into RGB565,
// and QG3 pixels written as PNG. PNG and JPEG go through the system's
// libraries (libpng and libjpeg on Linux, the Windows Imaging Component on
// Windows); BMP is read here in both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/qg3/files.h"
#include "tools/qg3/pictures.h"
#include "tools/qg3/progress.h"

enum class ImageKind { Png, Jpeg, Bmp, Qg3, Unknown };

// What the first bytes of a file say it is.
ImageKind KindOf(const unsigned char* head, std::size_t size);

// The width and height that the first `size` bytes of a picture claim, if
// they hold them: to plan memory before the picture is read.
struct Dimensions {
    std::uint64_t width;
    std::uint64_t height;
};
std::optional<Dimensions> PeekDimensions(const unsigned char* head, std::size_t size);

// Reads the PNG, JPEG or BMP picture in `bytes` as RGB565, each channel
// rounded to the nearest value from its full precision; transparency is
// dropped. Its size is checked against `maxPixels` before its pixels are
// allocated, and anything damaged (a checksum that does not match, data
// cut short, a stream that does not decode) is refused with the reason.
Picture ReadPicture(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels);

// The strict BMP reader: 1, 4, 8, 16, 24 and 32 bits a pixel, plain,
// with colour masks, or run-length coded, bottom-up or top-down; every
// size in the header is checked against the file's length first.
Picture ReadBmp(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels);

// Walks the chunks of a PNG file: fails unless it starts with a 13-byte
// IHDR, ends with IEND, and every chunk is whole with a matching checksum.
void CheckPngChunks(const unsigned char* bytes, std::size_t size);

// The two libraries of each system.
Picture ReadPng(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels);
Picture ReadJpeg(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels);

struct PngSettings {
    PngColours colours = PngColours::Exact;
    bool fast = false; // quicker, larger output
    unsigned threads = 1; // that may share the compression of one picture
};

// Writes the `width` × `height` RGB565 pixels at `pixels` (a QG3 file's
// rows) as an 8-bit RGB PNG file.
void WritePng(const unsigned char* pixels, std::uint32_t width, std::uint32_t height,
              const PngSettings& settings, ByteSink& out, ProgressShare& progress);

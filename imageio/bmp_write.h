// QG3 pixels written as the BMP file of the bitmap the module hands a viewer.
#pragma once

#include <cstdint>

#include "format/bitmap.h"
#include "imageio/byte_sink.h"
#include "imageio/progress_sink.h"

// Where the rows start: after the file header and the module's 40-byte header.
constexpr std::uint32_t kBmpPixelOffset = kBmpFileHeaderSize + kBitmapInfoHeaderSize;

// The layout of the module's bitmap of a width × height picture; fails with
// "too large for a BMP file" when no BMP file can hold it.
PixelLayout BmpLayout(std::uint32_t width, std::uint32_t height);

// The same failure for a picture whose layout is known already.
void CheckBmpFileSize(const PixelLayout& layout, std::uint32_t width, std::uint32_t height);

// Writes the BMP file of the `width` × `height` RGB565 pixels at `rows` (a
// QG3 file's rows): a 14-byte file header, then the module's 40-byte header
// and its bottom-up rows, with zeros in each row's padding.
void WriteBmp(const unsigned char* rows, std::uint32_t width, std::uint32_t height,
              ByteSink& out, const ProgressPart& progress);

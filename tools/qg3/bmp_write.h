// QG3 pixels written as the BMP file of the bitmap the module hands a viewer.
#pragma once

#include <cstdint>

#include "format/bitmap.h"
#include "tools/qg3/byte_sink.h"
#include "tools/qg3/progress.h"

constexpr std::uint32_t kBmpFileHeaderSize = 14;
// Where the rows start: after the file header and the module's 40-byte header.
constexpr std::uint32_t kBmpPixelOffset = kBmpFileHeaderSize + kBitmapInfoHeaderSize;

// Writes the BMP file of the `width` × `height` RGB565 pixels at `rows` (a
// QG3 file's rows, whose size the module's layout takes): a 14-byte file
// header, then the module's 40-byte header and its bottom-up rows, with
// zeros in each row's padding.
void WriteBmp(const unsigned char* rows, std::uint32_t width, std::uint32_t height,
              ByteSink& out, const ProgressPart& progress);

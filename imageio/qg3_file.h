// A QG3 file as the module sees it: what its header and length say, whether
// it decodes, its rows as 8-bit RGB, and a picture written as one. Failures
// are thrown (failure.h); nothing here touches a file.
#pragma once

#include <cstdint>
#include <string>

#include "format/bitmap.h"
#include "format/qg3.h"
#include "imageio/byte_sink.h"
#include "imageio/picture.h"

// What a file's header and length say about it.
struct Qg3Facts {
    FileHeader header;
    std::uint64_t fileLength;
    std::uint64_t fileBytes;  // what the header asks for: Qg3FileBytes, valid where `fits`
    bool fits;                // the module's size check passed; `layout` is valid
    PixelLayout layout;
    bool moreFollows; // a stream that went on past `fileLength`, where it was left
};

// The facts of a file that starts with `head` (`got` bytes of it, up to
// 16) and is `fileLength` long. Fails with "not a QG3 picture: ..." and the
// first thing the module's header test finds wrong.
Qg3Facts ExamineQg3(const unsigned char* head, std::size_t got, std::uint64_t fileLength);

// The rest of an info line: "W x H, complete", or what keeps the module from
// decoding the picture.
std::string DescribeQg3(const Qg3Facts& facts);

// True when the module decodes the picture (trailing bytes are ignored).
bool IsDecodable(const Qg3Facts& facts);

enum class OutputFormat { Png, Bmp };

// Fails unless the picture can be decoded to `format` within `maxPixels`:
// the module's own limits, the pixel limit, then the output format's, then
// pixel data present in full. Nothing is allocated for the picture yet.
void CheckDecodable(const Qg3Facts& facts, OutputFormat format, std::uint64_t maxPixels);

// How a QG3 pixel becomes 8-bit RGB in a PNG.
enum class PngColours {
    Exact,  // the file's RGB565: 5, 6 and 5 bits widened, so it reads back unchanged
    Viewer, // the RGB555 the module hands a viewer, each 5 bits widened
};

// Converts `width` little-endian RGB565 pixels to 8-bit RGB, widening each
// channel by repeating its top bits so that the largest value becomes 255.
void Qg3RowToRgb(const unsigned char* row, std::uint32_t width, PngColours colours,
                 unsigned char* rgb);

// Writes `picture` as a QG3 file.
void WriteQg3(const Picture& picture, ByteSink& out);

// What qg3 does with pictures in memory: looks at a QG3 file as the module
// does, turns its pixels into the module's bitmap or into 8-bit RGB rows,
// and rounds other pictures' colours to RGB565. Failures are thrown
// (files.h); nothing here touches a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bitmap.h"
#include "format/qg3.h"
#include "tools/qg3/files.h"
#include "tools/qg3/progress.h"

// A picture as a QG3 file holds it: RGB565, top row first.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> pixels;
};

// The most pixels qg3 reads from one picture unless told otherwise: the
// size at which common image libraries refuse a picture as a likely
// decompression bomb (2 × 89,478,485, about 13,400 × 13,400). A few bytes of
// PNG can claim that many; qg3 holds 2 bytes a pixel and more while it
// works, so the default keeps one job within about a gigabyte.
constexpr std::uint64_t kDefaultMaxPixels = 178956970;

// Fails unless a width × height picture is within `maxPixels` and makes a
// QG3 file the module decodes. Called on a header's word, before anything
// is allocated for the pixels.
void CheckPictureSize(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);

// The `outTop`-level value nearest to `v` on a scale of 0 to `inTop`; both
// tops are 2^n - 1, so odd, and there is never a tie.
constexpr std::uint32_t Rescale(std::uint64_t v, std::uint64_t inTop, std::uint64_t outTop)
{
    return static_cast<std::uint32_t>((2 * v * outTop + inTop) / (2 * inTop));
}

// The RGB565 value nearest to a colour whose channels run from 0 to `top`.
constexpr std::uint16_t NearestRgb565(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                      std::uint32_t top = 255)
{
    return static_cast<std::uint16_t>((Rescale(red, top, 31) << 11) |
                                      (Rescale(green, top, 63) << 5) | Rescale(blue, top, 31));
}

// What a file's header and length say about it.
struct Qg3Facts {
    FileHeader header;
    std::uint64_t fileLength;
    std::uint64_t pixelBytes; // 2 × width × height, what the header asks for
    bool fits;                // the module's size check passed; `layout` is valid
    PixelLayout layout;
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

// Writes the BMP file of the picture whose whole file is `qg3`: a 14-byte
// file header, then the module's 40-byte header and its bottom-up rows,
// with zeros in each row's padding.
void WriteBmp(const unsigned char* qg3, const Qg3Facts& facts, ByteSink& out,
              ProgressShare& progress);

// How a QG3 pixel becomes 8-bit RGB in a PNG.
enum class PngColours {
    Exact,  // the file's RGB565: 5, 6 and 5 bits widened, so it reads back unchanged
    Viewer, // the RGB555 the module hands a viewer, each 5 bits widened
};

// Converts `width` little-endian RGB565 pixels to 8-bit RGB (BGR when
// `bgr`), widening each channel by repeating its top bits so that the
// largest value becomes 255.
void Qg3RowToRgb(const unsigned char* row, std::uint32_t width, PngColours colours, bool bgr,
                 unsigned char* rgb);

// Writes `picture` as a QG3 file.
void WriteQg3(const Picture& picture, ByteSink& out);

// What qg3 does with pictures: looks at a QG3 file as the module does,
// decodes it to the bitmap the module hands a viewer or to 8-bit RGB, and
// encodes 8-bit RGB as QG3. Failures are thrown (files.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/bitmap.h"
#include "format/qg3.h"
#include "tools/qg3/files.h"
#include "tools/qg3/progress.h"

// What a file's header and length say about it.
struct Qg3Facts {
    FileHeader header;
    std::uint64_t fileLength;
    std::uint64_t pixelBytes; // 2 × width × height, what the header asks for
    bool fits;                // the module's size check passed; `layout` is valid
    PixelLayout layout;
};

// Reads the header of the open file `f`, positioned at its start, and
// applies the module's header test. Fails with "not a QG3 picture: ..."
// and the first thing that is wrong.
Qg3Facts ExamineQg3(std::FILE* f);

// The rest of an info line: "W x H, complete", or what keeps the module from
// decoding the picture.
std::string DescribeQg3(const Qg3Facts& facts);

// True when the module decodes the picture (trailing bytes are ignored).
bool IsDecodable(const Qg3Facts& facts);

enum class OutputFormat { Png, Bmp };

// Fails unless the picture can be decoded to `format`: the module's own
// limits, then the output format's, then pixel data present in full.
// Nothing has been allocated for the picture yet when it fails.
void CheckDecodable(const Qg3Facts& facts, OutputFormat format);

// Writes the BMP file of the picture: a 14-byte file header, then the
// module's 40-byte header and its bottom-up rows, with zeros in each row's
// padding. One row is held at a time.
void DecodeToBmp(std::FILE* f, const Qg3Facts& facts, OutputFile& out, ProgressShare& progress);

// The picture as 8-bit RGB, top row first, three bytes a pixel: the RGB555
// the module hands a viewer, each 5-bit channel widened by repeating its
// top bits, so that 31 becomes 255.
std::vector<unsigned char> DecodeToRgb(std::FILE* f, const Qg3Facts& facts,
                                       ProgressShare& progress);

// Converts `width` RGB555 pixels (as the module writes them) to 8-bit RGB.
void Rgb555ToRgb(const unsigned char* pixels, std::uint32_t width, unsigned char* rgb);

// The RGB565 value nearest to an 8-bit colour, each channel rounded alone.
std::uint16_t NearestRgb565(unsigned red, unsigned green, unsigned blue);

// Writes a width × height picture given as 8-bit RGB rows as a QG3 file.
void EncodeRgb(const unsigned char* rgb, std::uint32_t width, std::uint32_t height,
               OutputFile& out, ProgressShare& progress);

// The largest 8-bit RGB picture qg3 writes as PNG (the image library counts
// its bytes in an int, its compressed output included).
constexpr std::uint64_t kMaxPngBytes = std::uint64_t{1} << 30;

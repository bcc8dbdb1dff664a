// What a host is owed for a QG3 picture, worked out here from the bytes
// alone and independently of the module's own code, so that a fault the two
// shared could not hide. Every test takes its expectations from here.
#pragma once

#include <cstdint>
#include <vector>

#include "plugin/exports.h"

using Bytes = std::vector<unsigned char>;

// Bytes of one bitmap row of `width` 16-bit pixels, padded to a multiple of
// 4; in 64 bits, so that sizes no 32-bit block can hold come out right too.
std::uint64_t ExpectedStride(std::uint32_t width);

// A QG3 pixel (RGB565) as the bitmap holds it (RGB555).
std::uint16_t Expected555(std::uint16_t p);

// A 5-bit channel on the 0–255 scale, its top bits repeated below it: 31
// becomes 255. How 16-bit bitmaps are usually shown.
unsigned char Widen5(unsigned v);
// The same for a 6-bit channel (RGB565's green): 63 becomes 255.
unsigned char Widen6(unsigned v);

// The 8-bit RGB rows a complete QG3 picture reads as in every program of
// ours that hands out 8-bit RGB, without padding: each channel widened.
Bytes ExpectedRgb(const Bytes& qg3);

// The 40 bytes of the BITMAPINFOHEADER for a width × height picture.
Bytes ExpectedBitmapHeader(std::uint32_t width, std::uint32_t height);

// The pixel bytes of bitmap row k (bottom-up) for a complete QG3 picture,
// without the row's padding.
Bytes ExpectedBitmapRow(const Bytes& qg3, std::uint32_t k);

// The record GetPictureInfo fills for a QG3 header: the sizes, 16 bits per
// pixel, and zeros in every other field.
PictureInfo ExpectedPictureInfo(const Bytes& qg3);

// The whole BMP file a host writes for the picture: a 14-byte file header,
// the bitmap header and the padded rows, the padding zero.
Bytes ExpectedBmpFile(const Bytes& qg3);

// A picture in memory as a QG3 file holds it, and the limit on its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A picture as a QG3 file holds its rows: RGB565 pixels of two bytes,
// little-endian, top row first, no padding.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<unsigned char> pixels; // 2 × width × height bytes
};

// The most pixels qg3 reads from one picture unless told otherwise: the
// size at which common image libraries refuse a picture as a likely
// decompression bomb (2 × 89,478,485, about 13,400 × 13,400). A few bytes of
// PNG can claim that many; qg3 holds 2 bytes a pixel and more while it
// works, so the default keeps one job within about a gigabyte.
constexpr std::uint64_t kDefaultMaxPixels = 178956970;

// The most pixels a 32-bit qg3 takes, whatever its caller's limit: 1 GiB as
// RGB565, half of the 2 GiB of addresses a 32-bit Windows program has, which
// must hold its file as well (16000 x 16000 is read and written there, 20000
// x 20000 no longer fits). Within it, every size of a picture's rows (up to
// 6 bytes a pixel) is a 32-bit number. No limit but the format's elsewhere.
constexpr std::uint64_t kMostPixelsHeld =
    sizeof(std::size_t) < 8 ? std::uint64_t{1} << 29 : ~std::uint64_t{0};

// "W x H", as every message gives a size.
std::string SizeText(std::uint64_t width, std::uint64_t height);

// Fails unless a width × height picture is within `maxPixels` and what
// this build can hold, and makes a QG3 file the module decodes. Called on
// a header's word, before anything is allocated for the pixels.
void CheckPictureSize(std::uint64_t width, std::uint64_t height, std::uint64_t maxPixels);

// The last two of those checks alone, for a picture already known to make
// a QG3 file the module decodes.
void CheckPixelLimits(std::uint32_t width, std::uint32_t height, std::uint64_t maxPixels);

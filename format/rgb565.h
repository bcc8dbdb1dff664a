// QG3's pixel, RGB565, to and from 8 bits a channel: the one rule for every
// program and loader of ours that reads or writes other pictures' colours.
//
// Widening repeats each channel's top bits below it, so 0 stays 0, the
// largest value becomes 255 and the steps between are as even as 8 bits
// allow. Narrowing rounds each channel to the nearest 5- or 6-bit level, so
// narrowing a widened pixel gives back the pixel it came from.
#pragma once

#include <cstdint>

constexpr unsigned char Widen5To8(std::uint32_t v)
{
    return static_cast<unsigned char>(((v & 0x1F) << 3) | ((v & 0x1F) >> 2));
}

constexpr unsigned char Widen6To8(std::uint32_t v)
{
    return static_cast<unsigned char>(((v & 0x3F) << 2) | ((v & 0x3F) >> 4));
}

// The `outTop`-level value nearest to `v` on a scale of 0 to `inTop`. Both
// tops are 2^n - 1, so odd, and there is never a tie to break.
constexpr std::uint32_t Rescale(std::uint64_t v, std::uint64_t inTop, std::uint64_t outTop)
{
    return static_cast<std::uint32_t>((2 * v * outTop + inTop) / (2 * inTop));
}

// The RGB565 value nearest to a colour whose channels run from 0 to `top`:
// 255 for 8-bit samples, 65535 for 16-bit ones, or any other 2^n - 1.
constexpr std::uint16_t NearestRgb565(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                                      std::uint32_t top = 255)
{
    return static_cast<std::uint16_t>((Rescale(red, top, 31) << 11) |
                                      (Rescale(green, top, 63) << 5) | Rescale(blue, top, 31));
}

// How an 8-bit pixel lies in memory: red, green, blue and, for Rgba, one
// more byte (alpha), which narrowing skips and widening sets to 255.
enum class Rgb8Layout : unsigned char { Rgb = 3, Rgba = 4 };

// Widens `count` little-endian RGB565 pixels at `source` (a QG3 file's rows)
// into 8-bit pixels at `destination`, 3 or 4 bytes each. Nothing past the
// last pixel is written; neither address needs to be aligned. For Rgba the
// pixels go in order, each read before its output is written, so the rows
// may be widened in place from the back half of their own output
// (destination + 2 × count): the C interface promises that.
void WidenRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                 Rgb8Layout layout);

// Narrows `count` 8-bit pixels at `source` to little-endian RGB565 at
// `destination` (2 bytes each, as a QG3 file stores them), each channel
// rounded as NearestRgb565 does; alpha is dropped. Neither address needs to
// be aligned, and the two must not overlap.
void NarrowToRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                    Rgb8Layout layout);

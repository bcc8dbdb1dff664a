// RGB565 pixels widened to 8 bits a channel, for every program and loader of
// ours that hands out 8-bit RGB: each channel's top bits are repeated below
// it, so 0 stays 0, the largest value becomes 255, and the steps between are
// as even as 8 bits allow. Narrowing the result again to 5 or 6 bits by
// rounding gives back the original channel.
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

enum class ChannelOrder { Rgb, Bgr };

// Widens `count` little-endian RGB565 pixels at `source` (unaligned is fine)
// into 3 × `count` bytes at `destination`, red first or blue first.
void WidenRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                 ChannelOrder order);

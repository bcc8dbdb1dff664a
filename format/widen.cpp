#include "format/widen.h"

#include <cstddef>

#include "format/little_endian.h"

namespace {

// A pixel's three output bytes as one little-endian word, its fourth byte 0.
constexpr std::uint32_t WidenedWord(std::uint32_t p, ChannelOrder order)
{
    const std::uint32_t red = Widen5To8(p >> 11);
    const std::uint32_t green = Widen6To8(p >> 5);
    const std::uint32_t blue = Widen5To8(p);
    return order == ChannelOrder::Rgb ? red | green << 8 | blue << 16
                                      : blue | green << 8 | red << 16;
}

// The high byte of a pixel holds red and the top three bits of green, the
// low byte the other three bits of green and blue. Green's widening repeats
// its top two bits at the bottom, which come from the high byte alone, so
// each byte's share of the output can be looked up on its own and the two
// shares OR-ed: two loads from 2 KiB instead of shifting every channel.
// (The format tests hold every one of the 65,536 pixels to the rule.)
struct ByteShares {
    std::uint32_t high[256];
    std::uint32_t low[256];
};

constexpr ByteShares MakeShares(ChannelOrder order)
{
    ByteShares shares{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        shares.high[b] = WidenedWord(b << 8, order);
        shares.low[b] = WidenedWord(b, order);
    }
    return shares;
}

constexpr ByteShares kRgbShares = MakeShares(ChannelOrder::Rgb);
constexpr ByteShares kBgrShares = MakeShares(ChannelOrder::Bgr);

} // namespace

void WidenRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                 ChannelOrder order)
{
    if (count == 0) {
        return;
    }
    const ByteShares& shares = order == ChannelOrder::Rgb ? kRgbShares : kBgrShares;
    // Each pixel goes out as a four-byte store whose fourth byte the next
    // pixel overwrites; the last one's three bytes are stored alone, so that
    // nothing past 3 × count bytes is written.
    const std::uint32_t last = count - 1;
    for (std::uint32_t x = 0; x < last; ++x) {
        const unsigned char* in = source + 2 * std::size_t{x};
        Store32(destination + 3 * std::size_t{x}, shares.high[in[1]] | shares.low[in[0]]);
    }
    const unsigned char* in = source + 2 * std::size_t{last};
    const std::uint32_t word = shares.high[in[1]] | shares.low[in[0]];
    unsigned char* out = destination + 3 * std::size_t{last};
    out[0] = static_cast<unsigned char>(word);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word >> 16);
}

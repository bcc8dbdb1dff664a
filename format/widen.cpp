#include "format/widen.h"

#include <cstddef>

#include "format/little_endian.h"

void WidenRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                 ChannelOrder order)
{
    const std::size_t r = order == ChannelOrder::Rgb ? 0 : 2;
    const std::size_t b = 2 - r;
    for (std::uint32_t x = 0; x < count; ++x) {
        std::uint32_t p = Load16(source + 2 * std::size_t{x});
        unsigned char* out = destination + 3 * std::size_t{x};
        out[r] = Widen5To8(p >> 11);
        out[1] = Widen6To8(p >> 5);
        out[b] = Widen5To8(p);
    }
}

#include "format/rgb565.h"

#include <cstddef>

#include "format/little_endian.h"

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace {

// A pixel's three 8-bit channels as one little-endian word, red in the low
// byte and the fourth byte 0.
constexpr std::uint32_t WidenedWord(std::uint32_t p)
{
    return Widen5To8(p >> 11) | std::uint32_t{Widen6To8(p >> 5)} << 8 |
           std::uint32_t{Widen5To8(p)} << 16;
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

constexpr ByteShares MakeShares()
{
    ByteShares shares{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        shares.high[b] = WidenedWord(b << 8);
        shares.low[b] = WidenedWord(b);
    }
    return shares;
}

constexpr ByteShares kShares = MakeShares();

inline std::uint32_t Widened(const unsigned char* pixel)
{
    return kShares.high[pixel[1]] | kShares.low[pixel[0]];
}

// Each 8-bit sample's place in the nearest RGB565 pixel, looked up rather
// than divided for: three 512-byte tables.
struct NarrowTables {
    std::uint16_t red[256];
    std::uint16_t green[256];
    std::uint16_t blue[256];
};

constexpr NarrowTables MakeNarrowTables()
{
    NarrowTables tables{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        tables.red[v] = static_cast<std::uint16_t>(Rescale(v, 255, 31) << 11);
        tables.green[v] = static_cast<std::uint16_t>(Rescale(v, 255, 63) << 5);
        tables.blue[v] = static_cast<std::uint16_t>(Rescale(v, 255, 31));
    }
    return tables;
}

constexpr NarrowTables kNarrow = MakeNarrowTables();

#if defined(__wasm_simd128__)
// Eight pixels at `source` into 32 bytes of RGBA at `destination`: each
// channel widened in its own 16-bit lane, red and green paired into one lane
// and blue and alpha into another, and the two sets of lanes interleaved.
void WidenEightToRgba(unsigned char* destination, const unsigned char* source)
{
    const v128_t p = wasm_v128_load(source);
    const v128_t red = wasm_u16x8_shr(p, 11);
    const v128_t green = wasm_v128_and(wasm_u16x8_shr(p, 5), wasm_i16x8_splat(0x3F));
    const v128_t blue = wasm_v128_and(p, wasm_i16x8_splat(0x1F));
    const v128_t red8 = wasm_v128_or(wasm_i16x8_shl(red, 3), wasm_u16x8_shr(red, 2));
    const v128_t green8 = wasm_v128_or(wasm_i16x8_shl(green, 2), wasm_u16x8_shr(green, 4));
    const v128_t blue8 = wasm_v128_or(wasm_i16x8_shl(blue, 3), wasm_u16x8_shr(blue, 2));
    const v128_t redGreen = wasm_v128_or(red8, wasm_i16x8_shl(green8, 8));
    const v128_t blueAlpha = wasm_v128_or(blue8, wasm_i16x8_splat(static_cast<std::int16_t>(0xFF00)));
    wasm_v128_store(destination, wasm_i16x8_shuffle(redGreen, blueAlpha, 0, 8, 1, 9, 2, 10, 3, 11));
    wasm_v128_store(destination + 16,
                    wasm_i16x8_shuffle(redGreen, blueAlpha, 4, 12, 5, 13, 6, 14, 7, 15));
}
#endif

} // namespace

void WidenRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                 Rgb8Layout layout)
{
    if (layout == Rgb8Layout::Rgba) {
        std::uint32_t x = 0;
#if defined(__wasm_simd128__)
        // The browser package's build: eight pixels a step, three times the
        // speed of the table loop there. Each step loads its 16 bytes before
        // it stores its 32, which keeps decoding in place safe.
        for (; count - x >= 8; x += 8) {
            WidenEightToRgba(destination + 4 * std::size_t{x}, source + 2 * std::size_t{x});
        }
#endif
        for (; x < count; ++x) {
            Store32(destination + 4 * std::size_t{x},
                    Widened(source + 2 * std::size_t{x}) | 0xFF000000u);
        }
        return;
    }
    if (count == 0) {
        return;
    }
    // Each pixel goes out as a four-byte store whose fourth byte the next
    // pixel overwrites; the last one's three bytes are stored alone, so that
    // nothing past 3 × count bytes is written.
    const std::uint32_t last = count - 1;
    for (std::uint32_t x = 0; x < last; ++x) {
        Store32(destination + 3 * std::size_t{x}, Widened(source + 2 * std::size_t{x}));
    }
    const std::uint32_t word = Widened(source + 2 * std::size_t{last});
    unsigned char* out = destination + 3 * std::size_t{last};
    out[0] = static_cast<unsigned char>(word);
    out[1] = static_cast<unsigned char>(word >> 8);
    out[2] = static_cast<unsigned char>(word >> 16);
}

void NarrowToRgb565(unsigned char* destination, const unsigned char* source, std::uint32_t count,
                    Rgb8Layout layout)
{
    const std::size_t step = static_cast<std::size_t>(layout);
    for (std::uint32_t x = 0; x < count; ++x) {
        const unsigned char* in = source + step * x;
        Store16(destination + 2 * std::size_t{x},
                static_cast<std::uint32_t>(kNarrow.red[in[0]] | kNarrow.green[in[1]] |
                                           kNarrow.blue[in[2]]));
    }
}

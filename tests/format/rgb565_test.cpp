#include "format/rgb565.h"
#include "tests/kit/expected.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The level of 0..outTop nearest to v on a scale of 0..inTop, found by
// trying every level: the rule the rounding must keep, spelt another way.
std::uint32_t NearestLevel(std::uint64_t v, std::uint64_t inTop, std::uint32_t outTop)
{
    std::uint32_t best = 0;
    std::uint64_t bestDistance = ~std::uint64_t{0};
    for (std::uint32_t level = 0; level <= outTop; ++level) {
        const std::uint64_t a = v * outTop;
        const std::uint64_t b = std::uint64_t{level} * inTop;
        const std::uint64_t distance = a > b ? a - b : b - a;
        if (distance < bestDistance) {
            best = level;
            bestDistance = distance;
        }
    }
    return best;
}

std::uint16_t Pixel565(std::uint32_t red, std::uint32_t green, std::uint32_t blue)
{
    return static_cast<std::uint16_t>(red << 11 | green << 5 | blue);
}

TEST(Rgb565Widening, EveryPixelMatchesBitReplicationInBothLayouts)
{
    // All 65,536 pixels, one odd address so that nothing relies on alignment.
    Bytes source(1 + 2 * 65536);
    for (std::uint32_t p = 0; p < 65536; ++p) {
        source[1 + 2 * p] = static_cast<unsigned char>(p);
        source[2 + 2 * p] = static_cast<unsigned char>(p >> 8);
    }
    Bytes rgb(1 + 3 * 65536 + 1, 0xEE);
    Bytes rgba(1 + 4 * 65536 + 1, 0xEE);
    WidenRgb565(rgb.data() + 1, source.data() + 1, 65536, Rgb8Layout::Rgb);
    WidenRgb565(rgba.data() + 1, source.data() + 1, 65536, Rgb8Layout::Rgba);
    for (std::uint32_t p = 0; p < 65536; ++p) {
        const unsigned char want[3] = {Widen5(p >> 11), Widen6((p >> 5) & 63), Widen5(p & 31)};
        for (std::uint32_t c = 0; c < 3; ++c) {
            ASSERT_EQ(rgb[1 + 3 * p + c], want[c]) << p;
            ASSERT_EQ(rgba[1 + 4 * p + c], want[c]) << p;
        }
        ASSERT_EQ(rgba[1 + 4 * p + 3], 0xFF) << p;
    }
    // Nothing before the first pixel or past the last.
    EXPECT_EQ(rgb.front(), 0xEE);
    EXPECT_EQ(rgb.back(), 0xEE);
    EXPECT_EQ(rgba.front(), 0xEE);
    EXPECT_EQ(rgba.back(), 0xEE);
}

TEST(Rgb565Narrowing, EverySampleGoesToItsNearestLevel)
{
    // Pixel v carries v in red, 255 - v in green and a third order in blue,
    // so each channel meets all 256 values; alpha varies and must not count.
    for (Rgb8Layout layout : {Rgb8Layout::Rgb, Rgb8Layout::Rgba}) {
        const std::size_t step = static_cast<std::size_t>(layout);
        Bytes source(1 + step * 256);
        for (std::uint32_t v = 0; v < 256; ++v) {
            unsigned char* p = &source[1 + step * v];
            p[0] = static_cast<unsigned char>(v);
            p[1] = static_cast<unsigned char>(255 - v);
            p[2] = static_cast<unsigned char>(v * 37 + 11);
            if (layout == Rgb8Layout::Rgba) {
                p[3] = static_cast<unsigned char>(v * 91);
            }
        }
        Bytes out(1 + 2 * 256 + 1, 0xEE);
        NarrowToRgb565(out.data() + 1, source.data() + 1, 256, layout);
        for (std::uint32_t v = 0; v < 256; ++v) {
            const unsigned char* p = &source[1 + step * v];
            const std::uint16_t want = Pixel565(NearestLevel(p[0], 255, 31),
                                                NearestLevel(p[1], 255, 63),
                                                NearestLevel(p[2], 255, 31));
            // Little-endian, as a QG3 file stores it.
            ASSERT_EQ(out[1 + 2 * v] | out[2 + 2 * v] << 8, want) << "step " << step << ", " << v;
            ASSERT_EQ(NearestRgb565(p[0], p[1], p[2]), want) << v;
        }
        EXPECT_EQ(out.front(), 0xEE);
        EXPECT_EQ(out.back(), 0xEE);
    }
}

TEST(Rgb565Narrowing, EveryWidenedPixelComesBack)
{
    Bytes pixels(2 * 65536);
    for (std::uint32_t p = 0; p < 65536; ++p) {
        pixels[2 * p] = static_cast<unsigned char>(p);
        pixels[2 * p + 1] = static_cast<unsigned char>(p >> 8);
    }
    Bytes rgba(4 * 65536);
    Bytes back(2 * 65536);
    WidenRgb565(rgba.data(), pixels.data(), 65536, Rgb8Layout::Rgba);
    NarrowToRgb565(back.data(), rgba.data(), 65536, Rgb8Layout::Rgba);
    EXPECT_EQ(back, pixels);
}

TEST(Rgb565Narrowing, SixteenBitAndOtherScalesRoundToTheNearestLevelToo)
{
    // Every 16-bit sample into 5 and 6 bits, and the scales other readers
    // meet: 1-, 2- and 4-bit grey, 10-bit mask channels.
    for (std::uint32_t v = 0; v < 65536; ++v) {
        ASSERT_EQ(NearestRgb565(v, v, v, 65535),
                  Pixel565(NearestLevel(v, 65535, 31), NearestLevel(v, 65535, 63),
                           NearestLevel(v, 65535, 31)))
            << v;
    }
    for (std::uint32_t top : {1u, 3u, 15u, 1023u}) {
        for (std::uint32_t v = 0; v <= top; ++v) {
            ASSERT_EQ(NearestRgb565(v, 0, top - v, top),
                      Pixel565(NearestLevel(v, top, 31), 0, NearestLevel(top - v, top, 31)))
                << v << " of " << top;
        }
    }
    EXPECT_EQ(NearestRgb565(255, 255, 255), 0xFFFF);
    EXPECT_EQ(NearestRgb565(65535, 0, 65535, 65535), 0xF81F);
}

} // namespace

#include "format/bitmap.h"
#include "platform/pixel_converter.h"
#include "tests/kit/qg3_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(RowStride, PadsEveryDepthToFourBytes)
{
    // Widths 1 to 5 for each depth a bitmap has.
    const struct {
        std::uint32_t bitCount;
        std::uint64_t strides[5];
    } table[] = {
        {1, {4, 4, 4, 4, 4}},   {4, {4, 4, 4, 4, 4}},     {8, {4, 4, 4, 4, 8}},
        {16, {4, 4, 8, 8, 12}}, {24, {4, 8, 12, 12, 16}}, {32, {4, 8, 12, 16, 20}},
    };
    for (const auto& row : table) {
        for (std::uint32_t w = 1; w <= 5; ++w) {
            EXPECT_EQ(BitmapStride(w, row.bitCount), row.strides[w - 1])
                << "depth " << row.bitCount << ", width " << w;
        }
    }
    EXPECT_EQ(BitmapStride(33, 1), 8u);
    EXPECT_EQ(BitmapStride(9, 4), 8u);
    // No width wraps it.
    EXPECT_EQ(BitmapStride(0x7FFFFFFFu, 16), 0x100000000u);
    EXPECT_EQ(BitmapStride(0xFFFFFFFFu, 32), 0x3FFFFFFFCu);
}

TEST(PixelLayout, RefusesEverySizeBeyond32Bits)
{
    PixelLayout layout{};
    ASSERT_TRUE(GetPixelLayout(3, 5, &layout));
    EXPECT_EQ(layout.rowBytes, 6u);
    EXPECT_EQ(layout.stride, 8u);
    EXPECT_EQ(layout.size, 40u);
    ASSERT_TRUE(GetPixelLayout(0x7FFFFFFEu, 1, &layout)); // stride 0xFFFFFFFC, the largest
    EXPECT_EQ(layout.stride, 0xFFFFFFFCu);
    ASSERT_TRUE(GetPixelLayout(2, 0x3FFFFFFFu, &layout));
    EXPECT_EQ(layout.size, 0xFFFFFFFCu);
    EXPECT_FALSE(GetPixelLayout(0x7FFFFFFFu, 1, &layout));
    EXPECT_FALSE(GetPixelLayout(0x80000000u, 1, &layout));
    EXPECT_FALSE(GetPixelLayout(0xFFFFFFFFu, 0xFFFFFFFFu, &layout));
    EXPECT_FALSE(GetPixelLayout(1, 0x40000000u, &layout)); // 4 × 2^30
    EXPECT_FALSE(GetPixelLayout(0x8000, 0x10000, &layout));
}

TEST(BitmapHeader, WritesFortyBytesAndNothingAfter)
{
    unsigned char block[48];
    std::memset(block, 0xEE, sizeof block);
    FillBitmapHeader(block, 0x80000001u, 7);
    const unsigned char expected[40] = {40, 0, 0, 0, 1, 0, 0, 0x80, 7, 0, 0, 0, 1, 0, 16, 0};
    EXPECT_EQ(std::memcmp(block, expected, 40), 0);
    for (int i = 40; i < 48; ++i) {
        EXPECT_EQ(block[i], 0xEE) << i;
    }
}

TEST(BmpFileHeader, SaysTheLengthAndWhereTheRowsStartOrRefuses)
{
    const struct {
        std::uint32_t headerBytes;
        std::uint64_t pixelBytes;
        bool fits;
    } table[] = {
        {40, 8, true},
        {40 + 1024, 0, true},          // a colour table of 256 entries, no rows
        {40, 0xFFFFFFFFu - 54, true},  // the longest file the length field holds
        {40, 0xFFFFFFFFu - 53, false}, // one byte more
        {124, 0x100000000u, false},
    };
    for (const auto& row : table) {
        unsigned char fileHeader[kBmpFileHeaderSize + 1];
        std::memset(fileHeader, 0xEE, sizeof fileHeader);
        ASSERT_EQ(StoreBmpFileHeader(fileHeader, row.headerBytes, row.pixelBytes), row.fits)
            << row.headerBytes << " + " << row.pixelBytes;
        Bytes want(kBmpFileHeaderSize + 1, 0xEE);
        if (row.fits) {
            const std::uint64_t length = 14 + row.headerBytes + row.pixelBytes;
            want = {'B', 'M'};
            for (std::uint64_t v : {length, std::uint64_t{0}, 14 + std::uint64_t{row.headerBytes}}) {
                for (int i = 0; i < 4; ++i) {
                    want.push_back(static_cast<unsigned char>(v >> (8 * i)));
                }
            }
            want.push_back(0xEE);
        }
        EXPECT_EQ(Bytes(fileHeader, fileHeader + sizeof fileHeader), want)
            << row.headerBytes << " + " << row.pixelBytes;
    }
}

TEST(PixelLayout, RowPaddingIsZeroedAndNothingElse)
{
    // Two rows of each width in one buffer: only the first row's padding
    // may change, neither its pixels nor the next row.
    for (std::uint32_t width = 1; width <= 6; ++width) {
        PixelLayout layout{};
        ASSERT_TRUE(GetPixelLayout(width, 2, &layout));
        Bytes rows(layout.size, 0xEE);
        ClearRowPadding(rows.data(), layout);
        Bytes want(layout.size, 0xEE);
        for (std::size_t i = layout.rowBytes; i < layout.stride; ++i) {
            want[i] = 0;
        }
        EXPECT_EQ(rows, want) << "width " << width;
    }
}

// libgcc's own reading of CPUID, apart from the one under test.
bool CpuHasSse2()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2") != 0;
#else
    return false;
#endif
}

struct NamedConverter {
    const char* name;
    PixelConverter convert;
};

// Each loop this CPU can run, called directly, and the one chosen for it.
std::vector<NamedConverter> Converters()
{
    std::vector<NamedConverter> all{{"scalar", ConvertPixelsScalar},
                                    {"chosen", SelectPixelConverter()}};
#if defined(__i386__) || defined(__x86_64__)
    if (CpuHasSse2()) {
        all.push_back({"SSE2", ConvertPixelsSse2});
    }
#endif
    return all;
}

TEST(PixelConverters, MatchesTheFormulaForEveryWidthAndAlignment)
{
    // Widths 1 to 100 run the four-vector step zero to three times, and
    // after none, one or two of them every number of single vectors (0 to 3)
    // and every scalar tail (0 to 7); a canary after each row shows an
    // overrun, and an odd start address an aligned-access assumption.
    for (const NamedConverter& c : Converters()) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t width = 1; width <= 100; ++width) {
            for (std::size_t misalign : {0u, 1u, 2u}) {
                Bytes source = Qg3Picture(width, 1, width);
                Bytes buffer(misalign + 2 * width + 4, 0x77);
                std::memcpy(&buffer[misalign], &source[16], 2 * width);
                c.convert(&buffer[misalign], &buffer[misalign], width);
                EXPECT_EQ(Bytes(buffer.begin() + static_cast<std::ptrdiff_t>(misalign),
                                buffer.begin() + static_cast<std::ptrdiff_t>(misalign + 2 * width)),
                          ExpectedBitmapRow(source, 0))
                    << "width " << width << ", offset " << misalign;
                for (std::size_t i = misalign + 2 * width; i < buffer.size(); ++i) {
                    ASSERT_EQ(buffer[i], 0x77) << "canary overwritten, width " << width;
                }

                Bytes out(2 * width + 4, 0x77);
                c.convert(out.data(), &source[16], width);
                EXPECT_EQ(Bytes(out.data(), out.data() + 2 * width), ExpectedBitmapRow(source, 0));
                EXPECT_EQ(Get32(&out[2 * width]), 0x77777777u);
            }
        }
    }
}

TEST(PixelConverters, AgreesWithTheFormulaOnEveryValue)
{
    std::vector<std::uint16_t> all(65536);
    for (std::uint32_t p = 0; p < all.size(); ++p) {
        all[p] = static_cast<std::uint16_t>(p);
    }
    Bytes qg3 = Qg3Picture(65536, 1, all);
    for (const NamedConverter& c : Converters()) {
        Bytes row(&qg3[16], &qg3[16] + 2 * 65536);
        c.convert(row.data(), row.data(), 65536);
        EXPECT_EQ(row, ExpectedBitmapRow(qg3, 0)) << c.name;
    }
}

TEST(PixelConverters, ChoosesSse2ExactlyWhereTheCpuHasIt)
{
    // The test script sets this where it runs the suite on an emulated CPU
    // without SSE2, so that such a run shows the scalar loop was chosen.
    if (std::getenv("NELVO_CPU_LACKS_SSE2") != nullptr) {
        ASSERT_FALSE(CpuHasSse2()) << "NELVO_CPU_LACKS_SSE2 is set, yet the CPU has SSE2";
    }
#if defined(__i386__) || defined(__x86_64__)
    EXPECT_EQ(SelectPixelConverter(), CpuHasSse2() ? ConvertPixelsSse2 : ConvertPixelsScalar);
#else
    EXPECT_EQ(SelectPixelConverter(), ConvertPixelsScalar);
#endif
}

} // namespace

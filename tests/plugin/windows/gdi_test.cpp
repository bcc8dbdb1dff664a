// The bitmap as a real consumer sees it: GDI draws the two blocks into a
// 32-bit surface, and every pixel must show the colour of its QG3 pixel.
#include "tests/kit/suite.h"

#include <cstdlib>

namespace {

// GDI widens a 5-bit channel to 8 bits; either common widening is right, a
// wrong channel or a wrong row is far off either.
bool CloseTo5Bit(unsigned eightBit, unsigned fiveBit)
{
    unsigned replicated = Widen5(fiveBit);
    unsigned shifted = fiveBit << 3;
    return eightBit == replicated || eightBit == shifted;
}

TEST_F(ExportsTest, GdiDrawsTheColoursOfTheQg3Pixels)
{
    const unsigned width = 37, height = 23; // odd: the rows carry padding
    Bytes qg3 = Qg3Picture(width, height, 99);
    TempFile file(qg3);
    Bitmap bitmap;
    ASSERT_EQ(dll.getPicture(file.path(), 0, 0, &bitmap.header, &bitmap.pixels, nullptr, 0), kResultOk);

    BITMAPINFO target{};
    target.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    target.bmiHeader.biWidth = static_cast<LONG>(width);
    target.bmiHeader.biHeight = -static_cast<LONG>(height); // top-down, so row y is picture row y
    target.bmiHeader.biPlanes = 1;
    target.bmiHeader.biBitCount = 32;
    target.bmiHeader.biCompression = BI_RGB;
    void* surfaceBits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP surface = CreateDIBSection(dc, &target, DIB_RGB_COLORS, &surfaceBits, nullptr, 0);
    ASSERT_NE(surface, nullptr);
    HGDIOBJ old = SelectObject(dc, surface);

    auto* info = static_cast<BITMAPINFO*>(GlobalLock(bitmap.header));
    void* bits = GlobalLock(bitmap.pixels);
    int lines = SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, bits, info, DIB_RGB_COLORS);
    GlobalUnlock(bitmap.pixels);
    GlobalUnlock(bitmap.header);
    GdiFlush();
    EXPECT_EQ(lines, static_cast<int>(height));

    const auto* drawn = static_cast<const std::uint32_t*>(surfaceBits);
    int wrong = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            std::uint16_t p = Get16(&qg3[16 + 2 * (y * width + x)]);
            std::uint32_t c = drawn[y * width + x];
            bool ok = CloseTo5Bit((c >> 16) & 0xFF, p >> 11) &&
                      CloseTo5Bit((c >> 8) & 0xFF, (p >> 6) & 0x1F) && CloseTo5Bit(c & 0xFF, p & 0x1F);
            if (!ok && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": QG3 " << std::hex << p << ", drawn " << c;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    SelectObject(dc, old);
    DeleteObject(surface);
    DeleteDC(dc);
}

} // namespace

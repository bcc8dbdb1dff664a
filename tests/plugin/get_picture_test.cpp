#include "tests/kit/suite.h"

#include <cstring>

namespace {

class GetPictureTest : public ExportsTest {
protected:
    int Decode(const char* source, std::uint32_t length, std::uint32_t flags, Bitmap& out,
               void* progress = nullptr, std::intptr_t progressData = 0)
    {
        return DecodeInto(dll, source, length, flags, out, progress, progressData);
    }

    int DecodeFile(const Bytes& content, Bitmap& out)
    {
        TempFile file(content);
        return Decode(file.path(), 0, 0, out);
    }

    int DecodeMemory(const Bytes& content, Bitmap& out)
    {
        GuardedBytes memory(content);
        return Decode(memory.data(), memory.size(), 1, out);
    }

    // The picture decodes to the bitmap it is owed, from a file and from
    // memory alike.
    void ExpectDecodedFromFileAndMemory(const Bytes& qg3)
    {
        Bitmap fromFile;
        ASSERT_EQ(DecodeFile(qg3, fromFile), kResultOk);
        ExpectBitmapOf(qg3, fromFile);
        Bitmap fromMemory;
        ASSERT_EQ(DecodeMemory(qg3, fromMemory), kResultOk);
        ExpectBitmapOf(qg3, fromMemory);
    }
};

TEST_F(GetPictureTest, DecodesBottomUpWithConvertedPixels)
{
    // File rows (A, B) then (C, D) become bitmap rows C, D then A, B.
    const std::uint16_t a = 0xF800, b = 0x07E0, c = 0x001F, d = 0x8421;
    Bytes qg3 = Qg3Picture(2, 2, {a, b, c, d});
    Bitmap bitmap;
    ASSERT_EQ(DecodeFile(qg3, bitmap), kResultOk);
    Bytes pixels = bitmap.PixelBytes();
    ASSERT_EQ(pixels.size(), 8u);
    EXPECT_EQ(Get16(&pixels[0]), 0x001F);
    EXPECT_EQ(Get16(&pixels[2]), 0x4201);
    EXPECT_EQ(Get16(&pixels[4]), 0x7C00);
    EXPECT_EQ(Get16(&pixels[6]), 0x03E0);
    ExpectBitmapOf(qg3, bitmap);
}

TEST_F(GetPictureTest, ConvertsTheWorkedValues)
{
    const std::vector<std::uint16_t> in = {0xFFFF, 0xF800, 0x07E0, 0x001F, 0x0020, 0x8421};
    const std::uint16_t out[] = {0x7FFF, 0x7C00, 0x03E0, 0x001F, 0x0000, 0x4201};
    Bitmap bitmap;
    ASSERT_EQ(DecodeFile(Qg3Picture(6, 1, in), bitmap), kResultOk);
    Bytes pixels = bitmap.PixelBytes();
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(Get16(&pixels[2 * i]), out[i]) << std::hex << in[i];
    }
}

TEST_F(GetPictureTest, DecodesEveryShapeFromFileAndMemoryAlike)
{
    const struct {
        std::uint32_t width, height;
    } shapes[] = {{1, 1}, {1, 5}, {2, 3}, {3, 1}, {3, 4}, {5, 2}, {17, 9}, {33, 3}, {640, 2}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        ExpectDecodedFromFileAndMemory(Qg3Picture(s.width, s.height, s.width * 31 + s.height));
    }
}

TEST_F(GetPictureTest, PatternFilledBlocksComeBackWithZerosWhereNoPixelLies)
{
    // The blocks reach the plug-in filled with a pattern, as from a heap that
    // held other data: bytes 40 to 479 of the header block and the two
    // padding bytes after each row of an odd width must come back zero, so
    // that none of the host's former memory ends up in a saved bitmap.
    for (std::uint32_t width : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        long before = AllocationCount();
        ExpectDecodedFromFileAndMemory(Qg3Picture(width, 3, width));
        EXPECT_EQ(AllocationCount() - before, 4) << "blocks that did not come filled";
    }
}

TEST_F(GetPictureTest, IgnoresTrailingBytesAndUnusedArguments)
{
    Bytes qg3 = Qg3Picture(3, 3);
    Bytes longer = qg3;
    longer.insert(longer.end(), 1000, 0xEE);
    TempFile file(longer);
    int hostCallbackTarget = 0;
    Bitmap a;
    ASSERT_EQ(Decode(file.path(), 0xFFFFFFFF, 0, a, &hostCallbackTarget, -1), kResultOk);
    ExpectBitmapOf(qg3, a);
    // Flag bits other than bit 0 change nothing, and without bit 0 the length
    // is not read.
    Bitmap b;
    ASSERT_EQ(Decode(file.path(), 7, 0xFFFFFFFE, b), kResultOk);
    ExpectBitmapOf(qg3, b);
    Bitmap c;
    ASSERT_EQ(DecodeMemory(longer, c), kResultOk);
    ExpectBitmapOf(qg3, c);
}

TEST_F(GetPictureTest, MemoryEndsWhereTheLengthSaysNotWhereTheBytesDo)
{
    // The whole picture lies in the host's memory, but the length given stops
    // short of it: the rows beyond the length are missing.
    Bytes qg3 = Qg3Picture(5, 4);
    GuardedBytes memory(qg3);
    for (std::size_t cut : {qg3.size() - 1, qg3.size() - 10, std::size_t{16 + 10}, std::size_t{17},
                            std::size_t{16}}) {
        Bitmap bitmap;
        EXPECT_EQ(Decode(memory.data(), static_cast<std::uint32_t>(cut), 1, bitmap), kResultReadError)
            << cut;
    }
    Bitmap bitmap;
    EXPECT_EQ(Decode(memory.data(), 15, 1, bitmap), kResultNotQg3);
}

TEST_F(GetPictureTest, HandedOutBlocksLockToTheDecodedData)
{
    Bytes qg3 = Qg3Picture(4, 2);
    Bitmap bitmap;
    ASSERT_EQ(DecodeFile(qg3, bitmap), kResultOk);
    EXPECT_EQ(GlobalFlags(bitmap.header) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFlags(bitmap.pixels) & GMEM_LOCKCOUNT, 0u);
    EXPECT_NE(static_cast<void*>(bitmap.header), static_cast<void*>(bitmap.pixels));
    auto* p = static_cast<unsigned char*>(GlobalLock(bitmap.pixels));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 8), ExpectedBitmapRow(qg3, 0));
    EXPECT_EQ(GlobalFlags(bitmap.pixels) & GMEM_LOCKCOUNT, 1u);
    GlobalUnlock(bitmap.pixels);
}

} // namespace

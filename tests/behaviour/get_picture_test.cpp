/*
 * Exercises GetPicture through the fixture's DLL: each picture is written to a temporary file or
 * held in GuardedBytes, decoded into a Bitmap, and checked against what ExpectBitmapOf derives
 * from the same QG3 bytes. Flag bit 0 chooses memory over a path. The cases cover pixel conversion
 * and row order, many shapes, trailing bytes and ignored arguments, short or foreign input,
 * oversized headers, and the lock state of the blocks handed out.
 */
#include "tests/kit/suite.h"

#include <cstring>

namespace {

class GetPictureTest : public ExportsTest {
protected:
    // Forwards to DecodeInto with the fixture's DLL; progress and progressData default to null and
    // 0, and only the trailing-bytes test passes other values.
    int Decode(const char* source, std::uint32_t length, std::uint32_t flags, Bitmap& out,
               void* progress = nullptr, std::intptr_t progressData = 0)
    {
        return DecodeInto(dll, source, length, flags, out, progress, progressData);
    }

    // Flags 0, so the source is a path and the length passed is 0.
    int DecodeFile(const Bytes& content, Bitmap& out)
    {
        TempFile file(content);
        return Decode(file.path(), 0, 0, out);
    }

    // Flags 1 with the held size as the length, so the source is the address of the bytes
    // themselves.
    int DecodeMemory(const Bytes& content, Bitmap& out)
    {
        GuardedBytes memory(content);
        return Decode(memory.data(), memory.size(), 1, out);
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
    // Two rows of two 16-bit pixels are 4 bytes each, already a multiple of 4, so there is no row
    // padding and 8 bytes in all.
    ASSERT_EQ(pixels.size(), 8u);
    EXPECT_EQ(Get16(&pixels[0]), 0x001F);
    // d = 0x8421 has red 16, green 33 and blue 1; green loses its lowest bit (33 becomes 16),
    // giving 0x4000 | 0x0200 | 0x0001 = 0x4201.
    EXPECT_EQ(Get16(&pixels[2]), 0x4201);
    EXPECT_EQ(Get16(&pixels[4]), 0x7C00);
    EXPECT_EQ(Get16(&pixels[6]), 0x03E0);
    ExpectBitmapOf(qg3, bitmap);
}

TEST_F(GetPictureTest, ConvertsTheWorkedValues)
{
    // 0x0020 is green's lowest bit alone, so it becomes 0x0000; 0xFFFF keeps every other bit and
    // becomes 0x7FFF.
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
        // The third argument is width × 31 + height, for example 536 for 17 × 9, so no two shapes
        // share it.
        Bytes qg3 = Qg3Picture(s.width, s.height, s.width * 31 + s.height);
        Bitmap fromFile;
        ASSERT_EQ(DecodeFile(qg3, fromFile), kResultOk);
        ExpectBitmapOf(qg3, fromFile);
        Bitmap fromMemory;
        ASSERT_EQ(DecodeMemory(qg3, fromMemory), kResultOk);
        ExpectBitmapOf(qg3, fromMemory);
    }
}

TEST_F(GetPictureTest, IgnoresTrailingBytesAndUnusedArguments)
{
    Bytes qg3 = Qg3Picture(3, 3);
    Bytes longer = qg3;
    // The file gets 1000 bytes of 0xEE after the pixel data, and the decode must still match the 3
    // × 3 picture alone.
    longer.insert(longer.end(), 1000, 0xEE);
    TempFile file(longer);
    int hostCallbackTarget = 0;
    Bitmap a;
    // With flags 0, a length of 0xFFFFFFFF is ignored. A non-null progress pointer with data -1
    // must leave the result unchanged.
    ASSERT_EQ(Decode(file.path(), 0xFFFFFFFF, 0, a, &hostCallbackTarget, -1), kResultOk);
    ExpectBitmapOf(qg3, a);
    // Flag bits other than bit 0 change nothing, and without bit 0 the length
    // is not read.
    Bitmap b;
    ASSERT_EQ(Decode(file.path(), 7, 0xFFFFFFFE, b), kResultOk);
    ExpectBitmapOf(qg3, b);
    Bitmap c;
    // In memory the whole longer size is passed as the length, and the surplus is as harmless as
    // surplus file bytes.
    ASSERT_EQ(DecodeMemory(longer, c), kResultOk);
    ExpectBitmapOf(qg3, c);
}

TEST_F(GetPictureTest, ShortPixelDataFailsWithNothingHandedOut)
{
    // 5 × 4 pixels make 40 pixel bytes after the 16-byte header, 56 in all. The cuts keep 55, 46,
    // 26, 17 and 16 bytes.
    Bytes qg3 = Qg3Picture(5, 4);
    for (std::size_t cut : {qg3.size() - 1, qg3.size() - 10, std::size_t{16 + 10}, std::size_t{17},
                            std::size_t{16}}) {
        Bytes cutOff(qg3.begin(), qg3.begin() + static_cast<std::ptrdiff_t>(cut));
        Bitmap bitmap;
        // A cut at 16 leaves the header whole but no pixels. That header passes, so the result is
        // a read error, not kResultNotQg3.
        EXPECT_EQ(DecodeFile(cutOff, bitmap), kResultReadError) << cut << " bytes from a file";
        EXPECT_EQ(DecodeMemory(cutOff, bitmap), kResultReadError) << cut << " bytes in memory";
        // The same bytes in a longer buffer, with a length that stops short.
        GuardedBytes memory(qg3);
        // The buffer holds all 56 bytes but the length stops at the cut, so it is the length that
        // bounds the read.
        EXPECT_EQ(Decode(memory.data(), static_cast<std::uint32_t>(cut), 1, bitmap), kResultReadError);
    }
}

TEST_F(GetPictureTest, NotAPictureFailsWithNothingHandedOut)
{
    Bitmap bitmap;
    EXPECT_EQ(DecodeFile(Bytes(200, 'x'), bitmap), kResultNotQg3);
    EXPECT_EQ(DecodeFile(Bytes(), bitmap), kResultNotQg3);
    // A missing path, an empty name and a folder all give kResultNotQg3, never a read error.
    EXPECT_EQ(Decode(MissingPath().c_str(), 0, 0, bitmap), kResultNotQg3);
    EXPECT_EQ(Decode("", 0, 0, bitmap), kResultNotQg3);
    EXPECT_EQ(Decode(".", 0, 0, bitmap), kResultNotQg3);
    EXPECT_EQ(DecodeMemory(Bytes(200, 0), bitmap), kResultNotQg3);
    Bytes qg3 = Qg3Picture(2, 2);
    // Fewer than 16 bytes cannot hold the header, even when they are the start of a valid one.
    for (std::uint32_t length = 0; length < 16; ++length) {
        GuardedBytes memory(Bytes(qg3.begin(), qg3.begin() + static_cast<std::ptrdiff_t>(length)));
        EXPECT_EQ(Decode(memory.data(), length, 1, bitmap), kResultNotQg3) << length;
    }
    // Memory bytes are not a path, and a path is not memory.
    TempFile file(qg3);
    EXPECT_EQ(Decode(file.path(), 300, 1, bitmap), kResultNotQg3);
}

TEST_F(GetPictureTest, SizesBeyond32BitsAreRefusedBeforeAllocating)
{
    const struct {
        std::uint32_t width, height;
    } hostile[] = {
        {0x80000000u, 1},          // the row alone is 2^32 bytes
        {0x7FFFFFFFu, 1},          // the row fits, its padded length does not
        {1, 0x80000000u},          // every height above 2^31 - 1
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {0x8000, 0x10000},         // 2^16-byte rows, 2^16 of them: 2^32 exactly
        {3, 0x40000000u},          // a stride of 8: 2^33
    };
    for (const auto& h : hostile) {
        SCOPED_TRACE(testing::Message() << std::hex << h.width << " x " << h.height);
        // This is a valid 2 × 2 picture with only its sizes overwritten: the width at byte offset
        // 8 and the height at offset 12.
        Bytes qg3 = Qg3Picture(2, 2);
        Put32(qg3, 8, h.width);
        Put32(qg3, 12, h.height);
        Bitmap bitmap;
        // The file still holds only 8 pixel bytes, so kResultNoMemory instead of kResultReadError
        // shows that the size is refused before any pixel is read.
        EXPECT_EQ(DecodeFile(qg3, bitmap), kResultNoMemory);
        EXPECT_EQ(DecodeMemory(qg3, bitmap), kResultNoMemory);
    }
}

TEST_F(GetPictureTest, HandedOutBlocksLockToTheDecodedData)
{
    Bytes qg3 = Qg3Picture(4, 2);
    Bitmap bitmap;
    ASSERT_EQ(DecodeFile(qg3, bitmap), kResultOk);
    // GMEM_LOCKCOUNT masks the lock count, and both blocks must come back with a count of 0.
    EXPECT_EQ(GlobalFlags(bitmap.header) & GMEM_LOCKCOUNT, 0u);
    EXPECT_EQ(GlobalFlags(bitmap.pixels) & GMEM_LOCKCOUNT, 0u);
    EXPECT_NE(static_cast<void*>(bitmap.header), static_cast<void*>(bitmap.pixels));
    // Locking the pixel block gives its first 8 bytes, one row of 4 pixels, and raises the count
    // to 1; GlobalUnlock then lowers it again.
    auto* p = static_cast<unsigned char*>(GlobalLock(bitmap.pixels));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Bytes(p, p + 8), ExpectedBitmapRow(qg3, 0));
    EXPECT_EQ(GlobalFlags(bitmap.pixels) & GMEM_LOCKCOUNT, 1u);
    GlobalUnlock(bitmap.pixels);
}

} // namespace

// The BMP reader's refusals, each with the reason it gives: the headers and
// codes no picture of the format has, met before a pixel is stored. (The
// kinds it reads are held to their pixels through qg3 itself.)
#include "imageio/bmp_read.h"
#include "imageio/failure.h"
#include "tests/kit/picture_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 1048576 pixels is the limit the last row's reason quotes; its 2048 x 1024 picture has 2097152
// and goes over it.
constexpr std::uint64_t kMaxPixels = 1u << 20;

// The reason ReadBmp gives for `file`, or "read" when it gives a picture.
std::string Verdict(const Bytes& file)
{
    // Turns ReadBmp's outcome into one string: a returned picture becomes "read" and a thrown
    // Failure becomes its text. Any other exception escapes and fails the test.
    try {
        ReadBmp(file.data(), file.size(), kMaxPixels);
        return "read";
    } catch (const Failure& failure) {
        return failure.what();
    }
}

// Overwrites `bytes` bytes at offset `at` of a copy, little-endian. The table uses it at 10 for
// where the pixel data starts, at 26 for the planes and at 46 for the colour table's entry count,
// as their reasons show.
Bytes WithField(Bytes file, std::size_t at, std::uint32_t value, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i) {
        file[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
    return file;
}

TEST(BmpRead, RefusesWhatNoPictureOfTheFormatHasWithItsReason)
{
    const Bytes palette = BmpPalette(2, 4);
    // A 2 x 1 picture at 24 bits has one row of 6 bytes, padded to 8, hence Bytes(8, 0).
    const Bytes plain = BmpFile({2, 1, 24, 0, 40, {}, {}, Bytes(8, 0)});
    // The shortfalls in the reasons follow from the cuts. With 16 bytes kept, 2 are missing of the
    // 18 the reader needs before the info header's fields. With 30 bytes kept, 24 are missing of
    // 14 + 40 = 54. Dropping 4 + 8 bytes removes the 4 pixel bytes and the last 8 bytes of the
    // masks, so the reason counts 8.
    const struct {
        const char* what;
        Bytes file;
        std::string reason;
    } table[] = {
        {"a plain one, for comparison", plain, "read"},
        {"no info header", Bytes(plain.begin(), plain.begin() + 16),
         "BMP header ends early: 2 bytes missing"},
        {"an info header cut short", Bytes(plain.begin(), plain.begin() + 30),
         "BMP header ends early: 24 bytes missing"},
        {"width 0", BmpFile({0, 1, 24, 0, 40, {}, {}, {}}), "BMP size 0 x 1 has no pixels"},
        {"negative width", BmpFile({-2, 1, 24, 0, 40, {}, {}, Bytes(8, 0)}),
         "BMP size -2 x 1 has no pixels"},
        {"two planes", WithField(plain, 14 + 12, 2, 2), "BMP has 2 planes, not 1"},
        {"RLE8 at 4 bits", BmpFile({2, 1, 4, 1, 40, palette, {}, {0, 1}}),
         "BMP of 4 bits a pixel with compression 1 is not one qg3 reads"},
        {"masks at 24 bits", BmpFile({2, 1, 24, 3, 40, {}, {0xFF0000, 0xFF00, 0xFF}, Bytes(8, 0)}),
         "BMP of 24 bits a pixel with compression 3 is not one qg3 reads"},
        {"JPEG inside", BmpFile({2, 1, 24, 4, 40, {}, {}, Bytes(8, 0)}),
         "BMP of 24 bits a pixel with compression 4 is not one qg3 reads"},
        {"run-length coded top-down", BmpFile({2, -1, 8, 1, 40, palette, {}, {0, 1}}),
         "BMP with run-length coding cannot be top-down"},
        {"no bits for green", BmpFile({2, 1, 16, 3, 40, {}, {0xF800, 0, 0x1F}, Bytes(4, 0)}),
         "BMP has no bits for green"},
        {"a mask with a gap", BmpFile({2, 1, 16, 3, 40, {}, {0xF800, 0x07A0, 0x1F}, Bytes(4, 0)}),
         "BMP mask for green has gaps"},
        {"masks cut short", WithoutLast(BmpFile({2, 1, 16, 3, 40, {}, {0xF800, 0x07E0, 0x1F},
                                                 Bytes(4, 0)}),
                                        4 + 8),
         "BMP colour masks ends early: 8 bytes missing"},
        {"a colour table too long", WithField(BmpFile({2, 1, 1, 0, 40, palette, {}, Bytes(4, 0)}),
                                              14 + 32, 3, 4),
         "BMP colour table of 3 entries is too long for 1 bits"},
        {"rows that start in the header", WithField(plain, 10, 20, 4),
         "BMP pixel data starts inside its header or colour table"},
        {"a skip past the picture", BmpFile({2, 1, 8, 1, 40, palette, {}, {0, 2, 3, 0, 0, 1}}),
         "BMP skips past the picture"},
        {"over the pixel limit", BmpFile({1 << 11, 1 << 10, 24, 0, 40, {}, {}, {}}),
         "2048 x 1024 is over the limit of 1048576 pixels (--max-pixels raises it)"},
    };
    // Each file must give exactly its row's reason, and `what` names the row that fails.
    for (const auto& row : table) {
        EXPECT_EQ(Verdict(row.file), row.reason) << row.what;
    }
}

} // namespace

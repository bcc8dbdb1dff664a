#include "tests/kit/suite.h"

#include <cstring>

namespace {

PictureInfo Sentinel()
{
    PictureInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

void ExpectReported(const PictureInfo& info, std::int32_t width, std::int32_t height)
{
    EXPECT_EQ(info.left, 0);
    EXPECT_EQ(info.top, 0);
    EXPECT_EQ(info.width, width);
    EXPECT_EQ(info.height, height);
    EXPECT_EQ(info.densityX, 0);
    EXPECT_EQ(info.densityY, 0);
    EXPECT_EQ(info.bitDepth, 16);
    // A copy: the packed field is misaligned, and EXPECT_EQ binds references.
    EXPECT_EQ(std::uint32_t{info.textHandle}, 0u);
}

TEST_F(ExportsTest, PictureInfoReportsSizeFromFileOrMemory)
{
    Bytes picture = Qg3Picture(7, 3);
    TempFile file(picture);
    GuardedBytes memory(Bytes(picture.begin(), picture.begin() + 16));
    // Only bit 0 of the flags chooses memory; the other bits are not looked at.
    for (std::uint32_t flags : {0u, 2u, 4u, 0xFFFFFFFEu}) {
        PictureInfo info = Sentinel();
        ASSERT_EQ(dll.getPictureInfo(file.path(), 12345, flags, &info), kResultOk) << flags;
        ExpectReported(info, 7, 3);
    }
    // From memory exactly 16 bytes are read, whatever the length says: the
    // header ends at a guard page here.
    for (std::uint32_t flags : {1u, 3u}) {
        for (std::uint32_t length : {0u, 16u, 0xFFFFFFFFu}) {
            PictureInfo info = Sentinel();
            ASSERT_EQ(dll.getPictureInfo(memory.data(), length, flags, &info), kResultOk);
            ExpectReported(info, 7, 3);
        }
    }
}

TEST_F(ExportsTest, PictureInfoNeedsNoPixelsAndPassesLargeSizesOnSigned)
{
    TempFile headerOnly(Qg3Header(0x80000000u, 0xFFFFFFFFu));
    PictureInfo info = Sentinel();
    ASSERT_EQ(dll.getPictureInfo(headerOnly.path(), 0, 0, &info), kResultOk);
    ExpectReported(info, -2147483647 - 1, -1);
}

} // namespace

#include "tests/kit/suite.h"

#include <cstring>

namespace {

PictureInfo Sentinel()
{
    PictureInfo info;
    std::memset(&info, 0xA5, sizeof info);
    return info;
}

bool SameBytes(const PictureInfo& a, const PictureInfo& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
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

TEST_F(ExportsTest, PictureInfoFailureLeavesRecordAlone)
{
    TempFile notPicture(Bytes(100, 'x'));
    Bytes header = Qg3Header(4, 4);
    TempFile tooShort(Bytes(header.begin(), header.begin() + 15));
    GuardedBytes badMemory(Bytes(16, 0));
    TempFile picture(Qg3Picture(2, 2));
    const PictureInfo before = Sentinel();
    struct {
        const char* source;
        std::uint32_t flags;
    } cases[] = {
        {notPicture.path(), 0},
        {tooShort.path(), 0},
        {"", 0},
        {".", 0},
        {badMemory.data(), 1},
        // A path passed as memory: its characters are not a QG3 header.
        {picture.path(), 1},
    };
    for (const auto& c : cases) {
        PictureInfo info = before;
        EXPECT_EQ(dll.getPictureInfo(c.source, 0, c.flags, &info), kResultNotQg3) << c.source;
        EXPECT_TRUE(SameBytes(info, before)) << c.source;
    }
    PictureInfo info = before;
    EXPECT_EQ(dll.getPictureInfo(MissingPath().c_str(), 0, 0, &info), kResultNotQg3);
    EXPECT_TRUE(SameBytes(info, before));
}

} // namespace

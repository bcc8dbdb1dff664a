// Shared by the behaviour tests, which run natively and against the real
// module under Wine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "tests/kit/exports_table.h"
#include "tests/kit/qg3_files.h"

#ifndef _WIN32
#include "platform/standin/faults.h"
#endif

// Fails the current test if the plug-in still holds a file or a block that
// the test did not take over. Only the stand-in can count them; under Wine
// the leak test watches the whole process instead.
inline void ExpectNothingLeftBehind()
{
#ifndef _WIN32
    EXPECT_EQ(StandInOpenFiles(), 0) << "file handles left open";
    EXPECT_EQ(StandInLiveBlocks(), 0) << "blocks left allocated";
#endif
}

// GetPictureInfo as a host calls it, into a record filled with a pattern
// first: a failed call must leave the pattern whole, and a successful one
// write the record that `qg3`'s header calls for.
inline int PictureInfoOf(const ExportTable& dll, const char* source, std::uint32_t length,
                         std::uint32_t flags, const Bytes& qg3)
{
    PictureInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const PictureInfo before = info;
    int result = dll.getPictureInfo(source, length, flags, &info);
    if (result != kResultOk) {
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0) << "record written on failure";
    } else if (qg3.size() < 16) {
        ADD_FAILURE() << "GetPictureInfo succeeded on what holds no header";
    } else {
        PictureInfo want = ExpectedPictureInfo(qg3);
        EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << "wrong picture record";
    }
    return result;
}

// GetPicture as a host calls it: on success `out` takes both blocks, and a
// failed call must leave both handle locations as they were.
inline int DecodeInto(const ExportTable& dll, const char* source, std::uint32_t length,
                      std::uint32_t flags, Bitmap& out, void* progress = nullptr,
                      std::intptr_t progressData = 0)
{
    HGLOBAL header = kUntouchedHandle;
    HGLOBAL pixels = kUntouchedHandle;
    int result = dll.getPicture(source, length, flags, &header, &pixels, progress, progressData);
    if (result == kResultOk) {
        out.header = header;
        out.pixels = pixels;
    } else {
        EXPECT_EQ(header, kUntouchedHandle) << "header location written on failure";
        EXPECT_EQ(pixels, kUntouchedHandle) << "pixel location written on failure";
    }
    return result;
}

// The same, with the blocks freed again at once.
inline int DecodeAndFree(const ExportTable& dll, const char* source, std::uint32_t length,
                         std::uint32_t flags)
{
    Bitmap bitmap;
    return DecodeInto(dll, source, length, flags, bitmap);
}

// The handed-over blocks are, whole, the bitmap a viewer should get for `qg3`:
// unlocked, a 480-byte header block, a stride × height pixel block, and every
// row converted in its bottom-up place. Every byte that holds no header field
// and no pixel is zero, whatever the heap held before: a viewer that saves
// the bitmap writes all of it.
inline void ExpectBitmapOf(const Bytes& qg3, const Bitmap& bitmap)
{
    std::uint32_t width = Get32(&qg3[8]);
    std::uint32_t height = Get32(&qg3[12]);
    auto stride = static_cast<std::size_t>(ExpectedStride(width));

    ASSERT_EQ(GlobalFlags(bitmap.header) & GMEM_LOCKCOUNT, 0u) << "header block still locked";
    ASSERT_EQ(GlobalFlags(bitmap.pixels) & GMEM_LOCKCOUNT, 0u) << "pixel block still locked";
    Bytes header = bitmap.HeaderBytes();
    ASSERT_EQ(header.size(), 480u);
    Bytes wantHeader = ExpectedBitmapHeader(width, height);
    wantHeader.resize(480, 0);
    EXPECT_EQ(header, wantHeader);

    Bytes pixels = bitmap.PixelBytes();
    ASSERT_EQ(pixels.size(), stride * height) << "pixel block size";
    for (std::uint32_t k = 0; k < height; ++k) {
        auto at = pixels.begin() + static_cast<std::ptrdiff_t>(k * stride);
        Bytes want = ExpectedBitmapRow(qg3, k);
        want.resize(stride, 0);
        ASSERT_EQ(Bytes(at, at + static_cast<std::ptrdiff_t>(stride)), want) << "bitmap row " << k;
    }
}

// Every behaviour test hands the plug-in pattern-filled blocks, and ends by
// checking that the plug-in kept nothing.
class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override { FillFreshBlocks(); }
    void TearDown() override { ExpectNothingLeftBehind(); }
    const ExportTable& dll = Exports();
};

/*
 * Checks that FillHeaderBlock writes the 40-byte bitmap header, zeros the rest of the block and
 * writes nothing beyond it.
 */
#include "plugin/header_block.h"
#include "tests/kit/qg3_files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(HeaderBlock, IsTheBitmapHeaderThenZerosToItsEnd)
{
    // Four spare bytes past the block catch any overrun.
    unsigned char block[kHeaderBlockSize + 4];
    std::memset(block, 0xEE, sizeof block);
    FillHeaderBlock(block, 3, 2);
    EXPECT_EQ(Bytes(block, block + 40), ExpectedBitmapHeader(3, 2));
    EXPECT_EQ(Bytes(block + 40, block + kHeaderBlockSize), Bytes(kHeaderBlockSize - 40, 0));
    EXPECT_EQ(Get32(block + kHeaderBlockSize), 0xEEEEEEEEu) << "written past the block";
}

} // namespace

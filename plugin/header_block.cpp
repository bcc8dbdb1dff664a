/*
 * Fills a host header block: FillBitmapHeader writes the first kBitmapInfoHeaderSize bytes, and
 * the loop zeros the rest up to kHeaderBlockSize.
 */
#include "plugin/header_block.h"

#include "format/bitmap.h"

void FillHeaderBlock(void* block, std::uint32_t width, std::uint32_t height)
{
    auto* p = static_cast<unsigned char*>(block);
    FillBitmapHeader(p, width, height);
    for (std::uint32_t i = kBitmapInfoHeaderSize; i < kHeaderBlockSize; ++i) {
        p[i] = 0;
    }
}

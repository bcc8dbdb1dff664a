/*
 * Builds the pieces of a 16-bit bitmap and its BMP file: the 40-byte info header, the 14-byte file
 * header, the RGB565-to-RGB555 loop without vectors, and the row sizes with their padding, which
 * ClearRowPadding then works from.
 */
#include "format/bitmap.h"

#include "format/little_endian.h"

void FillBitmapHeader(void* header, std::uint32_t width, std::uint32_t height)
{
    auto* p = static_cast<unsigned char*>(header);
    Store32(p + 0, kBitmapInfoHeaderSize); // biSize
    Store32(p + 4, width);                 // biWidth
    Store32(p + 8, height);                // biHeight: positive, so rows go bottom-up
    Store16(p + 12, 1);                    // biPlanes
    Store16(p + 14, 16);                   // biBitCount
    for (unsigned offset = 16; offset < kBitmapInfoHeaderSize; offset += 4) {
        // biCompression (BI_RGB), biSizeImage, the two densities, and the
        // colour counts are all 0.
        Store32(p + offset, 0);
    }
}

bool StoreBmpFileHeader(unsigned char* fileHeader, std::uint32_t headerBytes,
                        std::uint64_t pixelBytes)
{
    // Summed in 64 bits so that no size wraps, and checked before any store, so a false leaves the
    // buffer untouched.
    const std::uint64_t fileBytes = kBmpFileHeaderSize + std::uint64_t{headerBytes} + pixelBytes;
    if (fileBytes > 0xFFFFFFFFu) {
        return false;
    }
    fileHeader[0] = 'B';
    fileHeader[1] = 'M';
    Store32(fileHeader + 2, static_cast<std::uint32_t>(fileBytes));
    Store32(fileHeader + 6, 0);                                 // reserved
    // With the 40-byte info header, the rows start at byte 54.
    Store32(fileHeader + 10, kBmpFileHeaderSize + headerBytes); // where the rows start
    return true;
}

void ConvertPixelsScalar(void* destination, const void* source, std::uint32_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each pair is loaded before its result is stored, which is what lets source and
        // destination be the same address.
        Store16(out + 2 * i, ConvertPixel(Load16(in + 2 * i)));
    }
}

bool GetPixelLayout(std::uint32_t width, std::uint32_t height, PixelLayout* layout)
{
    // The widest row that fits, 0x7FFFFFFE pixels, pads to 0xFFFFFFFC bytes.
    const std::uint64_t stride = BitmapStride(width, 16);
    // Once the first test passes the stride is at most 0xFFFFFFFF, so its product with a 32-bit
    // height cannot overflow 64 bits.
    if (stride > 0xFFFFFFFFu || stride * height > 0xFFFFFFFFu) {
        return false;
    }
    layout->rowBytes = 2 * width;
    layout->stride = static_cast<std::uint32_t>(stride);
    layout->size = static_cast<std::uint32_t>(stride * height);
    return true;
}

void ClearRowPadding(void* row, const PixelLayout& layout)
{
    auto* p = static_cast<unsigned char*>(row);
    // For width 3 the stride is (48 + 31) / 32 × 4 = 8 and rowBytes 6, so bytes 6 and 7 are
    // zeroed.
    for (std::uint32_t i = layout.rowBytes; i < layout.stride; ++i) {
        p[i] = 0;
    }
}

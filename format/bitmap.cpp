#include "format/bitmap.h"

#include "format/little_endian.h"

#if defined(__i386__) && !defined(__SSE2__)
#include <cpuid.h>
#endif

std::uint32_t GetRowStride(std::uint32_t width, std::uint32_t bitCount)
{
    switch (bitCount & 0xFFFF) {
    case 1:
    case 4:
        return ((width * (bitCount & 0xFFFF) + 7) / 8 + 3) & ~3u;
    case 8:
        return (width + 3) & ~3u;
    case 16:
        return (2 * width + 3) & ~3u;
    case 24:
        return (3 * width + 3) & ~3u;
    case 32:
        return 4 * width;
    default:
        return 0;
    }
}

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

void FillHeaderBlock(void* block, std::uint32_t width, std::uint32_t height)
{
    auto* p = static_cast<unsigned char*>(block);
    FillBitmapHeader(p, width, height);
    for (std::uint32_t i = kBitmapInfoHeaderSize; i < kHeaderBlockSize; ++i) {
        p[i] = 0;
    }
}

void ConvertPixelsScalar(void* destination, const void* source, std::uint32_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    for (std::uint32_t i = 0; i < count; ++i) {
        Store16(out + 2 * i, ConvertPixel(Load16(in + 2 * i)));
    }
}

PixelConverter SelectPixelConverter()
{
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
    return ConvertPixelsSse2; // built for CPUs that all have it
#elif defined(__i386__)
    // SSE2 is bit 26 of EDX in CPUID leaf 1; __get_cpuid first checks that
    // the CPU has the CPUID instruction at all (early 486s do not).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0) {
        return ConvertPixelsSse2;
    }
    return ConvertPixelsScalar;
#else
    return ConvertPixelsScalar;
#endif
}

bool GetPixelLayout(std::uint32_t width, std::uint32_t height, PixelLayout* layout)
{
    // GetRowStride wraps as the bitmap format's 32-bit arithmetic does. A
    // wider row would no longer fit in 32 bits once padded, so it is refused
    // before the stride is taken.
    constexpr std::uint32_t kWidestRow = 0x7FFFFFFE; // 2 × width padded: 0xFFFFFFFC
    if (width > kWidestRow) {
        return false;
    }
    std::uint32_t stride = GetRowStride(width, 16);
    std::uint64_t size = std::uint64_t{stride} * height;
    if (size > 0xFFFFFFFFu) {
        return false;
    }
    layout->rowBytes = 2 * width;
    layout->stride = stride;
    layout->size = static_cast<std::uint32_t>(size);
    return true;
}

void ClearRowPadding(void* row, const PixelLayout& layout)
{
    auto* p = static_cast<unsigned char*>(row);
    for (std::uint32_t i = layout.rowBytes; i < layout.stride; ++i) {
        p[i] = 0;
    }
}

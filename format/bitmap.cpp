#include "format/bitmap.h"

#include "format/little_endian.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__i386__) || defined(__x86_64__)
// Without SSE2 the conversion falls back to one pixel at a time, several
// times slower than the reads it follows; an x86 build must not get that
// silently.
#error "build for SSE2 (-msse2): the pixel conversion is written for it"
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

#if defined(__SSE2__)
namespace {

// Eight pixels at once, the same shifts and masks as ConvertPixel.
inline __m128i ConvertEight(__m128i p)
{
    const __m128i upper = _mm_set1_epi16(0x7FE0);
    const __m128i blue = _mm_set1_epi16(0x001F);
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 1), upper), _mm_and_si128(p, blue));
}

} // namespace
#endif

void ConvertPixels(void* destination, const void* source, std::uint32_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    std::uint32_t i = 0;
#if defined(__SSE2__)
    // Four vectors a step: with one, the loop's own counting and branching
    // rather than the memory set its pace, well below that of a copy.
    for (; count - i >= 32; i += 32) {
        const auto* from = reinterpret_cast<const __m128i*>(in + 2 * i);
        auto* to = reinterpret_cast<__m128i*>(out + 2 * i);
        __m128i a = _mm_loadu_si128(from);
        __m128i b = _mm_loadu_si128(from + 1);
        __m128i c = _mm_loadu_si128(from + 2);
        __m128i d = _mm_loadu_si128(from + 3);
        _mm_storeu_si128(to, ConvertEight(a));
        _mm_storeu_si128(to + 1, ConvertEight(b));
        _mm_storeu_si128(to + 2, ConvertEight(c));
        _mm_storeu_si128(to + 3, ConvertEight(d));
    }
    for (; count - i >= 8; i += 8) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), ConvertEight(p));
    }
#endif
    for (; i < count; ++i) {
        Store16(out + 2 * i, ConvertPixel(Load16(in + 2 * i)));
    }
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

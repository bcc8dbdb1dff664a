// The pixel conversion with SSE2. On 32-bit x86 this is the only file built
// for SSE2 (CMakeLists.txt), and nothing here runs before
// SelectPixelConverter has found SSE2 in the CPU. Nor does it use an inline
// function from another header: the linker keeps one copy of each such
// function for all its callers, and a copy compiled here would need SSE2.
#include "format/bitmap.h"

#if defined(__i386__) || defined(__x86_64__)
#if !defined(__SSE2__)
#error "build this file with -msse2"
#endif

#include <emmintrin.h>

namespace {

// Eight pixels at once, the same shifts and masks as ConvertPixel.
inline __m128i ConvertEight(__m128i p)
{
    const __m128i upper = _mm_set1_epi16(0x7FE0);
    const __m128i blue = _mm_set1_epi16(0x001F);
    return _mm_or_si128(_mm_and_si128(_mm_srli_epi16(p, 1), upper), _mm_and_si128(p, blue));
}

} // namespace

void ConvertPixelsSse2(void* destination, const void* source, std::uint32_t count)
{
    auto* out = static_cast<unsigned char*>(destination);
    const auto* in = static_cast<const unsigned char*>(source);
    std::uint32_t i = 0;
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
    ConvertPixelsScalar(out + 2 * i, in + 2 * i, count - i);
}

#endif

#include "imageio/png_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The Paeth predictor from the left, upper and upper-left bytes: whichever
// is closest to left + upper - upper-left, ties to the left, then up.
inline unsigned Paeth(int a, int b, int c)
{
    int pa = std::abs(b - c);
    int pb = std::abs(a - c);
    int pc = std::abs(a + b - 2 * c);
    return static_cast<unsigned>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Paeth-filters bytes [from, length) of a row of 3-byte pixels (from >= 3).
void PaethBytes(const unsigned char* row, const unsigned char* above, std::size_t from,
                std::size_t length, unsigned char* out)
{
    std::size_t i = from;
#ifdef __SSE2__
    // Sixteen bytes at a time: the predictor reads only unfiltered bytes,
    // so no byte waits for another's result.
    const __m128i zero = _mm_setzero_si128();
    auto predict = [](__m128i a, __m128i b, __m128i c) {
        __m128i bc = _mm_sub_epi16(b, c);
        __m128i ac = _mm_sub_epi16(a, c);
        __m128i sum = _mm_add_epi16(bc, ac);
        __m128i pa = _mm_max_epi16(bc, _mm_sub_epi16(_mm_setzero_si128(), bc));
        __m128i pb = _mm_max_epi16(ac, _mm_sub_epi16(_mm_setzero_si128(), ac));
        __m128i pc = _mm_max_epi16(sum, _mm_sub_epi16(_mm_setzero_si128(), sum));
        // a where pa <= pb and pa <= pc, else b where pb <= pc, else c.
        __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        __m128i notB = _mm_cmpgt_epi16(pb, pc);
        __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
        return _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
    };
    for (; i + 16 <= length; i += 16) {
        auto load = [](const unsigned char* p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        };
        __m128i a = load(row + i - 3);
        __m128i b = load(above + i);
        __m128i c = load(above + i - 3);
        __m128i low = predict(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                              _mm_unpacklo_epi8(c, zero));
        __m128i high = predict(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                               _mm_unpackhi_epi8(c, zero));
        __m128i predicted = _mm_packus_epi16(low, high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(load(row + i), predicted));
    }
#endif
    for (; i < length; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - Paeth(row[i - 3], above[i], above[i - 3]));
    }
}

} // namespace

void FilterRow(RowFilter filter, const unsigned char* row, const unsigned char* above,
               std::size_t length, unsigned char* out)
{
    *out++ = static_cast<unsigned char>(filter);
    switch (filter) {
    case RowFilter::None:
        std::memcpy(out, row, length);
        return;
    case RowFilter::Sub:
        std::memcpy(out, row, std::min<std::size_t>(3, length));
        for (std::size_t i = 3; i < length; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - row[i - 3]);
        }
        return;
    case RowFilter::Up:
        for (std::size_t i = 0; i < length; ++i) {
            out[i] = static_cast<unsigned char>(row[i] - above[i]);
        }
        return;
    case RowFilter::Paeth:
        break;
    }
    for (std::size_t i = 0; i < 3 && i < length; ++i) {
        out[i] = static_cast<unsigned char>(row[i] - above[i]);
    }
    PaethBytes(row, above, 3, length, out);
}

// The PNG row filters qg3 writes with.
#pragma once

#include <cstddef>

// Our samples are widened from 5 and 6 bits, so unfiltered bytes take only
// 32 or 64 values a channel, and in grainy pictures whole pixels recur
// within deflate's reach; their differences take several times as many
// values. So a grainy picture compresses best unfiltered and a smooth one
// Paeth-filtered, while drawings of lines and flat colour often do best
// with the difference from the left or from above; the usual pick of the
// filter whose output sums smallest is misled by those widened values.
// (Average, the fifth, is never the best of these here.)
enum class RowFilter : unsigned char { None = 0, Sub = 1, Up = 2, Paeth = 4 };

// Writes the filter's type byte, then the `length` bytes of `row` (3-byte
// pixels) filtered against `above`, at `out`.
void FilterRow(RowFilter filter, const unsigned char* row, const unsigned char* above,
               std::size_t length, unsigned char* out);

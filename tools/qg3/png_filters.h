// The PNG row filters qg3 writes with.
#pragma once

#include <cstddef>

// Our samples are widened from 5 and 6 bits, so unfiltered bytes take only
// 32 or 64 values a channel, and in grainy pictures whole pixels recur
// within deflate's reach; their differences take several times as many
// values. So a grainy picture compresses best unfiltered and a smooth one
// Paeth-filtered, and the usual pick of the filter whose output sums
// smallest is misled by those widened values.
enum class RowFilter : unsigned char { None = 0, Paeth = 4 };

// Writes the filter's type byte, then the `length` bytes of `row` (3-byte
// pixels) filtered against `above`, at `out`.
void FilterRow(RowFilter filter, const unsigned char* row, const unsigned char* above,
               std::size_t length, unsigned char* out);

// Raw deflate streams inflated by zlib, a decoder other than qg3's own
// walk, for the checks of the deflate joiner in the tests and the fuzzer.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// What data[0, size) inflates to; none unless it is one whole raw deflate
// stream that takes every byte and inflates to at most `most` bytes.
std::optional<std::vector<unsigned char>> InflateRaw(const unsigned char* data, std::size_t size,
                                                     std::size_t most);

// BMP read by qg3's own strict reader, the same in every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/picture.h"

// 1, 4, 8, 16, 24 and 32 bits a pixel, plain, with colour masks, or
// run-length coded, bottom-up or top-down; every size in the header is
// checked against the file's length first.
Picture ReadBmp(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels);

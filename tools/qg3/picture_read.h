// Reading whichever picture a file holds: what its first bytes say it is,
// the size it claims, and its pixels as RGB565 from the codec of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/qg3/picture.h"

enum class ImageKind { Png, Jpeg, Bmp, Qg3, Unknown };

// What the first bytes of a file say it is.
ImageKind KindOf(const unsigned char* head, std::size_t size);

// The width and height that the first `size` bytes of a picture claim, if
// they hold them: to plan memory before the picture is read.
struct Dimensions {
    std::uint64_t width;
    std::uint64_t height;
};
std::optional<Dimensions> PeekDimensions(const unsigned char* head, std::size_t size);

// Reads the PNG, JPEG or BMP picture in `bytes` as RGB565, each channel
// rounded to the nearest value from its full precision; transparency is
// dropped. Its size is checked against `maxPixels` before its pixels are
// allocated, and anything damaged (a checksum that does not match, data
// cut short, a stream that does not decode) is refused with the reason.
Picture ReadPicture(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels);

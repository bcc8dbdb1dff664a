// Reading whichever picture a file holds: what its first bytes say it is,
// the size it claims, and its pixels as RGB565 from the codec of its kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "imageio/picture.h"
#include "imageio/progress_sink.h"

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

// Fails at once unless the first `size` bytes of a file, `head`, are those
// of a picture qg3 reads (PNG, JPEG or BMP) and, where a PNG's or JPEG's
// tell its size, unless that is within `maxPixels`. Returns its kind.
ImageKind CheckPictureHead(const unsigned char* head, std::size_t size, std::uint64_t maxPixels);

// The most bytes a file of `kind` takes to hold a picture of `pixels`
// pixels in `height` rows, with room for what else it may carry: no input
// is read past this.
std::uint64_t MostFileBytes(ImageKind kind, std::uint64_t pixels, std::uint64_t height);

// Reads the PNG, JPEG or BMP picture in `bytes` as RGB565, each channel
// rounded to the nearest value from its full precision; transparency is
// dropped. Its size is checked against `maxPixels` before its pixels are
// allocated, and anything damaged (a checksum that does not match, data
// cut short, a stream that does not decode) is refused with the reason.
// The picture is turned upright as its EXIF orientation says (a JPEG's
// APP1 segment, a PNG's eXIf chunk), unless `asStored`. Its rows are
// counted in `progress` as they are decoded.
Picture ReadPicture(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                    bool asStored = false, const ProgressPart& progress = {});

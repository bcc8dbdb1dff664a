#include "tools/qg3/exif.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A TIFF field in the file's own byte order.
struct TiffReader {
    const unsigned char* data;
    std::size_t size;
    bool bigEndian;

    std::uint32_t Get(std::size_t at, std::size_t bytes) const
    {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            std::size_t k = bigEndian ? i : bytes - 1 - i;
            v = (v << 8) | data[at + k];
        }
        return v;
    }
};

constexpr std::uint32_t kOrientationTag = 0x0112;
constexpr std::uint32_t kShortType = 3;

} // namespace

Orientation ExifOrientation(const unsigned char* tiff, std::size_t size)
{
    if (size < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) {
        return Orientation::AsStored;
    }
    const TiffReader r{tiff, size, tiff[0] == 'M'};
    if (r.Get(2, 2) != 42) {
        return Orientation::AsStored;
    }
    // The tag lives in the first directory: a count, then 12-byte entries.
    const std::uint64_t directory = r.Get(4, 4);
    if (directory + 2 > size) {
        return Orientation::AsStored;
    }
    const std::uint32_t entries = r.Get(static_cast<std::size_t>(directory), 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + 2 + 12 * std::uint64_t{i};
        if (at + 12 > size) {
            break;
        }
        const auto entry = static_cast<std::size_t>(at);
        if (r.Get(entry, 2) == kOrientationTag && r.Get(entry + 2, 2) == kShortType &&
            r.Get(entry + 4, 4) >= 1) {
            const std::uint32_t value = r.Get(entry + 8, 2);
            return value >= 1 && value <= 8 ? static_cast<Orientation>(value)
                                            : Orientation::AsStored;
        }
    }
    return Orientation::AsStored;
}

Orientation JpegOrientation(const unsigned char* jpeg, std::size_t size)
{
    static const unsigned char kExifName[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Segments follow the start marker, each a marker and a length that
    // counts itself, up to the first scan.
    std::size_t at = 2;
    while (at + 4 <= size && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
        if (length < 2 || length > size - at - 2) {
            break;
        }
        const unsigned char* body = jpeg + at + 4;
        if (jpeg[at + 1] == 0xE1 && length >= 2 + sizeof kExifName &&
            std::memcmp(body, kExifName, sizeof kExifName) == 0) {
            return ExifOrientation(body + sizeof kExifName, length - 2 - sizeof kExifName);
        }
        at += 2 + length;
    }
    return Orientation::AsStored;
}

void TurnUpright(Picture& picture, Orientation orientation)
{
    const std::size_t w = picture.width;
    const std::size_t h = picture.height;
    std::vector<std::uint16_t>& p = picture.pixels;
    auto row = [&](std::size_t y) { return p.begin() + static_cast<std::ptrdiff_t>(w * y); };
    switch (orientation) {
    case Orientation::AsStored:
        return;
    case Orientation::Mirrored:
        for (std::size_t y = 0; y < h; ++y) {
            std::reverse(row(y), row(y + 1));
        }
        return;
    case Orientation::Turned180:
        std::reverse(p.begin(), p.end());
        return;
    case Orientation::Flipped:
        for (std::size_t y = 0; y < h / 2; ++y) {
            std::swap_ranges(row(y), row(y + 1), row(h - 1 - y));
        }
        return;
    default:
        break;
    }
    // The four that swap width and height: row y of the upright picture is
    // column y of the stored one, from the left or from the right, and its
    // column x is row x, from the top or from the bottom.
    const bool fromLeft =
        orientation == Orientation::Transposed || orientation == Orientation::TurnedRight;
    const bool fromTop =
        orientation == Orientation::Transposed || orientation == Orientation::TurnedLeft;
    std::vector<std::uint16_t> turned(p.size());
    for (std::size_t y = 0; y < w; ++y) {
        const std::size_t sx = fromLeft ? y : w - 1 - y;
        for (std::size_t x = 0; x < h; ++x) {
            const std::size_t sy = fromTop ? x : h - 1 - x;
            turned[h * y + x] = p[w * sy + sx];
        }
    }
    p.swap(turned);
    std::swap(picture.width, picture.height);
}

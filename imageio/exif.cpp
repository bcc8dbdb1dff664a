#include "imageio/exif.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imageio/jpeg_segments.h"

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
    // EXIF data is an APP1 segment that starts with this name.
    static const unsigned char kExifName[6] = {'E', 'x', 'i', 'f', 0, 0};
    Orientation found = Orientation::AsStored;
    FindJpegSegment(jpeg, size, [&](const JpegSegment& segment) {
        if (segment.marker != 0xE1 || segment.size < sizeof kExifName ||
            std::memcmp(segment.body, kExifName, sizeof kExifName) != 0) {
            return false;
        }
        found = ExifOrientation(segment.body + sizeof kExifName, segment.size - sizeof kExifName);
        return true;
    });
    return found;
}

namespace {

void SwapPixels(unsigned char* a, unsigned char* b)
{
    std::swap(a[0], b[0]);
    std::swap(a[1], b[1]);
}

} // namespace

void TurnUpright(Picture& picture, Orientation orientation)
{
    const std::size_t w = picture.width;
    const std::size_t h = picture.height;
    std::vector<unsigned char>& p = picture.pixels;
    // Pixel x of row y, two bytes.
    auto at = [&](std::size_t x, std::size_t y) { return &p[2 * (w * y + x)]; };
    switch (orientation) {
    case Orientation::AsStored:
        return;
    case Orientation::Mirrored:
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w / 2; ++x) {
                SwapPixels(at(x, y), at(w - 1 - x, y));
            }
        }
        return;
    case Orientation::Turned180:
        for (std::size_t i = 0; i < w * h / 2; ++i) {
            SwapPixels(&p[2 * i], &p[2 * (w * h - 1 - i)]);
        }
        return;
    case Orientation::Flipped:
        for (std::size_t y = 0; y < h / 2; ++y) {
            std::swap_ranges(at(0, y), at(0, y + 1), at(0, h - 1 - y));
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
    std::vector<unsigned char> turned(p.size());
    for (std::size_t y = 0; y < w; ++y) {
        const std::size_t sx = fromLeft ? y : w - 1 - y;
        for (std::size_t x = 0; x < h; ++x) {
            const unsigned char* from = at(sx, fromTop ? x : h - 1 - x);
            turned[2 * (h * y + x)] = from[0];
            turned[2 * (h * y + x) + 1] = from[1];
        }
    }
    p.swap(turned);
    std::swap(picture.width, picture.height);
}

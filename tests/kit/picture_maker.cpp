/*
 * Builds QG3 test pictures: a 16-byte little-endian header followed by 16-bit pixels, row by row,
 * top row first, each pixel a packed red-green-blue gradient value. GradientRow fills one row from
 * GradientPixel. WriteGradientQg3 streams rows to a file through one reused row buffer, while
 * GradientQg3 builds the whole picture in memory; both take their header from MakeQg3Header.
 */
#include "tests/kit/picture_maker.h"

#include "format/little_endian.h"

namespace {

void GradientRow(std::uint32_t y, std::uint32_t width, std::uint32_t height, unsigned char* row)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        Store16(row + 2 * x, GradientPixel(x, y, width, height));
    }
}

} // namespace

std::uint16_t GradientPixel(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                            std::uint32_t height)
{
    auto scale = [](std::uint64_t at, std::uint64_t span, std::uint32_t top) {
        // Maps `at` in [0, span-1] onto [0, top] in 64-bit arithmetic; a span of 0 or 1 gives 0
        // instead of dividing by zero. Example: x=2, width=5, top=31 gives 2*31/4 = 15.
        return span <= 1 ? 0u : static_cast<std::uint32_t>(at * top / (span - 1));
    };
    std::uint32_t red = scale(x, width, 31);
    std::uint32_t green = scale(y, height, 63);
    // x+y runs from 0 to width+height-2, so the span is width+height-1. Example: width 3, height
    // 2, pixel (2,1) gives 3*31/3 = 31.
    std::uint32_t blue = scale(std::uint64_t{x} + y, std::uint64_t{width} + height - 1, 31);
    // Red fills bits 11-15, green bits 5-10 and blue bits 0-4.
    return static_cast<std::uint16_t>((red << 11) | (green << 5) | blue);
}

void MakeQg3Header(std::uint32_t width, std::uint32_t height, unsigned char* out16)
{
    out16[0] = 'Q';
    out16[1] = 'G';
    Store16(out16 + 2, 1);  // version
    Store16(out16 + 4, 16); // bits per pixel
    Store16(out16 + 6, 0);  // reserved
    Store32(out16 + 8, width);
    Store32(out16 + 12, height);
}

bool WriteGradientQg3(const char* path, std::uint32_t width, std::uint32_t height)
{
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) {
        return false;
    }
    unsigned char header[16];
    MakeQg3Header(width, height, header);
    // `ok` carries the first failed write, and the loop stops there.
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    std::vector<unsigned char> row(2 * std::size_t{width});
    for (std::uint32_t y = 0; ok && y < height; ++y) {
        GradientRow(y, width, height, row.data());
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose runs even after a failed write, and a failed close also makes the result false.
    return std::fclose(f) == 0 && ok;
}

std::vector<unsigned char> GradientQg3(std::uint32_t width, std::uint32_t height)
{
    std::size_t rowBytes = 2 * std::size_t{width};
    std::vector<unsigned char> bytes(16 + rowBytes * height);
    MakeQg3Header(width, height, bytes.data());
    for (std::uint32_t y = 0; y < height; ++y) {
        // Row y starts after the 16-byte header, at y*rowBytes, computed in size_t.
        GradientRow(y, width, height, &bytes[16 + y * rowBytes]);
    }
    return bytes;
}

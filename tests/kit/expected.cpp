/*
 * Reckons from the QG3 bytes alone what the module should produce. Read and Append handle
 * little-endian values, rows are padded to four bytes, and pixels are narrowed to 5-5-5 for
 * bitmaps or widened to eight-bit RGB. A bottom-up BMP file is built from the same header and
 * rows.
 */
#include "tests/kit/expected.h"

namespace {

std::uint32_t Read(const Bytes& bytes, std::size_t at, int size)
{
    std::uint32_t value = 0;
    // Starts from the highest byte, so {0x34, 0x12} reads as 0x1234.
    for (int i = size - 1; i >= 0; --i) {
        value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
    }
    return value;
}

void Append(Bytes& out, std::uint32_t value, int size)
{
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace

std::uint64_t ExpectedStride(std::uint32_t width)
{
    std::uint64_t rowBytes = 2 * std::uint64_t{width};
    // Rounds up to a multiple of four: width 3 has 6 bytes of pixels and a stride of 8.
    return (rowBytes + 3) / 4 * 4;
}

std::uint16_t Expected555(std::uint16_t p)
{
    unsigned red = p >> 11;
    unsigned green6 = (p >> 5) & 0x3F;
    unsigned blue = p & 0x1F;
    // Drops green's lowest bit, so 0xFFFF becomes 0x7FFF.
    return static_cast<std::uint16_t>((red << 10) | ((green6 >> 1) << 5) | blue);
}

unsigned char Widen5(unsigned v)
{
    // Repeats the top bits in the low ones, so 31 becomes 255 and 0 stays 0.
    return static_cast<unsigned char>((v << 3) | (v >> 2));
}

Bytes ExpectedBitmapHeader(std::uint32_t width, std::uint32_t height)
{
    Bytes header;
    Append(header, 40, 4);     // its own size
    Append(header, width, 4);
    Append(header, height, 4); // positive: bottom-up rows
    Append(header, 1, 2);      // planes
    Append(header, 16, 2);     // bits per pixel
    header.resize(40, 0);      // BI_RGB, no image size, densities or colours
    return header;
}

Bytes ExpectedBitmapRow(const Bytes& qg3, std::uint32_t k)
{
    std::uint32_t width = Read(qg3, 8, 4);
    std::uint32_t height = Read(qg3, 12, 4);
    // Bitmap rows run bottom-up: with height 2, row 0 comes from file row 1, at 16 + 2 × width.
    std::size_t at = 16 + std::size_t{height - 1 - k} * 2 * width;
    Bytes row;
    for (std::size_t x = 0; x < width; ++x) {
        Append(row, Expected555(static_cast<std::uint16_t>(Read(qg3, at + 2 * x, 2))), 2);
    }
    return row;
}

unsigned char Widen6(unsigned v)
{
    return static_cast<unsigned char>((v << 2) | (v >> 4));
}

Bytes ExpectedRgb(const Bytes& qg3)
{
    Bytes rgb;
    const std::size_t pixels = std::size_t{Read(qg3, 8, 4)} * Read(qg3, 12, 4);
    for (std::size_t i = 0; i < pixels; ++i) {
        const auto p = static_cast<unsigned>(Read(qg3, 16 + 2 * i, 2));
        rgb.insert(rgb.end(), {Widen5(p >> 11), Widen6((p >> 5) & 63), Widen5(p & 31)});
    }
    return rgb;
}

PictureInfo ExpectedPictureInfo(const Bytes& qg3)
{
    PictureInfo info{};
    info.width = static_cast<std::int32_t>(Read(qg3, 8, 4));
    info.height = static_cast<std::int32_t>(Read(qg3, 12, 4));
    info.bitDepth = 16;
    return info;
}

Bytes ExpectedBmpFile(const Bytes& qg3)
{
    std::uint32_t width = Read(qg3, 8, 4);
    std::uint32_t height = Read(qg3, 12, 4);
    std::uint64_t stride = ExpectedStride(width);
    Bytes bmp{'B', 'M'};
    // 54 bytes of headers, 14 for the file and 40 for the bitmap; a 3 x 2 picture gives 54 + 8 × 2
    // = 70.
    Append(bmp, static_cast<std::uint32_t>(54 + stride * height), 4);
    Append(bmp, 0, 4);  // reserved
    Append(bmp, 54, 4); // where the rows start
    Bytes header = ExpectedBitmapHeader(width, height);
    bmp.insert(bmp.end(), header.begin(), header.end());
    for (std::uint32_t k = 0; k < height; ++k) {
        Bytes row = ExpectedBitmapRow(qg3, k);
        row.resize(static_cast<std::size_t>(stride), 0);
        bmp.insert(bmp.end(), row.begin(), row.end());
    }
    return bmp;
}

/*
 * Writes RGB565 rows as a BMP file: BmpLayout sizes the bitmap and refuses pictures too large for
 * it, then WriteBmp writes both headers and each converted row, last source row first.
 * CheckBmpFileSize gives the same refusal for a layout already in hand.
 */
#include "imageio/bmp_write.h"

#include <vector>

#include "imageio/failure.h"
#include "imageio/picture.h"
#include "platform/pixel_converter.h"

void CheckBmpFileSize(const PixelLayout& layout, std::uint32_t width, std::uint32_t height)
{
    unsigned char unused[kBmpFileHeaderSize];
    // StoreBmpFileHeader is called only for its result; the scratch header is thrown away.
    if (!StoreBmpFileHeader(unused, kBitmapInfoHeaderSize, layout.size)) {
        throw Failure("too large for a BMP file: " + SizeText(width, height));
    }
}

PixelLayout BmpLayout(std::uint32_t width, std::uint32_t height)
{
    PixelLayout layout{};
    if (!GetPixelLayout(width, height, &layout)) {
        throw Failure("too large for a BMP file: " + SizeText(width, height));
    }
    CheckBmpFileSize(layout, width, height);
    return layout;
}

void WriteBmp(const unsigned char* rows, std::uint32_t width, std::uint32_t height,
              ByteSink& out, const ProgressPart& progress)
{
    const PixelLayout layout = BmpLayout(width, height);
    unsigned char head[kBmpPixelOffset];
    StoreBmpFileHeader(head, kBitmapInfoHeaderSize, layout.size);
    FillBitmapHeader(head + kBmpFileHeaderSize, width, height);
    out.Write(head, sizeof head);

    // The bitmap is bottom-up: its first row is the file's last.
    std::vector<unsigned char> row(layout.stride, 0);
    const PixelConverter convert = SelectPixelConverter();
    for (std::uint32_t k = 0; k < height; ++k) {
        // Source rows lie rowBytes apart, while written rows are stride long; with height 3, k = 0
        // converts source row 2, and the offset is computed in 64 bits.
        convert(row.data(), rows + std::uint64_t{height - 1 - k} * layout.rowBytes, width);
        out.Write(row.data(), row.size());
        progress.Reach(static_cast<double>(k + 1) / height);
    }
}

#include "tools/qg3/bmp_write.h"

#include <vector>

#include "format/little_endian.h"
#include "tools/qg3/failure.h"
#include "tools/qg3/picture.h"

void WriteBmp(const unsigned char* rows, std::uint32_t width, std::uint32_t height,
              ByteSink& out, const ProgressPart& progress)
{
    PixelLayout layout{};
    if (!GetPixelLayout(width, height, &layout) ||
        kBmpPixelOffset + std::uint64_t{layout.size} > 0xFFFFFFFFu) {
        throw Failure("too large for a BMP file: " + SizeText(width, height));
    }

    unsigned char head[kBmpPixelOffset] = {'B', 'M'};
    Store32(head + 2, kBmpPixelOffset + layout.size); // the whole file's length
    Store32(head + 10, kBmpPixelOffset);              // where the rows start
    FillBitmapHeader(head + kBmpFileHeaderSize, width, height);
    out.Write(head, sizeof head);

    // The bitmap is bottom-up: its first row is the file's last.
    std::vector<unsigned char> row(layout.stride, 0);
    const PixelConverter convert = SelectPixelConverter(); // once: asking the CPU can be slow
    for (std::uint32_t k = 0; k < height; ++k) {
        convert(row.data(), rows + std::uint64_t{height - 1 - k} * layout.rowBytes, width);
        out.Write(row.data(), row.size());
        progress.Reach(static_cast<double>(k + 1) / height);
    }
}

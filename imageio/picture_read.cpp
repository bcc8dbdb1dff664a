#include "imageio/picture_read.h"

#include <cstring>

#include "format/little_endian.h"
#include "format/qg3.h"
#include "imageio/big_endian.h"
#include "imageio/bmp_read.h"
#include "imageio/exif.h"
#include "imageio/failure.h"
#include "imageio/jpeg_read.h"
#include "imageio/jpeg_segments.h"
#include "imageio/png_chunks.h"
#include "imageio/png_read.h"

namespace {

// The size in a JPEG's frame header, searched for among the segments at
// the start of the file. A frame header is any of the sixteen start-of-frame
// markers but the three that are not (DHT, JPG and DAC); it holds the sample
// precision, then the height and the width.
std::optional<Dimensions> JpegDimensions(const unsigned char* p, std::size_t size)
{
    std::optional<Dimensions> found;
    FindJpegSegment(p, size, [&](const JpegSegment& segment) {
        const unsigned m = segment.marker;
        if (m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC || segment.size < 5) {
            return false;
        }
        const unsigned char* b = segment.body;
        found = Dimensions{std::uint64_t{b[3]} << 8 | b[4], std::uint64_t{b[1]} << 8 | b[2]};
        return true;
    });
    return found;
}

} // namespace

ImageKind KindOf(const unsigned char* head, std::size_t size)
{
    if (size >= 8 && std::memcmp(head, kPngSignature, 8) == 0) {
        return ImageKind::Png;
    }
    if (size >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return ImageKind::Jpeg;
    }
    if (size >= 2 && head[0] == 'B' && head[1] == 'M') {
        return ImageKind::Bmp;
    }
    if (size >= 2 && head[0] == 'Q' && head[1] == 'G') {
        return ImageKind::Qg3;
    }
    return ImageKind::Unknown;
}

std::optional<Dimensions> PeekDimensions(const unsigned char* p, std::size_t size)
{
    switch (KindOf(p, size)) {
    case ImageKind::Png:
        if (size >= 24) {
            return Dimensions{Load32Big(p + 16), Load32Big(p + 20)};
        }
        break;
    case ImageKind::Jpeg:
        return JpegDimensions(p, size);
    case ImageKind::Bmp:
        if (size >= 26 && Load32(p + 14) == 12) {
            return Dimensions{Load16(p + 18), Load16(p + 20)};
        }
        if (size >= 26) {
            auto height = static_cast<std::int32_t>(Load32(p + 22));
            return Dimensions{Load32(p + 18),
                              height < 0 ? 0 - static_cast<std::uint64_t>(height) : std::uint64_t(height)};
        }
        break;
    case ImageKind::Qg3:
        if (size >= kFileHeaderSize) {
            const FileHeader header = ParseFileHeader(p);
            return Dimensions{header.width, header.height};
        }
        break;
    case ImageKind::Unknown:
        break;
    }
    return std::nullopt;
}

ImageKind CheckPictureHead(const unsigned char* head, std::size_t size, std::uint64_t maxPixels)
{
    const ImageKind kind = KindOf(head, size);
    if (kind == ImageKind::Qg3) {
        throw Failure("a QG3 picture already (decode turns it into PNG or BMP)");
    }
    if (kind == ImageKind::Unknown) {
        throw Failure("not a PNG, JPEG or BMP picture");
    }
    // The size is checked before a library sees the picture: some decode it
    // whole before they tell its size. Our BMP reader checks its own.
    if (kind == ImageKind::Png || kind == ImageKind::Jpeg) {
        if (std::optional<Dimensions> claimed = PeekDimensions(head, size)) {
            CheckPictureSize(claimed->width, claimed->height, maxPixels);
        }
    }
    return kind;
}

std::uint64_t MostFileBytes(ImageKind kind, std::uint64_t pixels, std::uint64_t height)
{
    std::uint64_t most = 0;
    switch (kind) {
    case ImageKind::Png:
        // 16-bit RGBA unfiltered and stored as it is is 8 bytes a pixel; a
        // filter byte for each row of each of 7 interlaced passes; and the
        // chunks' and deflate's framing, a few parts in a thousand.
        most = 8 * pixels + 8 * height;
        most += most / 32;
        break;
    case ImageKind::Jpeg:
        // Real JPEGs take well under 4 bytes a pixel, even of noise at the
        // highest quality.
        most = 12 * pixels;
        break;
    case ImageKind::Bmp:
        // 32 bits a pixel, each row padded; run-length codes take at most
        // 2 bytes a pixel.
        most = 4 * pixels + 4 * height;
        break;
    case ImageKind::Qg3:
    case ImageKind::Unknown:
        break;
    }
    // Metadata: colour profiles, EXIF with its thumbnails, text.
    return most + (std::uint64_t{64} << 20);
}

namespace {

Picture ReadAsStored(ImageKind kind, const unsigned char* bytes, std::size_t size,
                     std::uint64_t maxPixels, const ProgressPart& progress)
{
    switch (kind) {
    case ImageKind::Png:
        CheckPngChunks(bytes, size);
        return ReadPng(bytes, size, maxPixels, progress);
    case ImageKind::Jpeg:
        return ReadJpeg(bytes, size, maxPixels, progress);
    case ImageKind::Bmp:
        return ReadBmp(bytes, size, maxPixels);
    case ImageKind::Qg3:
    case ImageKind::Unknown:
        break;
    }
    throw Failure("not a PNG, JPEG or BMP picture");
}

Orientation OrientationOf(ImageKind kind, const unsigned char* bytes, std::size_t size)
{
    if (kind == ImageKind::Jpeg) {
        return JpegOrientation(bytes, size);
    }
    if (kind == ImageKind::Png) {
        if (std::optional<ChunkData> exif = FindPngChunk(bytes, size, "eXIf")) {
            return ExifOrientation(exif->data, exif->size);
        }
    }
    return Orientation::AsStored;
}

} // namespace

Picture ReadPicture(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels,
                    bool asStored, const ProgressPart& progress)
{
    const ImageKind kind = CheckPictureHead(bytes, size, maxPixels);
    Picture picture = ReadAsStored(kind, bytes, size, maxPixels, progress);
    if (!asStored) {
        TurnUpright(picture, OrientationOf(kind, bytes, size));
    }
    return picture;
}

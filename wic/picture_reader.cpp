/*
 * Reads QG3 pictures through any ByteSource, with no knowledge of COM. OpenPicture must succeed
 * before CopyRect is called: it validates the header and checks that the source holds every row,
 * and the OpenedPicture it fills is what CopyRect checks rectangles against. CopyRect tests all
 * arguments in 64-bit arithmetic before reading, then copies rows straight into the caller's
 * buffer, in a single read when the layouts match.
 */
#include "wic/picture_reader.h"

ReadStatus OpenPicture(ByteSource& source, OpenedPicture* picture)
{
    *picture = OpenedPicture{HeaderVerdict::TooShort, 0, 0};
    std::uint64_t length;
    if (!source.Length(&length)) {
        return ReadStatus::ReadFailed;
    }
    if (length < kFileHeaderSize) {
        return ReadStatus::NoHeader;
    }
    unsigned char header[kFileHeaderSize];
    if (!source.ReadAt(0, header, kFileHeaderSize)) {
        return ReadStatus::ReadFailed;
    }
    picture->verdict = JudgeHeader(header, kFileHeaderSize);
    if (picture->verdict != HeaderVerdict::Qg3) {
        return ReadStatus::NoHeader;
    }
    FileHeader fields = ParseFileHeader(header);
    picture->width = fields.width;
    picture->height = fields.height;
    // Passing this check lets CopyRect cast both sides to signed 32-bit without loss.
    if (fields.width > kLargestSide || fields.height > kLargestSide) {
        return ReadStatus::TooLarge;
    }
    return length < Qg3FileBytes(fields.width, fields.height) ? ReadStatus::Truncated
                                                                : ReadStatus::Ok;
}

ReadStatus CopyRect(ByteSource& source, const OpenedPicture& picture, const PixelRect* rect,
                    std::uint32_t stride, std::uint32_t bufferSize, unsigned char* buffer)
{
    // The whole picture fits a rectangle: OpenPicture refused longer sides.
    const PixelRect whole{0, 0, static_cast<std::int32_t>(picture.width),
                          static_cast<std::int32_t>(picture.height)};
    const PixelRect& r = rect != nullptr ? *rect : whole;
    // In 64 bits, so that no sum of two fields can wrap.
    if (r.x < 0 || r.y < 0 || r.width < 0 || r.height < 0 ||
        std::int64_t{r.x} + r.width > std::int64_t{picture.width} ||
        std::int64_t{r.y} + r.height > std::int64_t{picture.height}) {
        return ReadStatus::BadRectangle;
    }
    if (r.width == 0 || r.height == 0) {
        return ReadStatus::Ok;
    }
    // Two bytes a pixel, in the file and in the buffer alike.
    const std::uint64_t rowBytes = 2 * std::uint64_t(r.width);
    if (stride < rowBytes) {
        return ReadStatus::StrideTooSmall;
    }
    // The last row needs only its own bytes, not a full stride: a rectangle 3 pixels wide and 2
    // high at stride 8 needs 8 × 1 + 6 = 14 bytes.
    if (std::uint64_t{stride} * std::uint64_t(r.height - 1) + rowBytes > bufferSize) {
        return ReadStatus::BufferTooSmall;
    }
    // From here every row fits the buffer, and so its byte count fits in 32 bits.
    const std::uint64_t fileRowBytes = 2 * std::uint64_t{picture.width};
    // For a picture 4 wide, a rectangle at x = 1, y = 2 starts at kFileHeaderSize + 2 × 8 + 2 × 1,
    // which is kFileHeaderSize + 18 bytes.
    const std::uint64_t first =
        kFileHeaderSize + std::uint64_t(r.y) * fileRowBytes + 2 * std::uint64_t(r.x);
    // Whole rows packed as in the file are one read.
    if (rowBytes == fileRowBytes && stride == rowBytes) {
        // Full-width rows force x to 0, so the rectangle's rows lie back to back in the file and
        // the buffer takes them back to back.
        return source.ReadAt(first, buffer, static_cast<std::uint32_t>(rowBytes * std::uint64_t(r.height)))
                   ? ReadStatus::Ok
                   : ReadStatus::ReadFailed;
    }
    for (std::int32_t k = 0; k < r.height; ++k) {
        // Rows are fileRowBytes apart in the source and stride apart in the buffer.
        if (!source.ReadAt(first + std::uint64_t(k) * fileRowBytes, buffer + std::size_t{stride} * std::size_t(k),
                           static_cast<std::uint32_t>(rowBytes))) {
            return ReadStatus::ReadFailed;
        }
    }
    return ReadStatus::Ok;
}

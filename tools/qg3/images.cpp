/*
 * Recognises picture formats by their first bytes, reads the sizes their headers claim, checks a
 * PNG's chunks, and sends each picture to its reader. In ReadPicture, KindOf picks the format and
 * PeekDimensions lets a PNG or JPEG be refused for its size before a library decodes it.
 * CheckPngChunks then walks the whole PNG before ReadPng sees it. PNG and JPEG fields are
 * big-endian; BMP and QG3 fields use the little-endian loaders.
 */
#include "tools/qg3/images.h"

#include <cstring>

#include "format/little_endian.h"

namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t Load32Big(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n)
{
    // The 256-entry table is built on first use and shared by all later calls. With the inversion
    // before and after, the result is the CRC that CheckPngChunks compares with each chunk's
    // stored checksum.
    static const auto table = [] {
        struct Table {
            std::uint32_t entries[256];
        } t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t.entries[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c = table.entries[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

// The size in a JPEG's frame header, searched for among the segments at
// the start of the file.
std::optional<Dimensions> JpegDimensions(const unsigned char* p, std::size_t size)
{
    // Bytes 0 and 1 are the marker that KindOf checked. Each segment after them is FF, a marker
    // byte, then a big-endian length that counts itself but not the marker, hence the step of 2 +
    // length. The search stops at the first byte that is not FF.
    std::size_t at = 2;
    while (at + 9 <= size && p[at] == 0xFF) {
        unsigned marker = p[at + 1];
        std::size_t length = std::size_t{p[at + 2]} << 8 | p[at + 3];
        // Markers C0 to CF are frames except C4, C8 and CC; a frame holds a precision byte, then
        // height and width, two bytes each.
        bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                     marker != 0xCC;
        if (frame) {
            return Dimensions{std::uint64_t{p[at + 7]} << 8 | p[at + 8],
                              std::uint64_t{p[at + 5]} << 8 | p[at + 6]};
        }
        at += 2 + length;
    }
    return std::nullopt;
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
        // A 12-byte info header holds a 16-bit width and height; larger headers hold 32-bit ones.
        if (size >= 26 && Load32(p + 14) == 12) {
            return Dimensions{Load16(p + 18), Load16(p + 20)};
        }
        if (size >= 26) {
            // A negative height marks a top-down BMP. Its magnitude is taken in 64 bits, so -480
            // gives 480, and INT32_MIN does not overflow.
            auto height = static_cast<std::int32_t>(Load32(p + 22));
            return Dimensions{Load32(p + 18),
                              height < 0 ? 0 - static_cast<std::uint64_t>(height) : std::uint64_t(height)};
        }
        break;
    case ImageKind::Qg3:
        if (size >= 16) {
            return Dimensions{Load32(p + 8), Load32(p + 12)};
        }
        break;
    case ImageKind::Unknown:
        break;
    }
    return std::nullopt;
}

void CheckPngChunks(const unsigned char* p, std::size_t size)
{
    std::size_t at = sizeof kPngSignature;
    bool first = true;
    for (;;) {
        // at never passes size, because it only moves past chunks whose length was checked to fit,
        // so this subtraction cannot wrap. The 12 bytes are the chunk's length, type and checksum.
        if (size - at < 12) {
            throw Failure("PNG ends early: " + std::string(at == size ? "no IEND chunk" :
                                                                         "inside a chunk"));
        }
        std::uint32_t length = Load32Big(p + at);
        std::string type(reinterpret_cast<const char*>(p + at + 4), 4);
        // Comparing the length with size - at - 12, rather than adding it to at, keeps a huge
        // length from wrapping.
        if (length > 0x7FFFFFFFu || length > size - at - 12) {
            throw Failure("PNG ends early: inside its " + type + " chunk");
        }
        if (Crc32(p + at + 4, 4 + std::size_t{length}) != Load32Big(p + at + 8 + length)) {
            throw Failure("PNG chunk " + type + " is damaged: its checksum does not match");
        }
        if (first && (type != "IHDR" || length != 13)) {
            throw Failure("PNG does not start with its header chunk");
        }
        first = false;
        at += 12 + std::size_t{length};
        if (type == "IEND") {
            return; // what follows is not the picture's
        }
    }
}

Picture ReadPicture(const unsigned char* bytes, std::size_t size, std::uint64_t maxPixels)
{
    // The size is checked before a library sees the picture: some decode it
    // whole before they tell its size.
    const ImageKind kind = KindOf(bytes, size);
    if (kind == ImageKind::Png || kind == ImageKind::Jpeg) {
        // When the header is too short to hold a size, nothing is checked here, and the reader's
        // own check on its decoded header applies instead.
        if (std::optional<Dimensions> claimed = PeekDimensions(bytes, size)) {
            CheckPictureSize(claimed->width, claimed->height, maxPixels);
        }
    }
    switch (kind) {
    case ImageKind::Png:
        CheckPngChunks(bytes, size);
        return ReadPng(bytes, size, maxPixels);
    case ImageKind::Jpeg:
        return ReadJpeg(bytes, size, maxPixels);
    case ImageKind::Bmp:
        return ReadBmp(bytes, size, maxPixels);
    case ImageKind::Qg3:
        throw Failure("a QG3 picture already (decode turns it into PNG or BMP)");
    case ImageKind::Unknown:
        break;
    }
    throw Failure("not a PNG, JPEG or BMP picture");
}

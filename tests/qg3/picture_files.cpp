/*
 * Builds PNG and BMP files byte by byte for the tests. PngFile puts a filter byte before each row
 * and passes the rows to StoredZlib, which wraps them in uncompressed deflate blocks with an
 * Adler-32 trailer. PngWithStream then frames that stream as the signature, IHDR, an optional
 * PLTE, one IDAT and IEND, each chunk made by PngChunk with its CRC-32. BmpFile lays out the file
 * header, info header, masks, palette and pixels, and fills in the offsets once the sizes are
 * known. Searched565 picks each RGB565 channel by trying every level through Nearest.
 */
#include "tests/qg3/picture_files.h"

namespace {

void Append32Big(Bytes& out, std::uint32_t v)
{
    // Most significant byte first, as PNG and zlib store integers: 13 becomes 00 00 00 0D.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

std::uint32_t Crc(const unsigned char* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
            // reflected polynomial is XORed in only then, with no branch.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

std::uint32_t Nearest(unsigned v, unsigned top, unsigned levels)
{
    std::uint32_t best = 0;
    for (std::uint32_t k = 1; k <= levels; ++k) {
        auto distance = [&](std::uint32_t level) {
            // Compares v/top with level/levels by cross-multiplying, so nothing is rounded by
            // division. For v=128, top=255 and levels=31, level 16 gives |3968-4080|=112 and level
            // 15 gives 143, so 16 wins.
            long long d = static_cast<long long>(v) * levels - static_cast<long long>(level) * top;
            return d < 0 ? -d : d;
        };
        // Strict less-than keeps the lower level on a tie.
        if (distance(k) < distance(best)) {
            best = k;
        }
    }
    return best;
}

} // namespace

Bytes PngChunk(const std::string& type, const Bytes& data)
{
    Bytes chunk;
    Append32Big(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    Append(chunk, data);
    // The checksum covers the type and data but not the 4-byte length, hence the skip of 4.
    Append32Big(chunk, Crc(chunk.data() + 4, chunk.size() - 4));
    return chunk;
}

Bytes PngWithStream(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
                    const Bytes& zlib, const Bytes& palette)
{
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Append32Big(header, width);
    Append32Big(header, height);
    // Compression, filter and interlace methods are all 0.
    header.insert(header.end(), {static_cast<unsigned char>(bitDepth),
                                 static_cast<unsigned char>(colourType), 0, 0, 0});
    Append(file, PngChunk("IHDR", header));
    if (!palette.empty()) {
        Append(file, PngChunk("PLTE", palette));
    }
    Append(file, PngChunk("IDAT", zlib));
    Append(file, PngChunk("IEND", {}));
    return file;
}

Bytes StoredZlib(const Bytes& data)
{
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    // do-while, so empty data still gets one final stored block of length 0.
    do {
        // A stored block holds at most 65535 bytes, so 70000 bytes become blocks of 65535 and
        // 4465.
        std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out.push_back(at + n == data.size() ? 1 : 0); // the last block, stored
        // LEN and then its one's complement NLEN, both little-endian, unlike the big-endian
        // trailer.
        out.insert(out.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Append32Big(out, (b << 16) | a);
    return out;
}

Bytes PngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
              const Bytes& rows, const Bytes& palette)
{
    // Each row's length is the total divided by height, so rows must hold exactly height equal
    // rows.
    std::size_t rowBytes = rows.size() / height;
    Bytes filtered;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Filter type 0 means the row is stored as is.
        filtered.push_back(0);
        filtered.insert(filtered.end(), rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                        rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
    }
    return PngWithStream(width, height, bitDepth, colourType, StoredZlib(filtered), palette);
}

Bytes RgbPng(std::uint32_t width, std::uint32_t height, const Bytes& rgb)
{
    return PngFile(width, height, 8, 2, rgb);
}

Bytes BmpFile(const BmpFields& s)
{
    Bytes file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    Bytes header(s.headerSize, 0);
    Put32(header, 0, s.headerSize);
    // The 12-byte header has 16-bit width and height, and no compression, size or palette-count
    // fields.
    if (s.headerSize == 12) {
        Put16(header, 4, static_cast<std::uint16_t>(s.width));
        Put16(header, 6, static_cast<std::uint16_t>(s.height));
        Put16(header, 8, 1);
        Put16(header, 10, s.bits);
    } else {
        Put32(header, 4, static_cast<std::uint32_t>(s.width));
        Put32(header, 8, static_cast<std::uint32_t>(s.height));
        Put16(header, 12, 1);
        Put16(header, 14, s.bits);
        Put32(header, 16, s.compression);
        Put32(header, 20, static_cast<std::uint32_t>(s.pixels.size()));
        std::uint32_t entry = 4;
        Put32(header, 32, static_cast<std::uint32_t>(s.palette.size() / entry));
    }
    Bytes masks;
    for (std::size_t i = 0; i < s.masks.size(); ++i) {
        // Headers longer than 40 bytes hold the masks from offset 40. With a 40-byte header, the
        // masks follow the header as separate bytes.
        if (s.headerSize > 40) {
            Put32(header, 40 + 4 * i, s.masks[i]);
        } else {
            masks.resize(masks.size() + 4);
            Put32(masks, masks.size() - 4, s.masks[i]);
        }
    }
    Append(file, header);
    Append(file, masks);
    Append(file, s.palette);
    // The pixel offset is the size so far, written before the pixels are appended. The total size
    // is written after them.
    Put32(file, 10, static_cast<std::uint32_t>(file.size()));
    Append(file, s.pixels);
    Put32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::uint16_t Searched565(unsigned red, unsigned green, unsigned blue, unsigned top)
{
    // Red and blue have 31 levels and green has 63, packed into 5, 6 and 5 bits.
    return static_cast<std::uint16_t>((Nearest(red, top, 31) << 11) |
                                      (Nearest(green, top, 63) << 5) | Nearest(blue, top, 31));
}

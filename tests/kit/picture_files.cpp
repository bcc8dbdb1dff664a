/*
 * Builds test pictures byte by byte. PNGs are assembled from chunks whose CRC-32 and stored-block
 * zlib streams are computed here, and BMPs from a BmpFields record. A 5 × 3 palette picture is
 * given in the BMP and PNG encodings, together with the RGB565 values QG3 should hold for it. EXIF
 * blocks are spliced into PNGs and JPEGs, and JPEGs are written by stb_image_write or libjpeg.
 * PngFile feeds PngWithStream, which wraps each part with PngChunk; the picture helpers all share
 * Index and Level, so every encoding describes the same colours.
 */
#include "tests/kit/picture_files.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

// Most significant byte first, as PNG stores lengths, sizes and checksums: 13 becomes 00 00 00 0D.
void Append32Big(Bytes& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<unsigned char>(v >> shift));
    }
}

// The CRC-32 that PNG uses, computed bit by bit in reflected form: 0u - (c & 1u) is all ones when
// the low bit is set, so the polynomial is XORed in only then. It starts from all ones and inverts
// the result.
std::uint32_t Crc(const unsigned char* p, std::size_t n)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        }
    }
    return ~c;
}

void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Searches levels 0 to `levels` for the one whose value on a 0 to `top` scale is nearest v,
// comparing v·levels with level·top so that no division rounds. Only a strictly smaller distance
// replaces best, so ties keep the lower level. Example: v = 128, top = 255, levels = 31: level 16
// is off by |3968 − 4080| = 112, level 15 by 143, so 16 wins.
std::uint32_t Nearest(unsigned v, unsigned top, unsigned levels)
{
    std::uint32_t best = 0;
    for (std::uint32_t k = 1; k <= levels; ++k) {
        auto distance = [&](std::uint32_t level) {
            long long d = static_cast<long long>(v) * levels - static_cast<long long>(level) * top;
            return d < 0 ? -d : d;
        };
        if (distance(k) < distance(best)) {
            best = k;
        }
    }
    return best;
}

} // namespace

// The checksum covers the type and data but not the 4-byte length, hence the offset of 4. The type
// is copied as given, so keeping it four characters is the caller's part.
Bytes PngChunk(const std::string& type, const Bytes& data)
{
    Bytes chunk;
    Append32Big(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.insert(chunk.end(), type.begin(), type.end());
    Append(chunk, data);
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
    // Bit depth and colour type, then compression, filter and interlace methods all 0: 13 bytes of
    // IHDR data.
    header.insert(header.end(), {static_cast<unsigned char>(bitDepth),
                                 static_cast<unsigned char>(colourType), 0, 0, 0});
    Append(file, PngChunk("IHDR", header));
    // PLTE is written only for a non-empty palette, and always before IDAT, as PNG requires.
    if (!palette.empty()) {
        Append(file, PngChunk("PLTE", palette));
    }
    Append(file, PngChunk("IDAT", zlib));
    Append(file, PngChunk("IEND", {}));
    return file;
}

// Splits data into stored deflate blocks of at most 65535 bytes. Each block has a byte whose low
// bit marks the last one, then its length and that length's complement, little-endian. The stream
// ends with the Adler-32 of the data, big-endian. The do-while gives empty data one empty final
// block; 70000 bytes become blocks of 65535 and 4465.
Bytes StoredZlib(const Bytes& data)
{
    Bytes out = {0x78, 0x01};
    std::size_t at = 0;
    do {
        std::size_t n = std::min<std::size_t>(65535, data.size() - at);
        out.push_back(at + n == data.size() ? 1 : 0); // the last block, stored
        out.insert(out.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                               static_cast<unsigned char>(~n), static_cast<unsigned char>(~n >> 8)});
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < data.size());
    // Adler-32: a is 1 plus the sum of the bytes and b the sum of every a, both modulo 65521.
    std::uint32_t a = 1;
    std::uint32_t b = 0;
    for (unsigned char c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Append32Big(out, (b << 16) | a);
    return out;
}

// Precondition: height is non-zero and divides rows.size(). Each row gets filter byte 0 (none) in
// front; a 5 × 3 RGB picture gives 15 bytes a row and 48 in the stream.
Bytes PngFile(std::uint32_t width, std::uint32_t height, int bitDepth, int colourType,
              const Bytes& rows, const Bytes& palette)
{
    std::size_t rowBytes = rows.size() / height;
    Bytes filtered;
    for (std::uint32_t y = 0; y < height; ++y) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * y),
                        rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * (y + 1)));
    }
    return PngWithStream(width, height, bitDepth, colourType, StoredZlib(filtered), palette);
}

Bytes RgbPng(std::uint32_t width, std::uint32_t height, const Bytes& rgb)
{
    // Colour type 2 is PNG's truecolour: three 8-bit samples a pixel.
    return PngFile(width, height, 8, 2, rgb);
}

// The 12-byte core header holds 16-bit sizes at 4 and 6. Every other header size holds 32-bit
// sizes at 4 and 8, then planes, bit count, compression, the pixel data's size at 20 and the
// palette's entry count at 32.
Bytes BmpFile(const BmpFields& s)
{
    Bytes file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    Bytes header(s.headerSize, 0);
    Put32(header, 0, s.headerSize);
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
        // The count assumes 4-byte entries; it is written only for the larger headers.
        std::uint32_t entry = 4;
        Put32(header, 32, static_cast<std::uint32_t>(s.palette.size() / entry));
    }
    Bytes masks;
    // In headers longer than 40 bytes the masks sit inside at 40, 44 and 48; otherwise they follow
    // the header as separate 4-byte fields.
    for (std::size_t i = 0; i < s.masks.size(); ++i) {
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
    // The pixel offset is written once header, masks and palette are in, and the file size at 2
    // once the pixels follow. BmpHeader, for one, gives 54 for both.
    Put32(file, 10, static_cast<std::uint32_t>(file.size()));
    Append(file, s.pixels);
    Put32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

// Red and blue are found among 31 levels and green among 63, then packed into bits 11–15, 5–10 and
// 0–4.
std::uint16_t Searched565(unsigned red, unsigned green, unsigned blue, unsigned top)
{
    return static_cast<std::uint16_t>((Nearest(red, top, 31) << 11) |
                                      (Nearest(green, top, 63) << 5) | Nearest(blue, top, 31));
}

Bytes EveryPixelValue()
{
    std::vector<std::uint16_t> pixels(65536);
    for (std::uint32_t i = 0; i < pixels.size(); ++i) {
        // Because 40503 is odd, i·40503 modulo 65536 is a bijection, so each of the 65536 values
        // appears exactly once.
        pixels[i] = static_cast<std::uint16_t>(i * 40503u); // odd: a permutation
    }
    return Qg3Picture(256, 256, pixels);
}

// Precondition: count is at most bytes.size().
Bytes WithoutLast(Bytes bytes, std::size_t count)
{
    bytes.resize(bytes.size() - count);
    return bytes;
}

// XOR with 0x10 flips bit 4; `at` must lie inside bytes.
Bytes Flipped(Bytes bytes, std::size_t at)
{
    bytes[at] ^= 0x10;
    return bytes;
}

// Red is 4x and green 4y, both truncated to 8 bits, so the gradient wraps past 64 pixels; blue
// stays 128. stb_image_write appends its output to jpeg through the callback, at quality 95.
Bytes SmoothJpeg(int width, int height)
{
    Bytes rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.insert(rgb.end(), {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4),
                                   static_cast<unsigned char>(128)});
        }
    }
    Bytes jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<Bytes*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data),
                        static_cast<unsigned char*>(data) + size);
        },
        &jpeg, width, height, 3, rgb.data(), 95);
    return jpeg;
}

Bytes BmpHeader(std::int32_t width, std::int32_t height)
{
    return BmpFile({width, height, 24, 0, 40, {}, {}, {}});
}

// (7x + 3y) mod 16: pixel (4, 2) gives 34 mod 16 = 2.
unsigned Index(std::uint32_t x, std::uint32_t y)
{
    return (x * 7 + y * 3) % 16;
}

// Channel 0, 1 or 2 of colour `index`: Level(2, 1) = (74 + 91) mod 256 = 165.
unsigned char Level(unsigned index, int channel)
{
    return static_cast<unsigned char>((index * 37 + static_cast<unsigned>(channel) * 91) % 256);
}

// colours must be non-zero. Pixels come top row first, each colour rounded to its nearest RGB565
// value.
std::vector<std::uint16_t> PalettePicture(unsigned colours)
{
    std::vector<std::uint16_t> pixels;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y) % colours;
            pixels.push_back(Searched565(Level(i, 0), Level(i, 1), Level(i, 2)));
        }
    }
    return pixels;
}

// Entries in blue, green, red order, with a zero fourth byte when entry is 4.
Bytes BmpPalette(unsigned colours, unsigned entry)
{
    Bytes palette;
    for (unsigned i = 0; i < colours; ++i) {
        palette.insert(palette.end(), {Level(i, 2), Level(i, 1), Level(i, 0)});
        if (entry == 4) {
            palette.push_back(0);
        }
    }
    return palette;
}

// Rows are rounded up to whole 32-bit words: 5 pixels at 4 bits are 20 bits, 4 bytes; at 8 bits, 8
// bytes. Indices are packed from each byte's high bits, so at 4 bits pixel 0 gets shift 4 and
// pixel 1 shift 0. bits must divide 8, and indices must fit in it.
Bytes IndexRows(unsigned bits, unsigned colours, bool topDown)
{
    Bytes rows;
    std::uint32_t stride = (kW * bits + 31) / 32 * 4;
    for (std::uint32_t k = 0; k < kH; ++k) {
        std::uint32_t y = topDown ? k : kH - 1 - k;
        Bytes row(stride, 0);
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned bit = x * bits;
            row[bit / 8] |= static_cast<unsigned char>((Index(x, y) % colours) << (8 - bits - bit % 8));
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// Least significant byte first: Le(0x1234, 2) gives 34 12.
Bytes Le(std::uint32_t v, unsigned bytes)
{
    Bytes out;
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    return out;
}

// RGB555 when green5, else RGB565, each channel keeping its top bits: white with green5 gives
// 0x7FFF.
Bytes Packed16(unsigned r, unsigned g, unsigned b, bool green5)
{
    unsigned v = green5 ? ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                        : ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return Le(v, 2);
}

// Red and blue, cut to 5 bits as Packed16 cuts them, are searched on a scale to 31, which maps
// each to itself. A 6-bit green shifts straight into place; a 5-bit one is searched to its nearest
// 6-bit level.
std::vector<std::uint16_t> Packed16Picture(bool green5)
{
    std::vector<std::uint16_t> pixels;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y);
            unsigned g = green5 ? Level(i, 1) >> 3 : Level(i, 1) >> 2;
            pixels.push_back(Searched565(Level(i, 0) >> 3, 0, Level(i, 2) >> 3, 31) |
                             static_cast<std::uint16_t>(
                                 (green5 ? Searched565(0, g, 0, 31) : (g << 5))));
        }
    }
    return pixels;
}

// BMP run-length codes: a count and a value make a run; 0 0 ends a line, 0 n starts n stored
// pixels, 0 2 dx dy moves, and 0 1 ends the picture. In RLE4 each byte holds two indices, high
// nibble first. A run of 1 uses only the high one, so the low nibble takes the next pixel, or the
// pixel itself at the last column.
Bytes RunLengthRows(bool four)
{
    auto index = [](std::uint32_t x, std::uint32_t y) { return Index(x, y); };
    auto pair = [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<unsigned char>(four ? index(x, y) << 4 | index(x + 1 < kW ? x + 1 : x, y)
                                               : index(x, y));
    };
    Bytes rows;
    // Bottom row (y = 2), one run per pixel.
    for (std::uint32_t x = 0; x < kW; ++x) {
        rows.insert(rows.end(), {1, pair(x, 2)});
    }
    rows.insert(rows.end(), {0, 0}); // end of line
    // Middle row, stored: 5 pixels.
    rows.insert(rows.end(), {0, kW});
    // Five 4-bit pixels take 3 bytes, the last low nibble zero, plus one byte so the stored run
    // ends on a 16-bit boundary.
    if (four) {
        rows.insert(rows.end(), {pair(0, 1), pair(2, 1), static_cast<unsigned char>(index(4, 1) << 4), 0});
    } else {
        for (std::uint32_t x = 0; x < kW; ++x) {
            rows.push_back(pair(x, 1));
        }
        rows.push_back(0); // padded to an even count
    }
    rows.insert(rows.end(), {0, 0});
    // Top row: skip one pixel, then runs.
    rows.insert(rows.end(), {0, 2, 1, 0});
    for (std::uint32_t x = 1; x < kW; ++x) {
        rows.insert(rows.end(), {1, pair(x, 0)});
    }
    rows.insert(rows.end(), {0, 1}); // end of picture
    return rows;
}

// Pixel 0 is the top row's first, the one the move skips, so it is black.
std::vector<std::uint16_t> RunLengthPicture()
{
    std::vector<std::uint16_t> pixels = PalettePicture(16);
    pixels[0] = 0;
    return pixels;
}

// A TIFF header of II or MM, the number 42 and offset 8, then a directory of 2 twelve-byte entries
// (tag, type, count, 4-byte value) and a zero next-directory offset: 38 bytes in all. The
// orientation's 2-byte value is followed by 2 bytes of padding to fill its field.
Bytes ExifWithOrientation(unsigned orientation, bool bigEndian)
{
    Bytes tiff;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            int shift = 8 * (bigEndian ? bytes - 1 - i : i);
            tiff.push_back(static_cast<unsigned char>(v >> shift));
        }
    };
    // Two Ms for big-endian, two Is for little-endian: one of these two inserts adds nothing.
    tiff.insert(tiff.end(), bigEndian ? 2 : 0, 'M');
    tiff.insert(tiff.end(), bigEndian ? 0 : 2, 'I');
    put(42, 2);
    put(8, 4); // the first directory, at once
    put(2, 2);
    put(0x010F, 2); // the camera's maker: ASCII, 4 bytes, held in the entry
    put(2, 2);
    put(4, 4);
    tiff.insert(tiff.end(), {'Q', 'G', '3', 0});
    put(0x0112, 2); // the orientation: one SHORT
    put(3, 2);
    put(1, 4);
    put(orientation, 2);
    put(0, 2);
    put(0, 4); // no next directory
    return tiff;
}

Bytes WithChunkAfterHeader(Bytes png, const Bytes& chunk)
{
    // The 8-byte signature plus the IHDR chunk: 4 length, 4 type, 13 data and 4 checksum bytes.
    // png must begin as PngWithStream writes it.
    const std::ptrdiff_t afterHeader = 8 + 25;
    png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
    return png;
}

Bytes WithExifSegment(Bytes jpeg, const Bytes& exif)
{
    Bytes segment = {0xFF, 0xE1};
    // The segment's length counts its own 2 length bytes, the 6-byte Exif name and the data, but
    // not the marker, and must fit in 16 bits: 38 bytes of EXIF give 46.
    std::size_t length = 2 + 6 + exif.size();
    segment.insert(segment.end(), {static_cast<unsigned char>(length >> 8),
                                   static_cast<unsigned char>(length), 'E', 'x', 'i', 'f', 0, 0});
    Append(segment, exif);
    // Offset 2 places the segment right after the start-of-image marker.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// libjpeg compresses into a buffer that jpeg_mem_dest allocates with malloc, copied out and freed
// at the end. Samples wrap in unsigned char, so cyan repeats once 5x passes 255.
Bytes CmykJpeg(int width, int height, bool ycck)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // jpeg_set_defaults depends on in_color_space, so it must follow it.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, ycck ? JCS_YCCK : JCS_CMYK);
    jpeg_set_quality(&info, 100, TRUE);
    // Set after jpeg_set_colorspace, which chooses the sampling factors itself and would override
    // these; 1 × 1 for every component gives 4:4:4.
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    Bytes row(4 * static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = &row[4 * static_cast<std::size_t>(x)];
            p[0] = static_cast<unsigned char>(255 - 5 * x);       // cyan grows to the right
            p[1] = static_cast<unsigned char>(255 - 7 * y);       // magenta downwards
            p[2] = static_cast<unsigned char>(200 + (x * y) % 56); // a little yellow
            p[3] = static_cast<unsigned char>(255 - 3 * (x + y)); // black along the diagonal
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

// Asks libjpeg for CMYK output, which it also converts YCCK files to, and reads one scanline at a
// time into the row given by output_scanline.
Bytes CmykSamples(const Bytes& jpeg)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&info);
    Bytes samples(4 * std::size_t{info.output_width} * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {&samples[4 * std::size_t{info.output_width} * info.output_scanline]};
        jpeg_read_scanlines(&info, rows, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return samples;
}

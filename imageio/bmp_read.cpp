/*
 * Decodes a BMP file held whole in memory into a Picture of RGB565 pixels, two bytes each, top row
 * first. ReadBmp runs fixed steps: ReadInfoHeader checks sizes and the pair of bits and
 * compression, ReadMasks sets the three Channels, and ReadColourTable fills the palette. Only then
 * is the pixel offset read and checked to lie past all of them, and ReadRunLengths or
 * ReadUncompressed fills the pixels. Every bad input ends in a thrown Failure whose message begins
 * with "BMP".
 */
#include "imageio/bmp_read.h"

#include <string>
#include <vector>

#include "format/bitmap.h"
#include "format/little_endian.h"
#include "format/rgb565.h"
#include "imageio/failure.h"

namespace {

constexpr std::uint32_t kRgb = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitfields = 3;

[[noreturn]] void Damaged(const std::string& why)
{
    throw Failure("BMP " + why);
}

// The comparison is in 64 bits, so an end added up from header fields cannot wrap before the test;
// an end of 70 against a size of 64 reports 6 bytes missing.
void Need(std::uint64_t end, std::size_t size, const char* part)
{
    if (end > size) {
        Damaged(std::string(part) + " ends early: " + std::to_string(end - size) +
                " bytes missing");
    }
}

// One colour channel of a 16- or 32-bit pixel, by its mask.
struct Channel {
    std::uint32_t shift = 0;
    std::uint32_t top = 0; // the largest value, 2^bits - 1

    // Finds the mask's lowest set bit, then requires the bits above it to form one unbroken run:
    // 0x03E0 gives shift 5 and top 31, while 0x0500 leaves 5 after shifting, and 5 & 6 is not 0.
    // shift is never reset, so each Channel is Set once.
    void Set(std::uint32_t mask, const char* name)
    {
        if (mask == 0) {
            Damaged(std::string("has no bits for ") + name);
        }
        while ((mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        if ((mask & (mask + 1)) != 0) {
            Damaged(std::string("mask for ") + name + " has gaps");
        }
        top = mask;
    }
    // Cuts the channel's bits out of the pixel and hands them to Rescale with the channel's
    // largest value and the wanted one, 31 or 63 for RGB565.
    std::uint32_t Get(std::uint32_t pixel, std::uint32_t outTop) const
    {
        return Rescale((pixel >> shift) & top, top, outTop);
    }
};

struct Bmp {
    const unsigned char* data;
    std::size_t size;
    std::uint32_t width;
    std::uint32_t height;
    bool topDown;
    std::uint32_t bits;
    std::uint32_t compression;
    std::uint64_t pixelStart;
    std::vector<std::uint16_t> palette; // as RGB565
    Channel red, green, blue;
};

std::uint16_t PaletteColour(const Bmp& bmp, std::uint32_t index)
{
    // A table may hold fewer colours than the bits can name, so each index a pixel uses is checked
    // here.
    if (index >= bmp.palette.size()) {
        Damaged("pixel uses colour " + std::to_string(index) + " of a table of " +
                std::to_string(bmp.palette.size()));
    }
    return bmp.palette[index];
}

void ReadUncompressed(const Bmp& bmp, Picture& picture)
{
    const std::uint64_t stride = BitmapStride(bmp.width, bmp.bits);
    // The whole pixel area, stride × height bytes from pixelStart, is checked once, so no row read
    // below can leave the buffer.
    Need(bmp.pixelStart + stride * bmp.height, bmp.size, "pixel data");
    picture.pixels.resize(2 * std::size_t{bmp.width} * bmp.height);
    for (std::uint32_t y = 0; y < bmp.height; ++y) {
        // Output rows run top first; a bottom-up file stores the top row last, so with height 3
        // output row 0 reads stored row 2.
        const unsigned char* row =
            bmp.data + bmp.pixelStart + stride * (bmp.topDown ? y : bmp.height - 1 - y);
        unsigned char* out = &picture.pixels[2 * std::size_t{bmp.width} * y];
        for (std::uint32_t x = 0; x < bmp.width; ++x) {
            std::uint16_t pixel = 0;
            switch (bmp.bits) {
            case 1:
            case 4:
            case 8: {
                // Pixels narrower than a byte sit highest bits first: at 4 bits, x = 1 gives bit 4
                // and a shift of 8 - 4 - 4 = 0, the low nibble, while x = 0 shifts by 4.
                std::uint32_t bit = x * bmp.bits;
                std::uint32_t index = (row[bit / 8] >> (8 - bmp.bits - bit % 8)) &
                                      ((1u << bmp.bits) - 1);
                pixel = PaletteColour(bmp, index);
                break;
            }
            case 24: // blue first
                pixel = NearestRgb565(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
                break;
            // Only 16 and 32 bits reach here, as ReadInfoHeader refuses other depths; the channels
            // are rescaled to 5, 6 and 5 bits and packed with red highest.
            default: {
                std::uint32_t p = bmp.bits == 16 ? Load16(row + 2 * x) : Load32(row + 4 * x);
                pixel = static_cast<std::uint16_t>((bmp.red.Get(p, 31) << 11) |
                                                   (bmp.green.Get(p, 63) << 5) |
                                                   bmp.blue.Get(p, 31));
            }
            }
            Store16(out + 2 * std::size_t{x}, pixel);
        }
    }
}

// Where run-length codes put their pixels: rows from the bottom up, and a
// place that only moves on, never outside the picture.
struct RunLengthRows {
    const Bmp& bmp;
    Picture& picture;
    std::uint32_t x = 0;
    std::uint32_t y = 0; // from the bottom

    template <typename ColourAt>
    void Put(std::uint32_t count, ColourAt colourAt)
    {
        // Put and Skip never let x pass width and end of line sets it to 0, so width - x cannot
        // wrap; a run of 3 at x = 6 in a row of 8 fails.
        if (y >= bmp.height || count > bmp.width - x) {
            Damaged("run goes past the end of a row");
        }
        unsigned char* row = &picture.pixels[2 * std::size_t{bmp.width} * (bmp.height - 1 - y)];
        for (std::uint32_t i = 0; i < count; ++i) {
            Store16(row + 2 * std::size_t{x + i}, PaletteColour(bmp, colourAt(i)));
        }
        x += count;
    }
    void Skip(std::uint32_t across, std::uint32_t up)
    {
        if (across > bmp.width - x || up > bmp.height - y) {
            Damaged("skips past the picture");
        }
        x += across;
        y += up;
    }
};

// The next `count` bytes of run-length data, which must end before `end`.
const unsigned char* Take(const unsigned char*& p, const unsigned char* end, std::size_t count)
{
    if (static_cast<std::size_t>(end - p) < count) {
        Damaged("pixel data ends before its end code");
    }
    const unsigned char* taken = p;
    p += count;
    return taken;
}

// Run-length coded rows, bottom-up. Skipped pixels (the delta and
// end-of-line codes) stay black. Anything that would write outside the
// picture, and data that ends before its end code, is an error.
void ReadRunLengths(const Bmp& bmp, Picture& picture)
{
    picture.pixels.assign(2 * std::size_t{bmp.width} * bmp.height, 0);
    const unsigned char* p = bmp.data + bmp.pixelStart;
    const unsigned char* end = bmp.data + bmp.size;
    const bool four = bmp.compression == kRle4;
    RunLengthRows rows{bmp, picture};
    for (;;) {
        const unsigned char* code = Take(p, end, 2);
        const std::uint32_t first = code[0];
        const std::uint32_t second = code[1];
        if (first > 0) {
            // A run of `first` pixels; RLE4 alternates two colours.
            rows.Put(first, [&](std::uint32_t i) {
                // In RLE4 the run's byte holds two colours, high nibble first: a run of 5 with
                // 0x12 gives 1, 2, 1, 2, 1.
                return four ? (i % 2 == 0 ? second >> 4 : second & 15) : second;
            });
        } else if (second == 0) {
            // End of line (0, 0) moves to the start of the next row up without checking y; Put
            // refuses any row at or past the height.
            rows.x = 0;
            ++rows.y;
        } else if (second == 1) {
            return;
        } else if (second == 2) {
            const unsigned char* delta = Take(p, end, 2);
            rows.Skip(delta[0], delta[1]);
        } else {
            // `second` pixels stored as they are, padded to an even count of bytes.
            std::size_t bytes = four ? (second + 1) / 2 : second;
            // Absolute runs are padded to whole 16-bit words: RLE4 with 5 pixels needs 3 bytes and
            // takes 4, and RLE8 with 3 pixels takes 4.
            const unsigned char* stored = Take(p, end, bytes + bytes % 2);
            rows.Put(second, [&](std::uint32_t i) {
                return four ? (i % 2 == 0 ? stored[i / 2] >> 4 : stored[i / 2] & 15)
                            : std::uint32_t{stored[i]};
            });
        }
    }
}

// The fields of the info header after the file header, checked as far as
// they can be without the rest of the file. Returns where the header ends.
std::uint64_t ReadInfoHeader(Bmp& bmp, std::uint64_t maxPixels, std::uint32_t* colours)
{
    // Bytes 14 to 17, after the 14-byte file header, give the info header's own size, which picks
    // the layout of the fields read below.
    Need(18, bmp.size, "header");
    const std::uint32_t headerSize = Load32(bmp.data + 14);
    // A 12-byte header has 16-bit sizes, no compression field and a colour table of 3-byte
    // entries; the other sizes share the 40-byte layout's first fields.
    const bool core = headerSize == 12;
    if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124) {
        Damaged("header of " + std::to_string(headerSize) + " bytes is not one qg3 reads");
    }
    Need(14 + std::uint64_t{headerSize}, bmp.size, "header");
    const unsigned char* h = bmp.data + 14;
    std::int64_t width = core ? Load16(h + 4) : static_cast<std::int32_t>(Load32(h + 4));
    // A negative height means top-down; holding it in 64 bits lets the least 32-bit value be
    // negated without overflow.
    std::int64_t height = core ? static_cast<std::int16_t>(Load16(h + 6))
                               : static_cast<std::int32_t>(Load32(h + 8));
    std::uint32_t planes = Load16(h + (core ? 8 : 12));
    bmp.bits = Load16(h + (core ? 10 : 14));
    bmp.compression = core ? kRgb : Load32(h + 16);
    *colours = core ? 0 : Load32(h + 32);

    if (width <= 0 || height == 0) {
        Damaged("size " + std::to_string(width) + " x " + std::to_string(height) +
                " has no pixels");
    }
    if (planes != 1) {
        Damaged("has " + std::to_string(planes) + " planes, not 1");
    }
    bmp.topDown = height < 0;
    bmp.width = static_cast<std::uint32_t>(width);
    bmp.height = static_cast<std::uint32_t>(height < 0 ? -height : height);

    const std::uint32_t b = bmp.bits;
    const std::uint32_t c = bmp.compression;
    // Accepted pairs: plain at any listed depth, RLE8 only at 8 bits, RLE4 only at 4, and masks
    // only at 16 or 32; a 12-byte header reaches only the plain ones.
    bool known = (c == kRgb && (b == 1 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32)) ||
                 (c == kRle8 && b == 8) || (c == kRle4 && b == 4) ||
                 (c == kBitfields && (b == 16 || b == 32));
    if (!known) {
        Damaged("of " + std::to_string(b) + " bits a pixel with compression " + std::to_string(c) +
                " is not one qg3 reads");
    }
    // Run-length coding only runs bottom-up.
    if (bmp.topDown && (c == kRle8 || c == kRle4)) {
        Damaged("with run-length coding cannot be top-down");
    }
    CheckPictureSize(bmp.width, bmp.height, maxPixels);
    return 14 + std::uint64_t{headerSize};
}

// The channels of 16- and 32-bit pixels: from the masks, or the format's
// defaults. Returns where what follows the masks starts.
std::uint64_t ReadMasks(Bmp& bmp, std::uint64_t headerEnd)
{
    const std::uint32_t headerSize = Load32(bmp.data + 14);
    if (bmp.compression == kBitfields) {
        // A 40-byte header is followed by the three masks; longer ones hold them.
        const unsigned char* masks = bmp.data + 14 + 40;
        // A header of 52 bytes or more holds the masks at its own bytes 40 to 51, inside what
        // ReadInfoHeader checked; only a 40-byte header moves headerEnd, by 12.
        if (headerSize == 40) {
            Need(headerEnd + 12, bmp.size, "colour masks");
            masks = bmp.data + headerEnd;
            headerEnd += 12;
        }
        bmp.red.Set(Load32(masks), "red");
        bmp.green.Set(Load32(masks + 4), "green");
        bmp.blue.Set(Load32(masks + 8), "blue");
    } else if (bmp.bits == 16) {
        bmp.red.Set(0x7C00, "red");
        bmp.green.Set(0x03E0, "green");
        bmp.blue.Set(0x001F, "blue");
    } else if (bmp.bits == 32) {
        bmp.red.Set(0xFF0000, "red");
        bmp.green.Set(0xFF00, "green");
        bmp.blue.Set(0xFF, "blue");
    }
    return headerEnd;
}

// The colour table of a picture of 8 bits a pixel or fewer, starting at
// `start`, of `colours` entries (0: as many as the bits allow). Returns
// where it ends.
std::uint64_t ReadColourTable(Bmp& bmp, std::uint64_t start, std::uint32_t colours)
{
    if (bmp.bits > 8) {
        return start;
    }
    std::uint32_t most = 1u << bmp.bits;
    std::uint32_t count = colours == 0 ? most : colours;
    if (count > most) {
        Damaged("colour table of " + std::to_string(count) + " entries is too long for " +
                std::to_string(bmp.bits) + " bits");
    }
    // Entries are blue first, so e[2] is red; the spare fourth byte of longer headers is passed
    // over. Four bits and a count of 0 give 16 × 4 = 64 bytes.
    const std::uint32_t entry = Load32(bmp.data + 14) == 12 ? 3 : 4;
    Need(start + std::uint64_t{count} * entry, bmp.size, "colour table");
    for (std::uint32_t i = 0; i < count; ++i) {
        const unsigned char* e = bmp.data + start + i * entry;
        bmp.palette.push_back(NearestRgb565(e[2], e[1], e[0]));
    }
    return start + std::uint64_t{count} * entry;
}

} // namespace

Picture ReadBmp(const unsigned char* data, std::size_t size, std::uint64_t maxPixels)
{
    Bmp bmp{};
    bmp.data = data;
    bmp.size = size;
    std::uint32_t colours = 0;
    // The order matters: masks after a 40-byte header push the colour table 12 bytes later, and
    // the table's end bounds where the pixels may begin.
    std::uint64_t tableEnd = ReadInfoHeader(bmp, maxPixels, &colours);
    tableEnd = ReadColourTable(bmp, ReadMasks(bmp, tableEnd), colours);
    // The pixel offset lies at bytes 10 to 13, within the 18 bytes ReadInfoHeader required.
    bmp.pixelStart = Load32(data + 10);
    if (bmp.pixelStart < tableEnd) {
        Damaged("pixel data starts inside its header or colour table");
    }
    // Only the start is checked here; ReadUncompressed checks all its rows at once and
    // ReadRunLengths checks each code as it takes it.
    Need(bmp.pixelStart, size, "pixel data");

    Picture picture;
    picture.width = bmp.width;
    picture.height = bmp.height;
    if (bmp.compression == kRle8 || bmp.compression == kRle4) {
        ReadRunLengths(bmp, picture);
    } else {
        ReadUncompressed(bmp, picture);
    }
    return picture;
}

// PNG in imageio: the chunks walked and written, the row filters against a
// byte-at-a-time reckoning, and what the writer writes read back whole.
#include "format/little_endian.h"
#include "imageio/failure.h"
#include "imageio/png_chunks.h"
#include "imageio/png_filters.h"
#include "imageio/png_read.h"
#include "imageio/png_write.h"
#include "tests/kit/picture_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

namespace {

TEST(PngChunks, AreWrittenWithTheirLengthAndChecksum)
{
    MemorySink out;
    // An empty chunk is 12 bytes: its length, its type and its checksum, four bytes each.
    WriteChunk(out, "IEND", nullptr, 0);
    // IEND's checksum is the same in every PNG.
    EXPECT_EQ(out.bytes, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    const Bytes data = {1, 2, 3, 250, 0, 99};
    MemorySink text;
    WriteChunk(text, "tEXt", data.data(), static_cast<std::uint32_t>(data.size()));
    EXPECT_EQ(text.bytes, PngChunk("tEXt", data)); // the kit reckons its checksum bit by bit
}

// The reason CheckPngChunks gives for `png`, or "whole".
std::string Verdict(const Bytes& png)
{
    // Any Failure is caught and its message returned, so a table row compares the reason itself.
    try {
        CheckPngChunks(png.data(), png.size());
        return "whole";
    } catch (const Failure& failure) {
        return failure.what();
    }
}

// Concatenates the parts in order, to build PNGs with chunks put in, left out or cut short.
Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(PngChunks, AreWalkedWholeFromTheHeaderToTheEnd)
{
    // Two by two RGB pixels take 12 bytes; the file splits into an 8-byte signature, a 25-byte
    // header chunk (4 length, 4 type, 13 data, 4 checksum) and the rest.
    const Bytes png = RgbPng(2, 2, Bytes(12, 9));
    const Bytes signature(png.begin(), png.begin() + 8);
    const Bytes header(png.begin() + 8, png.begin() + 8 + 25);
    const Bytes rest(png.begin() + 8 + 25, png.end());
    Bytes huge = PngChunk("tEXt", {});
    huge[0] = 0x80; // a length over 2^31 - 1
    const struct {
        const char* what;
        Bytes png;
        std::string verdict;
    } table[] = {
        {"a whole one", png, "whole"},
        {"something after IEND", Joined({png, Bytes(5, 0xEE)}), "whole"},
        {"no header first", Joined({signature, PngChunk("tEXt", {'a'}), header, rest}),
         "PNG does not start with its header chunk"},
        {"a header of 12 bytes", Joined({signature, PngChunk("IHDR", Bytes(12, 0)), rest}),
         "PNG does not start with its header chunk"},
        {"a length over 2^31 - 1", Joined({signature, header, huge, rest}),
         "PNG ends early: inside its tEXt chunk"},
        {"a chunk's frame cut short", Joined({signature, header, Bytes(11, 0)}),
         "PNG ends early: inside a chunk"},
        {"the signature alone", signature, "PNG ends early: no IEND chunk"},
    };
    // Bytes after IEND are accepted; an IHDR of 12 rather than 13 data bytes counts as no header,
    // and 11 trailing bytes are one short of a chunk's length, type and checksum.
    for (const auto& row : table) {
        EXPECT_EQ(Verdict(row.png), row.verdict) << row.what;
    }
}

TEST(PngChunks, TheFirstOfATypeIsFoundBeforeTheEnd)
{
    const Bytes png = RgbPng(1, 1, Bytes(3, 0));
    const Bytes end = PngChunk("IEND", {});
    // The picture without its closing 12-byte IEND, so chunks can go in before a fresh one.
    const Bytes body(png.begin(), png.end() - static_cast<std::ptrdiff_t>(end.size()));
    const Bytes found = Joined({body, PngChunk("eXIf", {1, 2}), PngChunk("eXIf", {3}), end});
    auto data = [](const Bytes& file) {
        std::optional<ChunkData> chunk = FindPngChunk(file.data(), file.size(), "eXIf");
        // A missing chunk maps to {0xFF}, which none of the chunk data here equals.
        return chunk ? Bytes(chunk->data, chunk->data + chunk->size) : Bytes{0xFF};
    };
    // Of two eXIf chunks the first is returned; one placed after IEND is not found, and a file
    // without one gives nothing.
    EXPECT_EQ(data(found), (Bytes{1, 2}));
    EXPECT_EQ(data(Joined({png, PngChunk("eXIf", {1, 2})})), Bytes{0xFF}) << "after IEND";
    EXPECT_EQ(data(png), Bytes{0xFF});
}

// A filter's output byte by byte, reckoned as the PNG format defines it:
// from the byte to the left (a), above (b) and above-left (c).
Bytes Reckoned(RowFilter filter, const Bytes& row, const Bytes& above)
{
    // The first byte is the filter type; each later byte is the row byte minus its prediction,
    // wrapped modulo 256 by the cast below.
    Bytes out = {static_cast<unsigned char>(filter)};
    for (std::size_t i = 0; i < row.size(); ++i) {
        // Neighbours lie three bytes away, one RGB pixel; within the first pixel a and c count as
        // 0.
        const int a = i >= 3 ? row[i - 3] : 0;
        const int b = above[i];
        const int c = i >= 3 ? above[i - 3] : 0;
        int predicted = 0;
        switch (filter) {
        case RowFilter::None:
            break;
        case RowFilter::Sub:
            predicted = a;
            break;
        case RowFilter::Up:
            predicted = b;
            break;
        case RowFilter::Paeth: {
            const int p = a + b - c;
            const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            // Ties go to a, then b, then c: for a = 10, b = 20, c = 10, p = 20 gives pa = 10, pb =
            // 0, pc = 10, so b is predicted.
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            break;
        }
        }
        out.push_back(static_cast<unsigned char>(row[i] - predicted));
    }
    return out;
}

TEST(PngFilters, EveryFilterAndRowLengthMatchesTheReckoning)
{
    // Rows of 1 to 40 pixels: the vector loop's 16 bytes at a time and the
    // bytes left after it, on values that reach both ends of a byte.
    std::mt19937 random(5);
    for (std::size_t pixels = 1; pixels <= 40; ++pixels) {
        Bytes row(3 * pixels);
        Bytes above(3 * pixels);
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Every seventh byte is 0 or 255 by parity (i = 0 gives 0, i = 7 gives 255), and every
            // fifth above byte mirrors its row byte, so differences span a whole byte.
            row[i] = static_cast<unsigned char>(i % 7 == 0 ? 255 * (i % 2) : random() & 0xFF);
            above[i] = static_cast<unsigned char>(i % 5 == 0 ? 255 - row[i] : random() & 0xFF);
        }
        for (RowFilter filter : {RowFilter::None, RowFilter::Sub, RowFilter::Up, RowFilter::Paeth}) {
            // Two bytes more than the row: one for the filter type, and a sentinel that must stay
            // 0xEE.
            Bytes out(row.size() + 2, 0xEE);
            FilterRow(filter, row.data(), above.data(), row.size(), out.data());
            EXPECT_EQ(Bytes(out.begin(), out.end() - 1), Reckoned(filter, row, above))
                << static_cast<int>(filter) << ", " << pixels << " pixels";
            EXPECT_EQ(out.back(), 0xEE) << "written past the row";
        }
    }
}

TEST(PngWrite, EveryShapeAndSettingReadsBackToThePixels)
{
    for (std::uint32_t width : {1u, 2u, 7u, 33u}) {
        for (std::uint32_t height : {1u, 3u}) {
            const Bytes file = Qg3Picture(width, height, width + height);
            // Skips the 16-byte QG3 header; the rows after it hold two bytes per pixel.
            const unsigned char* rows = file.data() + 16;
            // Both settings must read back to the same pixels, and the chunks are checked whole
            // first.
            for (bool fast : {false, true}) {
                PngSettings settings;
                settings.fast = fast;
                MemorySink png;
                WritePng(rows, width, height, settings, png, ProgressPart{});
                CheckPngChunks(png.bytes.data(), png.bytes.size());
                Picture back = ReadPng(png.bytes.data(), png.bytes.size(), 1u << 20, {});
                EXPECT_EQ(back.width, width);
                EXPECT_EQ(back.height, height);
                EXPECT_EQ(back.pixels, Bytes(rows, rows + 2 * width * height))
                    << width << " x " << height << (fast ? ", fast" : "");
            }
        }
    }
}

} // namespace

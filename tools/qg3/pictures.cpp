/*
 * Examines QG3 files and converts their pixels. ExamineQg3 reads the 16-byte header and measures
 * the file. The resulting Qg3Facts feed DescribeQg3 for info lines, CheckDecodable before any
 * conversion, and the decoders. DecodeToBmp streams a BMP to its output, reading rows bottom-up
 * without holding the picture. DecodeToRgb holds the whole picture as 8-bit RGB for PNG and
 * reports the first half of its progress, while EncodeRgb rounds 8-bit RGB to RGB565 after a QG3
 * header and reports the second half. Problems are thrown as Failure with a readable reason.
 */
#include "tools/qg3/pictures.h"

#include "format/little_endian.h"
#include "tools/picture_maker.h"

namespace {

// Pluralises by appending "s": Count(1, "byte") gives "1 byte", Count(3, "byte") gives "3 bytes".
std::string Count(std::uint64_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string Size(const FileHeader& h)
{
    return std::to_string(h.width) + " x " + std::to_string(h.height);
}

// Names what the header test rejected, in the order the fields come.
std::string WhatIsWrong(const FileHeader& h)
{
    if (h.magic != kQg3Magic) {
        return "it does not start with \"QG\"";
    }
    if (h.version != kQg3Version) {
        return "version " + std::to_string(h.version) + ", not 1";
    }
    if (h.bitCount != kQg3BitCount) {
        return std::to_string(h.bitCount) + " bits a pixel, not 16";
    }
    // Reached when magic, version and bit count all pass; a zero width is named before a zero
    // height.
    return h.width == 0 ? "its width is 0" : "its height is 0";
}

std::uint64_t FileBytes(const Qg3Facts& facts)
{
    // The length a whole file needs: header plus rowBytes × height. It is meaningful only when
    // `fits`, since pixelBytes stays zero otherwise.
    return kFileHeaderSize + facts.pixelBytes;
}

constexpr std::uint32_t kBmpFileHeaderSize = 14;
// The info header follows the 14-byte file header directly, so rows start at 14 +
// kBitmapInfoHeaderSize.
constexpr std::uint32_t kBmpPixelOffset = kBmpFileHeaderSize + kBitmapInfoHeaderSize;

} // namespace

Qg3Facts ExamineQg3(std::FILE* f)
{
    unsigned char bytes[kFileHeaderSize];
    std::size_t got = ReadUpTo(f, bytes, sizeof bytes);
    // A file shorter than the header is refused before any field is parsed; a 10-byte file reads
    // "10 bytes, shorter than the 16-byte header".
    if (got < kFileHeaderSize) {
        throw Failure("not a QG3 picture: " + Count(got, "byte") +
                      ", shorter than the 16-byte header");
    }
    Qg3Facts facts{};
    facts.header = ParseFileHeader(bytes);
    if (CheckHeaderBytes(bytes) == 0) {
        throw Failure("not a QG3 picture: " + WhatIsWrong(facts.header));
    }
    // The length is recorded even when the layout does not fit, so every facts value carries the
    // file's real length.
    facts.fileLength = FileLength(f);
    facts.fits = GetPixelLayout(facts.header.width, facts.header.height, &facts.layout);
    if (facts.fits) {
        // rowBytes is widened to 64 bits before multiplying, so rowBytes × height cannot wrap.
        facts.pixelBytes = std::uint64_t{facts.layout.rowBytes} * facts.header.height;
    }
    return facts;
}

std::string DescribeQg3(const Qg3Facts& facts)
{
    std::string line = Size(facts.header);
    if (!facts.fits) {
        return line + ", too large to decode: its pixels need more than 4 GiB";
    }
    // Missing bytes are reported before extra ones. If rowBytes is 8 and height 2, the file needs
    // 16 + 16 = 32 bytes, so a 30-byte file reads "incomplete: 2 bytes missing".
    if (facts.fileLength < FileBytes(facts)) {
        return line + ", incomplete: " + Count(FileBytes(facts) - facts.fileLength, "byte") +
               " missing";
    }
    if (facts.fileLength > FileBytes(facts)) {
        return line + ", complete, " + Count(facts.fileLength - FileBytes(facts), "byte") +
               " extra";
    }
    return line + ", complete";
}

bool IsDecodable(const Qg3Facts& facts)
{
    // Bytes after the pixel data do not stop decoding; only a fitting layout and enough bytes are
    // required.
    return facts.fits && facts.fileLength >= FileBytes(facts);
}

void CheckDecodable(const Qg3Facts& facts, OutputFormat format)
{
    // The checks run from the module's limit to each format's limit, then completeness. A picture
    // that is both too large and cut short is therefore reported as too large.
    if (!facts.fits) {
        throw Failure("too large to decode: " + Size(facts.header) +
                      " pixels need more than 4 GiB");
    }
    // With the layout in 32 bits, width × height is below 2^31: no wrap here.
    if (format == OutputFormat::Bmp &&
        kBmpPixelOffset + std::uint64_t{facts.layout.size} > 0xFFFFFFFFu) {
        throw Failure("too large for a BMP file: " + Size(facts.header));
    }
    // PNG raw data is one filter byte plus 3 bytes a pixel for each row: 1000 x 1000 needs 3001 ×
    // 1000 = 3,001,000 bytes, compared with kMaxPngBytes.
    if (format == OutputFormat::Png &&
        (3 * std::uint64_t{facts.header.width} + 1) * facts.header.height > kMaxPngBytes) {
        throw Failure("too large for PNG: " + Size(facts.header) + ", use --format bmp");
    }
    if (!IsDecodable(facts)) {
        throw Failure("pixel data ends early: " +
                      Count(FileBytes(facts) - facts.fileLength, "byte") + " missing");
    }
}

void DecodeToBmp(std::FILE* f, const Qg3Facts& facts, OutputFile& out, ProgressShare& progress)
{
    const std::uint32_t width = facts.header.width;
    const std::uint32_t height = facts.header.height;
    const PixelLayout& layout = facts.layout;

    unsigned char head[kBmpPixelOffset] = {'B', 'M'};
    Store32(head + 2, kBmpPixelOffset + layout.size); // the whole file's length
    Store32(head + 10, kBmpPixelOffset);              // where the rows start
    FillBitmapHeader(head + kBmpFileHeaderSize, width, height);
    out.Write(head, sizeof head);

    // The bitmap is bottom-up: its first row is the file's last, so the
    // file is read backwards one row at a time instead of held whole.
    std::vector<unsigned char> row(layout.stride, 0);
    const PixelConverter convert = SelectPixelConverter(); // once: asking the CPU can be slow
    // Bitmap row k is file row height - 1 - k, so for height 3 rows 2, 1, 0 are read in turn. Each
    // seek is absolute, and each written row is the full stride, past the rowBytes read.
    for (std::uint32_t k = 0; k < height; ++k) {
        SeekTo(f, kFileHeaderSize + std::uint64_t{height - 1 - k} * layout.rowBytes);
        // A short read means fewer bytes are there than the length measured in ExamineQg3.
        if (ReadUpTo(f, row.data(), layout.rowBytes) != layout.rowBytes) {
            throw Failure("pixel data ends early: the file shrank while it was read");
        }
        convert(row.data(), row.data(), width);
        out.Write(row.data(), row.size());
        // (k + 1) / height reaches exactly 1 on the last row.
        progress.Reach(static_cast<double>(k + 1) / height);
    }
}

void Rgb555ToRgb(const unsigned char* pixels, std::uint32_t width, unsigned char* rgb)
{
    // Repeating the top bits widens 5 bits to 8: 31 becomes 255, 16 becomes 132, and 0 stays 0.
    auto widen = [](unsigned v) { return static_cast<unsigned char>((v << 3) | (v >> 2)); };
    for (std::uint32_t x = 0; x < width; ++x) {
        // Read as RGB555, five bits each from bit 10 down; the mask ignores bit 15.
        unsigned p = Load16(pixels + 2 * x);
        rgb[3 * x] = widen((p >> 10) & 0x1F);
        rgb[3 * x + 1] = widen((p >> 5) & 0x1F);
        rgb[3 * x + 2] = widen(p & 0x1F);
    }
}

std::vector<unsigned char> DecodeToRgb(std::FILE* f, const Qg3Facts& facts,
                                       ProgressShare& progress)
{
    const std::uint32_t width = facts.header.width;
    const std::size_t rgbRow = 3 * std::size_t{width};
    // Holds 3 × width × height bytes; width is widened to size_t first, so the row length does not
    // wrap in 32 bits.
    std::vector<unsigned char> rgb(rgbRow * facts.header.height);
    std::vector<unsigned char> row(facts.layout.rowBytes);
    // Reading starts right after the header, and rows then follow in file order, top first.
    SeekTo(f, kFileHeaderSize);
    const PixelConverter convert = SelectPixelConverter();
    for (std::uint32_t y = 0; y < facts.header.height; ++y) {
        if (ReadUpTo(f, row.data(), row.size()) != row.size()) {
            throw Failure("pixel data ends early: the file shrank while it was read");
        }
        // The module's own conversion first, so that the colours are the
        // ones a viewer shows.
        convert(row.data(), row.data(), width);
        Rgb555ToRgb(row.data(), width, &rgb[rgbRow * y]);
        // Compressing the PNG, the other half, reports nothing until it ends.
        progress.Reach(0.5 * (y + 1) / facts.header.height);
    }
    return rgb;
}

std::uint16_t NearestRgb565(unsigned red, unsigned green, unsigned blue)
{
    // round(v × top / 255); 255 is odd, so there is never a tie.
    auto nearest = [](unsigned v, unsigned top) { return (v * top + 127) / 255; };
    // NearestRgb565(255, 128, 0): red (255×31+127)/255 = 31, green (128×63+127)/255 = 32, blue 0,
    // giving 0xFC00.
    return static_cast<std::uint16_t>((nearest(red, 31) << 11) | (nearest(green, 63) << 5) |
                                      nearest(blue, 31));
}

void EncodeRgb(const unsigned char* rgb, std::uint32_t width, std::uint32_t height,
               OutputFile& out, ProgressShare& progress)
{
    unsigned char header[kFileHeaderSize];
    // The header goes out first, then rows top first, 2 bytes a pixel with no padding.
    MakeQg3Header(width, height, header);
    out.Write(header, sizeof header);
    std::vector<unsigned char> row(2 * std::size_t{width});
    for (std::uint32_t y = 0; y < height; ++y) {
        const unsigned char* in = rgb + 3 * std::size_t{width} * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint16_t p = NearestRgb565(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
            // Low byte first, as the file stores pixels little-endian.
            row[2 * x] = static_cast<unsigned char>(p);
            row[2 * x + 1] = static_cast<unsigned char>(p >> 8);
        }
        out.Write(row.data(), row.size());
        progress.Reach(0.5 + 0.5 * (y + 1) / height); // the first half was reading
    }
}

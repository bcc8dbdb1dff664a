/*
 * Looks at QG3 files through the shared format code and converts to and from them. ExamineQg3
 * refuses whatever the header verdict rejects, using the reason text the format code writes. It
 * then records the header, the length and whether the pixel layout fits. DescribeQg3, IsDecodable
 * and CheckDecodable all judge from those facts; the last throws in a fixed order before pixels
 * are allocated. Qg3RowToRgb widens stored pixels to 8-bit RGB, and WriteQg3 writes a Picture as a
 * header followed by little-endian rows.
 */
#include "tools/qg3/qg3_file.h"

#include "format/little_endian.h"
#include "format/reasons.h"
#include "format/rgb565.h"
#include "tools/qg3/bmp_write.h"
#include "tools/qg3/failure.h"

namespace {

std::string Count(std::uint64_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::uint64_t FileBytes(const Qg3Facts& facts)
{
    return Qg3FileBytes(facts.header.width, facts.header.height);
}

} // namespace

Qg3Facts ExamineQg3(const unsigned char* head, std::size_t got, std::uint64_t fileLength)
{
    if (JudgeHeader(head, got) != HeaderVerdict::Qg3) {
        char why[kReasonCapacity];
        NotQg3Reason(why, sizeof why, head, got);
        throw Failure(why);
    }
    Qg3Facts facts{};
    facts.header = ParseFileHeader(head);
    facts.fileLength = fileLength;
    facts.fits = GetPixelLayout(facts.header.width, facts.header.height, &facts.layout);
    return facts;
}

std::string DescribeQg3(const Qg3Facts& facts)
{
    std::string line = SizeText(facts.header.width, facts.header.height);
    if (!facts.fits) {
        return line + ", too large to decode: its pixels need more than 4 GiB";
    }
    if (facts.fileLength < FileBytes(facts)) {
        return line + ", incomplete: " + Count(FileBytes(facts) - facts.fileLength, "byte") +
               " missing";
    }
    if (facts.fileLength > FileBytes(facts)) {
        // When moreFollows is set, the extra count is only a lower bound and is reported as "more
        // than".
        return line + ", complete, " + (facts.moreFollows ? "more than " : "") +
               Count(facts.fileLength - FileBytes(facts), "byte") + " extra";
    }
    return line + ", complete";
}

bool IsDecodable(const Qg3Facts& facts)
{
    return facts.fits && facts.fileLength >= FileBytes(facts);
}

void CheckDecodable(const Qg3Facts& facts, OutputFormat format, std::uint64_t maxPixels)
{
    const FileHeader& h = facts.header;
    char why[kReasonCapacity];
    if (!facts.fits) {
        TooLargeReason(why, sizeof why, h.width, h.height);
        throw Failure(why);
    }
    // A picture the module can decode may still exceed the caller's pixel limit; that is tested
    // before the BMP's 32-bit size.
    CheckPictureSize(h.width, h.height, maxPixels);
    if (format == OutputFormat::Bmp &&
        kBmpPixelOffset + std::uint64_t{facts.layout.size} > 0xFFFFFFFFu) {
        throw Failure("too large for a BMP file: " + SizeText(h.width, h.height));
    }
    if (!IsDecodable(facts)) {
        // Reached only when the layout fits, so the file is shorter than it needs to be and the
        // subtraction stays positive.
        CutShortReason(why, sizeof why, FileBytes(facts) - facts.fileLength);
        throw Failure(why);
    }
}

void Qg3RowToRgb(const unsigned char* row, std::uint32_t width, PngColours colours,
                 unsigned char* rgb)
{
    WidenRgb565(rgb, row, width, Rgb8Layout::Rgb);
    if (colours == PngColours::Viewer) {
        // The viewer gets the top five green bits only (ConvertPixel).
        for (std::size_t x = 0; x < width; ++x) {
            unsigned char& green = rgb[3 * x + 1];
            // Shifting off the low three bits keeps the five green bits the viewer gets, then
            // widens them as red and blue are.
            green = Widen5To8(green >> 3);
        }
    }
}

void WriteQg3(const Picture& picture, ByteSink& out)
{
    unsigned char header[kFileHeaderSize];
    StoreFileHeader(header, picture.width, picture.height);
    out.Write(header, sizeof header);
    std::vector<unsigned char> row(2 * std::size_t{picture.width});
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // Pixels are stored width to a row, top row first.
        const std::uint16_t* in = &picture.pixels[std::size_t{picture.width} * y];
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            Store16(&row[2 * x], in[x]);
        }
        out.Write(row.data(), row.size());
    }
}

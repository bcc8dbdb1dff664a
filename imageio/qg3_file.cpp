/*
 * Checks a QG3 file's header against the file's length, describes the file, and decides whether it
 * can be decoded. It also turns its RGB565 rows into 8-bit RGB for PNG and writes pictures back as
 * QG3. ExamineQg3 gathers the facts that DescribeQg3, IsDecodable and CheckDecodable then read,
 * and it throws at once on a header JudgeHeader rejects.
 */
#include "imageio/qg3_file.h"

#include "format/reasons.h"
#include "format/rgb565.h"
#include "imageio/bmp_write.h"
#include "imageio/failure.h"

namespace {

// "1 byte", "2 bytes".
std::string ByteCount(std::uint64_t n)
{
    // Singular only for exactly one, so 0 gives "0 bytes".
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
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
    // fits records whether GetPixelLayout accepted the size; fileBytes is the length the header
    // calls for.
    facts.fits = GetPixelLayout(facts.header.width, facts.header.height, &facts.layout);
    facts.fileBytes = Qg3FileBytes(facts.header.width, facts.header.height);
    return facts;
}

std::string DescribeQg3(const Qg3Facts& facts)
{
    std::string line = SizeText(facts.header.width, facts.header.height);
    if (!facts.fits) {
        return line + ", too large to decode: its pixels need more than 4 GiB";
    }
    // Each difference is taken only in the direction that stays above zero: fileBytes 100 and
    // fileLength 90 give "10 bytes missing".
    if (facts.fileLength < facts.fileBytes) {
        return line + ", incomplete: " + ByteCount(facts.fileBytes - facts.fileLength) +
               " missing";
    }
    if (facts.fileLength > facts.fileBytes) {
        // moreFollows is false as ExamineQg3 leaves it, so "more than" appears only if a caller
        // sets it.
        return line + ", complete, " + (facts.moreFollows ? "more than " : "") +
               ByteCount(facts.fileLength - facts.fileBytes) + " extra";
    }
    return line + ", complete";
}

bool IsDecodable(const Qg3Facts& facts)
{
    // Bytes beyond fileBytes still decode; only too few bytes, or a size that does not fit, stop
    // it.
    return facts.fits && facts.fileLength >= facts.fileBytes;
}

void CheckDecodable(const Qg3Facts& facts, OutputFormat format, std::uint64_t maxPixels)
{
    const FileHeader& h = facts.header;
    char why[kReasonCapacity];
    if (!facts.fits) {
        TooLargeReason(why, sizeof why, h.width, h.height);
        throw Failure(why);
    }
    CheckPixelLimits(h.width, h.height, maxPixels);
    if (format == OutputFormat::Bmp) {
        CheckBmpFileSize(facts.layout, h.width, h.height);
    }
    // With fits already true, failing here means fileLength < fileBytes, so the difference passed
    // on is positive.
    if (!IsDecodable(facts)) {
        CutShortReason(why, sizeof why, facts.fileBytes - facts.fileLength);
        throw Failure(why);
    }
}

void Qg3RowToRgb(const unsigned char* row, std::uint32_t width, PngColours colours,
                 unsigned char* rgb)
{
    WidenRgb565(rgb, row, width, Rgb8Layout::Rgb);
    // Green is narrowed to its top five bits and widened again, so every channel carries 5 bits,
    // as the sBIT chunk in WritePng states.
    if (colours == PngColours::Viewer) {
        // The viewer gets the top five green bits only (ConvertPixel).
        for (std::size_t x = 0; x < width; ++x) {
            unsigned char& green = rgb[3 * x + 1];
            green = Widen5To8(green >> 3);
        }
    }
}

void WriteQg3(const Picture& picture, ByteSink& out)
{
    unsigned char header[kFileHeaderSize];
    StoreFileHeader(header, picture.width, picture.height);
    // The header, then the pixel bytes as they stand, with nothing between.
    out.Write(header, sizeof header);
    out.Write(picture.pixels.data(), picture.pixels.size());
}

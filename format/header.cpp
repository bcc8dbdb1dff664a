/*
 * Reads, judges and writes the 16-byte QG3 header, little-endian field by field so that no
 * alignment is needed. JudgeHeader parses only after its length check, and StoreFileHeader writes
 * a header that JudgeHeader accepts whenever both sides are nonzero.
 */
#include "format/qg3.h"

#include "format/little_endian.h"

FileHeader ParseFileHeader(const void* bytes)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Offsets 0, 2, 4 and 6 hold the four 16-bit fields, 8 and 12 the width and height.
    return FileHeader{Load16(p), Load16(p + 2), Load16(p + 4), Load16(p + 6), Load32(p + 8),
                      Load32(p + 12)};
}

HeaderVerdict JudgeHeader(const void* bytes, std::size_t length)
{
    if (length < kFileHeaderSize) {
        return HeaderVerdict::TooShort;
    }
    FileHeader h = ParseFileHeader(bytes);
    // The first test that fails names the verdict, so a file with a wrong version and a zero width
    // reads WrongVersion.
    if (h.magic != kQg3Magic) {
        return HeaderVerdict::NotQg3;
    }
    if (h.version != kQg3Version) {
        return HeaderVerdict::WrongVersion;
    }
    if (h.bitCount != kQg3BitCount) {
        return HeaderVerdict::WrongDepth;
    }
    if (h.width == 0) {
        return HeaderVerdict::ZeroWidth;
    }
    return h.height == 0 ? HeaderVerdict::ZeroHeight : HeaderVerdict::Qg3;
}

const char* HeaderVerdictText(HeaderVerdict verdict)
{
    switch (verdict) {
    case HeaderVerdict::Qg3:
        return "a QG3 picture";
    case HeaderVerdict::TooShort:
        return "shorter than the 16-byte header";
    case HeaderVerdict::NotQg3:
        return "it does not start with \"QG\"";
    case HeaderVerdict::WrongVersion:
        return "its version is not 1";
    case HeaderVerdict::WrongDepth:
        return "its pixels are not 16 bits";
    case HeaderVerdict::ZeroWidth:
        return "its width is 0";
    case HeaderVerdict::ZeroHeight:
        return "its height is 0";
    }
    // Reached only by a value outside the named verdicts.
    return "an unknown verdict";
}

void StoreFileHeader(void* header, std::uint32_t width, std::uint32_t height)
{
    auto* p = static_cast<unsigned char*>(header);
    Store16(p, kQg3Magic);
    Store16(p + 2, kQg3Version);
    Store16(p + 4, kQg3BitCount);
    Store16(p + 6, 0);
    Store32(p + 8, width);
    Store32(p + 12, height);
}

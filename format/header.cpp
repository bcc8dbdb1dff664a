#include "format/qg3.h"

#include "platform/cleanup_guard.h"
#include "platform/platform.h"

namespace {

std::uint16_t Read16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

FileHeader ParseFileHeader(const void* bytes)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    return FileHeader{Read16(p), Read16(p + 2), Read16(p + 4), Read16(p + 6), Read32(p + 8),
                      Read32(p + 12)};
}

int CheckHeaderBytes(const void* bytes)
{
    // No upper bound on width or height here: the test only recognises the
    // format. Whoever allocates for a picture bounds its sizes first.
    FileHeader h = ParseFileHeader(bytes);
    return (h.magic == kQg3Magic && h.version == kQg3Version && h.bitCount == kQg3BitCount &&
            h.width != 0 && h.height != 0)
               ? 1
               : 0;
}

HeaderRead ReadHeaderFromFile(const char* path, unsigned char* bytes)
{
    HANDLE volatile file = INVALID_HANDLE_VALUE;
    CleanupGuard guard(CloseIfOpen, const_cast<HANDLE*>(&file));
    file = OpenForReading(path);
    if (file == INVALID_HANDLE_VALUE) {
        return HeaderRead::CannotOpen;
    }
    return ReadExactly(file, bytes, kFileHeaderSize) ? HeaderRead::Ok : HeaderRead::TooShort;
}

int CheckHeader(const char* path, const void* block)
{
    if (block != nullptr) {
        return CheckHeaderBytes(block);
    }
    unsigned char bytes[kFileHeaderSize];
    if (ReadHeaderFromFile(path, bytes) != HeaderRead::Ok) {
        return 0;
    }
    return CheckHeaderBytes(bytes);
}

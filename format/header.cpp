#include "format/qg3.h"

#include "format/little_endian.h"

#include "platform/cleanup_guard.h"
#include "platform/platform.h"

FileHeader ParseFileHeader(const void* bytes)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    return FileHeader{Load16(p), Load16(p + 2), Load16(p + 4), Load16(p + 6), Load32(p + 8),
                      Load32(p + 12)};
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

#include "format/qg3.h"

#include "format/little_endian.h"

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

#include "plugin/check_header.h"
#include "plugin/exports.h"

extern "C" int NELVO_API IsSupported(const char* fileName, std::uintptr_t handleOrBlock)
{
    // A small value is a handle the host opened; we read by the name
    // instead and leave the host's handle and its file position alone.
    if (handleOrBlock < kFirstBlockAddress) {
        return CheckHeaderOfFile(fileName);
    }
    return CheckHeaderInMemory(reinterpret_cast<const void*>(handleOrBlock));
}

extern "C" int NELVO_API GetPictureInfo(const char* source, std::uint32_t, std::uint32_t flags,
                                        PictureInfo* info)
{
    unsigned char bytes[kFileHeaderSize];
    const void* header = source;
    if ((flags & kSourceInMemory) != 0) {
        if (CheckHeaderInMemory(source) == 0) {
            return kResultNotQg3;
        }
    } else {
        // Two opens, on purpose. The first is IsSupported's own test, so that
        // -1 means exactly the files IsSupported turns down (missing ones
        // too); once a file has passed it, failing to read it again is a read
        // error (6), not "no picture", and the sizes are those of that second
        // read. One open more per call costs nothing beside the host's own.
        if (CheckHeaderOfFile(source) == 0) {
            return kResultNotQg3;
        }
        if (ReadHeaderFromFile(source, bytes) != HeaderRead::Ok) {
            return kResultReadError;
        }
        header = bytes;
    }
    FileHeader fields = ParseFileHeader(header);
    info->left = 0;
    info->top = 0;
    info->width = static_cast<std::int32_t>(fields.width);
    info->height = static_cast<std::int32_t>(fields.height);
    info->densityX = 0;
    info->densityY = 0;
    info->bitDepth = 16; // delivered as a 16-bit bitmap, whatever the host asks next
    info->textHandle = 0;
    return kResultOk;
}

#include "format/bitmap.h"
#include "platform/cleanup_guard.h"
#include "platform/pixel_converter.h"
#include "plugin/check_header.h"
#include "plugin/exports.h"
#include "plugin/header_block.h"

namespace {

// Everything one GetPicture call holds. The fields are volatile so that a
// clean-up run by an unwind sees what was acquired at that very moment.
struct Decode {
    HANDLE volatile file;
    HGLOBAL volatile header;
    HGLOBAL volatile pixels;
    int volatile result;
    HGLOBAL* headerOut;
    HGLOBAL* pixelsOut;
};

void UnlockThenHandOverOrFree(HGLOBAL block, bool handOver, HGLOBAL* out)
{
    for (UINT locks = GlobalFlags(block) & GMEM_LOCKCOUNT; locks > 0; --locks) {
        GlobalUnlock(block);
    }
    if (handOver) {
        *out = block;
    } else {
        GlobalFree(block);
    }
}

// The one clean-up step: close, unlock, then hand both blocks over on
// success or free them otherwise.
void FinishDecode(Decode& d)
{
    CloseIfOpen(d.file);
    bool handOver = d.result == kResultOk;
    if (d.header != nullptr) {
        UnlockThenHandOverOrFree(d.header, handOver, d.headerOut);
    }
    if (d.pixels != nullptr) {
        UnlockThenHandOverOrFree(d.pixels, handOver, d.pixelsOut);
    }
}

// A picture in a file. Its header is read a second time, after the header
// test, through the handle that then reads the rows; the handle lives in the
// call's record so that the clean-up step closes it.
struct FileInput {
    const char* path;
    HANDLE volatile& file;
};

// The 16 header bytes, tested again: the file may have changed since the
// first look.
int ReadHeader(FileInput& in, unsigned char* bytes)
{
    if (CheckHeaderOfFile(in.path) == 0) {
        return kResultNotQg3;
    }
    in.file = OpenForReading(in.path);
    if (in.file == INVALID_HANDLE_VALUE || !ReadExactly(in.file, bytes, kFileHeaderSize)) {
        return kResultReadError;
    }
    return HeaderResult(JudgeHeader(bytes, kFileHeaderSize));
}

// Reads the next file row straight into its place and converts it there.
bool ReadRow(FileInput& in, unsigned char* row, const PixelLayout& layout, std::uint32_t width,
             PixelConverter convert)
{
    if (!ReadExactly(in.file, row, layout.rowBytes)) {
        return false;
    }
    convert(row, row, width);
    return true;
}

// A picture in the host's memory: the bytes not yet taken, and how many of
// them may be read.
struct MemoryInput {
    const unsigned char* next;
    std::uint32_t left;
};

// The 16 bytes are taken once and the copy is tested, so that what is
// decoded is what passed, whatever the host does to its memory meanwhile.
int ReadHeader(MemoryInput& in, unsigned char* bytes)
{
    if (in.left < kFileHeaderSize) {
        return kResultNotQg3;
    }
    for (std::uint32_t i = 0; i < kFileHeaderSize; ++i) {
        bytes[i] = in.next[i];
    }
    in.next += kFileHeaderSize;
    in.left -= kFileHeaderSize;
    return HeaderResult(JudgeHeader(bytes, kFileHeaderSize));
}

// Converts the next file row on its way from the host's memory into place.
bool ReadRow(MemoryInput& in, unsigned char* row, const PixelLayout& layout, std::uint32_t width,
             PixelConverter convert)
{
    if (in.left < layout.rowBytes) {
        return false;
    }
    convert(row, in.next, width);
    in.next += layout.rowBytes;
    in.left -= layout.rowBytes;
    return true;
}

// Allocates and locks a movable block, keeping its handle in `slot` at once
// so that the clean-up step owns it from then on.
unsigned char* AllocateLocked(HGLOBAL volatile& slot, std::uint32_t size)
{
    slot = GlobalAlloc(GMEM_MOVEABLE, size);
    if (slot == nullptr) {
        return nullptr;
    }
    return static_cast<unsigned char*>(GlobalLock(slot));
}

template <typename Input> void DecodeFrom(Input& in, Decode& d)
{
    unsigned char bytes[kFileHeaderSize];
    d.result = ReadHeader(in, bytes);
    if (d.result != kResultOk) {
        return;
    }
    FileHeader fields = ParseFileHeader(bytes);

    // A picture whose block could not even be named in 32 bits is one we
    // cannot allocate; refuse it before anything is allocated.
    d.result = kResultNoMemory;
    PixelLayout layout{};
    if (!GetPixelLayout(fields.width, fields.height, &layout)) {
        return;
    }
    unsigned char* header = AllocateLocked(d.header, kHeaderBlockSize);
    if (header == nullptr) {
        return;
    }
    FillHeaderBlock(header, fields.width, fields.height);
    GlobalUnlock(d.header);
    unsigned char* pixels = AllocateLocked(d.pixels, layout.size);
    if (pixels == nullptr) {
        return;
    }

    // The file's first row is the bitmap's last: rows are stored bottom-up.
    d.result = kResultReadError;
    const PixelConverter convert = SelectPixelConverter();
    std::uint32_t offset = layout.size;
    for (std::uint32_t y = 0; y < fields.height; ++y) {
        offset -= layout.stride;
        if (!ReadRow(in, pixels + offset, layout, fields.width, convert)) {
            return;
        }
        ClearRowPadding(pixels + offset, layout);
    }
    d.result = kResultOk;
}

} // namespace

extern "C" int NELVO_API GetPicture(const char* source, std::uint32_t length, std::uint32_t flags,
                                    HGLOBAL* headerOut, HGLOBAL* pixelsOut, void*, std::intptr_t)
{
    Decode d{INVALID_HANDLE_VALUE, nullptr, nullptr, kResultNotQg3, headerOut, pixelsOut};
    {
        CleanupGuard<Decode> guard(FinishDecode, d);
        if ((flags & kSourceInMemory) != 0) {
            MemoryInput in{reinterpret_cast<const unsigned char*>(source), length};
            DecodeFrom(in, d);
        } else {
            FileInput in{source, d.file};
            DecodeFrom(in, d);
        }
    }
    return d.result;
}

#include "format/bitmap.h"
#include "format/qg3.h"
#include "platform/cleanup_guard.h"
#include "plugin/exports.h"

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
void FinishDecode(void* state)
{
    auto* d = static_cast<Decode*>(state);
    if (d->file != INVALID_HANDLE_VALUE) {
        CloseHandle(d->file);
    }
    bool handOver = d->result == kResultOk;
    if (d->header != nullptr) {
        UnlockThenHandOverOrFree(d->header, handOver, d->headerOut);
    }
    if (d->pixels != nullptr) {
        UnlockThenHandOverOrFree(d->pixels, handOver, d->pixelsOut);
    }
}

// Where the picture's bytes come from: an open file, or the host's memory
// with the number of bytes that may be read there.
struct Input {
    const unsigned char* next; // memory input only
    std::uint32_t left;        // memory input only
    bool inMemory;
};

// Fills one bitmap row from the next file row: read straight into place and
// converted there, or converted on the way from the host's memory.
bool ReadRow(Decode& d, Input& in, unsigned char* row, const PixelLayout& layout,
             std::uint32_t width, PixelConverter convert)
{
    if (in.inMemory) {
        if (in.left < layout.rowBytes) {
            return false;
        }
        convert(row, in.next, width);
        in.next += layout.rowBytes;
        in.left -= layout.rowBytes;
        return true;
    }
    if (!ReadExactly(d.file, row, layout.rowBytes)) {
        return false;
    }
    convert(row, row, width);
    return true;
}

// The 16 header bytes, after the header test. For a file they are read again
// through a handle kept open for the rows, and tested again: the file may
// have changed since the first look.
int ReadHeader(Decode& d, Input& in, const char* source, std::uint32_t length,
               unsigned char* bytes)
{
    if (in.inMemory) {
        if (length < kFileHeaderSize || CheckHeaderBytes(source) == 0) {
            return kResultNotQg3;
        }
        for (std::uint32_t i = 0; i < kFileHeaderSize; ++i) {
            bytes[i] = static_cast<unsigned char>(source[i]);
        }
        in.next = reinterpret_cast<const unsigned char*>(source) + kFileHeaderSize;
        in.left = length - kFileHeaderSize;
        return kResultOk;
    }
    if (CheckHeader(source, nullptr) == 0) {
        return kResultNotQg3;
    }
    d.file = OpenForReading(source);
    if (d.file == INVALID_HANDLE_VALUE || !ReadExactly(d.file, bytes, kFileHeaderSize)) {
        return kResultReadError;
    }
    return CheckHeaderBytes(bytes) != 0 ? kResultOk : kResultNotQg3;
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

void DecodeInto(Decode& d, const char* source, std::uint32_t length, std::uint32_t flags)
{
    Input in{nullptr, 0, (flags & kSourceInMemory) != 0};
    unsigned char bytes[kFileHeaderSize];
    d.result = ReadHeader(d, in, source, length, bytes);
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
    FillBitmapHeader(header, fields.width, fields.height);
    GlobalUnlock(d.header);
    unsigned char* pixels = AllocateLocked(d.pixels, layout.size);
    if (pixels == nullptr) {
        return;
    }

    // The file's first row is the bitmap's last: rows are stored bottom-up.
    d.result = kResultReadError;
    const PixelConverter convert = SelectPixelConverter(); // once: asking the CPU can be slow
    std::uint32_t offset = layout.size;
    for (std::uint32_t y = 0; y < fields.height; ++y) {
        offset -= layout.stride;
        if (!ReadRow(d, in, pixels + offset, layout, fields.width, convert)) {
            return;
        }
    }
    d.result = kResultOk;
}

} // namespace

extern "C" int NELVO_API GetPicture(const char* source, std::uint32_t length, std::uint32_t flags,
                                    HGLOBAL* headerOut, HGLOBAL* pixelsOut, void*, std::intptr_t)
{
    Decode d{INVALID_HANDLE_VALUE, nullptr, nullptr, kResultNotQg3, headerOut, pixelsOut};
    {
        CleanupGuard guard(FinishDecode, &d);
        DecodeInto(d, source, length, flags);
    }
    return d.result;
}

/*
 * Builds the benchmark's timed cases. For each picture size it reads the file once into shared
 * memory and adds two groups. The first decodes from the file, next to hand-written read patterns
 * and a bulk read. The second decodes from memory, next to a plain copy. Two buffer groups then
 * set the selected pixel converter against memcpy, and a calls group times the per-call exports on
 * the first size's picture. Every closure holds its inputs by value or through a shared_ptr, so
 * the groups stay usable after MakeGroups returns. Any failure ends the program through Fail, so a
 * timed call either completes or never returns.
 */
#include "bench/cases.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "format/bitmap.h"
#include "platform/pixel_converter.h"
#include "format/qg3.h"
#include "platform/platform.h"
#include "tests/kit/picture_maker.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Step of the page-touch loop in ReadPattern: one byte is rewritten every 4096 bytes of the block.
constexpr std::uint32_t kPageSize = 4096;

// Prints the message and exits with status 1; callers depend on it never returning, which is why
// no case needs an error path.
[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "benchmark: %s\n", what.c_str());
    std::exit(1);
}

// The path is appended in parentheses, e.g. "short row (bench-pictures/gradient-640x480.qg3)".
void Require(bool ok, const char* what, const std::string& path)
{
    if (!ok) {
        Fail(std::string(what) + " (" + path + ")");
    }
}

// Keeps the compiler from dropping stores nobody reads afterwards.
void Escape(void* p)
{
    // The empty asm takes p as an input and clobbers memory, so the compiler must assume the
    // buffer behind p is read and cannot drop the stores before it.
    asm volatile("" : : "g"(p) : "memory");
}

// Returns -1 when the file cannot be opened or the seek fails, and 0 for an empty file;
// EnsurePictures treats any mismatch, including -1, as a picture to rewrite.
long FileSize(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    std::fclose(f);
    return size;
}

Bytes ReadWholeFile(const std::string& path)
{
    long size = FileSize(path);
    // size > 0 rejects both a missing file (-1) and an empty one.
    Require(size > 0, "cannot size", path);
    Bytes bytes(static_cast<std::size_t>(size));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // fread runs only if the open succeeded, and a short read counts as failure.
    Require(f != nullptr && std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size(),
            "cannot read", path);
    std::fclose(f);
    return bytes;
}

// A fresh movable block, locked, as the plug-in gets its pixel block.
unsigned char* FreshBlock(HGLOBAL* block, std::uint32_t size)
{
    *block = GlobalAlloc(GMEM_MOVEABLE, size);
    // GlobalLock is called only on a successful allocation; a null from either call ends the
    // program, so the caller always gets a locked block that it must release with DropBlock.
    unsigned char* p = *block != nullptr ? static_cast<unsigned char*>(GlobalLock(*block)) : nullptr;
    if (p == nullptr) {
        Fail("cannot allocate a block of " + std::to_string(size) + " bytes");
    }
    return p;
}

void DropBlock(HGLOBAL block)
{
    // Unlocks before freeing, undoing FreshBlock's lock.
    GlobalUnlock(block);
    GlobalFree(block);
}

// GetPicture, then what a host does with the picture once it is done with
// it: both blocks freed.
void Decode(GetPictureFn getPicture, const char* source, std::uint32_t length,
            std::uint32_t flags)
{
    HGLOBAL header = nullptr;
    HGLOBAL pixels = nullptr;
    // On success the caller owns both handles; freeing them right away keeps that release inside
    // the timed work.
    int result = getPicture(source, length, flags, &header, &pixels, nullptr, 0);
    if (result != kResultOk) {
        Fail("GetPicture returned " + std::to_string(result));
    }
    GlobalFree(header);
    GlobalFree(pixels);
}

// The header test's own look at the file: open, 16 bytes, close.
void OpenReadClose(const std::string& path)
{
    unsigned char header[kFileHeaderSize];
    HANDLE file = OpenForReading(path.c_str());
    Require(file != INVALID_HANDLE_VALUE, "cannot open", path);
    Require(ReadExactly(file, header, kFileHeaderSize), "short header", path);
    CloseHandle(file);
}

// Everything GetPicture must do to a file, without the conversion: the
// header test, a second open and header read, and one read per row straight
// into its bottom-up place in a fresh block. With `touchPages`, one byte of
// every page of the block is then written back as it is.
void ReadPattern(const std::string& path, const PixelLayout& layout, std::uint32_t height,
                 bool touchPages)
{
    OpenReadClose(path);
    unsigned char header[kFileHeaderSize];
    HANDLE file = OpenForReading(path.c_str());
    Require(file != INVALID_HANDLE_VALUE, "cannot open", path);
    Require(ReadExactly(file, header, kFileHeaderSize), "short header", path);
    HGLOBAL block;
    unsigned char* pixels = FreshBlock(&block, layout.size);
    // Rows go bottom-up: offset starts at the block's end and steps back one stride before each
    // read. With height 2, stride 8 and size 16, file row 0 lands at offset 8 and row 1 at 0. Any
    // bytes between rowBytes and stride are left unwritten.
    std::uint32_t offset = layout.size;
    for (std::uint32_t y = 0; y < height; ++y) {
        offset -= layout.stride;
        Require(ReadExactly(file, pixels + offset, layout.rowBytes), "short row", path);
    }
    if (touchPages) {
        // volatile keeps the read-then-write of the same value from being optimised away; the
        // page's contents stay unchanged while each page still takes a write.
        volatile unsigned char* page = pixels;
        for (std::uint32_t at = 0; at < layout.size; at += kPageSize) {
            page[at] = page[at];
        }
    }
    CloseHandle(file);
    DropBlock(block);
}

// The physical limit: the whole file in one read into a fresh block.
void BulkRead(const std::string& path, std::uint32_t fileSize)
{
    HANDLE file = OpenForReading(path.c_str());
    Require(file != INVALID_HANDLE_VALUE, "cannot open", path);
    HGLOBAL block;
    unsigned char* bytes = FreshBlock(&block, fileSize);
    // fileSize includes the header, so this one read takes the whole file.
    Require(ReadExactly(file, bytes, fileSize), "short read", path);
    CloseHandle(file);
    DropBlock(block);
}

void CopyToFreshBlock(const unsigned char* payload, std::uint32_t size)
{
    HGLOBAL block;
    unsigned char* p = FreshBlock(&block, size);
    std::memcpy(p, payload, size);
    Escape(p);
    DropBlock(block);
}

void AddPictureGroups(const ExportTable& dll, const std::string& dir, const PictureSize& size,
                      std::vector<Group>* groups)
{
    std::string path = PicturePath(dir, size);
    // One shared copy of the file serves both memory cases and lives as long as any group that
    // holds it.
    auto bytes = std::make_shared<const Bytes>(ReadWholeFile(path));
    PixelLayout layout{};
    Require(GetPixelLayout(size.width, size.height, &layout), "no 32-bit layout", path);
    // The file must be the header plus exactly height rows of rowBytes, so ReadPattern's per-row
    // reads consume the whole file.
    Require(bytes->size() == kFileHeaderSize + std::size_t{layout.rowBytes} * size.height,
            "wrong file size", path);
    const auto fileSize = static_cast<std::uint32_t>(bytes->size());
    const std::uint32_t height = size.height;
    // Every member of both groups reports the same payload per call, so their MB/s figures share
    // one base.
    const double payload = PayloadBytes(size);
    const GetPictureFn getPicture = dll.getPicture;

    Group file{"file/" + SizeLabel(size), {}};
    file.members.push_back({CaseName(kDecodeFile, size), payload,
                            [=] { Decode(getPicture, path.c_str(), 0, 0); }});
    file.members.push_back({CaseName(kReadPattern, size), payload,
                            [=] { ReadPattern(path, layout, height, false); }});
    file.members.push_back({CaseName(kReadPatternTouched, size), payload,
                            [=] { ReadPattern(path, layout, height, true); }});
    file.members.push_back({CaseName(kBulkRead, size), payload, [=] { BulkRead(path, fileSize); }});
    groups->push_back(file);

    Group memory{"memory/" + SizeLabel(size), {}};
    memory.members.push_back({CaseName(kDecodeMemory, size), payload, [=] {
                                  // The source is the whole in-memory file, header included, with
                                  // its full length and kSourceInMemory.
                                  const auto* source = reinterpret_cast<const char*>(bytes->data());
                                  Decode(getPicture, source, fileSize, kSourceInMemory);
                              }});
    memory.members.push_back({CaseName(kCopyFresh, size), payload, [=] {
                                  // Only the bytes after the header are copied.
                                  CopyToFreshBlock(bytes->data() + kFileHeaderSize,
                                                   fileSize - kFileHeaderSize);
                              }});
    groups->push_back(memory);
}

void AddBufferGroup(std::uint32_t bytes, std::vector<Group>* groups)
{
    // Any pixel values do: the conversion's speed does not depend on them.
    auto buffers = std::make_shared<std::vector<Bytes>>(2, Bytes(bytes));
    for (std::size_t i = 0; i < bytes; ++i) {
        (*buffers)[0][i] = static_cast<unsigned char>(i * 37 + (i >> 9));
    }
    (*buffers)[1] = (*buffers)[0];
    // Both members of this group report the whole buffer as bytes per call.
    const double size = bytes;
    Group group{CaseName("convert", bytes), {}};
    // Chosen before the timing, as a decode does: the conversion is timed,
    // not the question.
    const PixelConverter convert = SelectPixelConverter();
    group.members.push_back({CaseName(kConvertInPlace, bytes), size, [=] {
                                 unsigned char* row = (*buffers)[0].data();
                                 // Source and destination are the same buffer, so each run
                                 // converts in place whatever the previous run left there.
                                 convert(row, row, bytes / 2);
                                 Escape(row);
                             }});
    group.members.push_back({CaseName(kMemcpy, bytes), size, [=] {
                                 unsigned char* to = (*buffers)[0].data();
                                 // Writes into buffer 0, the same buffer the conversion works on.
                                 std::memcpy(to, (*buffers)[1].data(), bytes);
                                 Escape(to);
                             }});
    groups->push_back(group);
}

} // namespace

std::vector<PictureSize> ReportSizes()
{
    return {{640, 480}, {1920, 1080}, {4096, 4096}, {8192, 8192}, {64, 262144}, {262144, 4}};
}

std::string SizeLabel(const PictureSize& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string PicturePath(const std::string& dir, const PictureSize& size)
{
    return dir + "/gradient-" + SizeLabel(size) + ".qg3";
}

double PayloadBytes(const PictureSize& size)
{
    // Two bytes per pixel, e.g. 640x480 gives 614400.
    return 2.0 * size.width * size.height;
}

bool EnsurePictures(const std::string& dir, const std::vector<PictureSize>& sizes)
{
    for (const PictureSize& size : sizes) {
        std::string path = PicturePath(dir, size);
        // A picture is kept only if its size on disk is exactly header plus payload; a missing
        // file (-1) or a truncated one is made again.
        if (static_cast<double>(FileSize(path)) == kFileHeaderSize + PayloadBytes(size)) {
            continue;
        }
        std::printf("making %s\n", path.c_str());
        std::fflush(stdout);
        if (!WriteGradientQg3(path.c_str(), size.width, size.height)) {
            std::fprintf(stderr, "benchmark: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

std::string CaseName(const char* what, const PictureSize& size)
{
    return std::string(what) + "/" + SizeLabel(size);
}

std::string CaseName(const char* what, std::uint32_t bufferBytes)
{
    // Labels are truncated to whole units: kInCache (32768) gives "32KiB" and kOutOfCache
    // (16777216) gives "16MiB".
    return std::string(what) + "/" +
           (bufferBytes >= (1u << 20) ? std::to_string(bufferBytes >> 20) + "MiB"
                                      : std::to_string(bufferBytes >> 10) + "KiB");
}

std::vector<Group> MakeGroups(const ExportTable& dll, const std::string& dir,
                              const std::vector<PictureSize>& sizes)
{
    std::vector<Group> groups;
    for (const PictureSize& size : sizes) {
        AddPictureGroups(dll, dir, size, &groups);
    }
    // The buffer groups follow every picture group.
    AddBufferGroup(kInCache, &groups);
    AddBufferGroup(kOutOfCache, &groups);

    // sizes.front() requires at least one size; the per-call cases all use that picture.
    std::string path = PicturePath(dir, sizes.front());
    const GetPictureInfoFn getPictureInfo = dll.getPictureInfo;
    const IsSupportedFn isSupported = dll.isSupported;
    Group calls{"calls", {}};
    // These cases report 0 bytes per call, since a rate means nothing for them.
    calls.members.push_back({kPictureInfo, 0, [=] {
                                 PictureInfo info{};
                                 if (getPictureInfo(path.c_str(), 0, 0, &info) != kResultOk) {
                                     Fail("GetPictureInfo failed on " + path);
                                 }
                             }});
    calls.members.push_back({kIsSupported, 0, [=] {
                                 // Below the first block address: the plug-in reads by name.
                                 if (isSupported(path.c_str(), 0) != 1) {
                                     Fail("IsSupported refused " + path);
                                 }
                             }});
    // A baseline: the bare open, header read and close that a per-call export also pays for.
    calls.members.push_back({kOpenReadClose, 0, [=] { OpenReadClose(path); }});
    groups.push_back(calls);
    return groups;
}

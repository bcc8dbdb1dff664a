#include "tests/kit/decode_checks.h"

#include "platform/standin/faults.h"
#include "plugin/exports.h"

#include <cstring>
#include <sstream>

namespace {

// What the caller's record holds before GetPictureInfo; a failed call leaves it.
constexpr unsigned char kRecordSentinel = 0xA5;

// A pixel block up to this size must be allocated; a larger one may fail for
// want of memory, which is then the right answer (4) as well.
constexpr std::uint64_t kSurelyAllocatable = std::uint64_t{1} << 20;

bool IsQg3Header(const Bytes& input)
{
    // Fewer than 16 bytes cannot hold the header, so such an input is owed the not-QG3 answer.
    if (input.size() < 16) {
        return false;
    }
    const unsigned char* p = input.data();
    // Bytes 6 and 7 are not looked at; the width at 8 and the height at 12 must both be nonzero.
    return p[0] == 'Q' && p[1] == 'G' && Get16(p + 2) == 1 && Get16(p + 4) == 16 &&
           Get32(p + 8) != 0 && Get32(p + 12) != 0;
}

// What GetPicture owes the host for `input`, from a file or from memory.
struct Expected {
    int result;
    bool mayLackMemory; // 4 is right too: the pixel block is large
    std::uint32_t width;
    std::uint32_t height;
    std::uint64_t stride;
};

Expected Expect(const Bytes& input)
{
    // The answer for anything that fails the header test; its dimensions stay zero.
    Expected e{kResultNotQg3, false, 0, 0, 0};
    if (!IsQg3Header(input)) {
        return e;
    }
    e.width = Get32(&input[8]);
    e.height = Get32(&input[12]);
    std::uint64_t rowBytes = 2 * std::uint64_t{e.width};
    e.stride = ExpectedStride(e.width);
    // Below 2^34 × 2^32: the product cannot wrap 64 bits.
    std::uint64_t size = e.stride * e.height;
    // A block past 32 bits is owed kResultNoMemory outright: width 2^31 and height 1, for example,
    // give a stride of 2^32.
    if (size > 0xFFFFFFFFu) {
        e.result = kResultNoMemory;
        return e;
    }
    e.mayLackMemory = size > kSurelyAllocatable;
    // A 3 x 2 picture needs 12 bytes of rows after its header, so 28 bytes give kResultOk and 27
    // give kResultReadError; its 16-byte block is under 1 MiB, so no memory shortage is allowed.
    e.result = input.size() - 16 >= rowBytes * e.height ? kResultOk : kResultReadError;
    return e;
}

std::string Leftovers()
{
    std::string why;
    if (StandInOpenFiles() != 0) {
        why += "file handles left open; ";
    }
    if (StandInLiveBlocks() != 0) {
        why += "blocks left allocated; ";
    }
    return why;
}

std::string Unchanged(const GuardedBytes& memory, const Bytes& input)
{
    bool same = input.empty() || std::memcmp(memory.data(), input.data(), input.size()) == 0;
    return same ? "" : "the host's memory was written; ";
}

// The handed-over bitmap of a successful decode: its header, every pixel
// converted and in its place, and zeros in every other byte (the stand-in
// hands out blocks filled with a pattern, so a byte left unwritten shows).
std::string CheckBitmap(const Bytes& input, const Expected& e, const Bitmap& bitmap)
{
    if ((GlobalFlags(bitmap.header) & GMEM_LOCKCOUNT) != 0 ||
        (GlobalFlags(bitmap.pixels) & GMEM_LOCKCOUNT) != 0) {
        return "a block was handed over locked; ";
    }
    Bytes header = bitmap.HeaderBytes();
    // The header block is 480 bytes: the 40-byte header as ExpectedBitmapHeader builds it, then
    // zeros.
    if (header.size() != 480 || Bytes(header.begin(), header.begin() + 40) !=
                                    ExpectedBitmapHeader(e.width, e.height)) {
        return "wrong header block; ";
    }
    for (std::size_t i = 40; i < header.size(); ++i) {
        if (header[i] != 0) {
            return "header block not zero after its 40 bytes; ";
        }
    }
    Bytes pixels = bitmap.PixelBytes();
    if (pixels.size() != e.stride * e.height) {
        std::ostringstream why;
        why << "pixel block of " << pixels.size() << " bytes, not stride × height = "
            << e.stride * e.height << "; ";
        return why.str();
    }
    std::size_t rowBytes = 2 * std::size_t{e.width};
    for (std::uint32_t k = 0; k < e.height; ++k) {
        // Rows start a stride apart; the first 2 × width bytes of each are converted pixels, and
        // the rest up to the stride is padding that must be zero.
        std::size_t at = k * e.stride;
        if (Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(at),
                  pixels.begin() + static_cast<std::ptrdiff_t>(at + rowBytes)) !=
            ExpectedBitmapRow(input, k)) {
            return "bitmap row " + std::to_string(k) + " differs from the converted file row; ";
        }
        for (std::size_t i = at + rowBytes; i < at + e.stride; ++i) {
            if (pixels[i] != 0) {
                return "row padding not zero in bitmap row " + std::to_string(k) + "; ";
            }
        }
    }
    return "";
}

std::string CheckDecode(const Bytes& input, const char* source, std::uint32_t length,
                        std::uint32_t flags)
{
    // On failure neither location may change; on success both must hold distinct, non-null blocks.
    HGLOBAL header = kUntouchedHandle;
    HGLOBAL pixels = kUntouchedHandle;
    int result = GetPicture(source, length, flags, &header, &pixels, nullptr, 0);
    Expected e = Expect(input);
    std::ostringstream why;
    // kResultNoMemory stands in for the expected result only when the block is over 1 MiB.
    if (result != e.result && !(result == kResultNoMemory && e.mayLackMemory)) {
        why << "GetPicture gave " << result << ", expected " << e.result << "; ";
    }
    if (result == kResultOk) {
        if (header == kUntouchedHandle || pixels == kUntouchedHandle || header == nullptr ||
            pixels == nullptr || header == pixels) {
            why << "success without two blocks handed over; ";
        } else {
            Bitmap bitmap; // frees both as a host would
            bitmap.header = header;
            bitmap.pixels = pixels;
            // Contents are checked only when success was expected; either way the blocks are freed
            // when this scope ends, before Leftovers counts live blocks.
            if (e.result == kResultOk) {
                why << CheckBitmap(input, e, bitmap);
            }
        }
    } else if (header != kUntouchedHandle || pixels != kUntouchedHandle) {
        why << "a handle location was written on failure; ";
    }
    why << Leftovers();
    return why.str();
}

std::string CheckInfoCall(const Bytes& input, const char* source, std::uint32_t length,
                          std::uint32_t flags, const char* from)
{
    PictureInfo info;
    std::memset(&info, kRecordSentinel, sizeof info);
    // Copied before the call, so a failing call can be held to leaving every byte as it was.
    const PictureInfo before = info;
    int result = GetPictureInfo(source, length, flags, &info);
    bool qg3 = IsQg3Header(input);
    std::ostringstream why;
    if (result != (qg3 ? kResultOk : kResultNotQg3)) {
        why << "GetPictureInfo from " << from << " gave " << result << "; ";
    }
    // A successful call on a QG3 header must match ExpectedPictureInfo byte for byte, and any
    // other outcome must leave the record as it was: a 15-byte input is owed kResultNotQg3 and a
    // record still full of 0xA5.
    PictureInfo want = result == kResultOk && qg3 ? ExpectedPictureInfo(input) : before;
    if (std::memcmp(&info, &want, sizeof info) != 0) {
        why << "wrong record from " << from << "; ";
    }
    return why.str();
}

} // namespace

std::string CheckHeaderTest(const Bytes& input)
{
    int want = IsQg3Header(input) ? 1 : 0;
    std::string why;
    {
        TempFile file(input);
        if (IsSupported(file.path(), 0) != want) {
            why += "IsSupported over a file disagrees; ";
        }
    }
    // The memory form sees only the first 16 bytes and gets their address as an integer, with no
    // path.
    if (input.size() >= 16) {
        Bytes first16(input.begin(), input.begin() + 16);
        GuardedBytes memory(first16);
        if (IsSupported(nullptr, reinterpret_cast<std::uintptr_t>(memory.data())) != want) {
            why += "IsSupported over memory disagrees; ";
        }
        why += Unchanged(memory, first16);
    }
    return why + Leftovers();
}

std::string CheckPictureInfo(const Bytes& input)
{
    std::string why;
    if (input.size() >= 16) {
        GuardedBytes memory(input);
        why += CheckInfoCall(input, memory.data(), memory.size(), kSourceInMemory, "memory");
        why += Unchanged(memory, input);
    }
    {
        TempFile file(input);
        why += CheckInfoCall(input, file.path(), 0, 0, "a file");
    }
    return why + Leftovers();
}

std::string CheckPictureFromFile(const Bytes& input)
{
    TempFile file(input);
    // A file source passes length 0 and no flags, while the memory form passes its exact length
    // and kSourceInMemory.
    return CheckDecode(input, file.path(), 0, 0);
}

std::string CheckPictureFromMemory(const Bytes& input)
{
    GuardedBytes memory(input);
    std::string why = CheckDecode(input, memory.data(), memory.size(), kSourceInMemory);
    return why + Unchanged(memory, input);
}

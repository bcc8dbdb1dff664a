/*
 * Builds the table of damaged and borderline inputs, each row paired with the return codes
 * IsSupported, GetPictureInfo and GetPicture owe for it. A whole 5 × 4 picture from Qg3Picture is
 * cut at every header byte and at chosen row offsets. Fresh 3 × 2 pictures each get one header
 * field rewritten with Put16 or Put32. Bare headers of extreme sizes are padded with 64 filler
 * bytes. Rows added through add carry neither size flag; only the size loop sets them.
 */
#include "tests/kit/input_table.h"

#include "plugin/exports.h"
#include "tests/kit/qg3_files.h"

#include <cstdio>

namespace {

// Precondition: length is at most bytes.size(); every cut below stays inside the whole picture.
Bytes Cut(const Bytes& bytes, std::size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

// Upper-case hex with a 0x prefix, so 2147483648 reads 0x80000000; the buffer holds the longest,
// 0xFFFFFFFF, and its terminator.
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

} // namespace

std::vector<InputCase> InputTable()
{
    std::vector<InputCase> table;
    auto add = [&](const std::string& name, const Bytes& bytes, int supported, int info, int picture) {
        table.push_back({name, bytes, supported, info, picture, false, false});
    };

    // Cut anywhere: in the header it is no picture; in the rows it is one
    // that cannot be read whole.
    const Bytes whole = Qg3Picture(5, 4);
    // Five 2-byte pixels with no padding, as the cuts assume, so row r starts at byte 16 + 10r.
    const std::size_t rowBytes = 10;
    for (std::size_t cut = 0; cut < 16; ++cut) {
        add("header cut at byte " + std::to_string(cut), Cut(whole, cut), 0, kResultNotQg3, kResultNotQg3);
    }
    // Each cut keeps the whole header: right at its end, half a pixel in, either side of the first
    // row's end, in the middle of the third row, and one byte short of the end.
    for (std::size_t cut : {std::size_t{16}, std::size_t{17}, 16 + rowBytes - 1, 16 + rowBytes, 16 + rowBytes + 1,
                            16 + 2 * rowBytes + 5, 16 + 4 * rowBytes - 1}) {
        add("rows cut at byte " + std::to_string(cut), Cut(whole, cut), 1, kResultOk, kResultReadError);
    }
    add("whole", whole, 1, kResultOk, kResultOk);
    Bytes trailing = whole;
    trailing.insert(trailing.end(), 64, 0xEE);
    add("bytes after the last row", trailing, 1, kResultOk, kResultOk);
    add("text", Bytes(200, 'x'), 0, kResultNotQg3, kResultNotQg3);
    add("zeros", Bytes(200, 0), 0, kResultNotQg3, kResultNotQg3);

    // One header field changed, the pixels complete: only that field decides.
    const struct {
        const char* name;
        std::size_t at;
        std::uint32_t value;
        int size;
        bool passes;
    } fields[] = {
        {"magic swapped", 0, 0x5147, 2, false},
        {"magic in lower case", 0, 0x4771, 2, false},
        {"version 0", 2, 0, 2, false},
        {"version 2", 2, 2, 2, false},
        {"version 0x0101", 2, 0x0101, 2, false},
        {"bit count 15", 4, 15, 2, false},
        {"bit count 24", 4, 24, 2, false},
        {"bit count 0x0110", 4, 0x0110, 2, false},
        {"width 0", 8, 0, 4, false},
        {"height 0", 12, 0, 4, false},
        {"reserved 0xFFFF", 6, 0xFFFF, 2, true},
    };
    for (const auto& f : fields) {
        Bytes bytes = Qg3Picture(3, 2);
        if (f.size == 2) {
            Put16(bytes, f.at, static_cast<std::uint16_t>(f.value));
        } else {
            Put32(bytes, f.at, f.value);
        }
        add(f.name, bytes, f.passes ? 1 : 0, f.passes ? kResultOk : kResultNotQg3,
            f.passes ? kResultOk : kResultNotQg3);
    }
    // A width whose low half is 0 is not 0; its rows are just not there.
    Bytes wide = Qg3Picture(3, 2);
    // Two rows of 65536 two-byte pixels need 262144 bytes against the 12 present, so the header
    // passes and the read fails.
    Put32(wide, 8, 0x10000);
    add("width 0x10000", wide, 1, kResultOk, kResultReadError);

    // Sizes, each header followed by a short row's worth of bytes.
    const struct {
        std::uint32_t width, height;
        const char* why;
        bool fits32Bits;
    } sizes[] = {
        {0x80000000u, 1, "a row of 2^32 bytes", false},
        {0x7FFFFFFFu, 1, "a padded row of 2^32 bytes", false},
        {0x8000, 0x10000, "a block of 2^32 bytes", false},
        {1, 0x80000000u, "every height above 2^31 - 1", false},
        {3, 0x40000000u, "a block of 2^33 bytes", false},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "the largest sizes", false},
        {0x7FFFFFFEu, 1, "a block of 4 GiB - 4", true},
        {32768, 32768, "a block of 2 GiB", true},
        {0xFFFF, 0x7FFF, "a block of 4 GiB - 128 KiB", true},
    };
    // The labels follow the padded bitmap row. Width 0x7FFFFFFF gives 0xFFFFFFFE bytes, rounded up
    // to 2^32. 0xFFFF × 0x7FFF gives 0x20000 × 0x7FFF = 0xFFFE0000 bytes.
    for (const auto& s : sizes) {
        Bytes bytes = Qg3Header(s.width, s.height);
        // The 64 bytes of 0x5A are 32 pixels, far fewer than any of these sizes need; fits32Bits
        // sets exactly one of the two flags.
        bytes.resize(16 + 64, 0x5A);
        table.push_back({Hex(s.width) + " x " + Hex(s.height) + ": " + s.why, bytes, 1, kResultOk,
                         kResultNoMemory, s.fits32Bits, !s.fits32Bits});
    }
    return table;
}

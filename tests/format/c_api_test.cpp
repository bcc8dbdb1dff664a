/*
 * Tests the C interface of the QG3 reader and writer against values worked out from the file bytes
 * alone. Each decoder, the size query, the reason text and each encoder are called on ordinary
 * pictures, on the hostile input table and on buffers one byte too small. Canary bytes after every
 * output buffer, and guarded pages after every input, show any write or read beyond what the
 * caller allowed. Both pixel formats go through each check by looping over one shared table.
 */
#include "format/c_api.h"
#include "tests/kit/expected.h"
#include "tests/kit/input_table.h"
#include "tests/kit/qg3_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fill for the bytes around and past each output; a changed byte there means a call wrote outside
// the range it was given.
constexpr unsigned char kCanary = 0xA5;

// The bytes a reader owes for a complete QG3 picture, from the file alone:
// red, green, blue widened, and 255 when `pixelSize` is 4.
Bytes Expected8Bit(const Bytes& qg3, unsigned pixelSize)
{
    // Width sits at offset 8 and height at 12, and pixels start at 16, two bytes each. The file
    // must be complete, since no length is checked here.
    const std::uint32_t width = Get32(&qg3[8]);
    const std::uint32_t height = Get32(&qg3[12]);
    Bytes out;
    // The product is taken in size_t, so a large width times height cannot wrap in 32 bits.
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        const std::uint16_t p = Get16(&qg3[16 + 2 * i]);
        // Red is the top 5 bits, green the middle 6 and blue the low 5; for example 0xF800 gives
        // Widen5(31), Widen6(0), Widen5(0).
        out.insert(out.end(), {Widen5(p >> 11), Widen6((p >> 5) & 63), Widen5(p & 31)});
        if (pixelSize == 4) {
            out.push_back(255);
        }
    }
    return out;
}

using DecodeFunction = int (*)(const uint8_t*, size_t, uint8_t*, size_t);
using EncodeFunction = int (*)(const uint8_t*, uint32_t, uint32_t, uint8_t*, size_t);

// Pairs each output format with its bytes per pixel and its decoder and encoder, so every test
// covers both formats the same way.
const struct PixelFormat {
    const char* name;
    unsigned size;
    DecodeFunction decode;
    EncodeFunction encode;
} kFormats[] = {
    {"RGBA8", 4, nelvo_qg3_decode_rgba8, nelvo_qg3_encode_rgba8},
    {"RGB8", 3, nelvo_qg3_decode_rgb8, nelvo_qg3_encode_rgb8},
};

// The buffer starts full of 'x', so text left unterminated would not match. The returned length
// must equal strlen, which shows the whole reason fit in NELVO_QG3_REASON_CAPACITY.
std::string Reason(const unsigned char* file, std::size_t length)
{
    char text[NELVO_QG3_REASON_CAPACITY];
    std::memset(text, 'x', sizeof text);
    const size_t whole = nelvo_qg3_reason(file, length, text, sizeof text);
    EXPECT_EQ(whole, std::strlen(text));
    return text;
}

std::string Reason(const Bytes& file)
{
    return Reason(file.data(), file.size());
}

// Every one of the 65,536 pixels once, in a scrambled order.
Bytes EveryPixel()
{
    std::vector<std::uint16_t> every(65536);
    for (std::uint32_t i = 0; i < every.size(); ++i) {
        // The cast keeps the low 16 bits. Multiplying by an odd number is a one-to-one map modulo
        // 65536.
        every[i] = static_cast<std::uint16_t>(i * 40503u); // odd, so each value once
    }
    return Qg3Picture(256, 256, every);
}

TEST(CInterface, DecodesEveryPixelValueAndNothingPastTheOutput)
{
    // Widths 1 to 17 as well: the widening's word stores treat the last
    // pixel of a picture on its own.
    std::vector<Bytes> files = {EveryPixel()};
    for (std::uint32_t w = 1; w <= 17; ++w) {
        files.push_back(Qg3Picture(w, 3, w));
    }
    for (const PixelFormat& format : kFormats) {
        for (const Bytes& file : files) {
            const Bytes expected = Expected8Bit(file, format.size);
            // The decoder is told only expected.size() bytes, so the 8 extra canaries must come
            // back unchanged.
            Bytes out(expected.size() + 8, kCanary);
            ASSERT_EQ(format.decode(file.data(), file.size(), out.data(), expected.size()),
                      NELVO_QG3_OK);
            EXPECT_EQ(Bytes(out.begin(), out.end() - 8), expected)
                << format.name << ", width " << Get32(&file[8]);
            EXPECT_EQ(Bytes(out.end() - 8, out.end()), Bytes(8, kCanary)) << format.name;
        }
    }
}

TEST(CInterface, DecodesRgbaInPlaceFromTheBackHalfOfItsOutput)
{
    for (std::uint32_t w = 1; w <= 9; ++w) {
        for (std::uint32_t h : {1u, 2u, 5u}) {
            // The output at 16, the file 16 bytes before its back half: a
            // picture of one pixel has its header before the output.
            const Bytes file = Qg3Picture(w, h, w + h);
            // The file takes 16 + 2wh bytes, so putting it 16 bytes before the back half of the
            // 4wh output makes it end exactly where the output ends. For 1 x 1, `at` is output -
            // 14: memory[2..20), which is why 16 spare bytes precede the output.
            const std::size_t outputBytes = 4 * std::size_t{w} * h;
            Bytes memory(16 + outputBytes + 4, kCanary);
            unsigned char* output = &memory[16];
            unsigned char* at = output + outputBytes / 2 - 16;
            std::memcpy(at, file.data(), file.size());
            ASSERT_EQ(nelvo_qg3_decode_rgba8(at, file.size(), output, outputBytes), NELVO_QG3_OK);
            EXPECT_EQ(Bytes(output, output + outputBytes), Expected8Bit(file, 4)) << w << " x " << h;
            EXPECT_EQ(Bytes(memory.end() - 4, memory.end()), Bytes(4, kCanary));
        }
    }
}

TEST(CInterface, AnswersTheHostileTableWithoutReadingPastTheFile)
{
    for (const InputCase& c : InputTable()) {
        // Any failure that is neither "not QG3" nor refused before allocating counts as cut short.
        int expected = NELVO_QG3_CUT_SHORT;
        if (c.picture == kResultOk) {
            expected = NELVO_QG3_OK;
        } else if (c.picture == kResultNotQg3) {
            expected = NELVO_QG3_NOT_QG3;
        } else if (c.refusedBeforeAllocating) {
            expected = NELVO_QG3_TOO_LARGE;
        }
        // Read from bytes that end at a page no one may touch.
        GuardedBytes guarded(c.bytes);
        const auto* file = reinterpret_cast<const unsigned char*>(guarded.data());
        // Sentinels show whether nelvo_qg3_info wrote the size: it must not for a file that is not
        // QG3, and must for every other answer, even failures.
        std::uint32_t width = 0xEEEE, height = 0xEEEE;
        EXPECT_EQ(nelvo_qg3_info(file, guarded.size(), &width, &height), expected) << c.name;
        if (expected == NELVO_QG3_NOT_QG3) {
            EXPECT_EQ(width, 0xEEEEu) << c.name;
        } else {
            EXPECT_EQ(width, Get32(&c.bytes[8])) << c.name;
            EXPECT_EQ(height, Get32(&c.bytes[12])) << c.name;
        }
        const std::string reason = Reason(file, guarded.size());
        EXPECT_EQ(reason.empty(), expected == NELVO_QG3_OK) << c.name;
        // The first 16 bytes and the length are enough to judge a file.
        const auto headLength = static_cast<std::ptrdiff_t>(std::min<std::size_t>(16, c.bytes.size()));
        GuardedBytes head(Bytes(c.bytes.begin(), c.bytes.begin() + headLength));
        const auto* headBytes = reinterpret_cast<const unsigned char*>(head.data());
        EXPECT_EQ(nelvo_qg3_info(headBytes, c.bytes.size(), nullptr, nullptr), expected) << c.name;
        EXPECT_EQ(Reason(headBytes, c.bytes.size()), reason) << c.name;
        for (const PixelFormat& format : kFormats) {
            Bytes out(4 * 64, kCanary);
            EXPECT_EQ(format.decode(file, guarded.size(), out.data(), out.size()), expected)
                << c.name << ", " << format.name;
            // Any refusal must leave the output entirely untouched, not partly filled.
            if (expected != NELVO_QG3_OK) {
                EXPECT_EQ(out, Bytes(out.size(), kCanary)) << c.name << ", " << format.name;
            }
        }
    }
}

TEST(CInterface, ReasonsAreQg3sWords)
{
    // Version is the 16-bit field at offset 2, depth the one at offset 4. The cut file loses only
    // its last pixel byte.
    Bytes version = Qg3Picture(5, 3);
    Put16(version, 2, 2);
    Bytes depth = Qg3Picture(5, 3);
    Put16(depth, 4, 24);
    Bytes cut = Qg3Picture(5, 3);
    cut.pop_back();
    // Each row pairs a file with its exact reason. The 13000 x 13000 header alone lacks 2 x
    // 169,000,000 = 338,000,000 bytes, while the 0xFFFFFFFF square is judged too large rather than
    // short.
    const struct {
        Bytes file;
        const char* reason;
    } table[] = {
        {Qg3Picture(5, 3), ""},
        {Bytes(10, 'Q'), "not a QG3 picture: 10 bytes, shorter than the 16-byte header"},
        {Bytes(1, 'Q'), "not a QG3 picture: 1 byte, shorter than the 16-byte header"},
        {Bytes(40, 'x'), "not a QG3 picture: it does not start with \"QG\""},
        {version, "not a QG3 picture: its version is not 1 (it is 2)"},
        {depth, "not a QG3 picture: its pixels are not 16 bits (they are 24)"},
        {Qg3Header(0, 3), "not a QG3 picture: its width is 0"},
        {Qg3Header(5, 0), "not a QG3 picture: its height is 0"},
        {Qg3Header(0xFFFFFFFFu, 0xFFFFFFFFu),
         "too large to decode: 4294967295 x 4294967295 pixels need more than 4 GiB"},
        {cut, "pixel data ends early: 1 byte missing"},
        {Qg3Header(13000, 13000), "pixel data ends early: 338000000 bytes missing"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(Reason(row.file), row.reason);
    }
    // A null pointer with length zero is answered as an empty file.
    EXPECT_EQ(Reason(nullptr, 0), "not a QG3 picture: 0 bytes, shorter than the 16-byte header");
}

TEST(CInterface, ReasonIsCutToTheCallersRoomAndSaysHowLongItIs)
{
    const Bytes file = Qg3Header(0, 3);
    const std::string whole = "not a QG3 picture: its width is 0";
    // The whole length comes back at every capacity, while at most capacity - 1 characters and a
    // terminator are written. Capacity 1 gives "", and 10 gives "not a QG3". text[capacity] must
    // stay '#'.
    for (std::size_t capacity : {std::size_t{1}, std::size_t{10}, whole.size(), whole.size() + 1}) {
        std::vector<char> text(capacity + 1, '#');
        EXPECT_EQ(nelvo_qg3_reason(file.data(), file.size(), text.data(), capacity), whole.size());
        EXPECT_EQ(std::string(text.data()), whole.substr(0, capacity - 1)) << capacity;
        EXPECT_EQ(text[capacity], '#') << capacity;
    }
    // A null buffer of zero capacity only asks for the length.
    EXPECT_EQ(nelvo_qg3_reason(file.data(), file.size(), nullptr, 0), whole.size());
}

TEST(CInterface, RefusesAShortBufferAndLeavesItAlone)
{
    const Bytes file = Qg3Picture(3, 2);
    for (const PixelFormat& format : kFormats) {
        Bytes out(6 * format.size, kCanary);
        // One byte short of 6 pixels must be refused before anything is written.
        EXPECT_EQ(format.decode(file.data(), file.size(), out.data(), out.size() - 1), NELVO_QG3_NO_ROOM);
        EXPECT_EQ(out, Bytes(out.size(), kCanary)) << format.name;

        Bytes written(file.size(), kCanary);
        // The file of 3 x 2 is 16 + 12 = 28 bytes; room for 27 must be refused untouched.
        EXPECT_EQ(format.encode(out.data(), 3, 2, written.data(), written.size() - 1), NELVO_QG3_NO_ROOM);
        EXPECT_EQ(written, Bytes(written.size(), kCanary)) << format.name;
    }
}

TEST(CInterface, EncodingWhatWasDecodedGivesBackTheFile)
{
    for (const Bytes& file : {EveryPixel(), Qg3Picture(17, 3)}) {
        ASSERT_EQ(nelvo_qg3_file_bytes(Get32(&file[8]), Get32(&file[12])), file.size());
        for (const PixelFormat& format : kFormats) {
            // Alpha is not read: a QG3 picture has none.
            Bytes pixels = Expected8Bit(file, format.size);
            // Alpha bytes get arbitrary values, and the encoded file must still match, showing
            // they are ignored.
            for (std::size_t i = 3; format.size == 4 && i < pixels.size(); i += 4) {
                pixels[i] = static_cast<unsigned char>(i);
            }
            // Four canaries past the stated capacity catch an encoder writing beyond the file
            // length.
            Bytes encoded(file.size() + 4, kCanary);
            ASSERT_EQ(format.encode(pixels.data(), Get32(&file[8]), Get32(&file[12]), encoded.data(),
                                    file.size()),
                      NELVO_QG3_OK);
            EXPECT_EQ(Bytes(encoded.begin(), encoded.end() - 4), file) << format.name;
            EXPECT_EQ(Bytes(encoded.end() - 4, encoded.end()), Bytes(4, kCanary)) << format.name;
        }
    }
}

TEST(CInterface, RefusesToEncodeNoPixelsOrMoreThanTheFormatHolds)
{
    // Buffers hold only a 1 x 1 picture (18 bytes), so every other size must be answered from
    // width and height alone.
    const unsigned char pixel[4] = {1, 2, 3, 4};
    unsigned char file[20];
    const struct {
        std::uint32_t width, height;
        int answer;
    } table[] = {
        {0, 1, NELVO_QG3_NO_PIXELS},
        {1, 0, NELVO_QG3_NO_PIXELS},
        {0x80000000u, 1, NELVO_QG3_TOO_LARGE},
        {0x10000, 0x10000, NELVO_QG3_TOO_LARGE},
        {1, 1, NELVO_QG3_OK},
    };
    for (const auto& row : table) {
        for (const PixelFormat& format : kFormats) {
            EXPECT_EQ(format.encode(pixel, row.width, row.height, file, sizeof file), row.answer)
                << row.width << " x " << row.height << ", " << format.name;
        }
        // nelvo_qg3_file_bytes answers 0 for every size the encoder refuses.
        EXPECT_EQ(nelvo_qg3_file_bytes(row.width, row.height),
                  row.answer == NELVO_QG3_OK ? 18u : 0u);
    }
    // 0x7FFFFFFE pixels take 0xFFFFFFFC bytes, the largest accepted, plus the 16-byte header.
    EXPECT_EQ(nelvo_qg3_file_bytes(0x7FFFFFFEu, 1), 16 + 0xFFFFFFFCull);
}

} // namespace

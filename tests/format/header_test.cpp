/*
 * Checks JudgeHeader, HeaderVerdictText and StoreFileHeader against 16-byte headers built by
 * Header. A table of headers, each spoiled in one or two fields, fixes which verdict comes back,
 * and when two fields are bad the earlier one decides. The verdict texts must all be non-empty and
 * distinct. A header written by StoreFileHeader must match a built one byte for byte and judge as
 * Qg3.
 */
#include "format/qg3.h"
#include "tests/kit/expected.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Lays out the 16 bytes little-endian: magic at 0, version at 2, bits at 4, reserved at 6, width
// at 8 and height at 12. Magic 0x4751, for example, becomes the bytes 0x51, 0x47.
Bytes Header(std::uint16_t magic, std::uint16_t version, std::uint16_t bits, std::uint16_t reserved,
             std::uint32_t width, std::uint32_t height)
{
    Bytes b(16);
    // Writes the low `size` bytes of v, least significant first, so a 2-byte put keeps only the
    // low 16 bits.
    auto put = [&](std::size_t at, std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) {
            b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    put(0, magic, 2);
    put(2, version, 2);
    put(4, bits, 2);
    put(6, reserved, 2);
    put(8, width, 4);
    put(12, height, 4);
    return b;
}

TEST(HeaderVerdict, NamesTheFirstFieldThatFails)
{
    const struct {
        const char* what;
        Bytes bytes;
        std::size_t length;
        HeaderVerdict verdict;
    } table[] = {
        {"fine", Header(0x4751, 1, 16, 0, 3, 2), 16, HeaderVerdict::Qg3},
        {"reserved is never looked at", Header(0x4751, 1, 16, 0xFFFF, 1, 1), 16,
         HeaderVerdict::Qg3},
        {"largest sizes", Header(0x4751, 1, 16, 0, 0xFFFFFFFF, 0xFFFFFFFF), 16, HeaderVerdict::Qg3},
        {"15 bytes", Header(0x4751, 1, 16, 0, 3, 2), 15, HeaderVerdict::TooShort},
        {"nothing", Bytes(16), 0, HeaderVerdict::TooShort},
        {"magic swapped", Header(0x5147, 1, 16, 0, 3, 2), 16, HeaderVerdict::NotQg3},
        {"version 0", Header(0x4751, 0, 16, 0, 3, 2), 16, HeaderVerdict::WrongVersion},
        {"version 2", Header(0x4751, 2, 16, 0, 3, 2), 16, HeaderVerdict::WrongVersion},
        {"15 bits", Header(0x4751, 1, 15, 0, 3, 2), 16, HeaderVerdict::WrongDepth},
        {"depth 0x0110", Header(0x4751, 1, 0x0110, 0, 3, 2), 16, HeaderVerdict::WrongDepth},
        {"width 0", Header(0x4751, 1, 16, 0, 0, 2), 16, HeaderVerdict::ZeroWidth},
        {"height 0", Header(0x4751, 1, 16, 0, 3, 0), 16, HeaderVerdict::ZeroHeight},
        // Earlier fields decide first.
        {"bad magic and version", Header(0x0000, 9, 16, 0, 3, 2), 16, HeaderVerdict::NotQg3},
        {"bad version and size", Header(0x4751, 2, 16, 0, 0, 0), 16, HeaderVerdict::WrongVersion},
    };
    // The length is passed apart from the buffer, so the "15 bytes" and "nothing" rows test
    // shortness while 16 readable bytes still lie behind the pointer.
    for (const auto& row : table) {
        EXPECT_EQ(JudgeHeader(row.bytes.data(), row.length), row.verdict) << row.what;
    }
}

TEST(HeaderVerdict, EveryVerdictHasItsOwnText)
{
    std::set<std::string> texts;
    // Walks every verdict by number, which holds only while the verdicts run from 0 to ZeroHeight
    // with no gaps and ZeroHeight last.
    for (int v = 0; v <= static_cast<int>(HeaderVerdict::ZeroHeight); ++v) {
        std::string text = HeaderVerdictText(static_cast<HeaderVerdict>(v));
        EXPECT_FALSE(text.empty());
        texts.insert(text);
    }
    // One set entry per verdict means no two verdicts share a text.
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(HeaderVerdict::ZeroHeight) + 1);
    EXPECT_STREQ(HeaderVerdictText(HeaderVerdict::ZeroHeight), "its height is 0");
}

TEST(HeaderVerdict, StoredHeaderPassesAndReadsBack)
{
    unsigned char bytes[16];
    // Prefilling with 0xAA makes any byte StoreFileHeader leaves unwritten show up in the
    // comparison; the reserved field, for one, must come out as 0.
    std::memset(bytes, 0xAA, sizeof bytes);
    // Width 257 puts 0x01 in both of its low bytes and height 0x80000001 sets the lowest and
    // highest bits, so each end of the 4-byte fields is checked.
    StoreFileHeader(bytes, 257, 0x80000001u);
    EXPECT_EQ(Bytes(bytes, bytes + 16), Header(0x4751, 1, 16, 0, 257, 0x80000001u));
    ASSERT_EQ(JudgeHeader(bytes, sizeof bytes), HeaderVerdict::Qg3);
}

} // namespace

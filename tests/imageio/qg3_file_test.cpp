// A QG3 file's facts as qg3 tells them, and the sizes beyond which its
// pixels make no BMP file.
#include "imageio/bmp_write.h"
#include "imageio/failure.h"
#include "imageio/qg3_file.h"
#include "tests/kit/qg3_files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The info line for a file of `length` bytes that starts with `head`, or
// the reason it is not a QG3 picture.
std::string Described(const Bytes& head, std::uint64_t length, bool moreFollows = false)
{
    try {
        Qg3Facts facts = ExamineQg3(head.data(), head.size(), length);
        facts.moreFollows = moreFollows;
        return DescribeQg3(facts) + (IsDecodable(facts) ? "; decodes" : "");
    } catch (const Failure& failure) {
        return failure.what();
    }
}

Bytes WithField(Bytes bytes, std::size_t at, std::uint16_t value)
{
    Put16(bytes, at, value);
    return bytes;
}

TEST(Qg3Facts, SayWhetherTheRowsAreThereAndWhyNot)
{
    const Bytes head = Qg3Header(3, 2); // 12 bytes of rows
    const struct {
        const char* what;
        Bytes head;
        std::uint64_t length;
        bool moreFollows;
        std::string said;
    } table[] = {
        {"complete", head, 28, false, "3 x 2, complete; decodes"},
        {"one byte short", head, 27, false, "3 x 2, incomplete: 1 byte missing"},
        {"no rows", head, 16, false, "3 x 2, incomplete: 12 bytes missing"},
        {"extra bytes", head, 30, false, "3 x 2, complete, 2 bytes extra; decodes"},
        {"a stream that went on", head, 29, true, "3 x 2, complete, more than 1 byte extra; decodes"},
        {"too large", Qg3Header(0x80000000u, 1), 16, false,
         "2147483648 x 1, too large to decode: its pixels need more than 4 GiB"},
        {"15 bytes", Bytes(head.begin(), head.begin() + 15), 15, false,
         "not a QG3 picture: 15 bytes, shorter than the 16-byte header"},
        {"version 2", WithField(head, 2, 2), 28, false,
         "not a QG3 picture: its version is not 1 (it is 2)"},
        {"24 bits", WithField(head, 4, 24), 28, false,
         "not a QG3 picture: its pixels are not 16 bits (they are 24)"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(Described(row.head, row.length, row.moreFollows), row.said) << row.what;
    }
}

// The largest pictures of two pixels a row whose module bitmap still fits
// a BMP file, whose length field is 32-bit: rows of 4 bytes after 54 of
// headers. One row more fits the module's 32-bit block, but no BMP file.
TEST(BmpSize, TheLastRowThatFitsAndTheFirstThatDoesNot)
{
    constexpr std::uint32_t kMostRows = (0xFFFFFFFFu - 54) / 4;
    EXPECT_EQ(BmpLayout(2, kMostRows).size, 4 * kMostRows);
    PixelLayout module{};
    ASSERT_TRUE(GetPixelLayout(2, kMostRows + 1, &module));
    try {
        BmpLayout(2, kMostRows + 1);
        ADD_FAILURE() << "a BMP file too long for its length field";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "too large for a BMP file: 2 x 1073741811");
    }
    // Decoding to BMP is refused up front, to PNG it is not.
    Qg3Facts facts = ExamineQg3(Qg3Header(2, kMostRows + 1).data(), 16, ~std::uint64_t{0});
    EXPECT_THROW(CheckDecodable(facts, OutputFormat::Bmp, ~std::uint64_t{0}), Failure);
    EXPECT_NO_THROW(CheckDecodable(facts, OutputFormat::Png, ~std::uint64_t{0}));
}

} // namespace

// Recognising QG3 pictures: what IsSupported takes for a handle and what for
// an address, and sources that hold no picture at all. The header rules
// themselves are rows of the kit's input table.
#include "tests/kit/suite.h"

#include <cstring>
#include <string>

namespace {

// Names that lead to no picture, and a picture's name handed over as if it
// were the picture's bytes: every export refuses them, and leaves the
// caller's record and handle locations alone.
TEST_F(ExportsTest, SourcesThatHoldNoPictureAreRefusedByEveryExport)
{
    TempFile picture(Qg3Picture(2, 2));
    const std::string missing = MissingPath();
    const struct {
        const char* name;
        const char* source;
        std::uint32_t flags;
    } cases[] = {
        {"a missing file", missing.c_str(), 0},
        {"an empty name", "", 0},
        {"a folder", ".", 0},
        {"a picture's name as memory", picture.path(), kSourceInMemory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.flags == 0) {
            EXPECT_EQ(dll.isSupported(c.source, 0), 0);
        }
        EXPECT_EQ(PictureInfoOf(dll, c.source, 300, c.flags, {}), kResultNotQg3);
        Bitmap bitmap;
        EXPECT_EQ(DecodeInto(dll, c.source, 300, c.flags, bitmap), kResultNotQg3);
    }
}

TEST_F(ExportsTest, SmallValuesAreHandlesAndTheNameIsReadInstead)
{
    TempFile picture(Qg3Picture(2, 2));
    TempFile other(Bytes(64, 0));
    // Any value below 0x10000 is a handle of the host's: the name decides.
    for (std::uintptr_t handle : {std::uintptr_t{0}, std::uintptr_t{4}, std::uintptr_t{0xFFFF}}) {
        EXPECT_EQ(dll.isSupported(picture.path(), handle), 1) << handle;
        EXPECT_EQ(dll.isSupported(other.path(), handle), 0) << handle;
        EXPECT_EQ(dll.isSupported(MissingPath().c_str(), handle), 0) << handle;
    }
}

TEST_F(ExportsTest, AddressesAreReadAndTheNameIsIgnored)
{
    TempFile picture(Qg3Picture(2, 2));
    GuardedBytes valid(Qg3Header(5, 7));
    GuardedBytes invalid(Bytes(16, 0));
    EXPECT_EQ(dll.isSupported(MissingPath().c_str(), reinterpret_cast<std::uintptr_t>(valid.data())), 1);
    EXPECT_EQ(dll.isSupported(picture.path(), reinterpret_cast<std::uintptr_t>(invalid.data())), 0);
}

TEST_F(ExportsTest, TheFirstAddressIs0x10000)
{
    // A header at 0x10000 itself, the lowest value that is an address; the
    // name beside it holds another verdict, so the answer shows which was read.
    FixedPage page(0x10000);
    if (page.address == nullptr) {
        GTEST_SKIP() << "the system will not map a page at 0x10000 here";
    }
    TempFile notPicture(Bytes(64, 0));
    Bytes header = Qg3Header(5, 7);
    std::memcpy(page.address, header.data(), header.size());
    EXPECT_EQ(dll.isSupported(notPicture.path(), 0x10000), 1) << "0x10000 is an address";
    header[0] = 'X';
    std::memcpy(page.address, header.data(), header.size());
    TempFile picture(Qg3Picture(2, 2));
    EXPECT_EQ(dll.isSupported(picture.path(), 0x10000), 0) << "0x10000 is an address";
}

} // namespace

// Recognising QG3 pictures: IsSupported over files, handles and memory, and
// the rules of the header test, each case tried through a file and through
// memory.
#include "tests/kit/suite.h"

#include <functional>

namespace {

// Describes one header change and IsSupported's verdict on it; the expected GetPictureInfo result
// is derived from that verdict.
struct HeaderCase {
    const char* name;
    // Edits, in place, the 16-byte header that Qg3Header(3, 2) builds; Put16 and Put32 write at
    // the given byte offset.
    std::function<void(Bytes&)> change;
    int expected;
};

// The offsets used are: 0–1 magic, 2 version, 4 bit count, 6 reserved, 8 width, 12 height.
// Reserved and the largest sizes still pass, and so does a width of 0x10000, so the zero test
// covers all 32 bits. A bit count of 0x0110 has 16 in its low byte and is still refused, so the
// bit count is compared as a whole 16-bit field.
const HeaderCase kHeaderCases[] = {
    {"valid", [](Bytes&) {}, 1},
    {"reserved 0xFFFF", [](Bytes& h) { Put16(h, 6, 0xFFFF); }, 1},
    {"largest sizes", [](Bytes& h) { Put32(h, 8, 0xFFFFFFFF); Put32(h, 12, 0xFFFFFFFF); }, 1},
    {"magic swapped", [](Bytes& h) { h[0] = 'G'; h[1] = 'Q'; }, 0},
    {"magic lower case", [](Bytes& h) { h[0] = 'q'; }, 0},
    {"version 0", [](Bytes& h) { Put16(h, 2, 0); }, 0},
    {"version 2", [](Bytes& h) { Put16(h, 2, 2); }, 0},
    {"version 0x0101", [](Bytes& h) { Put16(h, 2, 0x0101); }, 0},
    {"bit count 15", [](Bytes& h) { Put16(h, 4, 15); }, 0},
    {"bit count 24", [](Bytes& h) { Put16(h, 4, 24); }, 0},
    {"bit count 0x0110", [](Bytes& h) { Put16(h, 4, 0x0110); }, 0},
    {"width 0", [](Bytes& h) { Put32(h, 8, 0); }, 0},
    {"height 0", [](Bytes& h) { Put32(h, 12, 0); }, 0},
    {"width 0 in low half only", [](Bytes& h) { Put32(h, 8, 0x10000); }, 1},
};

TEST_F(ExportsTest, HeaderRulesHoldForFilesAndMemory)
{
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        Bytes header = Qg3Header(3, 2);
        c.change(header);
        TempFile file(header);
        // Handle 0 is below the first block address, so IsSupported reads the file by its name.
        EXPECT_EQ(dll.isSupported(file.path(), 0), c.expected) << "from a file";
        GuardedBytes memory(header);
        auto address = reinterpret_cast<std::uintptr_t>(memory.data());
        // The address decides here, so a missing name still gets the header's verdict.
        EXPECT_EQ(dll.isSupported(MissingPath().c_str(), address), c.expected) << "from memory";
        PictureInfo info{};
        int expectedInfo = c.expected == 1 ? kResultOk : kResultNotQg3;
        EXPECT_EQ(dll.getPictureInfo(file.path(), 0, 0, &info), expectedInfo);
        // Flag 1 with length 0 is judged on the header bytes at the address alone.
        EXPECT_EQ(dll.getPictureInfo(memory.data(), 0, 1, &info), expectedInfo);
    }
}

TEST_F(ExportsTest, FilesTooShortOrMissingAreNotPictures)
{
    Bytes header = Qg3Header(1, 1);
    TempFile exact(header);
    // 16 bytes with no pixels pass IsSupported, while GetPicture gives the same bytes a read
    // error.
    EXPECT_EQ(dll.isSupported(exact.path(), 0), 1) << "a header alone is a picture";
    // Each length from 0 to 15 stops inside the header.
    for (std::size_t cut = 0; cut < 16; ++cut) {
        TempFile shortFile(Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_EQ(dll.isSupported(shortFile.path(), 0), 0) << cut << " bytes";
    }
    EXPECT_EQ(dll.isSupported(MissingPath().c_str(), 0), 0);
    EXPECT_EQ(dll.isSupported("", 0), 0);
    EXPECT_EQ(dll.isSupported(".", 0), 0) << "a folder";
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
    // Valid memory under a missing name gives 1, and invalid memory under a real picture's name
    // gives 0. Once the value is an address, the name plays no part.
    EXPECT_EQ(dll.isSupported(MissingPath().c_str(), reinterpret_cast<std::uintptr_t>(valid.data())), 1);
    EXPECT_EQ(dll.isSupported(picture.path(), reinterpret_cast<std::uintptr_t>(invalid.data())), 0);
}

} // namespace

/*
 * Tests the plug-in info export: each table row gives an index and a buffer size and expects the
 * returned length, the copied or truncated text, and an untouched byte after the terminator.
 */
#include "tests/kit/suite.h"

#include <cstring>

namespace {

// A fill byte that shows which buffer bytes the export left alone.
constexpr char kUntouched = '#';

struct InfoCase {
    int index;
    int bufferSize;
    int result;
    const char* text; // what the buffer holds up to and with its terminator
};

// With size 5, "00IN" and its terminator fit and the result is 4. With size 4, only three letters
// fit before the terminator, so the result is 3.
const InfoCase kInfoCases[] = {
    {0, 5, 4, "00IN"},
    {0, 4, 3, "00I"},
    {0, 1, 0, ""},
    {0, 260, 4, "00IN"},
    {2, 260, 5, "*.qg3"},
    {2, 3, 2, "*."},
    {3, 260, 17, "ZANT QG3 Graphics"},
    {3, 5, 4, "ZANT"},
    // The size is compared as an unsigned number: a negative one is a large
    // buffer.
    {0, -1, 4, "00IN"},
    {3, -2147483647 - 1, 17, "ZANT QG3 Graphics"},
};

TEST_F(ExportsTest, PluginInfoCopiesOrTruncatesEachString)
{
    for (const InfoCase& c : kInfoCases) {
        char buffer[300];
        std::memset(buffer, kUntouched, sizeof buffer);
        int result = dll.getPluginInfo(c.index, buffer, c.bufferSize);
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", size " << c.bufferSize);
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(buffer, c.text);
        std::size_t written = std::strlen(c.text) + 1;
        EXPECT_EQ(buffer[written], kUntouched) << "wrote past the terminator";
    }
}

TEST_F(ExportsTest, AboutTextNamesTheFilter)
{
    char buffer[300];
    int result = dll.getPluginInfo(1, buffer, sizeof buffer);
    EXPECT_EQ(result, static_cast<int>(std::strlen(buffer)));
    EXPECT_EQ(std::strncmp(buffer, "ZANT QG3 Import Filter", 22), 0) << buffer;
}

TEST_F(ExportsTest, UnansweredIndexOrNoRoomWritesNothing)
{
    const struct {
        int index;
        int bufferSize;
    } cases[] = {{4, 260}, {-1, 260}, {1000, 260}, {-2147483647 - 1, 260}, {0, 0}, {3, 0}};
    for (const auto& c : cases) {
        char buffer[300];
        std::memset(buffer, kUntouched, sizeof buffer);
        // Writing from buffer + 1 keeps byte 0 as a guard, so a write just before the given start
        // would also show.
        EXPECT_EQ(dll.getPluginInfo(c.index, buffer + 1, c.bufferSize), 0) << c.index;
        for (char byte : buffer) {
            ASSERT_EQ(byte, kUntouched) << "index " << c.index << ", size " << c.bufferSize;
        }
    }
}

} // namespace

// Shared by the behaviour tests, which run natively and against the real
// module under Wine.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/exports_table.h"
#include "tests/support/qg3_files.h"

// GetPicture as a host calls it, with the blocks freed again at once; a
// failed call must leave both handle locations as they were.
inline int DecodeAndFree(const ExportTable& dll, const char* source, std::uint32_t length,
                         std::uint32_t flags)
{
    HGLOBAL header = kUntouchedHandle;
    HGLOBAL pixels = kUntouchedHandle;
    int result = dll.getPicture(source, length, flags, &header, &pixels, nullptr, 0);
    if (result == kResultOk) {
        GlobalFree(header);
        GlobalFree(pixels);
    } else {
        EXPECT_EQ(header, kUntouchedHandle) << "header location written on failure";
        EXPECT_EQ(pixels, kUntouchedHandle) << "pixel location written on failure";
    }
    return result;
}

// Every behaviour test ends by checking that the plug-in kept nothing.
class ExportsTest : public ::testing::Test {
protected:
    void TearDown() override { ExpectNothingLeftBehind(); }
    const ExportTable& dll = Exports();
};

// wic_tests DLL [--installed] — the WIC decoder DLL against the system's
// imaging factory.
//
// By default the run registers the DLL with the system's regsvr32 first and
// takes the registration out at the end, checking on the way out that every
// object was released and that no key of ours is left. With --installed the
// DLL is one an installer registered: the run leaves its registration alone
// and skips the tests of regsvr32's own work.
#include <objbase.h>

#include <cstring>

#include "tests/wic/registry_view.h"
#include "tests/wic/wic_suite.h"

namespace {

void CheckEverythingReleased()
{
    ReleaseFactory();
    CoFreeUnusedLibraries();
    EXPECT_EQ(Dll().canUnloadNow(), S_OK) << "an object or a lock of the decoder is still alive";
}

class Registered : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A run that died half-way may have left a registration behind.
        RunRegsvr32(L"/s /u");
        ASSERT_EQ(RunRegsvr32(L"/s"), 0u) << "regsvr32 could not register the decoder";
    }
    void TearDown() override
    {
        CheckEverythingReleased();
        EXPECT_EQ(RunRegsvr32(L"/s /u"), 0u) << "regsvr32 /u failed";
        EXPECT_EQ(KeysOfOursLeft(), "");
    }
};

class Installed : public ::testing::Environment {
public:
    void TearDown() override { CheckEverythingReleased(); }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const bool installed = argc == 3 && std::strcmp(argv[2], "--installed") == 0;
    if (argc != 2 && !installed) {
        std::fprintf(stderr, "usage: wic_tests DLL [--installed] [gtest options]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "wic tests: COM does not start\n");
        return 2;
    }
    LoadDecoderDll(argv[1]);
    if (installed) {
        GTEST_FLAG_SET(filter, "-Registration.*:Reregistering.*");
        ::testing::AddGlobalTestEnvironment(new Installed);
    } else {
        ::testing::AddGlobalTestEnvironment(new Registered);
    }
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}

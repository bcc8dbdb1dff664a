// wic_tests DLL — the WIC decoder DLL against the system's imaging factory.
// The run registers the DLL with the system's regsvr32 first and takes the
// registration out at the end, checking on the way out that every object
// was released and that no key of ours is left.
#include <objbase.h>

#include "tests/wic/registry_view.h"
#include "tests/wic/wic_suite.h"

namespace {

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
        ReleaseFactory();
        CoFreeUnusedLibraries();
        EXPECT_EQ(Dll().canUnloadNow(), S_OK) << "an object or a lock of the decoder is still alive";
        EXPECT_EQ(RunRegsvr32(L"/s /u"), 0u) << "regsvr32 /u failed";
        EXPECT_EQ(KeysOfOursLeft(), "");
    }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wic_tests DLL [gtest options]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "wic tests: COM does not start\n");
        return 2;
    }
    LoadDecoderDll(argv[1]);
    ::testing::AddGlobalTestEnvironment(new Registered);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}

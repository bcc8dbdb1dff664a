// What regsvr32 writes, what it takes out again, and a registration that
// cannot write.
#include "tests/kit/qg3_files.h"
#include "tests/wic/registry_view.h"
#include "tests/wic/wic_suite.h"

namespace {

std::wstring Lower(std::wstring text)
{
    CharLowerBuffW(&text[0], static_cast<DWORD>(text.size()));
    return text;
}

TEST(Registration, WritesWhatTheFactoryAndTheShellRead)
{
    const std::wstring clsid = kOurClassKey;
    const std::wstring server = clsid + L"\\InprocServer32";
    const std::wstring pattern = clsid + L"\\Patterns\\0";
    const struct {
        std::wstring key;
        const wchar_t* name;
        std::wstring text;
    } texts[] = {
        {clsid, nullptr, L"NELVO QG3 Decoder"},
        {clsid, L"FriendlyName", L"NELVO QG3 Decoder"},
        {clsid, L"Author", L"The NELVO developers"},
        {clsid, L"Vendor", L"{EDD9374B-30B9-4C89-A121-DD5781195D9F}"},
        {clsid, L"ContainerFormat", L"{49D8A65A-0DD7-4926-9463-D24A4F151C80}"},
        {clsid, L"FileExtensions", L".qg3"},
        {clsid, L"MimeTypes", L"image/x-qg3"},
        {server, nullptr, Dll().path},
        {server, L"ThreadingModel", L"Both"},
        {kOurInstanceKey, L"CLSID", L"{23B554E2-1AD7-40BD-8375-23599048B9EB}"},
        {kOurInstanceKey, L"FriendlyName", L"NELVO QG3 Decoder"},
        {kExtensionKey, L"Content Type", L"image/x-qg3"},
        {kExtensionKey, L"PerceivedType", L"image"},
        {kThumbnailKey, nullptr, L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}"},
        {kExtensionKey, nullptr, kTypeKey},
        {kTypeKey, nullptr, L"QG3 picture"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(Lower(ClassText(t.key.c_str(), t.name)), Lower(t.text))
            << std::string(t.key.begin(), t.key.end()) << " " << (t.name != nullptr ? "a named value" : "(default)");
    }
    EXPECT_TRUE(ClassKeyExists((clsid + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC90A}").c_str()))
        << "16bppBGR565 is not listed among the pixel formats";
    EXPECT_EQ(ClassNumber(pattern.c_str(), L"Position"), 0u);
    EXPECT_EQ(ClassNumber(pattern.c_str(), L"Length"), 6u);
    const Bytes qg3Start = {'Q', 'G', 1, 0, 16, 0};
    EXPECT_EQ(ClassValue(pattern.c_str(), L"Pattern").bytes, qg3Start);
    EXPECT_EQ(ClassValue(pattern.c_str(), L"Mask").bytes, Bytes(6, 0xFF));
    // Offered under Open with: an empty text names Windows Photo Viewer's
    // type, a key Paint.
    const RegistryValue photoViewer = ClassValue(kOpenWithKey, L"PhotoViewer.FileAssoc.Tiff");
    EXPECT_EQ(photoViewer.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(photoViewer.bytes, Bytes(sizeof(wchar_t), 0));
    EXPECT_TRUE(ClassKeyExists(kPaintKey));
#ifdef _WIN64
    // The 64-bit DLL is for 64-bit programs: nothing of it in the 32-bit view.
    EXPECT_FALSE(ClassKeyExists(kOurClassKey, KEY_WOW64_32KEY));
#endif
}

// The type another viewer gave .qg3 before us, which is theirs to keep.
constexpr wchar_t kTheirType[] = L"SomeViewer.qg3";

bool SetAnotherProgramsType()
{
    HKEY extension;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.qg3", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &extension, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const LSTATUS set = RegSetValueExW(extension, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kTheirType),
                                       sizeof kTheirType);
    RegCloseKey(extension);
    return set == ERROR_SUCCESS;
}

// Each case leaves the decoder registered again for the tests after it.
class Reregistering : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(RunRegsvr32(L"/s"), 0u) << "could not register the decoder again"; }
};

TEST_F(Reregistering, UnregisteringLeavesNoKeyAndNoDecoder)
{
    // A value another program keeps under .qg3 stays where it is.
    ASSERT_TRUE(SetAnotherProgramsType());

    ASSERT_EQ(RunRegsvr32(L"/s /u"), 0u);
    EXPECT_EQ(KeysOfOursLeft(), "");
    EXPECT_EQ(ClassText(kExtensionKey, nullptr), kTheirType);
    ComPtr<IWICBitmapDecoder> decoder;
    EXPECT_TRUE(FAILED(DecoderFromBytes(Qg3Picture(4, 3), &decoder))) << "a decoder was found after /u";
    // Unregistering twice is no error.
    EXPECT_EQ(RunRegsvr32(L"/s /u"), 0u);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.qg3");
}

TEST_F(Reregistering, AnotherProgramsTypeForQg3StaysThroughRegistrationAndRemoval)
{
    ASSERT_EQ(RunRegsvr32(L"/s /u"), 0u);
    ASSERT_TRUE(SetAnotherProgramsType());

    ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
    EXPECT_EQ(ClassText(kExtensionKey, nullptr), kTheirType) << "registration took .qg3 over";
    EXPECT_EQ(ClassText(kExtensionKey, L"PerceivedType"), L"image");
    ASSERT_EQ(RunRegsvr32(L"/s /u"), 0u);
    EXPECT_EQ(ClassText(kExtensionKey, nullptr), kTheirType);
    EXPECT_EQ(KeysOfOursLeft(), "");
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.qg3");
}

TEST_F(Reregistering, AKeyThatCannotBeWrittenFailsTheRegistrationAndLeavesNothing)
{
    // No non-volatile key can be made under a volatile one: the class key,
    // made volatile beforehand, refuses the InprocServer32 key below it, as
    // a key without write access refuses a user without rights.
    ASSERT_EQ(RunRegsvr32(L"/s /u"), 0u);
    HKEY blocker;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(L"Software\\Classes\\") + kOurClassKey).c_str(), 0,
                              nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &blocker, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(blocker);
    EXPECT_NE(RunRegsvr32(L"/s"), 0u) << "regsvr32 reported success having written nothing";
    EXPECT_EQ(KeysOfOursLeft(), "") << "a failed registration left keys behind";
    ComPtr<IWICBitmapDecoder> decoder;
    EXPECT_TRUE(FAILED(DecoderFromBytes(Qg3Picture(4, 3), &decoder)));
}

} // namespace

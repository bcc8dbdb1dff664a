// The module as Windows sees it: its version record, read back as the
// file's properties read it, the switch-off of thread notifications, and
// what the system says of its SSE registers.
#include "platform/pixel_converter.h"
#include "tests/kit/suite.h"

#include "nelvo/version.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string LoadedModulePath()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<const char*>(Exports().getPicture), &module);
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, n);
}

TEST_F(ExportsTest, VersionRecordReadsBackAsFilePropertiesShowIt)
{
    std::string path = LoadedModulePath();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << path;
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, &data[0]));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The project's version, as its four 16-bit numbers in two words.
    const DWORD high = NELVO_VERSION_MAJOR << 16 | NELVO_VERSION_MINOR;
    const DWORD low = NELVO_VERSION_PATCH << 16 | NELVO_VERSION_BUILD;
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, static_cast<DWORD>(VS_FF_PRIVATEBUILD | VS_FF_SPECIALBUILD));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileSubtype, 0u);

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 1200);

    const struct {
        const char* name;
        const char* value; // null: present, with any text
    } entries[] = {
        {"FileVersion", NELVO_VERSION_TEXT}, {"ProductVersion", NELVO_VERSION_TEXT},
        {"Comments", "ZANT QG3 Import Filter."}, {"FileDescription", "Nelvo"},
        {"InternalName", "Nelvo"},        {"ProductName", "Nelvo"},
        {"OriginalFilename", "NELVO.SPI"}, {"LegalTrademarks", "None."},
        {"CompanyName", nullptr},         {"LegalCopyright", nullptr},
        {"PrivateBuild", nullptr},        {"SpecialBuild", nullptr},
    };
    for (const auto& e : entries) {
        std::string key = std::string("\\StringFileInfo\\041104b0\\") + e.name;
        char* text = nullptr;
        ASSERT_TRUE(VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
            << e.name;
        if (e.value != nullptr) {
            EXPECT_STREQ(text, e.value) << e.name;
        } else {
            EXPECT_GT(std::strlen(text), 0u) << e.name;
        }
    }

    // The resource itself: id 1, in Japanese.
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    EXPECT_NE(FindResourceExA(image, MAKEINTRESOURCEA(16), MAKEINTRESOURCEA(1), 0x0411), nullptr);
    FreeLibrary(image);
}

// The loader's record of a module, as far as this test reads it.
struct LoaderEntry {
    LIST_ENTRY inLoadOrder;
    LIST_ENTRY inMemoryOrder;
    LIST_ENTRY inInitializationOrder;
    void* base;
    void* entryPoint;
    ULONG imageSize;
    struct {
        USHORT length, capacity;
        wchar_t* text;
    } fullName, baseName;
    ULONG flags;
};
// Set by DisableThreadLibraryCalls when the system accepted it.
constexpr ULONG kNoThreadCalls = 0x00040000;

TEST_F(ExportsTest, ThreadNotificationsAreSwitchedOff)
{
    HMODULE module = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<const char*>(Exports().getPicture), &module));
    // The process block's loader data lists every module in load order.
    char* peb;
    __asm__("movl %%fs:0x30, %0" : "=r"(peb));
    char* ldr = *reinterpret_cast<char**>(peb + 0x0C);
    auto* head = reinterpret_cast<LIST_ENTRY*>(ldr + 0x0C);
    const LoaderEntry* found = nullptr;
    for (LIST_ENTRY* e = head->Flink; e != head; e = e->Flink) {
        auto* entry = reinterpret_cast<const LoaderEntry*>(e);
        if (entry->base == module) {
            found = entry;
        }
    }
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->flags & kNoThreadCalls, 0u) << "the system kept sending thread notifications";
}

TEST(System, KeepsSseRegistersWhereTheCpuHasSse)
{
    // The module runs its vector loop only where the system says yes, so a
    // misspelt name or feature would leave every CPU on the scalar loop.
    // Wine, like every Windows from 98 and 2000 on, says yes exactly where
    // the CPU has SSE; qemu's Pentium II has none.
    __builtin_cpu_init();
    bool cpuHasSse = __builtin_cpu_supports("sse") != 0;
    EXPECT_EQ(SystemKeepsSseRegisters(), cpuHasSse);
    if (std::getenv("NELVO_CPU_LACKS_SSE2") != nullptr) {
        EXPECT_FALSE(SystemKeepsSseRegisters());
    }
}

} // namespace

// qg3.exe as a Windows user meets it: wildcards that cmd.exe leaves to the
// program, /? for help, pictures dropped on it in Explorer, the system's
// words in its messages, and what Explorer's Properties shows of the file.
#include "tests/qg3/tool_runner.h"

#include <windows.h>

#include "nelvo/version.h"
#include "tests/kit/picture_maker.h"

namespace {

TEST_F(Qg3Tool, CommandLineAsWindowsUsersTypeIt)
{
    Write("a.qg3", Qg3Picture(2, 2));
    Write("b.qg3", Qg3Picture(3, 2));
    Write("c d.qg3", Qg3Picture(2, 3));
    Write("e.qg3", Qg3Picture(3, 3));
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out; // the start of what qg3 prints on stdout
        std::string err; // the whole of what it prints on stderr
        std::vector<std::string> made;
    } cases[] = {
        // The runtime expands the pattern, in the order the folder lists
        // the names; one that matches nothing is named as it was typed.
        {{"info", At("*.qg3")}, 0, At("a.qg3") + ": 2 x 2, complete", "", {}},
        {{"decode", At("?.qg3"), "-o", At("all/")}, 0, "", "", {"all/a.png", "all/b.png", "all/e.png"}},
        {{"decode", At("z*.qg3")}, 1, "",
         "qg3: " + At("z*.qg3") + ": cannot open: " + WindowsReason(ERROR_INVALID_NAME) + "\n", {}},
        {{"/?"}, 0, "Usage: qg3 info FILE...", "", {}},
        {{"decode", "/?"}, 0, "Usage: qg3 info FILE...", "", {}},
        // Dropped on qg3.exe: names alone, each decoded to PNG beside itself.
        {{At("a.qg3")}, 0, "", "", {"a.png"}},
        {{At("b.qg3"), At("c d.qg3")}, 0, "", "", {"b.png", "c d.png"}},
        // The system's words, and a name with a space quoted.
        {{"decode", At("x y.qg3")}, 1, "",
         "qg3: \"" + At("x y.qg3") + "\": cannot open: " + WindowsReason(ERROR_FILE_NOT_FOUND) + "\n", {}},
        {{"info", At("no folder/e.qg3")}, 1,
         At("no folder/e.qg3") + ": cannot open: " + WindowsReason(ERROR_PATH_NOT_FOUND), "", {}},
    };
    for (const auto& c : cases) {
        const std::string shown = c.args.back();
        Outcome run = Qg3(c.args);
        EXPECT_EQ(run.status, c.status) << shown << ": " << run.err;
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out) << shown;
        EXPECT_EQ(run.err, c.err) << shown;
        for (const auto& made : c.made) {
            Bytes png = Read(made);
            png.resize(std::min<std::size_t>(png.size(), 4));
            EXPECT_EQ(png, (Bytes{0x89, 'P', 'N', 'G'})) << made;
            std::filesystem::remove(PathOf(At(made)));
        }
    }
    // The pattern matched all four, b and e beside a and c d.
    Outcome run = Qg3({"info", At("*.qg3")});
    EXPECT_EQ(Lines(run.out).size(), 4u) << run.out;
}

// Explorer's Properties: the release's version, the icon, and a manifest.
TEST_F(Qg3Tool, PropertiesShowTheReleasesVersionAndTheFileCarriesAnIconAndAManifest)
{
    const std::wstring exe = PathOf(program).wstring();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    ASSERT_NE(size, 0u) << "qg3.exe has no version resource";
    std::vector<unsigned char> info(size);
    ASSERT_NE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()), 0);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_NE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length), 0);
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(NELVO_VERSION_MAJOR << 16 | NELVO_VERSION_MINOR));
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(NELVO_VERSION_PATCH << 16 | NELVO_VERSION_BUILD));
    wchar_t* text = nullptr;
    ASSERT_NE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904b0\\FileVersion",
                             reinterpret_cast<void**>(&text), &length),
              0);
    EXPECT_EQ(std::wstring(text), std::wstring(L"" NELVO_VERSION_DOTTED));

    HMODULE file = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(file, nullptr);
    EXPECT_NE(FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)), nullptr) << "no icon";
    HRSRC manifest = FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr) << "no manifest";
    const char* xml = static_cast<const char*>(LockResource(LoadResource(file, manifest)));
    const std::string words(xml, SizeofResource(file, manifest));
    EXPECT_NE(words.find("<longPathAware"), std::string::npos);
    EXPECT_NE(words.find(">UTF-8</activeCodePage>"), std::string::npos);
    FreeLibrary(file);
}

} // namespace

// What only a Windows file system hands the real module: a folder where a
// picture should be, names beyond plain ASCII and beyond 260 characters, and
// a file someone else holds open without sharing. Each row gives the three
// answers, and a failed call must leave the caller's record and handle
// locations exactly as they were. Cut files, wrong fields and hostile sizes
// are rows of the kit's input table, which both builds run.
#include "tests/kit/suite.h"
#include "tests/plugin/windows/windows_inputs.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Row {
    std::string name;
    std::string path;     // a file name
    const Bytes* content; // what the file holds, for a success check
    int supported;        // IsSupported
    int info;             // GetPictureInfo
    int picture;          // GetPicture
};

void ExpectRow(const ExportTable& dll, const Row& row)
{
    SCOPED_TRACE(row.name);
    const char* source = row.path.c_str();
    EXPECT_EQ(dll.isSupported(source, 0), row.supported) << "IsSupported";

    EXPECT_EQ(PictureInfoOf(dll, source, 0, 0, row.content != nullptr ? *row.content : Bytes{}),
              row.info)
        << "GetPictureInfo";

    Bitmap bitmap;
    int result = DecodeInto(dll, source, 0, 0, bitmap);
    EXPECT_EQ(result, row.picture) << "GetPicture";
    if (result == kResultOk) {
        ExpectBitmapOf(*row.content, bitmap);
    }
}

// A name of non-ASCII letters that the ANSI code page can spell, with the
// same name in UTF-16; empty when none of the candidates fits it.
bool AnsiNonAsciiName(std::string& ansi, std::wstring& wide)
{
    const wchar_t* const candidates[] = {
        L"\u00e9t\u00e9-\u00e0-\u00f1and\u00fa", // Western European
        L"\u043a\u0430\u0440\u0442\u0438\u043d\u043a\u0430", // Cyrillic
        L"\u03b5\u03b9\u03ba\u03cc\u03bd\u03b1",             // Greek
        L"\u753b\u50cf",                                     // CJK
    };
    for (const wchar_t* candidate : candidates) {
        char buffer[64];
        BOOL lossy = FALSE;
        int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, candidate, -1, buffer,
                                    sizeof buffer, nullptr, &lossy);
        if (n > 0 && !lossy) {
            ansi = std::string("nelvo-") + buffer + ".qg3";
            wide = std::wstring(L"nelvo-") + candidate + L".qg3";
            return true;
        }
    }
    return false;
}

void WriteWide(const std::wstring& name, const Bytes& content)
{
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    ASSERT_EQ(written, content.size());
}

// Nested folders whose picture's full name passes 260 characters, made
// through the wide functions' long-name form.
struct LongPath {
    explicit LongPath(const Bytes& content)
    {
        wchar_t wideHere[MAX_PATH];
        char here[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, wideHere);
        GetCurrentDirectoryA(MAX_PATH, here);
        std::wstring wide = std::wstring(L"\\\\?\\") + wideHere;
        ansi = here;
        for (int level = 0; level < 5; ++level) {
            std::string part = "nelvo-long-" + std::to_string(level) + std::string(50, 'x');
            wide += L"\\" + std::wstring(part.begin(), part.end());
            ansi += "\\" + part;
            folders.push_back(wide);
            CreateDirectoryW(wide.c_str(), nullptr);
        }
        file = wide + L"\\picture.qg3";
        ansi += "\\picture.qg3";
        WriteWide(file, content);
    }
    ~LongPath()
    {
        DeleteFileW(file.c_str());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
            RemoveDirectoryW(it->c_str());
        }
    }
    std::string ansi;
    std::wstring file;
    std::vector<std::wstring> folders;
};

TEST_F(ExportsTest, WindowsFileSystemInputs)
{
    const Bytes picture = Qg3Picture(5, 4);
    std::vector<Row> rows;

    TempFolder folder("nelvo-bad-input-folder");
    rows.push_back({"a folder", folder.path, nullptr, 0, kResultNotQg3, kResultNotQg3});

    std::string ansi;
    std::wstring wide;
    ASSERT_TRUE(AnsiNonAsciiName(ansi, wide)) << "code page " << GetACP();
    ASSERT_TRUE(std::any_of(ansi.begin(), ansi.end(), [](char c) { return (c & 0x80) != 0; }));
    WriteWide(wide, picture);
    rows.push_back({"a non-ASCII name in code page " + std::to_string(GetACP()), ansi, &picture, 1,
                    kResultOk, kResultOk});

    // Names past 260 characters: the system's ANSI file functions refuse
    // them, so even a valid picture there is not one the module can read.
    LongPath longPath(picture);
    ASSERT_GT(longPath.ansi.size(), 260u);
    rows.push_back({"a picture " + std::to_string(longPath.ansi.size()) + " characters deep",
                    longPath.ansi, &picture, 0, kResultNotQg3, kResultNotQg3});
    rows.push_back({"a name of 70000 characters", std::string(70000, 'z'), nullptr, 0, kResultNotQg3,
                    kResultNotQg3});

    for (const Row& row : rows) {
        ExpectRow(dll, row);
    }

    // A picture another handle holds open without read sharing cannot be
    // opened, and is read as soon as it is let go.
    TempFile heldFile(picture);
    {
        HeldWithoutSharing held(heldFile.path());
        ExpectRow(dll, {"a file held without read sharing", heldFile.name, &picture, 0, kResultNotQg3,
                        kResultNotQg3});
    }
    ExpectRow(dll, {"the same file let go", heldFile.name, &picture, 1, kResultOk, kResultOk});
    DeleteFileW(wide.c_str());
}

} // namespace

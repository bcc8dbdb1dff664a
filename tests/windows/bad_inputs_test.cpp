// What a viewer may hand the real module, gathered in one table: files cut
// anywhere, names that are not files or cannot be opened, names beyond the
// plain ASCII and beyond 260 characters, and sizes no 32-bit process can
// hold. Each row gives the three answers, and a failed call must leave the
// caller's record and handle locations exactly as they were.
#include "tests/kit/suite.h"
#include "tests/windows/windows_inputs.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kNotAsked = -100; // IsSupported and GetPictureInfo read 16 bytes of memory

struct Row {
    std::string name;
    std::string path;            // a file name, or empty for memory input
    const GuardedBytes* memory;  // memory input, or null
    std::uint32_t length;        // of the memory input
    const Bytes* content;        // what the source holds, for a success check
    int supported;               // IsSupported
    int info;                    // GetPictureInfo
    int picture;                 // GetPicture
};

std::string Describe(const Row& row)
{
    return row.name + (row.memory != nullptr ? " (memory)" : " (file)");
}

void ExpectRow(const ExportTable& dll, const Row& row)
{
    SCOPED_TRACE(Describe(row));
    const char* source = row.memory != nullptr ? row.memory->data() : row.path.c_str();
    std::uint32_t flags = row.memory != nullptr ? kSourceInMemory : 0;

    if (row.supported != kNotAsked) {
        int supported = row.memory != nullptr
                            ? dll.isSupported(nullptr, reinterpret_cast<std::uintptr_t>(source))
                            : dll.isSupported(source, 0);
        EXPECT_EQ(supported, row.supported) << "IsSupported";
    }

    if (row.info != kNotAsked) {
        PictureInfo info;
        std::memset(&info, 0xA5, sizeof info);
        PictureInfo want = info;
        EXPECT_EQ(dll.getPictureInfo(source, row.length, flags, &info), row.info) << "GetPictureInfo";
        if (row.info == kResultOk) {
            std::memset(&want, 0, sizeof want);
            want.width = static_cast<std::int32_t>(Get32(&(*row.content)[8]));
            want.height = static_cast<std::int32_t>(Get32(&(*row.content)[12]));
            want.bitDepth = 16;
        }
        EXPECT_EQ(std::memcmp(&info, &want, sizeof info), 0) << "the picture record";
    }

    Bitmap bitmap;
    int result = DecodeInto(dll, source, row.length, flags, bitmap);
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

TEST_F(ExportsTest, BadInputsTable)
{
    const Bytes picture = Qg3Picture(5, 4);
    const std::uint32_t rowBytes = 10;
    std::vector<std::unique_ptr<Bytes>> contents;
    std::vector<std::unique_ptr<TempFile>> files;
    std::vector<std::unique_ptr<GuardedBytes>> memories;
    std::vector<Row> rows;
    // The same bytes as a file and, when `inMemory`, as the host's memory.
    auto add = [&](const std::string& name, const Bytes& bytes, bool inMemory, int supported,
                   int info, int result) {
        contents.push_back(std::make_unique<Bytes>(bytes));
        files.push_back(std::make_unique<TempFile>(bytes));
        rows.push_back({name, files.back()->name, nullptr, 0, contents.back().get(), supported, info, result});
        if (inMemory) {
            memories.push_back(std::make_unique<GuardedBytes>(bytes));
            bool header = bytes.size() >= 16;
            rows.push_back({name, "", memories.back().get(), static_cast<std::uint32_t>(bytes.size()),
                            contents.back().get(), header ? supported : kNotAsked,
                            header ? info : kNotAsked, result});
        }
    };

    for (std::size_t cut = 0; cut < 16; ++cut) {
        add("header cut at byte " + std::to_string(cut),
            Bytes(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(cut)), true, 0,
            kResultNotQg3, kResultNotQg3);
    }
    for (std::size_t cut : {16u, 17u, 16 + rowBytes - 1, 16 + rowBytes, 16 + rowBytes + 1,
                            16 + 2 * rowBytes + 5, 16 + 4 * rowBytes - 1}) {
        add("rows cut at byte " + std::to_string(cut),
            Bytes(picture.begin(), picture.begin() + static_cast<std::ptrdiff_t>(cut)), true, 1,
            kResultOk, kResultReadError);
    }
    add("whole picture", picture, true, 1, kResultOk, kResultOk);

    const struct {
        std::uint32_t width, height;
        const char* why;
    } hostile[] = {
        {0x80000000u, 1, "row of 2^32 bytes"},
        {0x7FFFFFFFu, 1, "padded row of 2^32 bytes"},
        {0x8000, 0x10000, "block of 2^32 bytes"},
        {1, 0x80000000u, "block of 2^33 bytes"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "largest sizes"},
        {0x7FFFFFFEu, 1, "block of 4 GiB - 4, fits 32 bits"},
        {32768, 32768, "block of 2 GiB, fits 32 bits"},
        {0xFFFF, 0x7FFF, "block of 4 GiB - 128 KiB, fits 32 bits"},
    };
    for (const auto& h : hostile) {
        Bytes bytes = Qg3Header(h.width, h.height);
        bytes.resize(16 + 64, 0x5A);
        add(std::string("sizes: ") + h.why, bytes, true, 1, kResultOk, kResultNoMemory);
    }

    TempFolder folder("nelvo-bad-input-folder");
    rows.push_back({"a folder", folder.path, nullptr, 0, nullptr, 0, kResultNotQg3, kResultNotQg3});
    rows.push_back({"an empty name", "", nullptr, 0, nullptr, 0, kResultNotQg3, kResultNotQg3});
    rows.push_back({"a missing file", MissingPath(), nullptr, 0, nullptr, 0, kResultNotQg3, kResultNotQg3});

    std::string ansi;
    std::wstring wide;
    ASSERT_TRUE(AnsiNonAsciiName(ansi, wide)) << "code page " << GetACP();
    ASSERT_TRUE(std::any_of(ansi.begin(), ansi.end(), [](char c) { return (c & 0x80) != 0; }));
    WriteWide(wide, picture);
    rows.push_back({"a non-ASCII name in code page " + std::to_string(GetACP()), ansi, nullptr, 0,
                    &picture, 1, kResultOk, kResultOk});

    // Names past 260 characters: the system's ANSI file functions refuse
    // them, so even a valid picture there is not one the module can read.
    LongPath longPath(picture);
    ASSERT_GT(longPath.ansi.size(), 260u);
    rows.push_back({"a picture " + std::to_string(longPath.ansi.size()) + " characters deep",
                    longPath.ansi, nullptr, 0, &picture, 0, kResultNotQg3, kResultNotQg3});
    rows.push_back({"a name of 70000 characters", std::string(70000, 'z'), nullptr, 0, nullptr, 0,
                    kResultNotQg3, kResultNotQg3});

    for (const Row& row : rows) {
        ExpectRow(dll, row);
    }

    // A picture another handle holds open without read sharing cannot be
    // opened, and is read as soon as it is let go.
    TempFile heldFile(picture);
    {
        HeldWithoutSharing held(heldFile.path());
        ExpectRow(dll, {"a file held without read sharing", heldFile.name, nullptr, 0, &picture, 0,
                        kResultNotQg3, kResultNotQg3});
    }
    ExpectRow(dll, {"the same file let go", heldFile.name, nullptr, 0, &picture, 1, kResultOk, kResultOk});
    std::printf("%zu rows of bad inputs\n", rows.size() + 2);
    DeleteFileW(wide.c_str());
}

} // namespace

// Files on Windows: inputs opened, outputs written under a temporary name
// beside their target and moved over it. Windows will not delete a file
// that another thread holds open, so an interrupted batch may leave its
// temporaries behind; the outputs are intact either way.
//
// Every name within qg3 is UTF-8. Windows names files in UTF-16, and its
// narrow ("A") functions take the ANSI code page, which holds few of the
// world's letters; so names cross to the system through the wide ("W")
// functions, from the wide command line, and text goes to a console as
// UTF-16. This works on every Windows NT; the manifest's UTF-8 code page
// (qg3.manifest), which only Windows 10 1903 and later honour, is for what
// the C runtime does with narrow strings on its own.
#include "tools/qg3/files.h"

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include "tools/qg3/files_shared.h"

namespace {

// UTF-8 as UTF-16, for the system's wide functions.
std::wstring Wide(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], count);
    return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    const int size = static_cast<int>(length);
    int count = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, &narrow[0], count, nullptr, nullptr);
    return narrow;
}

// The system's own words for `error`, without the full stop and line end
// they come with, as the reasons of the C library read.
std::string SystemText(DWORD error)
{
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = Utf8(text, length);
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                              words.back() == ' ' || words.back() == '.')) {
        words.pop_back();
    }
    return words.empty() ? "the system gives no reason for its error " + std::to_string(error)
                         : words;
}

} // namespace

std::string ErrnoText()
{
    // The C library sets _doserrno beside errno when a system call failed;
    // errno alone, for a failure of its own, has no system error to tell.
    const unsigned long error = _doserrno;
    return error != 0 ? SystemText(error) : std::generic_category().message(errno);
}

std::vector<std::string> Utf8Arguments(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(Utf8(argv[i], std::wcslen(argv[i])));
    }
    return args;
}

void Print(std::FILE* stream, const std::string& text)
{
    // A console shows UTF-16 as the characters it is; the bytes of UTF-8
    // would be read in its code page. Elsewhere (a file, a pipe) the text
    // goes as UTF-8, which holds every name.
    auto console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (GetConsoleMode(console, &mode) != 0) {
        std::fflush(stream);
        std::wstring wide = Wide(text);
        DWORD wrote = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &wrote, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::FILE* OpenInput(const std::string& path)
{
    if (IsStandardStream(path)) {
        _setmode(_fileno(stdin), _O_BINARY);
        return stdin;
    }
    _doserrno = 0; // so that ErrnoText reads this call's error, not an older one
    return _wfopen(Wide(path).c_str(), L"rb");
}

std::optional<std::uint64_t> RegularLength(std::FILE* file)
{
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) != 0) {
        return static_cast<std::uint64_t>(size.QuadPart);
    }
    return std::nullopt;
}

namespace {

// A name in the system's space of devices, \\.\pipe\NAME or \\.\COM1: never
// a file to replace, and opened only to be read or written, since to open
// a named pipe is to connect to it and take it from whoever opens it next.
bool IsDeviceName(const std::wstring& path)
{
    auto separator = [&](std::size_t i) { return path[i] == L'\\' || path[i] == L'/'; };
    return path.size() > 4 && separator(0) && separator(1) && path[2] == L'.' && separator(3);
}

// `path`, opened with no access, to ask what it is; null when it cannot be.
HANDLE OpenToAsk(const std::wstring& path)
{
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

} // namespace

std::optional<FileId> IdentifyFile(const std::string& path)
{
    const std::wstring wide = Wide(path);
    if (IsStandardStream(path) || IsDeviceName(wide)) {
        return std::nullopt;
    }
    HANDLE h = OpenToAsk(wide);
    if (h == nullptr) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok) {
        return std::nullopt;
    }
    return FileId{info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

TargetKind KindOfTarget(const std::string& path)
{
    const std::wstring wide = Wide(path);
    if (IsStandardStream(path) || IsDeviceName(wide)) {
        return TargetKind::Free;
    }
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return TargetKind::Free;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return TargetKind::Folder;
    }
    // NUL, CON and the like are devices under any folder's name.
    if (HANDLE h = OpenToAsk(wide)) {
        const DWORD type = GetFileType(h);
        CloseHandle(h);
        if (type != FILE_TYPE_DISK) {
            return TargetKind::Free;
        }
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? TargetKind::ReadOnly : TargetKind::File;
}

bool StdoutIsTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

// What an output holds open, let go of on every path: the file it writes,
// and the temporary unless it was moved into place.
struct Output::Handles {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool owned = true;
    std::wstring temporary; // empty: written through
    bool committed = false;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        if (owned && file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (!temporary.empty() && !committed) {
            DeleteFileW(temporary.c_str());
        }
    }
};

Output::Output(std::string path) : path_(std::move(path)), handles_(std::make_unique<Handles>())
{
    buffer_.reserve(kBufferBytes);
    if (IsStandardStream(path_)) {
        std::fflush(stdout);
        handles_->file = GetStdHandle(STD_OUTPUT_HANDLE);
        handles_->owned = false;
        return;
    }
    // A device (NUL, a console, a pipe) is written through.
    const std::wstring target = Wide(path_);
    HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            handles_->file = existing;
            return;
        }
        CloseHandle(existing);
    }
    std::size_t slash = target.find_last_of(L"/\\:");
    std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring temporary =
            folder + Wide(TemporaryStem(static_cast<unsigned long>(_getpid())) + ".tmp");
        handles_->file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handles_->file != INVALID_HANDLE_VALUE) {
            handles_->temporary = std::move(temporary); // no allocation: nothing to leak
            break;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (handles_->file == INVALID_HANDLE_VALUE) {
        throw Failure("cannot write " + path_ + ": " + SystemText(GetLastError()));
    }
}

Output::~Output() = default;

void Output::Send(const unsigned char* p, std::size_t left)
{
    while (left > 0) {
        DWORD wrote = 0;
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
        if (!WriteFile(handles_->file, p, piece, &wrote, nullptr) || wrote == 0) {
            Fail(SystemText(GetLastError()));
        }
        p += wrote;
        left -= wrote;
    }
}

void Output::Commit()
{
    Flush();
    if (handles_->temporary.empty()) {
        return;
    }
    CloseHandle(handles_->file);
    handles_->file = INVALID_HANDLE_VALUE;
    if (!MoveFileExW(handles_->temporary.c_str(), Wide(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(SystemText(GetLastError()));
    }
    handles_->committed = true;
}


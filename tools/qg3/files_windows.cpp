// Files on Windows: inputs opened, outputs written under a temporary name
// beside their target and moved over it. Windows will not delete a file
// that another thread holds open, so an interrupted batch may leave its
// temporaries behind; the outputs are intact either way.
#include "tools/qg3/files.h"

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include "tools/qg3/files_shared.h"

std::FILE* OpenInput(const std::string& path)
{
    if (IsStandardStream(path)) {
        _setmode(_fileno(stdin), _O_BINARY);
        return stdin;
    }
    return std::fopen(path.c_str(), "rb");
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

std::optional<FileId> IdentifyFile(const std::string& path)
{
    if (IsStandardStream(path)) {
        return std::nullopt;
    }
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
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

std::string TargetProblem(const std::string& path, bool replace)
{
    if (IsStandardStream(path)) {
        return {};
    }
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return {};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "not writing " + path + ": it is a folder";
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return "not replacing " + path + ": it is read-only";
    }
    return replace ? std::string() : "not replacing " + path + ", which exists (--force replaces it)";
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
    std::string temporary; // empty: written through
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
            DeleteFileA(temporary.c_str());
        }
    }
};

namespace {

std::string WindowsText(DWORD error)
{
    return error == ERROR_ACCESS_DENIED ? std::string("Permission denied")
                                        : "Windows error " + std::to_string(error);
}

} // namespace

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
    HANDLE existing = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            handles_->file = existing;
            return;
        }
        CloseHandle(existing);
    }
    std::size_t slash = path_.find_last_of("/\\:");
    std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary =
            folder + TemporaryStem(static_cast<unsigned long>(_getpid())) + ".tmp";
        handles_->file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
        throw Failure("cannot write " + path_ + ": " + WindowsText(GetLastError()));
    }
}

Output::~Output() = default;

void Output::Send(const unsigned char* p, std::size_t left)
{
    while (left > 0) {
        DWORD wrote = 0;
        DWORD piece = static_cast<DWORD>(std::min<std::size_t>(left, std::size_t{1} << 30));
        if (!WriteFile(handles_->file, p, piece, &wrote, nullptr) || wrote == 0) {
            Fail(WindowsText(GetLastError()));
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
    if (!MoveFileExA(handles_->temporary.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(WindowsText(GetLastError()));
    }
    handles_->committed = true;
}


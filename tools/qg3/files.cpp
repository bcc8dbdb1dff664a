#include "tools/qg3/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

std::string ErrnoText()
{
    return std::generic_category().message(errno);
}

void MemorySink::Write(const void* data, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(data);
    bytes.insert(bytes.end(), p, p + count);
}

namespace {

bool IsStandardStream(const std::string& path)
{
    return path == "-";
}

std::int64_t RegularLength(std::FILE* f)
{
#ifdef _WIN32
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER size;
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) != 0) {
        return size.QuadPart;
    }
#else
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
        return st.st_size;
    }
#endif
    return -1;
}

std::string TooLarge(std::uint64_t most)
{
    return "larger than any picture within the pixel limit (" + std::to_string(most) +
           " bytes; --max-pixels raises it)";
}

} // namespace

Source::Source(const std::string& path) : file_(nullptr), owned_(false)
{
    if (IsStandardStream(path)) {
        file_ = stdin;
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
    } else {
        file_ = std::fopen(path.c_str(), "rb");
        owned_ = true;
        if (file_ == nullptr) {
            throw Failure("cannot open: " + ErrnoText());
        }
    }
    std::int64_t length = RegularLength(file_);
    if (length >= 0) {
        length_ = static_cast<std::uint64_t>(length);
    }
}

Source::~Source()
{
    if (owned_) {
        std::fclose(file_);
    }
}

std::size_t Source::Read(void* destination, std::size_t count)
{
    std::size_t got = std::fread(destination, 1, count, file_);
    if (got < count && std::ferror(file_) != 0) {
        throw Failure("cannot read: " + ErrnoText());
    }
    return got;
}

void Source::ReadRest(std::vector<unsigned char>& bytes, std::uint64_t most)
{
    if (length_ && *length_ > most) {
        throw Failure(TooLarge(most));
    }
    // Known lengths are read in one piece; pipes a growing piece at a time.
    std::size_t piece = length_ ? static_cast<std::size_t>(*length_) + 1 : std::size_t{1} << 16;
    for (;;) {
        std::size_t start = bytes.size();
        bytes.resize(start + piece);
        std::size_t got = Read(bytes.data() + start, piece);
        bytes.resize(start + got);
        if (bytes.size() > most) {
            throw Failure(TooLarge(most));
        }
        if (got < piece) {
            return;
        }
        piece = std::min<std::size_t>(2 * piece, std::size_t{1} << 26);
    }
}

void Source::Fill(std::vector<unsigned char>& bytes, std::uint64_t total)
{
    std::size_t start = bytes.size();
    if (total > SIZE_MAX) {
        throw std::bad_alloc();
    }
    if (total > start) {
        bytes.resize(static_cast<std::size_t>(total));
        bytes.resize(start + Read(bytes.data() + start, bytes.size() - start));
    }
}

namespace {

// Output files being written under a temporary name, so that an interrupt
// can remove them: one slot per output in progress (at most one per job,
// and jobs are at most 256), read by a signal handler and so lock-free.
// Windows will not delete a file another thread holds open, so there an
// interrupted batch may leave its temporaries; the outputs are intact
// either way.
struct Temporary {
#ifdef _WIN32
    std::string path;
#else
    int folder = -1; // where it is: an open folder, so that names stay short
    char name[32] = {};
#endif
};

constexpr int kLiveSlots = 256;
std::atomic<const Temporary*> liveTemporaries[kLiveSlots];

void Track(const Temporary* temporary, bool live)
{
    for (auto& slot : liveTemporaries) {
        const Temporary* expected = live ? nullptr : temporary;
        if (slot.compare_exchange_strong(expected, live ? temporary : nullptr)) {
            return;
        }
    }
}

std::atomic<unsigned> temporaryCount{0};

// A name no other qg3 is likely to pick at the same moment; creation with
// exclusive access settles the rest.
std::string TemporaryStem()
{
#ifdef _WIN32
    unsigned long pid = static_cast<unsigned long>(_getpid());
#else
    unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    auto ticks = static_cast<unsigned long>(
        std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFF);
    return ".qg3-" + std::to_string(pid) + "-" + std::to_string(temporaryCount++) + "-" +
           std::to_string(ticks);
}

#ifndef _WIN32

// Removes the temporaries, then ends the process as the signal would have.
void OnSignal(int signal)
{
    for (auto& slot : liveTemporaries) {
        if (const Temporary* t = slot.load()) {
            unlinkat(t->folder, t->name, 0);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

#endif

void WatchInterrupts()
{
#ifndef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            // A signal the caller chose to ignore stays ignored.
            if (std::signal(signal, OnSignal) == SIG_IGN) {
                std::signal(signal, SIG_IGN);
            }
        }
    });
#endif
}

constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

} // namespace

#ifdef _WIN32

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

struct Output::Handles {
    HANDLE file = INVALID_HANDLE_VALUE;
    bool owned = true;
    bool committed = false;
    Temporary temporary; // empty path: written through
};

namespace {

std::string WindowsText(DWORD error)
{
    return error == ERROR_ACCESS_DENIED ? std::string("Permission denied")
                                        : "Windows error " + std::to_string(error);
}

} // namespace

Output::Output(std::string path) : path_(std::move(path)), handles_(new Handles)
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
    WatchInterrupts();
    std::size_t slash = path_.find_last_of("/\\:");
    std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        handles_->temporary.path = folder + TemporaryStem() + ".tmp";
        handles_->file = CreateFileA(handles_->temporary.path.c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handles_->file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    if (handles_->file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        delete handles_;
        throw Failure("cannot write " + path_ + ": " + WindowsText(error));
    }
    Track(&handles_->temporary, true);
}

Output::~Output()
{
    if (handles_->owned && handles_->file != INVALID_HANDLE_VALUE) {
        CloseHandle(handles_->file);
    }
    if (!handles_->temporary.path.empty()) {
        if (!handles_->committed) {
            DeleteFileA(handles_->temporary.path.c_str());
        }
        Track(&handles_->temporary, false);
    }
    delete handles_;
}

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
    if (handles_->temporary.path.empty()) {
        return;
    }
    CloseHandle(handles_->file);
    handles_->file = INVALID_HANDLE_VALUE;
    if (!MoveFileExA(handles_->temporary.path.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(WindowsText(GetLastError()));
    }
    handles_->committed = true;
}

#else

std::optional<FileId> IdentifyFile(const std::string& path)
{
    struct stat st;
    if (IsStandardStream(path) || stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::string TargetProblem(const std::string& path, bool replace)
{
    struct stat st;
    if (IsStandardStream(path) || stat(path.c_str(), &st) != 0) {
        return {};
    }
    if (S_ISDIR(st.st_mode)) {
        return "not writing " + path + ": it is a folder";
    }
    if (!S_ISREG(st.st_mode)) {
        return {};
    }
    // Root may write anything, so the permission bits decide, not access().
    if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
        return "not replacing " + path + ": it is read-only";
    }
    return replace ? std::string() : "not replacing " + path + ", which exists (--force replaces it)";
}

bool StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

struct Output::Handles {
    int file = -1;
    bool owned = true;
    bool committed = false;
    Temporary temporary; // folder -1: written through
    std::string name;    // the final name in the temporary's folder
};

namespace {

// The folder part of `path` and its last name.
void SplitPath(const std::string& path, std::string* folder, std::string* name)
{
    std::size_t slash = path.find_last_of('/');
    *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

Output::Output(std::string path) : path_(std::move(path)), handles_(new Handles)
{
    buffer_.reserve(kBufferBytes);
    Handles& h = *handles_;
    if (IsStandardStream(path_)) {
        std::fflush(stdout);
        h.file = STDOUT_FILENO;
        h.owned = false;
        return;
    }
    struct stat st;
    bool exists = stat(path_.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // A pipe or a device: what it is stays, what is written goes through.
        h.file = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (h.file < 0) {
            int error = errno;
            delete handles_;
            errno = error;
            throw Failure("cannot write " + path_ + ": " + ErrnoText());
        }
        return;
    }
    // A symbolic link stays and its target is replaced.
    std::string target = path_;
    struct stat link;
    if (exists && lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* resolved = realpath(path_.c_str(), nullptr);
        if (resolved != nullptr) {
            target = resolved;
            std::free(resolved);
        }
    }
    std::string folder;
    SplitPath(target, &folder, &h.name);
    WatchInterrupts();
    // The temporary is named within its folder, opened on its own, so that
    // a name near the system's limits stays within them.
    h.temporary.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int attempt = 0; h.temporary.folder >= 0 && attempt < 100; ++attempt) {
        std::snprintf(h.temporary.name, sizeof h.temporary.name, "%s", TemporaryStem().c_str());
        h.file = openat(h.temporary.folder, h.temporary.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
        if (h.file >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (h.file < 0) {
        int error = errno;
        if (h.temporary.folder >= 0) {
            close(h.temporary.folder);
        }
        delete handles_;
        errno = error;
        throw Failure("cannot write " + path_ + ": " + ErrnoText());
    }
    Track(&h.temporary, true);
    if (exists) {
        // The replacement keeps the permissions of what it replaces.
        fchmod(h.file, st.st_mode & 07777);
    }
}

Output::~Output()
{
    Handles& h = *handles_;
    if (h.owned && h.file >= 0) {
        close(h.file);
    }
    if (h.temporary.folder >= 0) {
        if (!h.committed) {
            unlinkat(h.temporary.folder, h.temporary.name, 0);
        }
        Track(&h.temporary, false);
        close(h.temporary.folder);
    }
    delete handles_;
}

void Output::Send(const unsigned char* p, std::size_t left)
{
    while (left > 0) {
        ssize_t wrote = write(handles_->file, p, left);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            Fail(ErrnoText());
        }
        p += wrote;
        left -= static_cast<std::size_t>(wrote);
    }
}

void Output::Commit()
{
    Flush();
    Handles& h = *handles_;
    if (h.owned) {
        int closed = close(h.file);
        h.file = -1;
        if (closed != 0) {
            Fail(ErrnoText());
        }
    }
    if (h.temporary.folder < 0) {
        return;
    }
    if (renameat(h.temporary.folder, h.temporary.name, h.temporary.folder, h.name.c_str()) != 0) {
        Fail(ErrnoText());
    }
    h.committed = true;
}

#endif

void Output::Write(const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    if (buffer_.size() + count > kBufferBytes) {
        Flush();
        if (count >= kBufferBytes) {
            Send(p, count);
            return;
        }
    }
    buffer_.insert(buffer_.end(), p, p + count);
}

void Output::Flush()
{
    Send(buffer_.data(), buffer_.size());
    buffer_.clear();
}

void Output::Fail(const std::string& why)
{
    buffer_.clear();
    throw Failure("cannot write " + path_ + ": " + why);
}

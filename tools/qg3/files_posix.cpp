// Files on POSIX systems: inputs opened, outputs written under a temporary
// name beside their target and renamed over it, and temporaries removed
// again when a signal ends the process.
#include "tools/qg3/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/qg3/files_shared.h"

std::string ErrnoText()
{
    return std::generic_category().message(errno);
}

namespace {

// Output files being written under a temporary name, so that an interrupt
// can remove them: one slot per output in progress (at most one per job,
// and jobs are at most 256), read by a signal handler and so lock-free.
struct Temporary {
    int folder = -1; // where it is: an open folder, so that names stay short
    char name[32] = {};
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

void WatchInterrupts()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            // A signal the caller chose to ignore stays ignored.
            if (std::signal(signal, OnSignal) == SIG_IGN) {
                std::signal(signal, SIG_IGN);
            }
        }
    });
}

} // namespace

std::FILE* OpenInput(const std::string& path)
{
    return IsStandardStream(path) ? stdin : std::fopen(path.c_str(), "rb");
}

std::optional<std::uint64_t> RegularLength(std::FILE* file)
{
    struct stat st;
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        return static_cast<std::uint64_t>(st.st_size);
    }
    return std::nullopt;
}

std::optional<FileId> IdentifyFile(const std::string& path)
{
    struct stat st;
    if (IsStandardStream(path) || stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

TargetKind KindOfTarget(const std::string& path)
{
    struct stat st;
    if (IsStandardStream(path) || stat(path.c_str(), &st) != 0) {
        return TargetKind::Free;
    }
    if (S_ISDIR(st.st_mode)) {
        return TargetKind::Folder;
    }
    if (!S_ISREG(st.st_mode)) {
        return TargetKind::Free;
    }
    // Root may write anything, so the permission bits decide, not access().
    if ((st.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
        return TargetKind::ReadOnly;
    }
    return TargetKind::File;
}

bool StdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

void Print(std::FILE* stream, const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
}

// What an output holds open, let go of on every path: the file it writes,
// and for a temporary its folder, and the temporary itself unless it was
// renamed into place.
struct Output::Handles {
    int file = -1;
    bool owned = true;
    Temporary temporary; // folder -1: written through
    bool created = false; // the temporary exists, and an interrupt removes it
    bool committed = false;
    std::string name; // the final name in the temporary's folder

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        if (owned && file >= 0) {
            close(file);
        }
        if (created) {
            if (!committed) {
                unlinkat(temporary.folder, temporary.name, 0);
            }
            Track(&temporary, false);
        }
        if (temporary.folder >= 0) {
            close(temporary.folder);
        }
    }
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

Output::Output(std::string path) : path_(std::move(path)), handles_(std::make_unique<Handles>())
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
        std::string stem = TemporaryStem(static_cast<unsigned long>(getpid()));
        std::snprintf(h.temporary.name, sizeof h.temporary.name, "%s", stem.c_str());
        h.file = openat(h.temporary.folder, h.temporary.name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        0666);
        if (h.file >= 0 || errno != EEXIST) {
            break;
        }
    }
    if (h.file < 0) {
        throw Failure("cannot write " + path_ + ": " + ErrnoText());
    }
    Track(&h.temporary, true);
    h.created = true;
    if (exists) {
        // The replacement keeps the permissions of what it replaces.
        fchmod(h.file, st.st_mode & 07777);
    }
}

Output::~Output() = default;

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


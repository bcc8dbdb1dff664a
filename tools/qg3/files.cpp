#include "tools/qg3/files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

std::string ErrnoText()
{
    return std::generic_category().message(errno);
}

InputFile OpenInput(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw Failure("cannot open: " + ErrnoText());
    }
    return InputFile(f);
}

std::size_t ReadUpTo(std::FILE* f, void* destination, std::size_t count)
{
    std::size_t got = std::fread(destination, 1, count, f);
    if (got < count && std::ferror(f) != 0) {
        throw Failure("cannot read: " + ErrnoText());
    }
    return got;
}

namespace {

int Seek(std::FILE* f, std::int64_t offset, int whence)
{
#ifdef _WIN32
    return _fseeki64(f, offset, whence);
#else
    return fseeko(f, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t Tell(std::FILE* f)
{
#ifdef _WIN32
    return _ftelli64(f);
#else
    return ftello(f);
#endif
}

} // namespace

std::uint64_t FileLength(std::FILE* f)
{
    std::int64_t at = Tell(f);
    std::int64_t end = -1;
    if (at >= 0 && Seek(f, 0, SEEK_END) == 0) {
        end = Tell(f);
    }
    if (end < 0 || Seek(f, at, SEEK_SET) != 0) {
        throw Failure("cannot read: " + ErrnoText());
    }
    return static_cast<std::uint64_t>(end);
}

void SeekTo(std::FILE* f, std::uint64_t offset)
{
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        Seek(f, static_cast<std::int64_t>(offset), SEEK_SET) != 0) {
        throw Failure("cannot read: " + ErrnoText());
    }
}

namespace {

std::atomic<unsigned> temporaryCount{0};

// The temporaries being written, so that an interrupt can remove them: one
// slot per output in progress (at most one per job, and jobs are at most
// 256), read by a signal handler and so kept lock-free. Windows will not
// delete a file another thread holds open, so there an interrupted batch
// may leave its temporaries; the outputs are intact either way.
constexpr int kLiveSlots = 256;
std::atomic<const char*> liveTemporaries[kLiveSlots];

#ifndef _WIN32
void RemoveLiveTemporaries()
{
    for (auto& slot : liveTemporaries) {
        if (const char* name = slot.load()) {
            std::remove(name);
        }
    }
}

// Removes the temporaries, then ends the process as the signal would have.
void OnSignal(int signal)
{
    RemoveLiveTemporaries();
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

void Track(const char* name, bool live)
{
    for (auto& slot : liveTemporaries) {
        const char* expected = live ? nullptr : name;
        if (slot.compare_exchange_strong(expected, live ? name : nullptr)) {
            return;
        }
    }
}

unsigned long ProcessId()
{
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

// Replaces `to` by `from` in one step; errno-style text on failure.
bool Replace(const std::string& from, const std::string& to, std::string* why)
{
#ifdef _WIN32
    // The C library's rename refuses to replace an existing file here.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) {
        return true;
    }
    DWORD error = GetLastError();
    *why = error == ERROR_ACCESS_DENIED ? std::string("Permission denied")
                                        : "Windows error " + std::to_string(error);
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0) {
        return true;
    }
    *why = ErrnoText();
    return false;
#endif
}

} // namespace

OutputFile::OutputFile(std::string target)
    : path(std::move(target)),
      temporary(path + ".tmp-" + std::to_string(ProcessId()) + "-" +
                std::to_string(temporaryCount++)),
      file(nullptr)
{
    WatchInterrupts();
    Track(temporary.c_str(), true);
    file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        int error = errno;
        Track(temporary.c_str(), false);
        errno = error;
        throw Failure("cannot write " + path + ": " + ErrnoText());
    }
}

OutputFile::~OutputFile()
{
    if (file != nullptr) {
        std::fclose(file);
        std::remove(temporary.c_str());
    }
    Track(temporary.c_str(), false);
}

void OutputFile::Write(const void* bytes, std::size_t count)
{
    if (std::fwrite(bytes, 1, count, file) != count) {
        throw Failure("cannot write " + path + ": " + ErrnoText());
    }
}

void OutputFile::Commit()
{
    // Buffered bytes may meet a full disk only here.
    int closed = std::fclose(file);
    file = nullptr;
    std::string why;
    if (closed != 0) {
        why = ErrnoText();
    } else if (Replace(temporary, path, &why)) {
        return;
    }
    std::remove(temporary.c_str());
    throw Failure("cannot write " + path + ": " + why);
}

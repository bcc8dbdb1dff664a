// Stand-in for the kernel services over POSIX. Native build only.
#include "platform/standin/services.h"

#include "platform/standin/faults.h"

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel's two answers of type BOOL.
constexpr BOOL kTrue = 1;
constexpr BOOL kFalse = 0;

struct Hook {
    std::atomic<long> calls{0};
    std::atomic<long> failAt{0};
    std::atomic<std::uint32_t> shortBy{0};
};

Hook hooks[4];
std::atomic<long> openFiles{0};
std::atomic<long> redirectAt{0};
std::atomic<const char*> redirectTo{nullptr};
std::atomic<long> liveBlocks{0};

std::mutex opensLock;
std::vector<OpenCall> opens; // guarded by opensLock
constexpr std::size_t kOpensKept = 64;

// True when this call of `service` is the one a test asked to fail.
bool Fails(Service service)
{
    Hook& hook = hooks[static_cast<int>(service)];
    long call = hook.calls.fetch_add(1) + 1;
    long at = hook.failAt.load();
    return at != 0 && call == at;
}

struct File {
    int fd;
};

// A movable block: the handle names this record, never the data itself, so
// code that mixes up a handle and an address fails under test.
struct Block {
    std::uint32_t magic;
    unsigned lockCount;
    SIZE_T size;
    unsigned char* data;
};
constexpr std::uint32_t kBlockMagic = 0x4B4C4221;
constexpr SIZE_T kPatternLimit = SIZE_T{1} << 20;

Block* AsBlock(HGLOBAL handle)
{
    auto* block = static_cast<Block*>(handle);
    if (block == nullptr || block->magic != kBlockMagic) {
        std::abort(); // a handle we never gave out: a fault in the caller
    }
    return block;
}

} // namespace

HANDLE CreateFileA(const char* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flags, HANDLE templateFile)
{
    {
        std::lock_guard<std::mutex> hold(opensLock);
        if (opens.size() < kOpensKept) {
            opens.push_back({access, share, security != nullptr, disposition, flags,
                             templateFile != nullptr});
        }
    }
    long call = hooks[static_cast<int>(Service::Open)].calls.load() + 1;
    if (Fails(Service::Open) || path == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    if (call == redirectAt.load() && redirectTo.load() != nullptr) {
        path = redirectTo.load();
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return INVALID_HANDLE_VALUE;
    }
    // Like CreateFileA without the backup-semantics flag, a directory does
    // not open.
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    openFiles.fetch_add(1);
    return new File{fd};
}

BOOL ReadFile(HANDLE file, void* destination, DWORD count, DWORD* countRead, void*)
{
    *countRead = 0;
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        return kFalse;
    }
    DWORD want = count;
    if (Fails(Service::Read)) {
        std::uint32_t shortBy = hooks[static_cast<int>(Service::Read)].shortBy.load();
        want = (shortBy == 0 || shortBy > count) ? 0 : count - shortBy;
    }
    int fd = static_cast<File*>(file)->fd;
    auto* out = static_cast<unsigned char*>(destination);
    DWORD done = 0;
    while (done < want) {
        ssize_t n = read(fd, out + done, want - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<DWORD>(n);
    }
    *countRead = done;
    return done == count ? kTrue : kFalse;
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        std::abort(); // the plug-in never closes a handle it did not open
    }
    auto* file = static_cast<File*>(handle);
    close(file->fd);
    delete file;
    openFiles.fetch_sub(1);
    return kTrue;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T size)
{
    if ((flags & GMEM_MOVEABLE) == 0 || Fails(Service::Alloc)) {
        return nullptr;
    }
    auto* data = static_cast<unsigned char*>(std::malloc(size == 0 ? 1 : size));
    if (data == nullptr) {
        return nullptr;
    }
    // Fresh blocks hold a pattern, as debug heaps do, so that a test can see
    // which bytes nobody wrote. Pages of a large block are only touched as
    // they are written, so this stays cheap for the small blocks tests use.
    std::memset(data, kFreshByte, size < kPatternLimit ? size : kPatternLimit);
    liveBlocks.fetch_add(1);
    return new Block{kBlockMagic, 0, size, data};
}

void* GlobalLock(HGLOBAL handle)
{
    Block* block = AsBlock(handle);
    if (Fails(Service::Lock) || block->lockCount == GMEM_LOCKCOUNT) {
        return nullptr;
    }
    block->lockCount++;
    return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle)
{
    Block* block = AsBlock(handle);
    if (block->lockCount > 0) {
        block->lockCount--;
    }
    return block->lockCount != 0 ? kTrue : kFalse;
}

UINT GlobalFlags(HGLOBAL handle)
{
    return AsBlock(handle)->lockCount & GMEM_LOCKCOUNT;
}

SIZE_T GlobalSize(HGLOBAL handle)
{
    return AsBlock(handle)->size;
}

HGLOBAL GlobalFree(HGLOBAL handle)
{
    Block* block = AsBlock(handle);
    block->magic = 0;
    std::free(block->data);
    delete block;
    liveBlocks.fetch_sub(1);
    return nullptr;
}

int lstrlenA(const char* text)
{
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

BOOL DisableThreadLibraryCalls(HINSTANCE)
{
    return kTrue;
}

void StandInFailNth(Service service, long n, std::uint32_t shortBy)
{
    Hook& hook = hooks[static_cast<int>(service)];
    hook.calls.store(0);
    hook.shortBy.store(shortBy);
    hook.failAt.store(n);
}

void StandInRedirectNthOpen(long n, const char* path)
{
    hooks[static_cast<int>(Service::Open)].calls.store(0);
    redirectTo.store(path);
    redirectAt.store(path == nullptr ? 0 : n);
}

void StandInResetFaults()
{
    {
        std::lock_guard<std::mutex> hold(opensLock);
        opens.clear();
    }
    redirectAt.store(0);
    redirectTo.store(nullptr);
    for (Hook& hook : hooks) {
        hook.failAt.store(0);
        hook.shortBy.store(0);
        hook.calls.store(0);
    }
}

long StandInCalls(Service service)
{
    return hooks[static_cast<int>(service)].calls.load();
}

std::vector<OpenCall> StandInOpens()
{
    std::lock_guard<std::mutex> hold(opensLock);
    return opens;
}

long StandInOpenFiles()
{
    return openFiles.load();
}

long StandInLiveBlocks()
{
    return liveBlocks.load();
}

/*
 * Builds QG3 byte images in memory and provides test resources whose lifetimes follow their owning
 * objects: temporary files, buffers that end at a guard page, pages at fixed addresses, and the
 * blocks GetPicture hands over. Each type acquires in its constructor and releases in its
 * destructor, and deleted copying keeps a second object from releasing the same thing. Platform
 * branches choose between Win32 and POSIX memory calls.
 */
#include "tests/kit/qg3_files.h"

#include "format/little_endian.h"
#include "tests/kit/picture_maker.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    Store16(&bytes[at], value);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    Store32(&bytes[at], value);
}

std::uint16_t Get16(const unsigned char* p)
{
    return Load16(p);
}

std::uint32_t Get32(const unsigned char* p)
{
    return Load32(p);
}

Bytes Qg3Header(std::uint32_t width, std::uint32_t height)
{
    Bytes h(16, 0);
    MakeQg3Header(width, height, h.data());
    return h;
}

Bytes Qg3Picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    std::vector<std::uint16_t> pixels(std::size_t{width} * height);
    // The seed is mixed into the starting state. Each pixel advances the state by a multiply and
    // add and takes bits 16-31.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = static_cast<std::uint16_t>(state >> 16);
    }
    return Qg3Picture(width, height, pixels);
}

Bytes Qg3Picture(std::uint32_t width, std::uint32_t height,
                 const std::vector<std::uint16_t>& pixels)
{
    Bytes bytes = Qg3Header(width, height);
    // The pixel count comes from the vector, while the header keeps width and height exactly as
    // given.
    bytes.resize(16 + 2 * pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        Put16(bytes, 16 + 2 * i, pixels[i]);
    }
    return bytes;
}

namespace {

unsigned long ProcessId()
{
#ifdef _WIN32
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::atomic<unsigned> fileCounter{0};

} // namespace

TempFile::TempFile(const Bytes& content)
{
    // The atomic counter keeps names distinct within a process, even under concurrent
    // construction, and the process id keeps them distinct across processes. The name is relative,
    // so the file goes in the current directory.
    name = "nelvo-test-" + std::to_string(ProcessId()) + "-" + std::to_string(fileCounter++) +
           ".qg3";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    // A file that cannot be created or fully written aborts the whole run, so no test ever reads a
    // wrong file.
    if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        std::abort();
    }
    std::fclose(f);
}

TempFile::~TempFile()
{
    std::remove(name.c_str());
}

std::string MissingPath()
{
    // The process id keeps the name distinct per process.
    return "no-such-folder/missing-" + std::to_string(ProcessId()) + ".qg3";
}

GuardedBytes::GuardedBytes(const Bytes& content) : length(static_cast<std::uint32_t>(content.size()))
{
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::size_t page = info.dwPageSize;
#else
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    // Rounds the content up to whole pages and adds one page after them as the guard. Example:
    // 4096-byte pages and 5000 bytes give 2 data pages, a 12288-byte mapping and the guard at
    // offset 8192.
    std::size_t dataPages = (content.size() + page - 1) / page;
    mappingSize = (dataPages + 1) * page;
#ifdef _WIN32
    mapping = VirtualAlloc(nullptr, mappingSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    DWORD old;
    bool ok = mapping != nullptr &&
              VirtualProtect(static_cast<char*>(mapping) + dataPages * page, page, PAGE_NOACCESS,
                             &old);
#else
    mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    bool ok = mapping != MAP_FAILED &&
              mprotect(static_cast<char*>(mapping) + dataPages * page, page, PROT_NONE) == 0;
#endif
    if (!ok) {
        std::abort();
    }
    // Places the content so that it ends exactly at the guard. In the example, start is 8192-5000
    // = 3192. Empty content gives 0 data pages, so start is the guard page itself.
    start = static_cast<char*>(mapping) + dataPages * page - content.size();
    if (!content.empty()) {
        std::memcpy(start, content.data(), content.size());
    }
}

GuardedBytes::~GuardedBytes()
{
#ifdef _WIN32
    VirtualFree(mapping, 0, MEM_RELEASE);
#else
    munmap(mapping, mappingSize);
#endif
}

FixedPage::FixedPage(std::uintptr_t at) : address(nullptr)
{
#ifdef _WIN32
    // If the system places the block anywhere other than exactly `at`, it is released again, so
    // `address` is either `at` or null.
    address = VirtualAlloc(reinterpret_cast<void*>(at), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (address != nullptr && reinterpret_cast<std::uintptr_t>(address) != at) {
        VirtualFree(address, 0, MEM_RELEASE);
        address = nullptr;
    }
#else
    // MAP_FIXED_NOREPLACE asks the system not to replace an existing mapping. A mapping that still
    // lands elsewhere is unmapped, so `address` is set only for exactly `at`.
    void* p = mmap(reinterpret_cast<void*>(at), 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED && reinterpret_cast<std::uintptr_t>(p) == at) {
        address = p;
    } else if (p != MAP_FAILED) {
        munmap(p, 4096);
    }
#endif
}

FixedPage::~FixedPage()
{
    // Null means nothing was mapped, so there is nothing to release.
    if (address == nullptr) {
        return;
    }
#ifdef _WIN32
    VirtualFree(address, 0, MEM_RELEASE);
#else
    munmap(address, 4096);
#endif
}

namespace {

Bytes Contents(HGLOBAL block)
{
    if (block == nullptr) {
        return {};
    }
    // The copy is taken while the block is locked, and the block is unlocked afterwards so its
    // lock count returns to where it was.
    const auto* p = static_cast<const unsigned char*>(GlobalLock(block));
    Bytes copy(p, p + GlobalSize(block));
    GlobalUnlock(block);
    return copy;
}

} // namespace

Bytes Bitmap::HeaderBytes() const
{
    return Contents(header);
}

Bytes Bitmap::PixelBytes() const
{
    return Contents(pixels);
}

// Frees each handle that is not null; once DecodeInto stores the blocks here, the Bitmap owns
// both.
Bitmap::~Bitmap()
{
    if (header != nullptr) {
        GlobalFree(header);
    }
    if (pixels != nullptr) {
        GlobalFree(pixels);
    }
}

#include "glycin/qg3_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "format/reasons.h"
#include "format/rgb565.h"

namespace {

constexpr std::uint32_t kChannels = 3;

// glycin refuses a texture of more than 8 × 10^9 bytes, and keeps width,
// height and row length in 32-bit integers, the sizes signed.
constexpr std::uint64_t kGlycinTextureLimit = 8'000'000'000;

// Rows arrive in reads of this much, each widened before the next: small
// enough to stay in the cache, large enough to make few calls. Even, so that
// only the stream's end can leave half a pixel.
constexpr std::size_t kChunk = 64 * 1024;

std::string Sized(const char* format, std::uint32_t width, std::uint32_t height)
{
    char text[kReasonCapacity];
    std::snprintf(text, sizeof text, format, width, height);
    return text;
}

LoadError StreamError(const char* what)
{
    return {Trouble::Internal, std::string(what) + ": " + std::strerror(errno)};
}

// glycin opens its sockets non-blocking, and a loader has nothing else to
// wait for: reads block.
bool MakeBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_NONBLOCK) == 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

// Up to `size` bytes, fewer only at the end of the stream; -1 on an error.
ssize_t ReadUpTo(int fd, unsigned char* into, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, into + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

std::variant<FileHeader, LoadError> ReadPictureHeader(int stream)
{
    if (!MakeBlocking(stream)) {
        return StreamError("the picture's stream");
    }
    unsigned char bytes[kFileHeaderSize];
    const ssize_t got = ReadUpTo(stream, bytes, sizeof bytes);
    if (got < 0) {
        return StreamError("reading the picture");
    }
    if (JudgeHeader(bytes, static_cast<std::size_t>(got)) != HeaderVerdict::Qg3) {
        char why[kReasonCapacity];
        NotQg3Reason(why, sizeof why, bytes, static_cast<std::size_t>(got));
        return LoadError{Trouble::Damaged, why};
    }
    const FileHeader h = ParseFileHeader(bytes);
    const std::uint64_t stride = std::uint64_t{h.width} * kChannels;
    // (A 32-bit system cannot map so much either.)
    if (h.width > INT32_MAX || h.height > INT32_MAX || stride > UINT32_MAX ||
        stride * h.height > kGlycinTextureLimit || stride * h.height > SIZE_MAX) {
        return LoadError{Trouble::Damaged,
                         Sized("too large for glycin: %u x %u pixels need more than 8 GB",
                               h.width, h.height)};
    }
    return h;
}

std::variant<Texture, LoadError> ReadRows(int stream, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t stride = width * kChannels; // ReadPictureHeader bounded both
    const std::size_t size = std::size_t{stride} * height;
    UniqueFd memfd(memfd_create("qg3-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!memfd) {
        return StreamError("memfd_create");
    }
    if (ftruncate(memfd.get(), static_cast<off_t>(size)) != 0) {
        return StreamError("ftruncate");
    }
    // The mapping takes address space for the whole picture, and glycin
    // limits a loader's: a picture too large for it fails here, before any
    // row is read. Pages cost memory only once written, so a file cut short
    // costs no more than its rows.
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd.get(), 0);
    if (mapped == MAP_FAILED) {
        if (errno == ENOMEM) {
            return LoadError{Trouble::OutOfMemory,
                             Sized("not enough memory for %u x %u pixels", width, height)};
        }
        return StreamError("mmap");
    }
    auto* out = static_cast<unsigned char*>(mapped);

    unsigned char chunk[kChunk];
    const std::uint64_t pixels = std::uint64_t{width} * height;
    std::uint64_t done = 0;
    std::variant<Texture, LoadError> result;
    while (done < pixels) {
        const std::uint64_t left = 2 * (pixels - done);
        const std::size_t asked = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
        const ssize_t got = ReadUpTo(stream, chunk, asked);
        if (got < 0) {
            result = StreamError("reading the picture");
            break;
        }
        const auto whole = static_cast<std::uint32_t>(got / 2);
        WidenRgb565(out + kChannels * done, chunk, whole, Rgb8Layout::Rgb);
        done += whole;
        // ReadUpTo stops short only where the stream ends.
        if (static_cast<std::size_t>(got) < asked) {
            char why[kReasonCapacity];
            CutShortReason(why, sizeof why, left - static_cast<std::uint64_t>(got));
            result = LoadError{Trouble::Damaged, why};
            break;
        }
    }
    // glycin seals the memfd against writing, which no writable mapping may
    // outlive.
    munmap(mapped, size);
    if (done == pixels) {
        result = Texture{std::move(memfd), stride};
    }
    return result;
}

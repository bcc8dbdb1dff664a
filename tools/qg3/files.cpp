// What reading inputs and writing outputs do alike on every system.
#include "tools/qg3/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>

#include "tools/qg3/files_shared.h"

namespace {

// Inputs are read a block at a time, so that a large one shows progress.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

// Shared by every Output made in this process, from any thread; each TemporaryStem call takes the
// next number, so two stems made in the same clock tick still differ.
std::atomic<unsigned> temporaryCount{0};

} // namespace

std::filesystem::path FilePath(const std::string& path)
{
    // u8path reads the string as UTF-8, so a name in any script reaches the system unchanged.
    return std::filesystem::u8path(path);
}

bool IsFolder(const std::string& path)
{
    std::error_code error;
    // The error_code overload never throws: a missing or unreadable path simply gives false.
    return std::filesystem::is_directory(FilePath(path), error);
}

std::string MakeFolders(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(FilePath(path), error);
    // A folder that already exists leaves `error` clear, so it counts as success and gives an
    // empty string.
    return error ? "cannot make the folder " + path + ": " + error.message() : std::string();
}

std::uint64_t LengthOrZero(const std::string& path)
{
    std::error_code error;
    std::uintmax_t length = std::filesystem::file_size(FilePath(path), error);
    // Any failure (missing file, a folder) gives 0, the same as an empty file.
    return error ? 0 : length;
}

std::string Printable(const std::string& text)
{
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through, so UTF-8 letters stay whole; only C0 controls and DEL
        // are escaped.
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            static const char kDigits[] = "0123456789abcdef";
            // Two hex digits from the byte's halves: 0x1B gives 1 and 11, so "\x1b".
            shown += {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
        }
    }
    return shown;
}

std::string TargetProblem(const std::string& path, bool replace)
{
    switch (KindOfTarget(path)) {
    case TargetKind::Folder:
        return "not writing " + path + ": it is a folder";
    case TargetKind::ReadOnly:
        return "not replacing " + path + ": it is read-only";
    case TargetKind::File:
        return replace ? std::string()
                       : "not replacing " + path + ", which exists (--force replaces it)";
    case TargetKind::Free:
        break;
    }
    // TargetKind::Free ends here: nothing stands in the way of writing.
    return {};
}

std::string TemporaryStem(unsigned long processId)
{
    // Only the low 20 bits of the clock are kept, at most 7 digits, so a stem such as
    // ".qg3-4321-0-98765" stays short.
    auto ticks = static_cast<unsigned long>(
        std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFF);
    return ".qg3-" + std::to_string(processId) + "-" + std::to_string(temporaryCount++) + "-" +
           std::to_string(ticks);
}

Source::Source(const std::string& path)
    : file_(OpenInput(path)), owned_(!IsStandardStream(path))
{
    if (file_ == nullptr) {
        throw Failure("cannot open: " + ErrnoText());
    }
    length_ = RegularLength(file_);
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
    // A short read with no error is the end of the input, not a failure.
    if (got < count && std::ferror(file_) != 0) {
        throw Failure("cannot read: " + ErrnoText());
    }
    return got;
}

void Source::ReadRest(std::vector<unsigned char>& bytes, std::uint64_t most,
                      const std::string& tooLarge, const ProgressPart& progress)
{
    // A regular file's known length can fail the read before any byte is read.
    if (length_ && *length_ > most) {
        throw Failure(tooLarge);
    }
    // A file's bytes are read in one piece, its length known. A stream's
    // come in blocks, joined once it ends, so that the bytes are never held
    // more than twice over.
    Fill(bytes, length_.value_or(0), progress);
    std::vector<std::vector<unsigned char>> blocks;
    std::uint64_t total = bytes.size();
    for (;;) {
        // One byte past `most` is enough to tell it is too much.
        std::vector<unsigned char> block(
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, most + 1 - total)));
        std::size_t got = Read(block.data(), block.size());
        total += got;
        if (total > most) {
            throw Failure(tooLarge);
        }
        // The size check comes first, so the final empty read at the end of the input never fails.
        if (got == 0) {
            break;
        }
        block.resize(got);
        blocks.push_back(std::move(block));
    }
    // Only possible where size_t is narrower than 64 bits.
    if (total > SIZE_MAX) {
        throw std::bad_alloc();
    }
    bytes.reserve(static_cast<std::size_t>(total));
    for (const auto& block : blocks) {
        bytes.insert(bytes.end(), block.begin(), block.end());
    }
}

void Source::Fill(std::vector<unsigned char>& bytes, std::uint64_t total,
                  const ProgressPart& progress)
{
    if (total > SIZE_MAX) {
        throw std::bad_alloc();
    }
    if (total <= bytes.size()) {
        return;
    }
    std::size_t at = bytes.size();
    // The vector is grown at once and shrunk again if the input ends early.
    bytes.resize(static_cast<std::size_t>(total));
    while (at < bytes.size()) {
        std::size_t wanted = std::min(kBlockBytes, bytes.size() - at);
        std::size_t got = Read(bytes.data() + at, wanted);
        at += got;
        progress.Reach(static_cast<double>(at) / static_cast<double>(total));
        // Shrinking to `at` also ends the loop, since `at` then equals the size.
        if (got < wanted) {
            bytes.resize(at);
        }
    }
}

std::uint64_t Source::Skip(std::uint64_t most)
{
    std::uint64_t counted = 0;
    std::vector<unsigned char> piece(kBlockBytes);
    while (counted < most) {
        auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), most - counted));
        std::size_t got = Read(piece.data(), wanted);
        if (got == 0) {
            break;
        }
        counted += got;
    }
    return counted;
}

void Output::Write(const void* bytes, std::size_t count)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Buffered bytes always go out first, so order is kept; a write at least a buffer long is then
    // sent directly rather than copied.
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
    // Cleared so that a later Flush does not send the failed bytes again.
    buffer_.clear();
    throw Failure("cannot write " + path_ + ": " + why);
}

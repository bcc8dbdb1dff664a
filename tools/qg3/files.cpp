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

std::string ErrnoText()
{
    return std::generic_category().message(errno);
}

namespace {

std::string TooLarge(std::uint64_t most)
{
    return "larger than any picture within the pixel limit (" + std::to_string(most) +
           " bytes; --max-pixels raises it)";
}

std::atomic<unsigned> temporaryCount{0};

} // namespace

std::string TemporaryStem(unsigned long processId)
{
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

#include "tests/kit/wic_reader_checks.h"

#include <cstring>

#include "wic/picture_reader.h"

namespace {

// The stream as a byte buffer. A read past its end is recorded, not served;
// after `failAfter` reads every read fails, as a stream whose medium went
// away does.
class BufferSource final : public ByteSource {
public:
    explicit BufferSource(const Bytes& bytes, int failAfter = -1) : bytes_(bytes), readsLeft_(failAfter) {}

    bool Length(std::uint64_t* length) override
    {
        *length = bytes_.size();
        return true;
    }
    bool ReadAt(std::uint64_t offset, void* destination, std::uint32_t count) override
    {
        if (offset > bytes_.size() || count > bytes_.size() - offset) {
            readPastEnd = true;
            return false;
        }
        if (readsLeft_ == 0) {
            return false;
        }
        if (readsLeft_ > 0) {
            --readsLeft_;
        }
        std::memcpy(destination, bytes_.data() + offset, count);
        return true;
    }
    bool readPastEnd = false;

private:
    const Bytes& bytes_;
    int readsLeft_;
};

std::uint32_t Field16(const Bytes& b, std::size_t at)
{
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}

std::uint32_t Field32(const Bytes& b, std::size_t at)
{
    return Field16(b, at) | (Field16(b, at + 2) << 16);
}

// What OpenPicture owes for `input`, from the bytes alone.
ReadStatus ExpectedOpen(const Bytes& input)
{
    if (input.size() < 16 || input[0] != 'Q' || input[1] != 'G' || Field16(input, 2) != 1 ||
        Field16(input, 4) != 16 || Field32(input, 8) == 0 || Field32(input, 12) == 0) {
        return ReadStatus::NoHeader;
    }
    std::uint64_t width = Field32(input, 8);
    std::uint64_t height = Field32(input, 12);
    if (width >= 0x80000000u || height >= 0x80000000u) {
        return ReadStatus::TooLarge;
    }
    return input.size() - 16 < 2 * width * height ? ReadStatus::Truncated : ReadStatus::Ok;
}

// The rectangle's file bytes, rows `stride` apart, the gaps holding `gap`.
Bytes RectBytes(const Bytes& input, const PixelRect& r, std::size_t stride, unsigned char gap)
{
    const std::size_t width = Field32(input, 8);
    const std::size_t rowBytes = 2 * std::size_t(r.width);
    Bytes out(stride * std::size_t(r.height - 1) + rowBytes, gap);
    for (std::size_t k = 0; k < std::size_t(r.height); ++k) {
        std::memcpy(&out[k * stride], &input[16 + 2 * ((std::size_t(r.y) + k) * width + std::size_t(r.x))], rowBytes);
    }
    return out;
}

// CopyRect of `r` at `stride` into a buffer of exactly the room it needs,
// followed by canaries.
std::string CheckCopy(const Bytes& input, const OpenedPicture& picture, const PixelRect& r, std::uint32_t stride,
                      const char* what)
{
    BufferSource source(input);
    Bytes want = RectBytes(input, r, stride, 0xA5);
    Bytes got(want.size() + 4, 0xA5);
    auto size = static_cast<std::uint32_t>(want.size());
    ReadStatus status = CopyRect(source, picture, &r, stride, size, got.data());
    if (status != ReadStatus::Ok) {
        return std::string(what) + ": refused";
    }
    if (!std::equal(want.begin(), want.end(), got.begin())) {
        return std::string(what) + ": wrong pixels or gaps written";
    }
    if (got[want.size()] != 0xA5 || got.back() != 0xA5) {
        return std::string(what) + ": written past the buffer";
    }
    // One byte less, or a stride one byte short of a row: refused untouched.
    Bytes untouched(want.size() + 4, 0xA5);
    Bytes buffer = untouched;
    if (CopyRect(source, picture, &r, stride, size - 1, buffer.data()) != ReadStatus::BufferTooSmall ||
        CopyRect(source, picture, &r, 2 * std::uint32_t(r.width) - 1, size, buffer.data()) !=
            ReadStatus::StrideTooSmall ||
        buffer != untouched) {
        return std::string(what) + ": a buffer or stride too small was not refused untouched";
    }
    return source.readPastEnd ? std::string(what) + ": read past the stream's end" : "";
}

} // namespace

std::string CheckWicReader(const Bytes& input)
{
    BufferSource source(input);
    OpenedPicture picture{};
    ReadStatus opened = OpenPicture(source, &picture);
    if (source.readPastEnd) {
        return "OpenPicture read past the stream's end";
    }
    if (opened != ExpectedOpen(input)) {
        return "OpenPicture gave " + std::to_string(int(opened)) + ", owed " + std::to_string(int(ExpectedOpen(input)));
    }
    // A stream that gives nothing fails once there is a header to read.
    BufferSource dead(input, 0);
    OpenedPicture unread{};
    if (OpenPicture(dead, &unread) != (input.size() < 16 ? ReadStatus::NoHeader : ReadStatus::ReadFailed)) {
        return "OpenPicture over a stream that reads nothing was not an error";
    }
    if (opened != ReadStatus::Ok) {
        return "";
    }
    const auto w = static_cast<std::int32_t>(picture.width);
    const auto h = static_cast<std::int32_t>(picture.height);
    // The whole picture in one read, then rectangles that need a read per
    // row: the bottom right corner at a wide odd stride, and the middle.
    const struct {
        PixelRect rect;
        std::uint32_t extra;
        const char* what;
    } rects[] = {
        {{0, 0, w, h}, 0, "the whole picture"},
        {{w / 2, h / 2, w - w / 2, h - h / 2}, 7, "the bottom right corner"},
        {{w / 3, h / 3, (w + 2) / 3, (h + 2) / 3}, 2, "a middle rectangle"},
    };
    for (const auto& r : rects) {
        std::string broken = CheckCopy(input, picture, r.rect, 2 * std::uint32_t(r.rect.width) + r.extra, r.what);
        if (!broken.empty()) {
            return broken;
        }
    }
    Bytes buffer(8, 0xA5);
    const PixelRect empty[] = {{0, 0, 0, 1}, {w, h, 0, 0}};
    for (const PixelRect& r : empty) {
        if (CopyRect(source, picture, &r, 0, 0, buffer.data()) != ReadStatus::Ok || buffer != Bytes(8, 0xA5)) {
            return "an empty rectangle was not copied as nothing";
        }
    }
    const PixelRect outside[] = {{w, 0, 1, 1}, {0, h, 1, 1}, {-1, 0, 1, 1}, {1, 0, 0x7FFFFFFF, 1}};
    for (const PixelRect& r : outside) {
        if (CopyRect(source, picture, &r, 0xFFFFFFFE, 0xFFFFFFFF, buffer.data()) != ReadStatus::BadRectangle ||
            buffer != Bytes(8, 0xA5)) {
            return "a rectangle outside the picture was not refused untouched";
        }
    }
    // A stream that fails after the header, or after a few rows.
    for (int reads : {0, 1, 3}) {
        BufferSource failing(input, reads);
        Bytes rows(2 * std::size_t(w) * std::size_t(h));
        const PixelRect column{0, 0, 1, h};
        bool wholeFailed = CopyRect(failing, picture, nullptr, 2 * std::uint32_t(w), std::uint32_t(rows.size()),
                                    rows.data()) == ReadStatus::ReadFailed;
        // A stride wider than the column makes it a read per row.
        BufferSource failingAgain(input, reads);
        Bytes columnRows(4 * std::size_t(h));
        ReadStatus perRow =
            CopyRect(failingAgain, picture, &column, 4, std::uint32_t(columnRows.size()), columnRows.data());
        if ((reads == 0 && !wholeFailed) || (perRow == ReadStatus::Ok) != (h <= reads)) {
            return "a stream that failed half-way was not an error";
        }
    }
    return "";
}

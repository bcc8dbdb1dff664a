// The gdk-pixbuf loader's incremental path under the fuzzer: every input is
// fed whole, a byte at a time, and in pieces of sizes drawn from its own
// bytes, straight through the functions fill_vtable hands gdk-pixbuf. Each
// feed must come out as the bytes alone say: a whole picture with every
// pixel widened, or an error with a reason; rows reported in order, once
// each; rows that never arrived zero. A broken rule aborts, so that
// libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/pixbuf_qg3.h"
#include "format/little_endian.h"
#include "format/qg3.h"
#include "tests/kit/expected.h"

extern "C" const char* __asan_default_options()
{
    // No single input can take the machine's memory.
    return "allocator_may_return_null=1:max_allocation_size_mb=64:detect_leaks=1";
}

namespace {

[[noreturn]] void Broken(const std::string& what, const char* feed)
{
    std::fprintf(stderr, "pixbuf_loader (%s): %s\n", feed, what.c_str());
    std::abort();
}

// Whole pictures are far smaller than this (an input is a few KiB at
// most), and under ASan a block costs its size in shadow writes: larger cut
// pictures are declined through the size callback, as a program that wants
// only small pictures does, which walks that path too.
constexpr std::uint64_t kMostPixels = 1 << 20;

void DeclineLarge(int* width, int* height, gpointer)
{
    if (std::uint64_t(*width) * std::uint64_t(*height) > kMostPixels) {
        *width = 0;
    }
}

struct Feed {
    GdkPixbuf* pixbuf = nullptr; // ours, from the prepared call
    int prepared = 0;
    int nextRow = 0;
    bool outOfOrder = false;
};

void Prepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data)
{
    auto* feed = static_cast<Feed*>(data);
    ++feed->prepared;
    feed->pixbuf = static_cast<GdkPixbuf*>(g_object_ref(pixbuf));
}

void Updated(GdkPixbuf*, int x, int y, int width, int height, gpointer data)
{
    auto* feed = static_cast<Feed*>(data);
    int expectedWidth = feed->pixbuf != nullptr ? gdk_pixbuf_get_width(feed->pixbuf) : -1;
    if (x != 0 || y != feed->nextRow || width != expectedWidth || height <= 0) {
        feed->outOfOrder = true;
    }
    feed->nextRow = y + height;
}

// Feeds the input to a new load in pieces whose sizes `pieceSize` gives in
// turn; true when the loader took it as a picture. A failure, and only a
// failure, must come with a reason.
template <typename PieceSize>
bool Load(const unsigned char* data, std::size_t size, const char* name, PieceSize pieceSize,
          Feed* feed)
{
    GdkPixbufModule module{};
    fill_vtable(&module);
    GError* error = nullptr;
    gpointer context = module.begin_load(DeclineLarge, Prepared, Updated, feed, &error);
    if (context == nullptr) {
        Broken("begin_load failed", name);
    }
    bool ok = true;
    for (std::size_t at = 0; ok && at < size;) {
        std::size_t n = std::min(pieceSize(), size - at);
        ok = module.load_increment(context, data + at, static_cast<guint>(n), &error);
        at += n;
    }
    ok = module.stop_load(context, ok ? &error : nullptr) && ok;
    if (ok == (error != nullptr)) {
        Broken(ok ? "success with an error" : "failure without a reason", name);
    }
    g_clear_error(&error);
    return ok;
}

// The pixbuf of a QG3 picture of `width` × `height` whose bytes are `data`:
// the rows that arrived widened, the first one that did not zero, and no
// more of them looked at, so that a large cut picture costs no more than a
// small one.
void CheckRows(const unsigned char* data, std::size_t size, std::uint32_t width,
               std::uint32_t height, const Feed& feed, const char* name)
{
    const std::uint64_t rowBytes = 2 * std::uint64_t{width};
    const std::uint64_t arrived = rowBytes == 0 ? 0 : (size - 16) / rowBytes;
    const std::uint64_t rows = std::min<std::uint64_t>(height, arrived);
    if (static_cast<std::uint64_t>(feed.nextRow) != rows) {
        Broken("rows reported: " + std::to_string(feed.nextRow) + ", arrived: " +
                   std::to_string(rows),
               name);
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(feed.pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(feed.pixbuf));
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint32_t p = Load16(data + 16 + y * rowBytes + 2 * x);
            const guchar* out = pixels + y * stride + 3 * std::size_t{x};
            if (out[0] != Widen5(p >> 11) || out[1] != Widen6((p >> 5) & 63) ||
                out[2] != Widen5(p & 31)) {
                Broken("pixel " + std::to_string(x) + ", " + std::to_string(y) + " is wrong", name);
            }
        }
    }
    if (rows < height) {
        const guchar* row = pixels + rows * stride;
        std::size_t filled = (size - 16 - rows * rowBytes) / 2 * 3;
        for (std::size_t i = filled; i < 3 * std::size_t{width}; ++i) {
            if (row[i] != 0) {
                Broken("a row that never arrived is not zero", name);
            }
        }
    }
}

// Feeds the input in pieces whose sizes `pieceSize` gives in turn, then
// checks the outcome against what the bytes call for.
template <typename PieceSize>
void Check(const unsigned char* data, std::size_t size, const char* name, PieceSize pieceSize)
{
    Feed feed;
    const bool ok = Load(data, size, name, pieceSize, &feed);
    const HeaderVerdict verdict = JudgeHeader(data, size);
    const std::uint32_t width = size >= 16 ? Load32(data + 8) : 0;
    const std::uint32_t height = size >= 16 ? Load32(data + 12) : 0;
    const bool complete =
        verdict == HeaderVerdict::Qg3 && size - 16 >= 2 * std::uint64_t{width} * height;
    if (ok != complete) {
        Broken(ok ? "a picture from incomplete or foreign bytes" : "a whole picture refused", name);
    }
    if (feed.prepared > 1 || feed.outOfOrder || (feed.prepared == 1) != (feed.pixbuf != nullptr)) {
        Broken("the prepared and updated calls came out of order", name);
    }
    if (verdict != HeaderVerdict::Qg3) {
        if (feed.prepared != 0) {
            Broken("a pixbuf for what is no QG3 picture", name);
        }
        return;
    }
    if (complete && feed.pixbuf == nullptr) {
        Broken("no pixbuf for a whole picture", name);
    }
    if (feed.pixbuf == nullptr) {
        return; // refused or declined on its size, or no room for it
    }
    CheckRows(data, size, width, height, feed, name);
    g_object_unref(feed.pixbuf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    Check(data, size, "whole", [] { return std::size_t{1} << 30; });
    Check(data, size, "a byte at a time", [] { return std::size_t{1}; });
    // Pieces of 1 to 32 bytes, their sizes taken from the input's own bytes
    // from the end backwards, so that the fuzzer steers them too.
    std::size_t next = size;
    Check(data, size, "drawn pieces",
          [&] { return next == 0 ? std::size_t{7} : std::size_t{data[--next] % 32u} + 1; });
    return 0;
}

// The gdk-pixbuf loader for QG3 pictures. gdk-pixbuf hands the file over in
// pieces of any size, down to a byte at a time; the header is gathered
// first, judged, and the pixbuf allocated once its size is known to be one
// gdk-pixbuf can hold. Each whole pixel that arrives is widened to 8-bit RGB
// in place, and every finished row is reported as updated. A file that ends
// before its last row is an error, never a picture.
#include "desktop/pixbuf_qg3.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>

#include "format/qg3.h"
#include "format/rgb565.h"

namespace {

constexpr int kChannels = 3;

// One picture on its way in. Everything a call needs lives here and nowhere
// else, so that gdk-pixbuf can load any number of pictures side by side.
struct Qg3Load {
    GdkPixbufModuleSizeFunc sizeFunc;
    GdkPixbufModulePreparedFunc preparedFunc;
    GdkPixbufModuleUpdatedFunc updatedFunc;
    gpointer userData;

    unsigned char header[kFileHeaderSize];
    std::uint32_t headerBytes;
    bool failed; // an error was reported; nothing more is taken

    GdkPixbuf* pixbuf; // our reference, dropped when the load stops
    guchar* pixels;
    std::size_t rowstride;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t row;    // rows complete
    std::uint32_t column; // pixels of the current row complete
    // The first byte of a pixel whose second byte has not arrived yet.
    unsigned char pendingByte;
    bool pending;
};

// Reports at most one error per load: gdk-pixbuf may pass a null error, or
// one that an earlier call of ours has filled.
G_GNUC_PRINTF(3, 4)
void Fail(GError** error, GdkPixbufError code, const char* format, ...)
{
    if (error != nullptr && *error == nullptr) {
        va_list args;
        va_start(args, format);
        char* message = g_strdup_vprintf(format, args);
        va_end(args);
        g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
        g_free(message);
    }
}

// The rows gdk-pixbuf itself can describe: its sizes and row length are
// ints, and its whole block must be addressable.
bool PixbufCanHold(std::uint32_t width, std::uint32_t height, std::size_t* rowstride)
{
    if (width > (INT_MAX - 3) / kChannels || height > INT_MAX) {
        return false;
    }
    std::uint64_t stride = (std::uint64_t{width} * kChannels + 3) & ~std::uint64_t{3};
    if (stride > SIZE_MAX / height) {
        return false;
    }
    *rowstride = static_cast<std::size_t>(stride);
    return true;
}

// Once the 16 bytes are in: the verdict, the size checks, the caller's say
// on the size, then the one allocation. The block comes zeroed (fresh pages
// cost nothing to zero), so rows that never arrive read as black and never
// as whatever the memory held before.
gboolean Prepare(Qg3Load* load, GError** error)
{
    HeaderVerdict verdict = JudgeHeader(load->header, kFileHeaderSize);
    if (verdict != HeaderVerdict::Qg3) {
        Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Not a QG3 picture: %s",
             HeaderVerdictText(verdict));
        return FALSE;
    }
    FileHeader h = ParseFileHeader(load->header);
    if (!PixbufCanHold(h.width, h.height, &load->rowstride)) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "A %u x %u QG3 picture is larger than gdk-pixbuf can hold", h.width, h.height);
        return FALSE;
    }
    // A caller that asks for no pixels only wanted the size.
    if (load->sizeFunc != nullptr) {
        int width = static_cast<int>(h.width);
        int height = static_cast<int>(h.height);
        load->sizeFunc(&width, &height, load->userData);
        if (width == 0 || height == 0) {
            Fail(error, GDK_PIXBUF_ERROR_FAILED, "The QG3 picture was not wanted at any size");
            return FALSE;
        }
    }
    load->pixels = static_cast<guchar*>(g_try_malloc0_n(h.height, load->rowstride));
    if (load->pixels == nullptr) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
             "Not enough memory for a %u x %u QG3 picture", h.width, h.height);
        return FALSE;
    }
    load->pixbuf = gdk_pixbuf_new_from_data(
        load->pixels, GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(h.width),
        static_cast<int>(h.height), static_cast<int>(load->rowstride),
        [](guchar* pixels, gpointer) { g_free(pixels); }, nullptr);
    load->width = h.width;
    load->height = h.height;
    if (load->preparedFunc != nullptr) {
        load->preparedFunc(load->pixbuf, nullptr, load->userData);
    }
    return TRUE;
}

// Widens the pixels in `bytes` into the rows; an odd byte at the end waits
// for the next call.
void TakeRows(Qg3Load* load, const unsigned char* bytes, std::size_t size)
{
    std::size_t taken = 0;
    while (load->row < load->height && taken < size) {
        guchar* out = load->pixels + load->row * load->rowstride + std::size_t{load->column} * 3;
        if (load->pending) {
            const unsigned char pixel[2] = {load->pendingByte, bytes[taken]};
            WidenRgb565(out, pixel, 1, Rgb8Layout::Rgb);
            load->pending = false;
            ++taken;
            out += 3;
            ++load->column;
        }
        std::size_t whole = (size - taken) / 2;
        std::uint32_t count = load->width - load->column;
        if (whole < count) {
            count = static_cast<std::uint32_t>(whole);
        }
        WidenRgb565(out, bytes + taken, count, Rgb8Layout::Rgb);
        taken += 2 * std::size_t{count};
        load->column += count;
        if (load->column == load->width) {
            load->column = 0;
            ++load->row;
        } else if (taken + 1 == size) {
            load->pendingByte = bytes[taken];
            load->pending = true;
            ++taken;
        }
    }
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error)
{
    Qg3Load* load = g_try_new0(Qg3Load, 1);
    if (load == nullptr) {
        Fail(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load a QG3 picture");
        return nullptr;
    }
    load->sizeFunc = sizeFunc;
    load->preparedFunc = preparedFunc;
    load->updatedFunc = updatedFunc;
    load->userData = userData;
    return load;
}

gboolean LoadIncrement(gpointer context, const guchar* bytes, guint size, GError** error)
{
    auto* load = static_cast<Qg3Load*>(context);
    if (load->failed) {
        Fail(error, GDK_PIXBUF_ERROR_FAILED, "The QG3 picture has already failed to load");
        return FALSE;
    }
    if (load->pixbuf == nullptr) {
        std::uint32_t want = kFileHeaderSize - load->headerBytes;
        std::uint32_t take = size < want ? size : want;
        std::copy(bytes, bytes + take, load->header + load->headerBytes);
        load->headerBytes += take;
        bytes += take;
        size -= take;
        if (load->headerBytes < kFileHeaderSize) {
            return TRUE;
        }
        if (!Prepare(load, error)) {
            load->failed = true;
            return FALSE;
        }
    }
    // Bytes after the last row belong to no pixel and are not looked at.
    std::uint32_t firstRow = load->row;
    TakeRows(load, bytes, size);
    if (load->row > firstRow && load->updatedFunc != nullptr) {
        load->updatedFunc(load->pixbuf, 0, static_cast<int>(firstRow), static_cast<int>(load->width),
                          static_cast<int>(load->row - firstRow), load->userData);
    }
    return TRUE;
}

gboolean StopLoad(gpointer context, GError** error)
{
    auto* load = static_cast<Qg3Load*>(context);
    gboolean whole = !load->failed && load->pixbuf != nullptr && load->row == load->height;
    if (load->failed) {
        Fail(error, GDK_PIXBUF_ERROR_FAILED, "The QG3 picture failed to load");
    } else if (load->pixbuf == nullptr) {
        Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Not a QG3 picture: %s",
             HeaderVerdictText(HeaderVerdict::TooShort));
    } else if (!whole) {
        Fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
             "The QG3 picture is cut short: it ends after %u of its %u rows", load->row,
             load->height);
    }
    if (load->pixbuf != nullptr) {
        g_object_unref(load->pixbuf);
    }
    g_free(load);
    return whole;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    // "QG", version 1 and 16 bits a pixel; the high bytes of both must be
    // zero, which a pattern spells with a placeholder and a 'z' in its mask.
    // The bytes come from format/'s constants, so that the loader claims what
    // the header test accepts.
    static_assert(kQg3Version >> 8 == 0 && kQg3BitCount >> 8 == 0, "the high bytes are zero");
    static char prefix[] = {static_cast<char>(kQg3Magic & 0xFF), static_cast<char>(kQg3Magic >> 8),
                            static_cast<char>(kQg3Version), ' ', static_cast<char>(kQg3BitCount), ' ',
                            '\0'};
    static char mask[] = "   z z";
    static_assert(sizeof prefix == sizeof mask, "a mask character for every byte");
    static GdkPixbufModulePattern signature[] = {{prefix, mask, 100}, {nullptr, nullptr, 0}};
    static char name[] = "qg3";
    static char description[] = "QG3 picture";
    static char mimeType[] = "image/x-qg3";
    static char* mimeTypes[] = {mimeType, nullptr};
    static char extension[] = "qg3";
    static char* extensions[] = {extension, nullptr};
    static char license[] = "MIT";

    info->name = name;
    info->signature = signature;
    info->description = description;
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = license;
}

} // extern "C"

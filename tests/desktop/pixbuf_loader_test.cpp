// The QG3 loader as GTK programs meet it: found by gdk-pixbuf through the
// loader cache and MIME database the build made (GDK_PIXBUF_MODULE_FILE,
// XDG_DATA_HOME), and driven through gdk-pixbuf's own API, from files and
// through a GdkPixbufLoader fed in pieces of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tests/kit/expected.h"
#include "tests/kit/input_table.h"
#include "tests/kit/qg3_files.h"

namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

std::uint32_t WidthOf(const Bytes& qg3) { return Get32(qg3.data() + 8); }
std::uint32_t HeightOf(const Bytes& qg3) { return Get32(qg3.data() + 12); }

// The pixbuf's rows without the padding gdk-pixbuf puts after each.
Bytes RowsOf(GdkPixbuf* pixbuf)
{
    EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf), 3);
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
    Bytes rgb;
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    auto width = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        rgb.insert(rgb.end(), row, row + 3 * width);
    }
    return rgb;
}

// What one load through a GdkPixbufLoader gave, and whether its signals came
// as a program drawing the picture as it arrives relies on: the size, then
// the pixbuf, then each row once, top to bottom.
struct LoaderRun {
    bool ok = false;
    std::string error;
    int errorCode = -1;
    Pixbuf pixbuf;
    int sizePrepared = 0;
    int areaPrepared = 0;
    int width = 0;
    int height = 0;
    int nextRow = 0; // rows reported updated so far
    std::string signalFault;
};

void OnSizePrepared(GdkPixbufLoader*, int width, int height, gpointer data)
{
    auto* run = static_cast<LoaderRun*>(data);
    ++run->sizePrepared;
    run->width = width;
    run->height = height;
}

void OnAreaPrepared(GdkPixbufLoader*, gpointer data)
{
    auto* run = static_cast<LoaderRun*>(data);
    if (run->sizePrepared != 1) {
        run->signalFault = "area-prepared without size-prepared before it";
    }
    ++run->areaPrepared;
}

void OnAreaUpdated(GdkPixbufLoader*, int x, int y, int width, int height, gpointer data)
{
    auto* run = static_cast<LoaderRun*>(data);
    if (run->areaPrepared != 1) {
        run->signalFault = "area-updated before area-prepared";
    } else if (x != 0 || width != run->width || y != run->nextRow || height <= 0) {
        run->signalFault = "area-updated gave rows " + std::to_string(y) + " + " +
                           std::to_string(height) + " after row " +
                           std::to_string(run->nextRow);
    }
    run->nextRow = y + height;
}

// Feeds `bytes` to a loader for the qg3 format (or, with `sniff`, to one
// that finds the format itself) in pieces of `piece` bytes.
LoaderRun LoadInPieces(const Bytes& bytes, std::size_t piece, bool sniff = false)
{
    LoaderRun run;
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        sniff ? gdk_pixbuf_loader_new() : gdk_pixbuf_loader_new_with_type("qg3", &error);
    if (loader == nullptr) {
        ADD_FAILURE() << "no qg3 loader: " << (error != nullptr ? error->message : "?");
        g_clear_error(&error);
        return run;
    }
    g_signal_connect(loader, "size-prepared", G_CALLBACK(OnSizePrepared), &run);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(OnAreaPrepared), &run);
    g_signal_connect(loader, "area-updated", G_CALLBACK(OnAreaUpdated), &run);
    bool written = true;
    for (std::size_t at = 0; written && at < bytes.size(); at += piece) {
        std::size_t n = std::min(piece, bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, n, &error);
    }
    // After a failed write the loader has closed itself already.
    run.ok = written && gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    if (error != nullptr) {
        run.error = error->message;
        run.errorCode = error->code;
        g_clear_error(&error);
    }
    if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader)) {
        run.pixbuf.reset(static_cast<GdkPixbuf*>(g_object_ref(p)));
    }
    g_object_unref(loader);
    return run;
}

struct FileLoad {
    Pixbuf pixbuf;
    std::string error;
    int errorCode = -1;
};

FileLoad LoadFile(const std::string& path)
{
    FileLoad load;
    GError* error = nullptr;
    load.pixbuf.reset(gdk_pixbuf_new_from_file(path.c_str(), &error));
    if (error != nullptr) {
        load.error = error->message;
        load.errorCode = error->code;
        g_clear_error(&error);
    }
    return load;
}

// Every RGB565 value once, in a 256 x 256 picture.
Bytes EveryPixelValue()
{
    std::vector<std::uint16_t> pixels(65536);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint16_t>(i);
    }
    return Qg3Picture(256, 256, pixels);
}

Bytes ReadFile(const std::string& path)
{
    Bytes bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) {
            bytes.push_back(static_cast<unsigned char>(c));
        }
        std::fclose(f);
    }
    return bytes;
}

} // namespace

TEST(PixbufLoader, IsRegisteredForTheMimeTypeAndExtension)
{
    GdkPixbufFormat* qg3 = nullptr;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f != nullptr; f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        gchar* name = gdk_pixbuf_format_get_name(format);
        if (std::string(name) == "qg3") {
            qg3 = format;
        }
        g_free(name);
    }
    g_slist_free(formats);
    ASSERT_NE(qg3, nullptr) << "no qg3 loader in GDK_PIXBUF_MODULE_FILE";
    gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(qg3);
    gchar** extensions = gdk_pixbuf_format_get_extensions(qg3);
    EXPECT_STREQ(mimeTypes[0], "image/x-qg3");
    EXPECT_EQ(mimeTypes[1], nullptr);
    EXPECT_STREQ(extensions[0], "qg3");
    EXPECT_FALSE(gdk_pixbuf_format_is_writable(qg3));
    g_strfreev(mimeTypes);
    g_strfreev(extensions);
}

// Whole files, chosen by gdk-pixbuf from their content: odd widths (no
// padding in the file, padding in the pixbuf), the bundled sample, and every
// pixel value there is.
TEST(PixbufLoader, OpensFilesWithEveryPixelWidened)
{
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"1 x 1", Qg3Picture(1, 1)},
        {"17 x 3", Qg3Picture(17, 3)},
        {"sample", ReadFile(NELVO_SAMPLE)},
        {"every value", EveryPixelValue()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.bytes.size(), 16u);
        TempFile file(c.bytes);
        FileLoad load = LoadFile(file.path());
        ASSERT_TRUE(load.pixbuf) << load.error;
        EXPECT_EQ(gdk_pixbuf_get_width(load.pixbuf.get()), static_cast<int>(WidthOf(c.bytes)));
        EXPECT_EQ(gdk_pixbuf_get_height(load.pixbuf.get()), static_cast<int>(HeightOf(c.bytes)));
        EXPECT_FALSE(gdk_pixbuf_get_has_alpha(load.pixbuf.get()));
        EXPECT_TRUE(RowsOf(load.pixbuf.get()) == ExpectedRgb(c.bytes));
    }
}

// The same picture through qg3's PNG and gdk-pixbuf's PNG loader.
TEST(PixbufLoader, GivesTheValuesOfQg3sPng)
{
    TempFile qg3(EveryPixelValue());
    std::string png = std::string(qg3.path()) + ".png";
    std::string command = std::string(NELVO_QG3) + " decode -q --force " + qg3.path() + " -o " + png;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    FileLoad fromPng = LoadFile(png);
    std::remove(png.c_str());
    FileLoad fromQg3 = LoadFile(qg3.path());
    ASSERT_TRUE(fromPng.pixbuf) << fromPng.error;
    ASSERT_TRUE(fromQg3.pixbuf) << fromQg3.error;
    EXPECT_TRUE(RowsOf(fromQg3.pixbuf.get()) == RowsOf(fromPng.pixbuf.get()));
}

// Any split of the bytes gives the same picture and the same signals: one
// byte at a time, pieces that cut the header, a pixel or a row anywhere,
// and everything at once, with bytes after the last row left alone.
TEST(PixbufLoader, AnySplitOfTheBytesGivesTheSamePicture)
{
    Bytes bytes = Qg3Picture(7, 5); // rows of 14 bytes
    const Bytes want = ExpectedRgb(bytes);
    bytes.insert(bytes.end(), 9, 0xEE);
    for (std::size_t piece : {1u, 2u, 3u, 5u, 13u, 14u, 15u, 16u, 17u, 31u, 4096u}) {
        for (bool sniff : {false, true}) {
            SCOPED_TRACE("pieces of " + std::to_string(piece) + (sniff ? ", sniffed" : ""));
            LoaderRun run = LoadInPieces(bytes, piece, sniff);
            ASSERT_TRUE(run.ok) << run.error;
            ASSERT_TRUE(run.pixbuf);
            EXPECT_TRUE(RowsOf(run.pixbuf.get()) == want);
            EXPECT_EQ(run.signalFault, "");
            EXPECT_EQ(run.sizePrepared, 1);
            EXPECT_EQ(run.areaPrepared, 1);
            EXPECT_EQ(run.width, 7);
            EXPECT_EQ(run.height, 5);
            EXPECT_EQ(run.nextRow, 5) << "not every row was reported";
        }
    }
}

// The project's table of hostile inputs, from a file and through a loader a
// byte at a time and all at once: a whole picture loads, anything else is
// an error with a reason and no picture, and nothing crashes.
TEST(PixbufLoader, HostileInputsFailWithAReason)
{
    for (const InputCase& c : InputTable()) {
        SCOPED_TRACE(c.name);
        const bool whole = c.picture == kResultOk;
        bool tooLarge = false;
        if (c.bytes.size() >= 16 && c.supported == 1) {
            tooLarge = WidthOf(c.bytes) > (INT_MAX - 3) / 3 || HeightOf(c.bytes) > INT_MAX;
        }

        TempFile file(c.bytes);
        FileLoad load = LoadFile(file.path());
        EXPECT_EQ(bool(load.pixbuf), whole) << load.error;
        EXPECT_EQ(load.error.empty(), whole);

        for (std::size_t piece : {std::size_t{1}, c.bytes.size() + 1}) {
            LoaderRun run = LoadInPieces(c.bytes, piece);
            EXPECT_EQ(run.ok, whole) << run.error;
            EXPECT_EQ(run.error.empty(), whole);
            EXPECT_EQ(run.signalFault, "");
            if (whole) {
                ASSERT_TRUE(run.pixbuf);
                EXPECT_TRUE(RowsOf(run.pixbuf.get()) == ExpectedRgb(c.bytes));
            } else if (c.supported == 0) {
                EXPECT_EQ(run.areaPrepared, 0) << "a pixbuf for what is no QG3 picture";
                EXPECT_EQ(run.errorCode, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
                EXPECT_NE(run.error.find("Not a QG3 picture"), std::string::npos) << run.error;
            } else if (tooLarge) {
                EXPECT_EQ(run.areaPrepared, 0) << "a pixbuf gdk-pixbuf cannot hold";
                EXPECT_EQ(run.errorCode, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
                EXPECT_NE(run.error.find("larger than gdk-pixbuf can hold"), std::string::npos)
                    << run.error;
            } else if (run.areaPrepared == 1) {
                EXPECT_EQ(run.errorCode, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
                EXPECT_NE(run.error.find("cut short"), std::string::npos) << run.error;
            } else {
                // Sizes gdk-pixbuf can describe but this process has no room for.
                EXPECT_EQ(run.errorCode, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY) << run.error;
            }
        }
    }
}

// A program may still show what arrived of a cut picture; the rows that did
// not arrive are black, never whatever the memory held before.
TEST(PixbufLoader, RowsThatNeverArrivedAreBlack)
{
    Bytes bytes = Qg3Picture(6, 4);
    const Bytes want = ExpectedRgb(bytes);
    bytes.resize(16 + 2 * 6 + 5); // one row, two pixels and half of a third
    for (std::size_t piece : {1u, 64u}) {
        LoaderRun run = LoadInPieces(bytes, piece);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.error.find("ends after 1 of its 4 rows"), std::string::npos) << run.error;
        EXPECT_EQ(run.nextRow, 1);
        ASSERT_TRUE(run.pixbuf);
        Bytes rows = RowsOf(run.pixbuf.get());
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + 18 + 6, rows.begin()));
        EXPECT_TRUE(std::all_of(rows.begin() + 18 + 6, rows.end(), [](guchar v) { return v == 0; }));
    }
}

// Asking for the size alone stops at the header, and a size the caller asks
// for is honoured by gdk-pixbuf's scaling, as thumbnailers use it.
TEST(PixbufLoader, AnswersSizeQueriesAndScaledLoads)
{
    Bytes header = Qg3Header(300, 200);
    header.resize(20, 0x11);
    TempFile headerOnly(header);
    int width = 0;
    int height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(headerOnly.path(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "qg3");
    g_free(name);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);

    TempFile whole(Qg3Picture(300, 200));
    GError* error = nullptr;
    Pixbuf scaled(gdk_pixbuf_new_from_file_at_size(whole.path(), 60, 60, &error));
    ASSERT_TRUE(scaled) << (error != nullptr ? error->message : "");
    EXPECT_EQ(gdk_pixbuf_get_width(scaled.get()), 60);
    EXPECT_EQ(gdk_pixbuf_get_height(scaled.get()), 40);
}

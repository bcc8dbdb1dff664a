// What opening a QG3 picture through gdk-pixbuf costs, side by side with the
// same pixels as PNG and as BMP through gdk-pixbuf's own loaders: each call
// is gdk_pixbuf_new_from_file on a warm file, as an image viewer opens one.
// The three take turns (bench/rotation.h), and the report gives the median
// over the repetitions of each ratio measured within one.
//
//   pixbuf_bench [--dir=DIR] [--sizes=WxH,...] [--repetitions=N]
//
// The QG3 pictures are the benchmark's own (bench/cases.h); the PNG and BMP
// beside them are written once by gdk-pixbuf from the QG3 picture, and all
// three must load to the same pixels before anything is timed. The loader
// and the QG3 type are found through the build folder's loader cache and
// MIME database.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "bench/cases.h"
#include "bench/open_table.h"

namespace {

constexpr const char* kOpenQg3 = "open_qg3";
constexpr const char* kOpenPng = "open_png";
constexpr const char* kOpenBmp = "open_bmp";

// Ratios with goals: QG3 faster than PNG, and within 1.2 x of BMP.
constexpr OpenGoals kGoals{1.0, 1.2};

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "pixbuf_bench: %s\n", what.c_str());
    std::exit(1);
}

GdkPixbuf* Open(const std::string& path)
{
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
        Fail("cannot open " + path + ": " + (error != nullptr ? error->message : "?"));
    }
    return pixbuf;
}

bool SamePixels(GdkPixbuf* a, GdkPixbuf* b)
{
    const int width = gdk_pixbuf_get_width(a);
    const int height = gdk_pixbuf_get_height(a);
    if (width != gdk_pixbuf_get_width(b) || height != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_n_channels(a) != 3 || gdk_pixbuf_get_n_channels(b) != 3) {
        return false;
    }
    for (int y = 0; y < height; ++y) {
        const guchar* rowA = gdk_pixbuf_read_pixels(a) + y * gdk_pixbuf_get_rowstride(a);
        const guchar* rowB = gdk_pixbuf_read_pixels(b) + y * gdk_pixbuf_get_rowstride(b);
        if (std::memcmp(rowA, rowB, 3 * static_cast<std::size_t>(width)) != 0) {
            return false;
        }
    }
    return true;
}

// The PNG and BMP beside the QG3 picture, written from it if missing, and
// checked to hold the same pixels.
void EnsureOtherFormats(const std::string& qg3)
{
    GdkPixbuf* picture = Open(qg3);
    for (const char* type : {"png", "bmp"}) {
        std::string path = qg3 + "." + type;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
        } else {
            std::printf("making %s\n", path.c_str());
            std::fflush(stdout);
            GError* error = nullptr;
            std::string partial = path + ".partial";
            if (!gdk_pixbuf_save(picture, partial.c_str(), type, &error, nullptr) ||
                std::rename(partial.c_str(), path.c_str()) != 0) {
                Fail("cannot write " + path + ": " + (error != nullptr ? error->message : "?"));
            }
        }
        GdkPixbuf* other = Open(path);
        if (!SamePixels(picture, other)) {
            Fail(path + " does not hold the pixels of " + qg3);
        }
        g_object_unref(other);
    }
    g_object_unref(picture);
}

Group OpenGroup(const std::string& dir, const PictureSize& size)
{
    const std::string qg3 = PicturePath(dir, size);
    const double payload = PayloadBytes(size);
    Group group{"open/" + SizeLabel(size), {}};
    const std::pair<const char*, std::string> members[] = {
        {kOpenQg3, qg3}, {kOpenPng, qg3 + ".png"}, {kOpenBmp, qg3 + ".bmp"}};
    for (const auto& [what, path] : members) {
        group.members.push_back({CaseName(what, size), payload, [path = path] {
                                     g_object_unref(Open(path));
                                 }});
    }
    return group;
}

} // namespace

int main(int argc, char** argv)
{
    const auto [dir, sizes, repetitions] = ReadOpenOptions(argc, argv);

    // The build's loader cache and MIME database, unless the caller names others.
    setenv("GDK_PIXBUF_MODULE_FILE", NELVO_DESKTOP_ENV "/loaders.cache", 0);
    setenv("XDG_DATA_HOME", NELVO_DESKTOP_ENV "/share", 0);
    setenv("XDG_DATA_DIRS", "/usr/share", 0);

    if (!EnsurePictures(dir, sizes)) {
        return 1;
    }
    for (const PictureSize& size : sizes) {
        EnsureOtherFormats(PicturePath(dir, size));
    }
    PrintOpenTableHead("gdk-pixbuf", repetitions);
    int missed = 0;
    for (const PictureSize& size : sizes) {
        missed += MeasureOpenRow(size, OpenGroup(dir, size), repetitions, kGoals);
    }
    PrintOpenTableEnd(missed);
    return 0;
}

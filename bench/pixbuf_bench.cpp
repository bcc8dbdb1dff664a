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
#include <map>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "bench/cases.h"
#include "bench/rotation.h"

namespace {

constexpr const char* kOpenQg3 = "open_qg3";
constexpr const char* kOpenPng = "open_png";
constexpr const char* kOpenBmp = "open_bmp";

// Ratios with goals: QG3 faster than PNG, and within 1.2 x of BMP.
constexpr double kPngLimit = 1.0;
constexpr double kBmpLimit = 1.2;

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

std::string Milliseconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

// "--name=value" arguments by name; anything else is refused.
std::map<std::string, std::string> Options(int argc, char** argv)
{
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const std::size_t equals = argument.find('=');
        if (argument.rfind("--", 0) != 0 || equals == std::string::npos) {
            Fail("unknown argument " + argument);
        }
        options[argument.substr(2, equals - 2)] = argument.substr(equals + 1);
    }
    return options;
}

// Measures one picture size and prints its row of the table; returns the
// number of goals it missed.
int MeasureRow(const std::string& dir, const PictureSize& size, int repetitions)
{
    const Group group = OpenGroup(dir, size);
    Tally tally = CalibrateTally(group, MonotonicSeconds);
    Repetitions seen;
    for (int r = 0; r < repetitions; ++r) {
        seen.Add(RunRepetition(group, MonotonicSeconds, 0, &tally));
    }
    auto median = [&](const std::string& name) {
        if (seen.Values(name).empty()) {
            Fail("no result " + name);
        }
        return seen.Median(name);
    };
    const std::string qg3 = CaseName(kOpenQg3, size);
    const std::string png = CaseName(kOpenPng, size);
    const std::string bmp = CaseName(kOpenBmp, size);
    const double overPng = median(RatioName(qg3, png));
    const double overBmp = median(RatioName(qg3, bmp));
    const bool pngMet = overPng < kPngLimit;
    const bool bmpMet = overBmp <= kBmpLimit;
    std::printf("| %s | %s | %s | %s | %.2f | < %.2f | %s | %.2f | <= %.2f | %s |\n",
                SizeLabel(size).c_str(), Milliseconds(median(qg3)).c_str(),
                Milliseconds(median(png)).c_str(), Milliseconds(median(bmp)).c_str(), overPng,
                kPngLimit, pngMet ? "yes" : "**NO**", overBmp, kBmpLimit, bmpMet ? "yes" : "**NO**");
    std::fflush(stdout);
    return !pngMet + !bmpMet;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, std::string> options = Options(argc, argv);
    const std::string dir = options.count("dir") ? options["dir"] : "bench-pictures";
    std::vector<PictureSize> sizes = {{1920, 1080}, {4096, 4096}};
    if (options.count("sizes") && !ParseSizes(options["sizes"], &sizes)) {
        Fail("--sizes takes WxH,WxH,...");
    }
    const std::string repetitionText = options.count("repetitions") ? options["repetitions"] : "9";
    const int repetitions = std::max(1, std::atoi(repetitionText.c_str()));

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
    std::printf("\n## Opening pictures through gdk-pixbuf: QG3 against PNG and BMP\n\n");
    std::printf("Median of %d repetitions, each at least %llu turns; warm files.\n\n", repetitions,
                static_cast<unsigned long long>(kMinTurns));
    std::printf("| picture | QG3 | PNG | BMP | QG3 / PNG | goal | met | QG3 / BMP | goal | met |\n");
    std::printf("|---|--:|--:|--:|--:|--:|---|--:|--:|---|\n");
    int missed = 0;
    for (const PictureSize& size : sizes) {
        missed += MeasureRow(dir, size, repetitions);
    }
    if (missed == 0) {
        std::printf("\nEvery goal met.\n");
    } else {
        std::printf("\nGoals missed: %d.\n", missed);
    }
    return 0;
}

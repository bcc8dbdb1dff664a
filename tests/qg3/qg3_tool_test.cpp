// Runs the built qg3 program as a user does, natively and under Wine, and
// holds what it writes against what the module hands a viewer for the same
// file. Each test works in a fresh folder, so that a file left behind
// (a temporary, a partial output) shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

// An image library other than the ones qg3 uses, to read what qg3 writes
// and to write the JPEG it reads.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <stb_image_write.h>

#include "tests/kit/exports_table.h"
#include "tests/kit/picture_maker.h"
#include "tests/kit/qg3_files.h"
#include "tests/qg3/picture_files.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <zlib.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string program; // the qg3 under test, from the command line

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a program printed, with Windows line ends made plain ones.
std::string Printed(const std::string& path)
{
    std::string text = Slurp(path);
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) {
        text.erase(at, 1);
    }
    return text;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

#ifdef _WIN32

HANDLE Capture(const std::string& path)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts qg3 with its output going to the two files, and waits for it. No
// shell in between: a Windows process start under Wine is costly enough.
// Limits are the native build's alone.
int Launch(const std::vector<std::string>& args, const std::string& /*limits*/,
           const std::string& outPath, const std::string& errPath)
{
    std::string line = "\"" + program + "\"";
    for (const auto& arg : args) {
        line += " \"" + arg + "\"";
    }
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = Capture(outPath);
    start.hStdError = Capture(errPath);
    PROCESS_INFORMATION child{};
    DWORD status = 255;
    if (CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start,
                       &child) != 0) {
        WaitForSingleObject(child.hProcess, INFINITE);
        GetExitCodeProcess(child.hProcess, &status);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    } else {
        ADD_FAILURE() << "cannot start " << program;
    }
    CloseHandle(start.hStdOutput);
    CloseHandle(start.hStdError);
    return static_cast<int>(status);
}

#else

std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

std::string CommandLine(const std::vector<std::string>& args)
{
    std::string line = Quote(program);
    for (const auto& arg : args) {
        line += " " + Quote(arg);
    }
    return line;
}

// Runs a shell command line with its output going to the two files.
int LaunchShell(const std::string& line, const std::string& outPath, const std::string& errPath)
{
    int status =
        std::system(("(" + line + ") >" + Quote(outPath) + " 2>" + Quote(errPath)).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// `limits` runs first in the same shell: limits for qg3 to run under.
int Launch(const std::vector<std::string>& args, const std::string& limits,
           const std::string& outPath, const std::string& errPath)
{
    return LaunchShell(limits + CommandLine(args), outPath, errPath);
}

#endif

std::string Reason(int error)
{
    return std::generic_category().message(error);
}

class Qg3Tool : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Named after the test; what a crashed run left is cleared first.
        dir = std::string("qg3-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directory(dir);
    }

    void TearDown() override
    {
        fs::remove_all(dir);
        fs::remove(dir + ".out");
        fs::remove(dir + ".err");
    }

    Outcome Qg3(const std::vector<std::string>& args, const std::string& limits = "")
    {
        int status = Launch(args, limits, dir + ".out", dir + ".err");
        return Outcome{status, Printed(dir + ".out"), Printed(dir + ".err")};
    }

#ifndef _WIN32
    Outcome Shell(const std::string& line)
    {
        int status = LaunchShell(line, dir + ".out", dir + ".err");
        return Outcome{status, Printed(dir + ".out"), Printed(dir + ".err")};
    }
#endif

    std::string At(const std::string& name) const { return dir + "/" + name; }

    void Write(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream(At(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    Bytes Read(const std::string& name) const
    {
        std::string text = Slurp(At(name));
        return Bytes(text.begin(), text.end());
    }

    // The names in the folder, sorted.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir;
};

#if defined(__SANITIZE_ADDRESS__)
#define NELVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NELVO_ASAN 1
#endif
#endif

#ifdef _WIN32
const char* const kSizeLimit = "";
#elif defined(NELVO_ASAN)
// An address-sanitized qg3 reserves far more address space than any cap
// allows at start; its allocator's own cap does the same job.
const char* const kSizeLimit =
    "export ASAN_OPTIONS=\"$ASAN_OPTIONS:allocator_may_return_null=1:max_allocation_size_mb=500\"; ";
#else
// Natively qg3 runs with its memory capped at 500 MB: a picture allocated
// before its sizes were checked, or held more than once, fails.
const char* const kSizeLimit = "ulimit -v 500000; ";
#endif

// 8-bit RGB, three bytes a pixel, top row first, as an independent decoder
// (stb_image, not the library qg3 uses) reads a file.
struct Rgb {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

Rgb LoadRgb(const std::string& path)
{
    Rgb image;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (data == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << stbi_failure_reason();
        return image;
    }
    image.pixels.assign(data, data + 3 * image.width * image.height);
    stbi_image_free(data);
    return image;
}

// Pictures of awkward shapes: one pixel, odd widths whose rows need padding,
// a single column, and one wide enough for the vector code path.
struct Shape {
    std::uint32_t width;
    std::uint32_t height;
};
const Shape kShapes[] = {{1, 1}, {3, 1}, {1, 4}, {5, 2}, {2, 3}, {17, 9}, {640, 3}};

std::string ShapeName(const Shape& s, const char* extension)
{
    return std::to_string(s.width) + "x" + std::to_string(s.height) + extension;
}

// The module's own decoding of the file at `path`.
bool DecodeWithModule(const std::string& path, Bitmap& bitmap)
{
    int result = Exports().getPicture(path.c_str(), 0, 0, &bitmap.header, &bitmap.pixels,
                                      nullptr, 0);
    EXPECT_EQ(result, kResultOk) << path;
    return result == kResultOk;
}

// The BMP file a viewer's bitmap makes, framed as qg3 frames it: the module's
// header block and pixel block, each row's unwritten padding set to zero.
Bytes FramedModuleBitmap(const std::string& path, const Shape& s)
{
    Bitmap bitmap;
    if (!DecodeWithModule(path, bitmap)) {
        return {};
    }
    Bytes header = bitmap.HeaderBytes();
    Bytes pixels = bitmap.PixelBytes();
    std::size_t rowBytes = 2 * std::size_t{s.width};
    auto stride = static_cast<std::size_t>(ExpectedStride(s.width));
    for (std::size_t k = 0; k < s.height; ++k) {
        for (std::size_t i = k * stride + rowBytes; i < (k + 1) * stride; ++i) {
            pixels[i] = 0;
        }
    }
    Bytes file(14, 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<std::uint32_t>(54 + pixels.size()));
    Put32(file, 10, 54);
    file.insert(file.end(), header.begin(), header.begin() + 40);
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

TEST_F(Qg3Tool, BmpIsTheModulesBitmapByteForByte)
{
    std::vector<std::string> args = {"decode", "--format", "bmp"};
    for (const auto& s : kShapes) {
        Write(ShapeName(s, ".qg3"), Qg3Picture(s.width, s.height, s.width * 7 + s.height));
        args.push_back(At(ShapeName(s, ".qg3")));
    }
    // Trailing bytes are ignored, as the module ignores them.
    Bytes longer = Qg3Picture(3, 2);
    longer.insert(longer.end(), 5, 0xEE);
    Write("extra.qg3", longer);
    args.push_back(At("extra.qg3"));

    Outcome run = Qg3(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const auto& s : kShapes) {
        SCOPED_TRACE(ShapeName(s, ""));
        EXPECT_EQ(Read(ShapeName(s, ".bmp")), FramedModuleBitmap(At(ShapeName(s, ".qg3")), s));
    }
    EXPECT_EQ(Read("extra.bmp"), FramedModuleBitmap(At("extra.qg3"), {3, 2}));
}

// Every RGB565 value once, 256 x 256.
Bytes EveryPixelValue()
{
    std::vector<std::uint16_t> pixels(65536);
    for (std::uint32_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<std::uint16_t>(i * 40503u); // odd: a permutation
    }
    return Qg3Picture(256, 256, pixels);
}

TEST_F(Qg3Tool, PngHoldsEveryBitAndEncodeGivesTheFileBack)
{
    Bytes every = EveryPixelValue();
    Write("every.qg3", every);
    std::vector<std::string> args = {"decode", At("every.qg3")};
    for (const auto& s : kShapes) {
        Write(ShapeName(s, ".qg3"), Qg3Picture(s.width, s.height, s.height * 11 + s.width));
        args.push_back(At(ShapeName(s, ".qg3")));
    }
    Outcome run = Qg3(args);
    ASSERT_EQ(run.status, 0) << run.err;

    Rgb png = LoadRgb(At("every.png"));
    ASSERT_EQ(png.pixels.size(), 3u * 65536);
    for (std::size_t i = 0; i < 65536; ++i) {
        unsigned p = Get16(&every[16 + 2 * i]);
        const unsigned char expected[3] = {Widen5(p >> 11), Widen6((p >> 5) & 63),
                                           Widen5(p & 31)};
        ASSERT_EQ(Bytes(&png.pixels[3 * i], &png.pixels[3 * i + 3]), Bytes(expected, expected + 3))
            << "pixel " << i << " (" << p << ")";
    }

    std::vector<std::string> back = {"encode", "-o", At("back")};
    for (const auto& s : kShapes) {
        back.push_back(At(ShapeName(s, ".png")));
    }
    back.push_back(At("every.png"));
    run = Qg3(back);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("back/every.qg3"), every);
    for (const auto& s : kShapes) {
        EXPECT_EQ(Read("back/" + ShapeName(s, ".qg3")), Read(ShapeName(s, ".qg3")))
            << ShapeName(s, "");
    }
}

#ifndef _WIN32
// The Linux build compresses a big picture in pieces, on several threads,
// filtered or not as suits each piece, and shrinks the smoothest with zlib.
// (qg3.exe hands the whole picture to the system's codec.)
TEST_F(Qg3Tool, BigPngHoldsEveryPixelWhateverTheThreads)
{
    // Bands several megabytes of rows tall: a smooth gradient (filtered,
    // and it shrinks far), the same with grain in its lowest green bit
    // (filtered), and noise (left unfiltered).
    const std::uint32_t width = 600;
    const std::uint32_t height = 7200;
    std::vector<std::uint16_t> pixels;
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            auto noise = static_cast<std::uint16_t>(seed >> 16);
            std::uint16_t smooth = GradientPixel(x, y, width, height);
            std::uint32_t band = y / 2400;
            pixels.push_back(band == 0   ? smooth
                             : band == 1 ? static_cast<std::uint16_t>(smooth ^ (noise & 0x20))
                                         : noise);
        }
    }
    Bytes picture = Qg3Picture(width, height, pixels);
    Write("big.qg3", picture);
    for (std::string jobs : {"1", "3"}) {
        Outcome run = Qg3({"decode", "-j", jobs, "-o", At("j" + jobs + ".png"), At("big.qg3")});
        ASSERT_EQ(run.status, 0) << run.err;
        run = Qg3({"decode", "-j", jobs, "--fast", "-o", At("j" + jobs + "fast.png"),
                   At("big.qg3")});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(Read("j1.png"), Read("j3.png"));
    EXPECT_EQ(Read("j1fast.png"), Read("j3fast.png"));

    Bytes expected;
    for (std::uint16_t p : pixels) {
        expected.insert(expected.end(), {Widen5(p >> 11), Widen6((p >> 5) & 63), Widen5(p & 31)});
    }
    EXPECT_EQ(LoadRgb(At("j1.png")).pixels, expected);
    EXPECT_EQ(LoadRgb(At("j1fast.png")).pixels, expected);
    Outcome run = Qg3({"encode", "-o", At("back.qg3"), At("j1.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("back.qg3"), picture);
}
#endif

TEST_F(Qg3Tool, ViewerPngHasTheColoursTheModuleHandsAViewer)
{
    // Worked values: white stays 255, the lowest green bit is dropped.
    Write("worked.qg3", Qg3Picture(7, 1, {0xFFFF, 0x0000, 0xF800, 0x07E0, 0x001F, 0x0020, 0x8421}));
    const unsigned char worked[] = {
        255, 255, 255, /**/ 0, 0, 0, /**/ 255, 0, 0, /**/ 0, 255, 0,
        0, 0, 255, /**/ 0, 0, 0, /**/ 132, 132, 8,
    };
    Write("pic.qg3", Qg3Picture(37, 11, 5));
    Outcome run = Qg3({"decode", "--viewer", At("worked.qg3"), At("pic.qg3")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("worked.png")).pixels, Bytes(std::begin(worked), std::end(worked)));

    Bitmap bitmap;
    ASSERT_TRUE(DecodeWithModule(At("pic.qg3"), bitmap));
    Bytes pixels = bitmap.PixelBytes();
    Bytes expected;
    for (std::uint32_t y = 0; y < 11; ++y) {
        const unsigned char* row = &pixels[(10 - y) * 76]; // bottom-up, stride 76
        for (std::uint32_t x = 0; x < 37; ++x) {
            unsigned p = Get16(row + 2 * x);
            expected.insert(expected.end(), {Widen5(p >> 10), Widen5((p >> 5) & 31),
                                             Widen5(p & 31)});
        }
    }
    EXPECT_EQ(LoadRgb(At("pic.png")).pixels, expected);
}

TEST_F(Qg3Tool, EncodeRoundsEachChannelFromItsFullPrecision)
{
    const unsigned values[] = {0, 1, 3, 4, 5, 8, 9, 16, 100, 127, 128, 130,
                               131, 132, 133, 134, 200, 250, 251, 252, 253, 254, 255};
    const auto count = static_cast<std::uint32_t>(std::size(values));
    Bytes rgb;
    for (unsigned v : values) {
        rgb.insert(rgb.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v),
                               static_cast<unsigned char>(255 - v)});
    }
    // 16-bit samples just either side of a rounding boundary: their top 8
    // bits alone round the other way for every one of them.
    const unsigned deep[] = {0x0FFF, 0x1000, 0x0C17, 0x7BEF, 0x7BDE, 0x8420, 0xF7FF, 0x0841};
    const auto deepCount = static_cast<std::uint32_t>(std::size(deep));
    Bytes rgb16;
    std::vector<std::uint16_t> expected16;
    for (unsigned v : deep) {
        for (int c = 0; c < 3; ++c) {
            rgb16.insert(rgb16.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        }
        expected16.push_back(Searched565(v, v, v, 65535));
    }
    Write("levels.png", RgbPng(count, 1, rgb));
    Write("deep.png", PngFile(deepCount, 1, 16, 2, rgb16));
    Outcome run = Qg3({"encode", At("levels.png"), At("deep.png")});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::uint16_t> expected;
    for (unsigned v : values) {
        expected.push_back(Searched565(v, v, 255 - v));
    }
    EXPECT_EQ(Read("levels.qg3"), Qg3Picture(count, 1, expected));
    EXPECT_EQ(Read("deep.qg3"), Qg3Picture(deepCount, 1, expected16));
}

// A 5 x 3 picture in the colours of a 16-entry palette, as each common BMP
// and PNG variant stores it: every one must give the same QG3 file.
constexpr std::uint32_t kW = 5;
constexpr std::uint32_t kH = 3;

unsigned Index(std::uint32_t x, std::uint32_t y)
{
    return (x * 7 + y * 3) % 16;
}

unsigned char Level(unsigned index, int channel)
{
    return static_cast<unsigned char>((index * 37 + static_cast<unsigned>(channel) * 91) % 256);
}

std::vector<std::uint16_t> PalettePicture(unsigned colours)
{
    std::vector<std::uint16_t> pixels;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y) % colours;
            pixels.push_back(Searched565(Level(i, 0), Level(i, 1), Level(i, 2)));
        }
    }
    return pixels;
}

Bytes BmpPalette(unsigned colours, unsigned entry)
{
    Bytes palette;
    for (unsigned i = 0; i < colours; ++i) {
        palette.insert(palette.end(), {Level(i, 2), Level(i, 1), Level(i, 0)});
        if (entry == 4) {
            palette.push_back(0);
        }
    }
    return palette;
}

// Rows of palette indices at `bits` a pixel, bottom-up unless `topDown`,
// each padded to 4 bytes.
Bytes IndexRows(unsigned bits, unsigned colours, bool topDown)
{
    Bytes rows;
    std::uint32_t stride = (kW * bits + 31) / 32 * 4;
    for (std::uint32_t k = 0; k < kH; ++k) {
        std::uint32_t y = topDown ? k : kH - 1 - k;
        Bytes row(stride, 0);
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned bit = x * bits;
            row[bit / 8] |= static_cast<unsigned char>((Index(x, y) % colours) << (8 - bits - bit % 8));
        }
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

// Rows of whole pixels, `encode` giving each pixel's bytes.
template <typename Encode>
Bytes PixelRows(unsigned bytesPerPixel, bool topDown, Encode encode)
{
    Bytes rows;
    std::uint32_t stride = (kW * bytesPerPixel + 3) / 4 * 4;
    for (std::uint32_t k = 0; k < kH; ++k) {
        std::uint32_t y = topDown ? k : kH - 1 - k;
        Bytes row;
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y);
            Bytes pixel = encode(Level(i, 0), Level(i, 1), Level(i, 2));
            row.insert(row.end(), pixel.begin(), pixel.end());
        }
        row.resize(stride, 0);
        rows.insert(rows.end(), row.begin(), row.end());
    }
    return rows;
}

Bytes Le(std::uint32_t v, unsigned bytes)
{
    Bytes out;
    for (unsigned i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    return out;
}

// The picture with 5-bit red and blue and 6-bit green (or 5 when
// `green5`), and what QG3 makes of those.
Bytes Packed16(unsigned r, unsigned g, unsigned b, bool green5)
{
    unsigned v = green5 ? ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3)
                        : ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
    return Le(v, 2);
}

std::vector<std::uint16_t> Packed16Picture(bool green5)
{
    std::vector<std::uint16_t> pixels;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y);
            unsigned g = green5 ? Level(i, 1) >> 3 : Level(i, 1) >> 2;
            pixels.push_back(Searched565(Level(i, 0) >> 3, 0, Level(i, 2) >> 3, 31) |
                             static_cast<std::uint16_t>(
                                 (green5 ? Searched565(0, g, 0, 31) : (g << 5))));
        }
    }
    return pixels;
}

// Run-length coded rows (RLE8, or RLE4 with `four`) of the palette
// picture: the bottom row as runs, the middle one stored as it is, then a
// jump past the start of the top row, whose skipped pixel stays black.
Bytes RunLengthRows(bool four)
{
    auto index = [](std::uint32_t x, std::uint32_t y) { return Index(x, y); };
    auto pair = [&](std::uint32_t x, std::uint32_t y) {
        return static_cast<unsigned char>(four ? index(x, y) << 4 | index(x + 1 < kW ? x + 1 : x, y)
                                               : index(x, y));
    };
    Bytes rows;
    // Bottom row (y = 2), one run per pixel.
    for (std::uint32_t x = 0; x < kW; ++x) {
        rows.insert(rows.end(), {1, pair(x, 2)});
    }
    rows.insert(rows.end(), {0, 0}); // end of line
    // Middle row, stored: 5 pixels.
    rows.insert(rows.end(), {0, kW});
    if (four) {
        rows.insert(rows.end(), {pair(0, 1), pair(2, 1), static_cast<unsigned char>(index(4, 1) << 4), 0});
    } else {
        for (std::uint32_t x = 0; x < kW; ++x) {
            rows.push_back(pair(x, 1));
        }
        rows.push_back(0); // padded to an even count
    }
    rows.insert(rows.end(), {0, 0});
    // Top row: skip one pixel, then runs.
    rows.insert(rows.end(), {0, 2, 1, 0});
    for (std::uint32_t x = 1; x < kW; ++x) {
        rows.insert(rows.end(), {1, pair(x, 0)});
    }
    rows.insert(rows.end(), {0, 1}); // end of picture
    return rows;
}

std::vector<std::uint16_t> RunLengthPicture()
{
    std::vector<std::uint16_t> pixels = PalettePicture(16);
    pixels[0] = 0;
    return pixels;
}

TEST_F(Qg3Tool, EncodeReadsEveryCommonKindOfPicture)
{
    auto bgr = [](unsigned r, unsigned g, unsigned b) {
        return Bytes{static_cast<unsigned char>(b), static_cast<unsigned char>(g),
                     static_cast<unsigned char>(r)};
    };
    auto bgrx = [](unsigned r, unsigned g, unsigned b) {
        return Le(b | g << 8 | r << 16 | 0xAAu << 24, 4);
    };
    auto rgbPixels = [](unsigned channels, bool deep) {
        Bytes rows;
        for (std::uint32_t y = 0; y < kH; ++y) {
            for (std::uint32_t x = 0; x < kW; ++x) {
                unsigned i = Index(x, y);
                for (unsigned c = 0; c < channels; ++c) {
                    unsigned char v = c < 3 ? Level(i, static_cast<int>(c)) : 0x55;
                    rows.push_back(v);
                    if (deep) {
                        rows.push_back(v); // v * 257: the same colour in 16 bits
                    }
                }
            }
        }
        return rows;
    };
    std::vector<std::uint16_t> rgbPicture;
    for (std::uint32_t y = 0; y < kH; ++y) {
        for (std::uint32_t x = 0; x < kW; ++x) {
            unsigned i = Index(x, y);
            rgbPicture.push_back(Searched565(Level(i, 0), Level(i, 1), Level(i, 2)));
        }
    }
    Bytes grey;
    std::vector<std::uint16_t> greyPicture;
    for (std::uint32_t i = 0; i < kW * kH; ++i) {
        grey.push_back(static_cast<unsigned char>(i * 17));
        greyPicture.push_back(Searched565(i * 17, i * 17, i * 17));
    }
    Bytes oneBit; // rows of 5 pixels in one byte: 10110, 01001, 11100
    std::vector<std::uint16_t> oneBitPicture;
    for (unsigned pattern : {0x16u, 0x09u, 0x1Cu}) {
        oneBit.push_back(static_cast<unsigned char>(pattern << 3));
        for (int x = 4; x >= 0; --x) {
            oneBitPicture.push_back((pattern >> x & 1) != 0 ? 0xFFFF : 0);
        }
    }

    const struct {
        const char* name;
        Bytes file;
        std::vector<std::uint16_t> expected;
    } pictures[] = {
        {"bmp1.bmp", BmpFile({kW, kH, 1, 0, 40, BmpPalette(2, 4), {}, IndexRows(1, 2, false)}),
         PalettePicture(2)},
        {"bmp4.bmp", BmpFile({kW, kH, 4, 0, 40, BmpPalette(16, 4), {}, IndexRows(4, 16, false)}),
         PalettePicture(16)},
        {"bmp8.bmp", BmpFile({kW, kH, 8, 0, 40, BmpPalette(16, 4), {}, IndexRows(8, 16, false)}),
         PalettePicture(16)},
        {"core8.bmp", BmpFile({kW, kH, 8, 0, 12, BmpPalette(256, 3), {}, IndexRows(8, 16, false)}),
         PalettePicture(16)},
        {"bmp24.bmp", BmpFile({kW, kH, 24, 0, 40, {}, {}, PixelRows(3, false, bgr)}), rgbPicture},
        {"topdown.bmp", BmpFile({kW, -static_cast<std::int32_t>(kH), 24, 0, 40, {}, {},
                                 PixelRows(3, true, bgr)}),
         rgbPicture},
        {"bmp32.bmp", BmpFile({kW, kH, 32, 0, 40, {}, {}, PixelRows(4, false, bgrx)}), rgbPicture},
        {"v5.bmp", BmpFile({kW, kH, 32, 3, 124, {}, {0xFF0000, 0xFF00, 0xFF},
                            PixelRows(4, false, bgrx)}),
         rgbPicture},
        {"bmp555.bmp", BmpFile({kW, kH, 16, 0, 40, {}, {}, PixelRows(2, false, [](unsigned r, unsigned g, unsigned b) {
                                    return Packed16(r, g, b, true);
                                })}),
         Packed16Picture(true)},
        {"bmp565.bmp", BmpFile({kW, kH, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F},
                                PixelRows(2, false, [](unsigned r, unsigned g, unsigned b) {
                                    return Packed16(r, g, b, false);
                                })}),
         Packed16Picture(false)},
        {"rle8.bmp", BmpFile({kW, kH, 8, 1, 40, BmpPalette(16, 4), {}, RunLengthRows(false)}),
         RunLengthPicture()},
        {"rle4.bmp", BmpFile({kW, kH, 4, 2, 40, BmpPalette(16, 4), {}, RunLengthRows(true)}),
         RunLengthPicture()},
        {"rgb.png", PngFile(kW, kH, 8, 2, rgbPixels(3, false)), rgbPicture},
        {"rgba.png", PngFile(kW, kH, 8, 6, rgbPixels(4, false)), rgbPicture},
        {"rgb16.png", PngFile(kW, kH, 16, 2, rgbPixels(3, true)), rgbPicture},
        {"grey.png", PngFile(kW, kH, 8, 0, grey), greyPicture},
        {"greyalpha.png", PngFile(kW, kH, 8, 4, [&] {
             Bytes ga;
             for (unsigned char g : grey) {
                 ga.insert(ga.end(), {g, 0x80});
             }
             return ga;
         }()),
         greyPicture},
        {"onebit.png", PngFile(kW, kH, 1, 0, oneBit), oneBitPicture},
        {"palette.png", PngFile(kW, kH, 8, 3, [] {
             Bytes indices;
             for (std::uint32_t y = 0; y < kH; ++y) {
                 for (std::uint32_t x = 0; x < kW; ++x) {
                     indices.push_back(static_cast<unsigned char>(Index(x, y)));
                 }
             }
             return indices;
         }(),
                                 [] {
                                     Bytes rgb;
                                     for (unsigned i = 0; i < 16; ++i) {
                                         rgb.insert(rgb.end(), {Level(i, 0), Level(i, 1), Level(i, 2)});
                                     }
                                     return rgb;
                                 }()),
         PalettePicture(16)},
    };
    std::vector<std::string> args = {"encode"};
    for (const auto& p : pictures) {
        Write(p.name, p.file);
        args.push_back(At(p.name));
    }
    Outcome run = Qg3(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    for (const auto& p : pictures) {
        std::string stem = std::string(p.name).substr(0, std::string(p.name).find('.'));
        EXPECT_EQ(Read(stem + ".qg3"), Qg3Picture(kW, kH, p.expected)) << p.name;
    }
}

Bytes WithoutLast(Bytes bytes, std::size_t count)
{
    bytes.resize(bytes.size() - count);
    return bytes;
}

Bytes Flipped(Bytes bytes, std::size_t at)
{
    bytes[at] ^= 0x10;
    return bytes;
}

// A JPEG of a smooth picture, written by an encoder other than the reader's.
Bytes SmoothJpeg(int width, int height)
{
    Bytes rgb;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            rgb.insert(rgb.end(), {static_cast<unsigned char>(x * 4), static_cast<unsigned char>(y * 4),
                                   static_cast<unsigned char>(128)});
        }
    }
    Bytes jpeg;
    stbi_write_jpg_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<Bytes*>(context);
            out->insert(out->end(), static_cast<unsigned char*>(data),
                        static_cast<unsigned char*>(data) + size);
        },
        &jpeg, width, height, 3, rgb.data(), 95);
    return jpeg;
}

TEST_F(Qg3Tool, JpegIsReadAndACutOneRefused)
{
    Bytes jpeg = SmoothJpeg(48, 32);
    Write("photo.jpg", jpeg);
    Write("cut.jpg", WithoutLast(jpeg, jpeg.size() / 2));
    Outcome run = Qg3({"encode", At("photo.jpg"), At("cut.jpg")});
    EXPECT_EQ(run.status, 1);
    std::string expected = "qg3: " + At("cut.jpg") + ": damaged JPEG: ";
    EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
    EXPECT_GT(run.err.size(), expected.size() + 1) << "a reason is given";

    // A lossy picture: each channel within two steps of the original colour.
    Bytes qg3 = Read("photo.qg3");
    ASSERT_EQ(qg3.size(), 16u + 2 * 48 * 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 48; ++x) {
            unsigned p = Get16(&qg3[16 + 2 * static_cast<std::size_t>(y * 48 + x)]);
            unsigned wanted = Searched565(static_cast<unsigned>(x * 4), static_cast<unsigned>(y * 4), 128);
            for (unsigned shift : {11u, 5u, 0u}) {
                unsigned mask = shift == 5 ? 63 : 31;
                int d = static_cast<int>((p >> shift) & mask) - static_cast<int>((wanted >> shift) & mask);
                ASSERT_LE(std::abs(d), 2) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"cut.jpg", "photo.jpg", "photo.qg3"}));
}

// The 54 header bytes of an uncompressed 24-bit BMP of the given size.
Bytes BmpHeader(std::int32_t width, std::int32_t height)
{
    return BmpFile({width, height, 24, 0, 40, {}, {}, {}});
}

TEST_F(Qg3Tool, DamagedPicturesAreRefusedWithAReasonAndMakeNoFile)
{
    Bytes png = RgbPng(40, 30, Bytes(3600, 0x5A));
    // Past the signature, IHDR (25 bytes) and the IDAT chunk's length and type.
    const std::size_t idatData = 8 + 25 + 8;
    Bytes bmp = BmpFile({40, 30, 24, 0, 40, {}, {}, Bytes(3600, 0x33)});
    // The 17 x 16,711,689 claim of 1,258 bytes that once made 568 MB.
    Bytes claim = BmpHeader(17, 16711689);
    claim.resize(1258, 0x11);
    Bytes fixedChecksum = Flipped(png, idatData + 100);
    fixedChecksum = WithoutLast(fixedChecksum, 12 + 16); // IEND and IDAT's checksum
    {
        Bytes stream(fixedChecksum.begin() + idatData, fixedChecksum.end());
        fixedChecksum.resize(idatData - 8);
        Bytes chunk = PngChunk("IDAT", stream);
        fixedChecksum.insert(fixedChecksum.end(), chunk.begin(), chunk.end());
        Bytes end = PngChunk("IEND", {});
        fixedChecksum.insert(fixedChecksum.end(), end.begin(), end.end());
    }
    Bytes badIndex = BmpFile({2, 1, 8, 0, 40, BmpPalette(2, 4), {}, {0, 5, 0, 0}});
    Bytes rleOver = BmpFile({2, 1, 8, 1, 40, BmpPalette(2, 4), {}, {3, 0, 0, 1}});
    Bytes rleOpen = BmpFile({2, 1, 8, 1, 40, BmpPalette(2, 4), {}, {2, 0}});

    const struct {
        const char* name;
        Bytes bytes;
        std::string reason; // ends with "…": the library's own words follow
    } bad[] = {
        {"half.bmp", WithoutLast(bmp, bmp.size() / 2), "BMP pixel data ends early: 1827 bytes missing"},
        {"header.bmp", BmpHeader(40, 30), "BMP pixel data ends early: 3600 bytes missing"},
        {"claim.bmp", claim, "17 x 16711689 is over the limit of 178956970 pixels (--max-pixels raises it)"},
        {"index.bmp", badIndex, "BMP pixel uses colour 5 of a table of 2"},
        {"rleover.bmp", rleOver, "BMP run goes past the end of a row"},
        {"rleopen.bmp", rleOpen, "BMP pixel data ends before its end code"},
        {"core64.bmp", BmpFile({1, 1, 24, 0, 64, {}, {}, Bytes(4, 0)}),
         "BMP header of 64 bytes is not one qg3 reads"},
        {"flipped.png", Flipped(png, idatData + 100), "PNG chunk IDAT is damaged: its checksum does not match"},
        {"cut.png", WithoutLast(png, png.size() - 51), "PNG ends early: inside its IDAT chunk"},
        {"noend.png", WithoutLast(png, 12), "PNG ends early: no IEND chunk"},
        // The 62-byte file that once crashed qg3: a deflate block of the reserved type.
        {"reserved.png", PngWithStream(1, 1, 8, 2, {0x78, 0x01, 0x07, 0, 0}), "damaged PNG: …"},
        {"stream.png", fixedChecksum, "damaged PNG: …"},
        {"qg3data.bin", Qg3Picture(2, 2), "a QG3 picture already (decode turns it into PNG or BMP)"},
        {"text.txt", Bytes(20, 'x'), "not a PNG, JPEG or BMP picture"},
        {"empty.png", Bytes(), "not a PNG, JPEG or BMP picture"},
    };
    ASSERT_EQ(bad[10].bytes.size(), 62u);
    std::vector<std::string> args = {"encode"};
    std::vector<std::string> names;
    for (const auto& b : bad) {
        Write(b.name, b.bytes);
        args.push_back(At(b.name));
        names.push_back(b.name);
    }
    Outcome run = Qg3(args, kSizeLimit);
    EXPECT_EQ(run.status, 1);
    std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), std::size(bad)) << run.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string expected = "qg3: " + At(bad[i].name) + ": " + bad[i].reason;
        std::size_t library = expected.find("…");
        if (library == std::string::npos) {
            EXPECT_EQ(lines[i], expected);
        } else {
            EXPECT_EQ(lines[i].substr(0, library), expected.substr(0, library));
            EXPECT_GT(lines[i].size(), library) << "a reason is given: " << lines[i];
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Listing(), names) << "no output, no temporary";
}

TEST_F(Qg3Tool, NothingIsReplacedThatWasNotAskedFor)
{
    Write("pic.qg3", Qg3Picture(4, 3));
    Write("in.png", RgbPng(2, 2, Bytes(12, 200)));
    const Bytes kept = {'o', 'l', 'd'};
    Write("pic.png", kept);
    Write("in.qg3", kept);

    // The round trip that once overwrote the user's picture: encode, then
    // decode beside it.
    Outcome run = Qg3({"decode", At("pic.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("pic.qg3") + ": not replacing " + At("pic.png") +
                           ", which exists (--force replaces it)\n");
    run = Qg3({"encode", At("in.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Read("pic.png"), kept);
    EXPECT_EQ(Read("in.qg3"), kept);

    // An output that is an input, by any name.
    run = Qg3({"decode", At("pic.qg3"), "-o", At("./pic.qg3"), "--force"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("pic.qg3") + ": its output " + At("./pic.qg3") + " is an input\n");
    EXPECT_EQ(Read("pic.qg3"), Qg3Picture(4, 3));

    // A folder is never written.
    fs::create_directory(At("folder.png"));
    Write("folder.qg3", Qg3Picture(1, 1));
    run = Qg3({"decode", "--force", At("folder.qg3")});
    EXPECT_EQ(run.err, "qg3: " + At("folder.qg3") + ": not writing " + At("folder.png") +
                           ": it is a folder\n");

    // --force replaces a file, but never a read-only one.
    run = Qg3({"decode", "--force", At("pic.qg3")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("pic.png")).width, 4);
    fs::permissions(At("in.qg3"), fs::perms::owner_read | fs::perms::group_read);
    run = Qg3({"encode", "--force", At("in.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("in.png") + ": not replacing " + At("in.qg3") +
                           ": it is read-only\n");
    fs::permissions(At("in.qg3"), fs::perms::owner_all);
    EXPECT_EQ(Read("in.qg3"), kept);

    // Two inputs of the same name would write the same output: the first wins.
    fs::create_directory(At("sub"));
    Write("sub/pic.qg3", Qg3Picture(2, 2));
    run = Qg3({"decode", "-o", At("out"), At("pic.qg3"), At("sub/pic.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("sub/pic.qg3") + ": its output " + At("out/pic.png") +
                           " is an earlier file's output too\n");
    EXPECT_EQ(LoadRgb(At("out/pic.png")).width, 4);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"folder.png", "folder.qg3", "in.png", "in.qg3",
                                                   "out", "pic.png", "pic.qg3", "sub"}));
}

TEST_F(Qg3Tool, OutputOptionNamesAFileForOneInputAndAFolderForMany)
{
    Write("a.qg3", Qg3Picture(3, 2, 1));
    Write("b.qg3", Qg3Picture(2, 3, 2));
    Outcome run = Qg3({"decode", At("a.qg3"), "-o", At("x.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(At("x.png"))) << "a file, not a folder";
    run = Qg3({"decode", At("a.qg3"), "-o", At("x.bmp")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("x.bmp").at(0), 'B') << "the format follows the name";

    run = Qg3({"decode", "-qj2", At("a.qg3"), At("b.qg3"), "-o", At("many")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("many/a.png")).width, 3);
    EXPECT_EQ(LoadRgb(At("many/b.png")).width, 2);
    // One input and an existing folder: into the folder.
    run = Qg3({"decode", "-j1", "--force", At("b.qg3"), "-o", At("many")});
    EXPECT_EQ(run.status, 0) << run.err;

    // Batch encode, and the older two-name form.
    run = Qg3({"encode", "-j", "2", At("many/a.png"), At("many/b.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("many/a.qg3"), Qg3Picture(3, 2, 1));
    EXPECT_EQ(Read("many/b.qg3"), Qg3Picture(2, 3, 2));
    run = Qg3({"encode", At("many/a.png"), At("again.qg3")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("again.qg3"), Qg3Picture(3, 2, 1));

    run = Qg3({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("qg3 ", 0), 0u) << run.out;
}

#ifndef _WIN32

TEST_F(Qg3Tool, PipesDevicesAndLinksAreWrittenThrough)
{
    Write("pic.qg3", Qg3Picture(5, 4));
    Write("in.png", RgbPng(2, 1, {10, 20, 30, 40, 50, 60}));
    const std::string qg3 = Quote(program);

    // Standard input and output, in a pipe where nothing can seek.
    Outcome run = Shell("cat " + Quote(At("pic.qg3")) + " | " + qg3 + " decode - | " + qg3 +
                        " encode - -o - | cat > " + Quote(At("piped.qg3")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("piped.qg3"), Qg3Picture(5, 4));
    run = Shell(qg3 + " encode " + Quote(At("in.png")) + " - | cat > " + Quote(At("dash.qg3")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read("dash.qg3").size(), 16u + 4);

    // /dev/stdout (a link to a pipe here) stays what it is and gets the bytes.
    run = Shell(qg3 + " decode " + Quote(At("pic.qg3")) + " -o /dev/stdout | cat > " +
                Quote(At("devout.png")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("devout.png")).width, 5);
    run = Shell(qg3 + " decode " + Quote(At("pic.qg3")) + " -o /dev/null && test -c /dev/null");
    EXPECT_EQ(run.status, 0) << run.err;

    // A FIFO and a link to it: read by another process, never replaced.
    run = Shell("mkfifo " + Quote(At("fifo")) + " && ln -s fifo " + Quote(At("fifolink")) +
                " && (cat " + Quote(At("fifo")) + " > " + Quote(At("fromfifo.png")) + " &) && " +
                qg3 + " decode " + Quote(At("pic.qg3")) + " -o " + Quote(At("fifolink")) +
                " && sleep 0.2 && test -p " + Quote(At("fifo")) + " && test -L " +
                Quote(At("fifolink")));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("fromfifo.png")).width, 5);

    // A link to a regular file: the file is replaced whole, the link stays.
    Write("target.png", {'o', 'l', 'd'});
    fs::create_symlink("target.png", At("link.png"));
    run = Qg3({"decode", "--force", At("pic.qg3"), "-o", At("link.png")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(At("link.png")));
    EXPECT_EQ(LoadRgb(At("target.png")).width, 5);

    // Refused on a terminal: a picture there is only noise.
    run = Shell("script -qec " + Quote(qg3 + " decode " + Quote(At("pic.qg3")) + " -o -") +
                " /dev/null");
    EXPECT_NE(run.out.find("not writing a picture to a terminal"), std::string::npos) << run.out;
}

TEST_F(Qg3Tool, NamesNearTheSystemsLimitsWork)
{
    // Names of 255 characters (NAME_MAX) in a folder deep enough that the
    // whole path comes within 251 characters of PATH_MAX (4096).
    std::string deep = fs::absolute(dir).string();
    while (deep.size() + 251 + 256 <= 4095) {
        deep += "/" + std::string(250, 'd');
    }
    ASSERT_TRUE(fs::create_directories(deep));
    std::string stem = deep + "/" + std::string(251, 'n');
    ASSERT_GT(stem.size() + 4, 4095u - 251);
    Bytes picture = Qg3Picture(3, 3);
    std::ofstream(stem + ".qg3", std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    Outcome run = Qg3({"decode", stem + ".qg3"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Qg3({"decode", "--force", stem + ".qg3"});
    ASSERT_EQ(run.status, 0) << run.err;
    run = Qg3({"encode", "--force", stem + ".png"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string back = Slurp(stem + ".qg3");
    EXPECT_EQ(Bytes(back.begin(), back.end()), picture);
    EXPECT_EQ(fs::directory_iterator(deep)->path().filename().string().size(), 255u);
}

#endif

TEST_F(Qg3Tool, PixelLimitRefusesBombsBeforeAllocatingAndCanBeRaised)
{
    // All-black 18000 x 18000: refused on its header's word. With the
    // limit raised a smaller one is read, and its missing data found.
    Write("black.png", PngWithStream(18000, 18000, 8, 0, {0x78, 0x01}));
    Write("huge.qg3", Qg3Header(20000, 20000));
    Outcome run = Qg3({"encode", At("black.png"), "-o", At("black.qg3")}, kSizeLimit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("black.png") +
                           ": 18000 x 18000 is over the limit of 178956970 pixels (--max-pixels "
                           "raises it)\n");
    run = Qg3({"decode", At("huge.qg3")}, kSizeLimit);
    EXPECT_EQ(run.err, "qg3: " + At("huge.qg3") +
                           ": 20000 x 20000 is over the limit of 178956970 pixels (--max-pixels "
                           "raises it)\n");
    Write("black14.png", PngWithStream(14000, 14000, 8, 0, {0x78, 0x01}));
    run = Qg3({"encode", "--max-pixels", "200000000", At("black14.png"), "-o", At("black.qg3")},
              kSizeLimit);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": damaged PNG: "), std::string::npos) << run.err;
    run = Qg3({"decode", "--max-pixels=400000000", At("huge.qg3")}, kSizeLimit);
    EXPECT_EQ(run.err, "qg3: " + At("huge.qg3") + ": pixel data ends early: 800000000 bytes missing\n");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"black.png", "black14.png", "huge.qg3"}));
}

Bytes WithoutLastBytes(Bytes bytes, std::size_t count)
{
    return WithoutLast(std::move(bytes), count);
}

TEST_F(Qg3Tool, InfoGivesOneLineAFileAndWhyOneIsNotAPicture)
{
    Bytes picture = Qg3Picture(5, 3);
    auto with = [](Bytes bytes, std::size_t at, std::uint16_t value) {
        Put16(bytes, at, value);
        return bytes;
    };
    Bytes extra = picture;
    extra.insert(extra.end(), 3, 0);
    const struct {
        const char* name;
        Bytes bytes;
        std::string line;
    } files[] = {
        {"good.qg3", picture, "5 x 3, complete"},
        {"extra.qg3", extra, "5 x 3, complete, 3 bytes extra"},
        {"short.qg3", WithoutLastBytes(picture, 7), "5 x 3, incomplete: 7 bytes missing"},
        {"headeronly.qg3", Qg3Header(5, 3), "5 x 3, incomplete: 30 bytes missing"},
        {"tiny.qg3", Bytes(10, 'Q'),
         "not a QG3 picture: 10 bytes, shorter than the 16-byte header"},
        {"empty.qg3", Bytes(), "not a QG3 picture: 0 bytes, shorter than the 16-byte header"},
        {"magic.qg3", with(picture, 0, 0x4851), "not a QG3 picture: it does not start with \"QG\""},
        {"version.qg3", with(picture, 2, 2), "not a QG3 picture: its version is not 1 (it is 2)"},
        {"depth.qg3", with(picture, 4, 24), "not a QG3 picture: its pixels are not 16 bits (they are 24)"},
        {"nowidth.qg3", Qg3Header(0, 3), "not a QG3 picture: its width is 0"},
        {"noheight.qg3", Qg3Header(5, 0), "not a QG3 picture: its height is 0"},
        {"huge.qg3", Qg3Header(0x80000000u, 2),
         "2147483648 x 2, too large to decode: its pixels need more than 4 GiB"},
    };
    std::vector<std::string> args = {"info"};
    std::vector<std::string> expected;
    for (const auto& f : files) {
        Write(f.name, f.bytes);
        args.push_back(At(f.name));
        expected.push_back(At(f.name) + ": " + f.line);
    }
    args.push_back(At("missing.qg3"));
    expected.push_back(At("missing.qg3") + ": cannot open: " + Reason(ENOENT));

    Outcome run = Qg3(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(run.err, "");

    // Complete pictures alone, trailing bytes or not, give status 0.
    run = Qg3({"info", At("good.qg3"), At("extra.qg3")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Lines(run.out), std::vector<std::string>(expected.begin(), expected.begin() + 2));
}

TEST_F(Qg3Tool, DecodeFailuresNameFileAndReasonAndLeaveOutputsAlone)
{
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } bad[] = {
        {"text.qg3", Bytes(40, 'x'), "not a QG3 picture: it does not start with \"QG\""},
        {"short.qg3", WithoutLastBytes(Qg3Picture(5, 3), 1), "pixel data ends early: 1 byte missing"},
        // Hostile headers: refused on their word, before anything is allocated.
        {"claimsmuch.qg3", Qg3Header(13000, 13000),
         "pixel data ends early: 338000000 bytes missing"},
        {"over4gb.qg3", Qg3Header(0x10000, 0x10000),
         "too large to decode: 65536 x 65536 pixels need more than 4 GiB"},
    };
    std::vector<std::string> args = {"decode", "--force", At("good.qg3")};
    std::vector<std::string> expectedErr;
    std::vector<std::string> expectedFiles = {"good.png", "good.qg3"};
    Write("good.qg3", Qg3Picture(4, 4));
    const Bytes kept = {'o', 'l', 'd'};
    for (const auto& b : bad) {
        std::string stem = std::string(b.name).substr(0, std::string(b.name).size() - 4);
        Write(b.name, b.bytes);
        Write(stem + ".png", kept); // an older output that must survive
        args.push_back(At(b.name));
        expectedErr.push_back("qg3: " + At(b.name) + ": " + b.reason);
        expectedFiles.insert(expectedFiles.end(), {b.name, stem + ".png"});
    }
    args.push_back(At("missing.qg3"));
    expectedErr.push_back("qg3: " + At("missing.qg3") + ": cannot open: " + Reason(ENOENT));

    Outcome run = Qg3(args, kSizeLimit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), expectedErr);
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(Listing(), expectedFiles) << "no temporary file is left behind";
    for (const auto& b : bad) {
        std::string stem = std::string(b.name).substr(0, std::string(b.name).size() - 4);
        EXPECT_EQ(Read(stem + ".png"), kept) << b.name;
    }
    // The good file in the batch was still decoded.
    EXPECT_EQ(LoadRgb(At("good.png")).width, 4);
}

TEST_F(Qg3Tool, CommandLineMistakesGiveUsageAndStatus2)
{
    Write("a.qg3", Qg3Picture(2, 2));
    const struct {
        std::vector<std::string> args;
        std::string problem;
    } mistakes[] = {
        {{}, "no command given"},
        {{"show", At("a.qg3")}, "unknown command show"},
        {{"decode"}, "decode needs at least one FILE"},
        {{"encode", "-q"}, "encode needs at least one IMAGE"},
        {{"decode", "--format", "gif", At("a.qg3")}, "--format must be png or bmp"},
        {{"decode", At("a.qg3"), "-o"}, "-o needs a value"},
        {{"decode", "--jobs=0", At("a.qg3")}, "--jobs needs a number from 1 to 256"},
        {{"decode", "-qj", "x", At("a.qg3")}, "--jobs needs a number from 1 to 256"},
        {{"decode", "--max-pixels", "-5", At("a.qg3")}, "--max-pixels needs a number from 1 to 4294967296"},
        {{"info", "-o", At("out"), At("a.qg3")}, "info writes no files: -o is for decode and encode"},
        {{"encode", "--viewer", At("a.qg3")}, "--format, --viewer and --fast are for decode"},
        {{"decode", "-o", "-", At("a.qg3"), At("a.qg3")}, "-o - takes one input"},
        {{"decode", "--fast=1", At("a.qg3")}, "--fast takes no value"},
        {{"decode", "--quick", At("a.qg3")}, "unknown option --quick"},
        {{"decode", "-qz", At("a.qg3")}, "unknown option -z"},
    };
    for (const auto& m : mistakes) {
        Outcome run = Qg3(m.args);
        EXPECT_EQ(run.status, 2) << m.problem;
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "qg3: " + m.problem);
        EXPECT_NE(run.err.find("usage: qg3 info FILE..."), std::string::npos);
    }
    EXPECT_EQ(Listing(), std::vector<std::string>{"a.qg3"}) << "nothing is written";

    Outcome run = Qg3({"decode", "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("exit status:"), std::string::npos);
    EXPECT_EQ(run.err, "");
}

#ifndef _WIN32

// A disk that fills up while the output is written (a file size limit, with
// the signal it raises ignored) must leave the older output whole.
TEST_F(Qg3Tool, WriteFailureMidwayKeepsTheOlderOutput)
{
    Write("pic.qg3", Qg3Picture(300, 200));
    const Bytes kept = {'o', 'l', 'd'};
    for (const char* format : {"png", "bmp"}) {
        SCOPED_TRACE(format);
        std::string output = std::string("pic.") + format;
        Write(output, kept);
        Outcome run = Qg3({"decode", "--force", "-f", format, At("pic.qg3")},
                          "trap '' XFSZ; ulimit -f 8; ");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "qg3: " + At("pic.qg3") + ": cannot write " + At(output) + ": " +
                               Reason(EFBIG) + "\n");
        EXPECT_EQ(Read(output), kept);
    }
    EXPECT_EQ(Listing(), (std::vector<std::string>{"pic.bmp", "pic.png", "pic.qg3"}));
}

// A batch stopped by a signal removes the temporary it was writing.
TEST_F(Qg3Tool, InterruptLeavesNoTemporaryBehind)
{
    // Large enough that its output takes a while to write, all the while
    // under its temporary name.
    ASSERT_TRUE(WriteGradientQg3(At("big.qg3").c_str(), 8192, 8192));
    const Bytes kept = {'o', 'l', 'd'};
    Write("big.bmp", kept);
    Outcome run = Shell(CommandLine({"decode", "--force", "-f", "bmp", At("big.qg3")}) +
                        " & pid=$!; for i in $(seq 1000); do ls -a " + Quote(dir) +
                        " | grep -q qg3- && break; sleep 0.01; done; kill -TERM $pid; wait $pid");
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(Read("big.bmp"), kept);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.bmp", "big.qg3"}));
}

// The bar needs a terminal: `script` gives qg3 one, of a given width.
TEST_F(Qg3Tool, ProgressBarReachesTheEndWithinTheTerminalsWidth)
{
    std::vector<std::string> args = {"decode", "-o", At("out")};
    for (int i = 0; i < 10; ++i) {
        std::string name = "p" + std::to_string(i) + ".qg3";
        Write(name, Qg3Picture(20, 20, static_cast<std::uint32_t>(i)));
        args.push_back(At(name));
    }
    auto onTerminal = [](const std::string& line, int columns) {
        return "script -qec " + Quote("stty cols " + std::to_string(columns) + "; " + line) +
               " /dev/null";
    };
    for (int columns : {80, 30, 12}) {
        SCOPED_TRACE(columns);
        fs::remove_all(At("out"));
        Outcome run = Shell(onTerminal(CommandLine(args), columns));
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(columns > 20 ? "100%  10/10 files" : "100%"), std::string::npos)
            << run.out;
        // Each redraw starts at the line's start and stays within it.
        std::string drawn = run.out.substr(0, run.out.rfind('\r'));
        for (std::size_t start = 0, end; start < drawn.size(); start = end + 1) {
            end = drawn.find('\r', start);
            end = end == std::string::npos ? drawn.size() : end;
            EXPECT_LT(end - start, static_cast<std::size_t>(columns)) << drawn.substr(start, end - start);
        }
        EXPECT_EQ(drawn.find('\n'), std::string::npos) << "no line scrolled";
    }

    fs::remove_all(At("out"));
    Outcome run = Shell(onTerminal(CommandLine(args) + " --quiet", 80));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('%'), std::string::npos) << run.out;

    // One big file: the bar follows its work to the end.
    ASSERT_TRUE(WriteGradientQg3(At("big.qg3").c_str(), 2048, 2048));
    run = Shell(onTerminal(CommandLine({"decode", "--fast", At("big.qg3")}), 80));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("100%  1/1 file"), std::string::npos) << run.out;
}

// A picture that declares much and holds little: decoded within a bounded
// share of memory, never the whole of what a library might take.
TEST_F(Qg3Tool, ALargeDeclaredPictureIsDecodedInBoundedMemory)
{
    // 16384 x 8192 16-bit RGB, black: a stream of zeros, compressed.
    const std::uint32_t width = 16384;
    const std::uint32_t height = 8192;
    Bytes row(1 + 6 * std::size_t{width}, 0);
    Bytes zlib;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    Bytes piece(1 << 16);
    for (std::uint32_t y = 0; y <= height; ++y) {
        z.next_in = row.data();
        z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        do {
            z.next_out = piece.data();
            z.avail_out = static_cast<uInt>(piece.size());
            deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
            zlib.insert(zlib.end(), piece.data(), piece.data() + piece.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    Bytes png = PngWithStream(width, height, 16, 2, zlib);
    EXPECT_LT(png.size(), 2u << 20);
    Write("black.png", png);
    Outcome run = Qg3({"encode", At("black.png")}, kSizeLimit);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::file_size(At("black.qg3")), 16 + 2 * std::uint64_t{width} * height);
}

#endif

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qg3_tool_tests PATH-OF-QG3\n");
        return 2;
    }
    program = argv[1];
    return RUN_ALL_TESTS();
}

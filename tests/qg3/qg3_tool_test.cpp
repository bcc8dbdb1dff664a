// Runs the built qg3 program as a user does, natively and under Wine, and
// holds what it writes against what the module hands a viewer for the same
// file. Each test works in a fresh folder, so that a file left behind
// (a temporary, a partial output) shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "tests/kit/exports_table.h"
#include "tests/kit/qg3_files.h"
#include "tests/kit/picture_maker.h"

#ifndef _WIN32
#include <sys/wait.h>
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
    int status = std::system((line + " >" + Quote(outPath) + " 2>" + Quote(errPath)).c_str());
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

// 8-bit RGB, three bytes a pixel, top row first.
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

// A 5-bit channel in 8 bits: its top bits repeated below it, 31 to 255.
unsigned char Widen5(unsigned v)
{
    return static_cast<unsigned char>((v << 3) | (v >> 2));
}

void Rgb555To8(std::uint16_t p, unsigned char* rgb)
{
    rgb[0] = Widen5((p >> 10) & 31u);
    rgb[1] = Widen5((p >> 5) & 31u);
    rgb[2] = Widen5(p & 31u);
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
    std::uint32_t rowBytes = 2 * s.width;
    std::uint32_t stride = (rowBytes + 3) & ~3u;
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

TEST_F(Qg3Tool, PngShowsTheColoursTheModuleHandsAViewer)
{
    // Worked values: white stays 255, the lowest green bit is dropped.
    Write("worked.qg3", Qg3Picture(7, 1, {0xFFFF, 0x0000, 0xF800, 0x07E0, 0x001F, 0x0020, 0x8421}));
    const unsigned char worked[] = {
        255, 255, 255, /**/ 0, 0, 0, /**/ 255, 0, 0, /**/ 0, 255, 0,
        0, 0, 255, /**/ 0, 0, 0, /**/ 132, 132, 8,
    };
    std::vector<std::string> args = {"decode", "-o", At("out"), At("worked.qg3")};
    for (const auto& s : kShapes) {
        Write(ShapeName(s, ".qg3"), Qg3Picture(s.width, s.height, s.height * 11 + s.width));
        args.push_back(At(ShapeName(s, ".qg3")));
    }
    Outcome run = Qg3(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("out/worked.png")).pixels, Bytes(std::begin(worked), std::end(worked)));

    for (const auto& s : kShapes) {
        SCOPED_TRACE(ShapeName(s, ""));
        Bitmap bitmap;
        ASSERT_TRUE(DecodeWithModule(At(ShapeName(s, ".qg3")), bitmap));
        Bytes pixels = bitmap.PixelBytes();
        std::uint32_t stride = (2 * s.width + 3) & ~3u;
        Bytes expected(3 * std::size_t{s.width} * s.height);
        for (std::uint32_t y = 0; y < s.height; ++y) {
            // The PNG is top-down, the bitmap bottom-up.
            const unsigned char* row = &pixels[(s.height - 1 - y) * stride];
            for (std::uint32_t x = 0; x < s.width; ++x) {
                Rgb555To8(Get16(row + 2 * x), &expected[3 * (y * s.width + x)]);
            }
        }
        Rgb png = LoadRgb(At("out/" + ShapeName(s, ".png")));
        EXPECT_EQ(png.width, static_cast<int>(s.width));
        EXPECT_EQ(png.pixels, expected);
    }
}

// Colours a viewer can show (each channel a widened 5-bit value): `count`
// random ones, or with seed 0 every one of them in turn.
Bytes ShowableColours(std::uint32_t count, std::uint32_t seed)
{
    Bytes rgb(3 * std::size_t{count});
    std::uint32_t state = seed;
    for (std::uint32_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        std::uint32_t colour = seed == 0 ? i : state >> 17;
        Rgb555To8(static_cast<std::uint16_t>(colour & 0x7FFF), &rgb[3 * i]);
    }
    return rgb;
}

bool WriteImage(const std::string& path, int width, int height, const Bytes& rgb)
{
    bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
    return (png ? stbi_write_png(path.c_str(), width, height, 3, rgb.data(), 3 * width)
                : stbi_write_bmp(path.c_str(), width, height, 3, rgb.data())) != 0;
}

TEST_F(Qg3Tool, EncodeThenDecodeGivesThePictureBack)
{
    const struct {
        const char* name;
        int width;
        int height;
        Bytes rgb;
    } pictures[] = {
        {"white.png", 1, 1, Bytes(3, 255)},
        {"odd.bmp", 3, 5, ShowableColours(15, 7)},
        {"every.png", 256, 128, ShowableColours(32768, 0)},
        {"row.bmp", 33, 1, ShowableColours(33, 9)},
        {"tall.png", 2, 40, ShowableColours(80, 3)},
    };
    std::vector<std::string> decode = {"decode", "-o", At("back")};
    for (const auto& p : pictures) {
        ASSERT_TRUE(WriteImage(At(p.name), p.width, p.height, p.rgb));
        std::string qg3 = At(std::string(p.name) + ".qg3");
        Outcome run = Qg3({"encode", At(p.name), qg3});
        ASSERT_EQ(run.status, 0) << p.name << ": " << run.err;
        Bytes header = Read(std::string(p.name) + ".qg3");
        ASSERT_GE(header.size(), 16u);
        EXPECT_EQ(Bytes(header.begin(), header.begin() + 16),
                  Qg3Header(static_cast<std::uint32_t>(p.width),
                            static_cast<std::uint32_t>(p.height)));
        decode.push_back(qg3);
    }
    Outcome run = Qg3(decode);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.name);
        Rgb back = LoadRgb(At("back/" + std::string(p.name) + ".png"));
        EXPECT_EQ(back.width, p.width);
        EXPECT_EQ(back.height, p.height);
        EXPECT_EQ(back.pixels, p.rgb);
    }
}

TEST_F(Qg3Tool, EncodeRoundsEachChannelToTheNearestRgb565Value)
{
    const unsigned values[] = {0, 1, 3, 4, 5, 8, 9, 16, 100, 127, 128, 130,
                               131, 132, 133, 134, 200, 250, 251, 252, 253, 254, 255};
    const int count = static_cast<int>(std::size(values));
    Bytes rgb;
    for (unsigned v : values) {
        rgb.insert(rgb.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v),
                               static_cast<unsigned char>(255 - v)});
    }
    ASSERT_TRUE(WriteImage(At("levels.png"), count, 1, rgb));
    Outcome run = Qg3({"encode", At("levels.png"), At("levels.qg3")});
    ASSERT_EQ(run.status, 0) << run.err;
    Bytes qg3 = Read("levels.qg3");
    ASSERT_EQ(qg3.size(), 16 + 2 * std::size_t(count));

    // Searched, not computed: the level k of `top` closest to v / 255.
    auto nearest = [](unsigned v, unsigned top) {
        unsigned best = 0;
        for (unsigned k = 1; k <= top; ++k) {
            auto distance = [&](unsigned level) {
                long d = static_cast<long>(v * top) - static_cast<long>(level * 255);
                return d < 0 ? -d : d;
            };
            if (distance(k) < distance(best)) {
                best = k;
            }
        }
        return best;
    };
    for (int i = 0; i < count; ++i) {
        unsigned v = values[i];
        unsigned expected = (nearest(v, 31) << 11) | (nearest(v, 63) << 5) | nearest(255 - v, 31);
        EXPECT_EQ(Get16(&qg3[16 + 2 * static_cast<std::size_t>(i)]), expected)
            << "channel value " << v;
    }
}

TEST_F(Qg3Tool, DecodeThenEncodeKeepsWhatAViewerShows)
{
    // Random pixels use the lowest green bit, which the viewer never sees;
    // everything else must come back through either format.
    Bytes original = Qg3Picture(37, 11, 5);
    Write("pic.qg3", original);
    for (const char* format : {"png", "bmp"}) {
        SCOPED_TRACE(format);
        std::string decoded = At(std::string("pic.") + format);
        Outcome run = Qg3({"decode", "--format", format, At("pic.qg3")});
        ASSERT_EQ(run.status, 0) << run.err;
        run = Qg3({"encode", decoded, At("again.qg3")});
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes again = Read("again.qg3");
        ASSERT_EQ(again.size(), original.size());
        for (std::size_t at = 16; at < original.size(); at += 2) {
            ASSERT_EQ(Expected555(Get16(&again[at])), Expected555(Get16(&original[at])))
                << "pixel " << (at - 16) / 2;
        }
    }
}

Bytes WithoutLast(Bytes bytes, std::size_t count)
{
    bytes.resize(bytes.size() - count);
    return bytes;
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
        {"short.qg3", WithoutLast(picture, 7), "5 x 3, incomplete: 7 bytes missing"},
        {"headeronly.qg3", Qg3Header(5, 3), "5 x 3, incomplete: 30 bytes missing"},
        {"tiny.qg3", Bytes(10, 'Q'),
         "not a QG3 picture: 10 bytes, shorter than the 16-byte header"},
        {"empty.qg3", Bytes(), "not a QG3 picture: 0 bytes, shorter than the 16-byte header"},
        {"magic.qg3", with(picture, 0, 0x4851), "not a QG3 picture: it does not start with \"QG\""},
        {"version.qg3", with(picture, 2, 2), "not a QG3 picture: version 2, not 1"},
        {"depth.qg3", with(picture, 4, 24), "not a QG3 picture: 24 bits a pixel, not 16"},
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
// Natively qg3 runs with its memory capped, so that a picture allocated
// before its sizes were checked fails with another message.
const char* const kSizeLimit = "ulimit -v 500000; ";
#endif

TEST_F(Qg3Tool, DecodeFailuresNameFileAndReasonAndLeaveOutputsAlone)
{
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } bad[] = {
        {"text.qg3", Bytes(40, 'x'), "not a QG3 picture: it does not start with \"QG\""},
        {"short.qg3", WithoutLast(Qg3Picture(5, 3), 1), "pixel data ends early: 1 byte missing"},
        // Hostile headers: refused on their word, before anything is allocated.
        {"claimsmuch.qg3", Qg3Header(18000, 18000),
         "pixel data ends early: 648000000 bytes missing"},
        {"over4gb.qg3", Qg3Header(0x10000, 0x10000),
         "too large to decode: 65536 x 65536 pixels need more than 4 GiB"},
        {"bigpng.qg3", Qg3Header(30000, 30000),
         "too large for PNG: 30000 x 30000, use --format bmp"},
    };
    std::vector<std::string> args = {"decode", At("good.qg3")};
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

    // The BMP limit is the module's: the same header is only short of data.
    run = Qg3({"decode", "-f", "bmp", At("bigpng.qg3")}, kSizeLimit);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("bigpng.qg3") +
                           ": pixel data ends early: 1800000000 bytes missing\n");
}

TEST_F(Qg3Tool, UnwritableOutputsFailAndLeaveNothingBehind)
{
    Write("pic.qg3", Qg3Picture(3, 3));
    fs::create_directory(At("pic.png")); // the output's name is taken by a folder
    Outcome run = Qg3({"decode", At("pic.qg3")});
    EXPECT_EQ(run.status, 1);
    std::string prefix = "qg3: " + At("pic.qg3") + ": cannot write " + At("pic.png") + ": ";
    EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;

    Write("file", {'x'});
    run = Qg3({"decode", "-o", At("file"), At("pic.qg3")});
    EXPECT_EQ(run.status, 1);
    prefix = "qg3: " + At("file") + ": cannot create the folder: ";
    EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << run.err;

    ASSERT_TRUE(WriteImage(At("in.png"), 1, 1, {1, 2, 3}));
    run = Qg3({"encode", At("in.png"), At("no-such-folder/out.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("in.png") + ": cannot write " + At("no-such-folder/out.qg3") +
                           ": " + Reason(ENOENT) + "\n");

    // Two inputs of the same name would write the same output: the first wins.
    fs::create_directory(At("sub"));
    Write("sub/pic.qg3", Qg3Picture(2, 2));
    run = Qg3({"decode", "-o", At("out"), At("pic.qg3"), At("sub/pic.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("sub/pic.qg3") + ": its output " + At("out/pic.png") +
                           " is an earlier file's output too\n");
    EXPECT_EQ(LoadRgb(At("out/pic.png")).width, 3);

    EXPECT_EQ(Listing(), (std::vector<std::string>{"file", "in.png", "out", "pic.png", "pic.qg3",
                                                   "sub"}));
    EXPECT_TRUE(fs::is_empty(At("pic.png")));
}

// The 54 header bytes of an uncompressed 24-bit BMP of the given size.
Bytes BmpHeader(std::uint32_t width, std::uint32_t height)
{
    Bytes header(54, 0);
    header[0] = 'B';
    header[1] = 'M';
    Put32(header, 10, 54);
    Put32(header, 14, 40);
    Put32(header, 18, width);
    Put32(header, 22, height);
    Put16(header, 26, 1);
    Put16(header, 28, 24);
    return header;
}

TEST_F(Qg3Tool, EncodeFailuresNameFileAndReasonAndLeaveOutputsAlone)
{
    ASSERT_TRUE(WriteImage(At("good.png"), 40, 30, ShowableColours(1200, 4)));
    Bytes png = Read("good.png");
    const struct {
        const char* name;
        Bytes bytes;
        std::string reason;
    } bad[] = {
        {"picture.qg3", Qg3Picture(2, 2), "not a PNG or BMP picture"},
        // Refused on the header's word, before the pixels are allocated.
        {"huge.bmp", BmpHeader(100000, 100000), "too large to encode: 100000 x 100000"},
        // Within the module's limit, but over the image library's.
        {"big.bmp", BmpHeader(30000, 30000), "too large to encode: 30000 x 30000"},
        {"cut.png", WithoutLast(png, png.size() / 2), "damaged picture: "},
    };
    const Bytes kept = {'o', 'l', 'd'};
    Write("out.qg3", kept);
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        Write(b.name, b.bytes);
        Outcome run = Qg3({"encode", At(b.name), At("out.qg3")}, kSizeLimit);
        EXPECT_EQ(run.status, 1);
        std::string expected = "qg3: " + At(b.name) + ": " + b.reason;
        EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
    }
    Outcome run = Qg3({"encode", At("missing.png"), At("out.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("missing.png") + ": cannot open: " + Reason(ENOENT) + "\n");

    EXPECT_EQ(Read("out.qg3"), kept);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.bmp", "cut.png", "good.png", "huge.bmp",
                                                   "out.qg3", "picture.qg3"}));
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
        {{"decode", "--format", "gif", At("a.qg3")}, "--format must be png or bmp"},
        {{"decode", At("a.qg3"), "-o"}, "-o needs a folder"},
        {{"decode", "--jobs=0", At("a.qg3")}, "--jobs needs a number from 1 to 256"},
        {{"info", "-o", At("out"), At("a.qg3")}, "-o and --format are for decode only"},
        {{"encode", At("a.qg3")}, "encode needs IMAGE and OUT.qg3"},
        {{"decode", "--fast", At("a.qg3")}, "unknown option --fast"},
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
        Outcome run = Qg3({"decode", "-f", format, At("pic.qg3")}, "trap '' XFSZ; ulimit -f 8; ");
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
    // Large enough that its PNG takes a while to compress, all the while
    // under its temporary name.
    ASSERT_TRUE(WriteGradientQg3(At("big.qg3").c_str(), 4096, 4096));
    const Bytes kept = {'o', 'l', 'd'};
    Write("big.png", kept);
    Outcome run = Shell(CommandLine({"decode", At("big.qg3")}) +
                        " & pid=$!; for i in $(seq 1000); do ls " + Quote(dir) +
                        " | grep -q tmp && break; sleep 0.01; done; kill -TERM $pid; wait $pid");
    EXPECT_EQ(run.status, 128 + SIGTERM);
    EXPECT_EQ(Read("big.png"), kept);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"big.png", "big.qg3"}));
}

// The bar needs a terminal: `script` gives qg3 one.
TEST_F(Qg3Tool, ProgressBarOnATerminalUnlessQuiet)
{
    std::vector<std::string> args = {"decode", "-o", At("out")};
    for (int i = 0; i < 10; ++i) {
        std::string name = "p" + std::to_string(i) + ".qg3";
        Write(name, Qg3Picture(20, 20, static_cast<std::uint32_t>(i)));
        args.push_back(At(name));
    }
    auto onTerminal = [](const std::string& line) {
        return "script -qec " + Quote(line) + " /dev/null";
    };
    Outcome run = Shell(onTerminal(CommandLine(args)));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("100%  10/10 files"), std::string::npos) << run.out;

    run = Shell(onTerminal(CommandLine(args) + " --quiet"));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('%'), std::string::npos) << run.out;

    // Fewer files and little data: no bar even on a terminal.
    run = Shell(onTerminal(CommandLine({"decode", At("p0.qg3")})));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find('%'), std::string::npos) << run.out;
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

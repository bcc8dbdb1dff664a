// decode and info: QG3 files to PNG and BMP, held against what the module
// hands a viewer for the same file.
#include "tests/qg3/tool_runner.h"

#include <cerrno>
#include <iterator>

#include "tests/kit/exports_table.h"
#include "tests/kit/picture_maker.h"

#include "tests/kit/picture_files.h"

namespace fs = std::filesystem;

namespace {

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

// A big picture is compressed in pieces, on several threads, filtered or
// not as suits each piece, and the smoothest are shrunk with zlib.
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

// A picture that repeats itself every 10,900 pixels, a little over 32 KiB
// of its RGB rows (past zlib's reach, within libdeflate's), with a few
// pixels changed: where zlib's deepest search was tried on what libdeflate
// shrank below a sixteenth, it did worse here, and its failed attempt was
// left where libdeflate's stream was: a picture of one piece became a PNG
// that does not decode (exit 0), one of several failed. zlib is now tried
// only below 1/256, which this picture does not reach; it stays as the
// case that found the fault.
TEST_F(Qg3Tool, APieceZlibCannotShrinkFurtherKeepsLibdeflatesStream)
{
    std::uint32_t seed = 2;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    std::vector<std::uint16_t> pattern(10900);
    for (auto& p : pattern) {
        p = static_cast<std::uint16_t>(next());
    }
    for (std::uint32_t height : {600u, 2000u}) {
        SCOPED_TRACE(height);
        std::vector<std::uint16_t> pixels;
        for (std::size_t i = 0; i < 1000 * std::size_t{height}; ++i) {
            pixels.push_back(next() % 500 == 0 ? static_cast<std::uint16_t>(next())
                                               : pattern[i % pattern.size()]);
        }
        Bytes picture = Qg3Picture(1000, height, pixels);
        Write("periodic.qg3", picture);
        Outcome run = Qg3({"decode", "--force", At("periodic.qg3")});
        ASSERT_EQ(run.status, 0) << run.err;
        Bytes expected;
        for (std::uint16_t p : pixels) {
            expected.insert(expected.end(),
                            {Widen5(p >> 11), Widen6((p >> 5) & 63), Widen5(p & 31)});
        }
        EXPECT_EQ(LoadRgb(At("periodic.png")).pixels, expected);
    }
}
#ifdef _WIN32
// A copy of the program at `exe` whose threads each reserve `bytes` of
// stack, as its header says.
std::string WithStackReserve(const std::string& exe, const std::string& copy, std::uint32_t bytes)
{
    std::string image = Slurp(exe);
    auto at = [&](std::size_t offset) { return reinterpret_cast<unsigned char*>(&image[offset]); };
    const std::size_t optional = Get32(at(0x3C)) + 24; // past "PE\0\0" and the file header
    EXPECT_EQ(Get16(at(optional)), 0x10B) << "a 32-bit program";
    const std::size_t reserve = optional + 72;
    for (int i = 0; i < 4; ++i) {
        image[reserve + static_cast<std::size_t>(i)] = static_cast<char>(bytes >> (8 * i));
    }
    std::ofstream(PathOf(copy), std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    return copy;
}
#endif

// Each thread's stack as large as the address space left allows one of:
// the batch and the PNG writer must go on with the threads they got. (A
// thread that would not start ended qg3 at once.)
TEST_F(Qg3Tool, ThreadsTheSystemWillNotStartAreDoneWithout)
{
#ifdef _WIN32
    // 768 MiB a thread, of the 2 GiB a 32-bit program has: Windows will
    // start one more thread at most, Wine none.
    const std::string qg3 = WithStackReserve(program, At("qg3-stacks.exe"), 768u << 20);
    const std::string oneThread;
#else
    if (!kAddressSpaceCaps) {
        GTEST_SKIP() << "no address-space cap in this build";
    }
    const std::string qg3 = program;
    const std::string oneThread = "ulimit -s 1000000; ulimit -v 1500000; ";
#endif
    std::vector<std::string> args = {"decode", "-j", "8", "-o", At("out")};
    for (int i = 0; i < 8; ++i) {
        std::string name = "p" + std::to_string(i) + ".qg3";
        Write(name, Qg3Picture(30, 20, static_cast<std::uint32_t>(i)));
        args.push_back(At(name));
    }
    Outcome run = Run(qg3, args, oneThread);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("out/p7.png")).width, 30);

    // One picture of several pieces, each of which could have a thread.
    ASSERT_TRUE(WriteGradientQg3(At("big.qg3").c_str(), 1500, 3000));
    run = Run(qg3, {"decode", "-j", "8", At("big.qg3")}, oneThread);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadRgb(At("big.png")).height, 3000);
}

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

    // At the highest limit, what a 32-bit qg3 cannot hold is refused before
    // anything is read or allocated, where once the system's codec faulted.
    Write("black40.png", PngWithStream(40000, 40000, 8, 0, {0x78, 0x01}));
    Write("huge40.qg3", Qg3Header(40000, 40000));
    const std::string highest = "--max-pixels=4294967296";
    run = Qg3({"decode", highest, At("huge40.qg3")}, kSizeLimit);
    EXPECT_EQ(run.status, 1);
#ifdef _WIN32
    const std::string over40 = ": 40000 x 40000 is more than the 536870912 pixels a 32-bit qg3 can hold\n";
    EXPECT_EQ(run.err, "qg3: " + At("huge40.qg3") + over40);
    run = Qg3({"encode", highest, At("black40.png"), "-o", At("black.qg3")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qg3: " + At("black40.png") + over40);
#else
    EXPECT_EQ(run.err, "qg3: " + At("huge40.qg3") + ": pixel data ends early: 3200000000 bytes missing\n");
    if (kAddressSpaceCaps) {
        run = Qg3({"encode", highest, At("black40.png"), "-o", At("black.qg3")}, kSizeLimit);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "qg3: " + At("black40.png") + ": not enough memory\n");
    }
#endif
    EXPECT_EQ(Listing(), (std::vector<std::string>{"black.png", "black14.png", "black40.png",
                                                   "huge.qg3", "huge40.qg3"}));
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
    expected.push_back(At("missing.qg3") + ": cannot open: " + NoSuchFileReason());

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
        {"short.qg3", WithoutLast(Qg3Picture(5, 3), 1), "pixel data ends early: 1 byte missing"},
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
    expectedErr.push_back("qg3: " + At("missing.qg3") + ": cannot open: " + NoSuchFileReason());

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

} // namespace
